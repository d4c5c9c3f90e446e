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
//
// Each chunk also counts its line feeds, so that a byte is placed (line and
// character) from its own chunk alone: the rest of the text may have been
// given back by then.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "encoding/json/errors.h"
#include "os/pool/pool.h"

namespace orva::encoding::json {

class StructureIndex {
 public:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  static constexpr std::size_t kChunk = std::size_t{64} << 10;

  // Scans `text` (which must outlive the index) in chunks of `chunk` bytes
  // as tasks of `tasks`.
  StructureIndex(std::string_view text, os::pool::TaskGroup& tasks, std::size_t chunk = kChunk);

  // The '}' or ']' that closes the container opened at text[open], which
  // lies outside any string with `depth` containers around it; kNone if
  // there is none.
  std::size_t Close(std::size_t open, int depth) const;

  // The first ',' outside strings, inside exactly `depth` containers, at or
  // after `from` and before `limit`; kNone if there is none.
  std::size_t Comma(std::size_t from, int depth, std::size_t limit) const;

  // Line and character of the byte at `offset` (0 <= offset <= the text's
  // size), as lineAndCharacter counts them; reads only the bytes of the
  // chunk that holds it. Line 0 for an offset outside the text.
  LineAndCharacter Place(std::int64_t offset) const;

  // The chunk size: bytes that are no longer needed are given back only in
  // whole chunks, so that Place still finds the bytes it reads.
  std::size_t chunk() const { return chunk_; }

 private:
  struct Chunk {
    // Found by the chunk itself, for a start outside [0] and inside [1] a
    // string: the nesting change and its lowest point.
    bool odd_quotes = false;
    std::int32_t delta[2] = {0, 0};
    std::int32_t low[2] = {0, 0};
    std::size_t line_feeds = 0;
    std::size_t last_line_feed = kNone;  // offset in the text
    // Fixed afterwards from the chunks before it.
    bool in_string = false;
    std::int32_t depth = 0;
    std::int32_t min_depth = 0;
    std::size_t line_feeds_before = 0;
    std::size_t line_feed_before = kNone;  // the last one before the chunk
  };

  void Scan(std::size_t k);
  void CountLineFeeds(std::size_t k);
  bool EscapedAt(std::size_t i) const;
  std::size_t ChunkEnd(std::size_t k) const;

  std::string_view text_;
  std::size_t chunk_;
  std::vector<Chunk> chunks_;
};

}  // namespace orva::encoding::json
