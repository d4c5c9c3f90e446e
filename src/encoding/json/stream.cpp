/*
 * Collects the writer's text in a buffer and hands it to the sink in document order, interleaved
 * with the finished pieces of large maps. A sink failure is only remembered while encoding runs
 * on, so Finish has to come last to send the tail and report errors.
 */
#include "encoding/json/stream.h"

#include <utility>

namespace orva::encoding::json {

Stream::Stream(Sink sink, Style style, const StreamOptions& options)
    : sink_(std::move(sink)), options_(options), w_(buf_, style, this) {
  // Room for the entry that takes the buffer past a chunk.
  buf_.reserve(options_.chunk + options_.chunk / 2);
}

void Stream::Pieces(std::size_t count, const std::function<void(std::size_t, Writer&)>& encode) {
  PieceOptions pieces;
  pieces.threads = options_.threads;
  pieces.reserve = options_.chunk / 2;
  pieces.buffers = &piece_buffers_;
  EncodePieces(w_, count, pieces, encode, [this](std::string_view text) {
    // The buffered text precedes the pieces in the document, so it leaves first.
    if (!buf_.empty()) Flush();
    Emit(text);
  });
}

errors::Status Stream::Finish() {
  if (auto st = w_.Finish(); !st) return st;
  if (!buf_.empty()) Flush();
  if (sink_error_) return errors::Fail(*sink_error_);
  return {};
}

void Stream::Emit(std::string_view text) {
  if (text.empty() || sink_error_) return;
  if (auto st = sink_(text); !st) sink_error_ = st.error();
}

void Stream::Flush() {
  Emit(buf_);
  buf_.clear();
}

}  // namespace orva::encoding::json
