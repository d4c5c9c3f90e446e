// One large container written in pieces at the same time: each piece is
// encoded by a writer that continues the document at the container's depth
// (see Writer), and the pieces are handed on in document order. Stream uses
// it for large maps (see stream.h).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "encoding/json/writer.h"

namespace orva::encoding::json {

struct PieceOptions {
  // Threads that encode at most, the calling thread included; fewer when
  // the process may use fewer processors, there are fewer pieces or fewer
  // workers of the process's pool (os/pool) are free. With one (or none)
  // the calling thread encodes every piece itself.
  unsigned threads = 8;
  // The capacity each piece's text buffer starts with.
  std::size_t reserve = std::size_t{1} << 19;
  // Where the text buffers come from and go back to, if anywhere: the
  // containers of one document so share the memory they have touched.
  std::vector<std::string>* buffers = nullptr;
};

// Writes pieces 0 .. count-1 of the container that `w` has open, with
// something already written in it: `encode(i, piece)` writes piece i's
// members (or elements) into `piece`, a writer of w's style at w's depth.
// `emit` receives each piece's text in order, on the calling thread; a
// piece that fails reports its first error to w.Fail just before its text
// is emitted, so that w keeps the first error in document order.
//
// Workers take the next piece in turn and stay at most a few pieces per
// thread ahead of `emit`, so that little text is held at a time; the
// calling thread emits whatever is ready and encodes a piece itself only
// when there is nothing to emit. `encode` runs on several threads at once.
void EncodePieces(Writer& w, std::size_t count, const PieceOptions& options,
                  const std::function<void(std::size_t, Writer&)>& encode,
                  const std::function<void(std::string_view)>& emit);

}  // namespace orva::encoding::json
