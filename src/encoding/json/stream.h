// Encoding a large document straight to its destination: the text goes to
// a sink in chunks while it is written, so that it is never held whole,
// and the large maps of the document are written in pieces on several
// threads (see pieces.h).
//
// A record says which of its maps may be large by naming LargeMapCodec for
// them in its field table:
//
//   json::Field<&Data::processes, json::LargeMapCodec<decltype(Data::processes)>>("process")
//
// Written through a Stream such a map hands its text to the sink between
// entries, and one of more than twice `piece` entries is cut into pieces;
// everywhere else (json::Encode, decoding) it is an ordinary map. The text
// is the same either way.
#pragma once

#include <cstddef>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "encoding/json/codec.h"
#include "encoding/json/pieces.h"
#include "encoding/json/writer.h"
#include "errors/errors.h"

namespace orva::encoding::json {

struct StreamOptions {
  // The text goes to the sink once a map entry took it past this size.
  std::size_t chunk = std::size_t{1} << 20;
  // Entries per piece of a large map.
  std::size_t piece = 128;
  // Threads that encode the pieces of a large map, at most, the calling
  // thread included; never more than the process may use (os/cpus).
  unsigned threads = 8;
};

// Receives the text in order. After the first failure it is not called
// again; Finish returns that failure.
using Sink = std::function<errors::Status(std::string_view)>;

class Stream {
 public:
  Stream(Sink sink, Style style, const StreamOptions& options);
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  Writer& writer() { return w_; }
  const StreamOptions& options() const { return options_; }

  // Between two members of a container: hands the text so far to the sink
  // once it holds a chunk.
  void Checkpoint() {
    if (buf_.size() >= options_.chunk) Flush();
  }

  // Writes `count` pieces of the container the writer has open, after
  // something already written in it (see EncodePieces).
  void Pieces(std::size_t count, const std::function<void(std::size_t, Writer&)>& encode);

  // Hands on the rest of the text. The writer's first error comes first,
  // then the sink's.
  errors::Status Finish();

 private:
  void Emit(std::string_view text);
  void Flush();

  Sink sink_;
  StreamOptions options_;
  std::string buf_;
  // The pieces' text buffers, kept from one large map to the next.
  std::vector<std::string> piece_buffers_;
  Writer w_;
  std::optional<errors::Error> sink_error_;
};

namespace internal {
template <class T>
void EncodeLargeEntries(Writer& w, const std::map<std::string, T>& in) {
  Stream* stream = w.stream();
  if (stream == nullptr) {
    EncodeEntries(w, in);
    return;
  }
  w.BeginObject();
  const std::size_t piece = stream->options().piece;
  auto it = in.begin();
  if (in.size() <= 2 * piece) {
    for (; it != in.end(); ++it) {
      w.Key(it->first);
      Codec<T>::Encode(w, it->second);
      stream->Checkpoint();
    }
  } else {
    // The first entry tells the writer that the map is not empty.
    w.Key(it->first);
    Codec<T>::Encode(w, it->second);
    ++it;
    std::vector<decltype(it)> bounds;
    for (std::size_t n = 0; it != in.end(); ++it, ++n) {
      if (n % piece == 0) bounds.push_back(it);
    }
    bounds.push_back(in.end());
    stream->Pieces(bounds.size() - 1, [&bounds](std::size_t i, Writer& pw) {
      for (auto e = bounds[i]; e != bounds[i + 1]; ++e) {
        pw.Key(e->first);
        Codec<T>::Encode(pw, e->second);
      }
    });
  }
  w.EndObject();
}
}  // namespace internal

// The codec of a map that may be large: M is std::map<std::string, T> or
// std::optional of it. Read and written as Codec<M> does, except that a
// Stream writes it in chunks and pieces.
template <class M>
struct LargeMapCodec;

template <class T>
struct LargeMapCodec<std::map<std::string, T>> {
  using Map = std::map<std::string, T>;
  static void Decode(Decoder& d, Map& out) { Codec<Map>::Decode(d, out); }
  static void Encode(Writer& w, const Map& in) { internal::EncodeLargeEntries(w, in); }
};

template <class T>
struct LargeMapCodec<std::optional<std::map<std::string, T>>> {
  using Map = std::optional<std::map<std::string, T>>;
  static void Decode(Decoder& d, Map& out) { Codec<Map>::Decode(d, out); }
  static void Encode(Writer& w, const Map& in) {
    if (!in) {
      w.Null();
    } else {
      internal::EncodeLargeEntries(w, *in);
    }
  }
};

// Encodes `in` with codec C to `sink`. Fails with the first encoding error
// (the sink has then received part of the text) or the sink's failure.
template <class C, class T>
errors::Status StreamWith(const Sink& sink, const T& in, Style style = Style::kIndented,
                          const StreamOptions& options = {}) {
  Stream stream(sink, style, options);
  C::Encode(stream.writer(), in);
  return stream.Finish();
}

template <class T>
errors::Status StreamTo(const Sink& sink, const T& in, Style style = Style::kIndented,
                        const StreamOptions& options = {}) {
  return StreamWith<Codec<T>>(sink, in, style, options);
}

}  // namespace orva::encoding::json
