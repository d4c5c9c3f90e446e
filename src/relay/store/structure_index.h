// Where the containers of a large JSON text open and close, so that a map of
// many entries can be cut at entry boundaries and read in shares at the same
// time.
//
// The text is cut into chunks that are scanned at the same time; a chunk
// does not know whether it starts inside a string, so it counts its quotes
// and the nesting changes for both cases, and a quick pass over the chunks
// then fixes each chunk's start. The index is right for every well-formed
// text; for any other text it may be wrong, which the readers of the shares
// notice (each share must end exactly where the next one starts).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace orva::relay::store::fast {

class StructureIndex {
 public:
  static constexpr std::size_t kChunk = std::size_t{64} << 10;

  // `parallel_for(n, fn)` calls fn(0) ... fn(n - 1), on several threads if
  // it likes, and returns when all are done.
  StructureIndex(std::string_view text,
                 const std::function<void(std::size_t, const std::function<void(std::size_t)>&)>&
                     parallel_for);

  // The '}' or ']' that closes the container opened at `open`, which lies
  // outside any string with `depth` containers around it; nullptr if none.
  const char* Close(const char* open, int depth) const;

  // The first ',' outside strings, inside exactly `depth` containers, at or
  // after `from` and before `limit`; nullptr if none.
  const char* Comma(const char* from, int depth, const char* limit) const;

 private:
  struct Chunk {
    // Found by the chunk itself, for a start outside [0] and inside [1] a
    // string: the nesting change and its lowest point.
    bool odd_quotes = false;
    std::int32_t delta[2] = {0, 0};
    std::int32_t low[2] = {0, 0};
    // Fixed afterwards from the chunks before it.
    bool in_string = false;
    std::int32_t depth = 0;
    std::int32_t min_depth = 0;
  };

  bool EscapedAt(std::size_t i) const;

  std::string_view text_;
  std::vector<Chunk> chunks_;
};

}  // namespace orva::relay::store::fast
