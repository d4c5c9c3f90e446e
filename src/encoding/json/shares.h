// Reading the large maps of a large document in shares on several threads.
//
// A record names SharedMapCodec for a map that may hold many entries:
//
//   json::Field<&Data::processes, json::SharedMapCodec<decltype(Data::processes)>>("process")
//
// Decoded through json::Decode(text, out, DecodeOptions{...}) (json.h),
// such a map is found whole with a structural index of the text, cut at
// entry boundaries into shares, and each share's entries are read on a
// pool of threads by a decoder of their own, through the same codecs the
// map's entries always use; the main decoder jumps over the map meanwhile.
// Once the main decoder is done, the shares go into the map in file order,
// a key given again (in the same share or a later one) keeping its later
// value. Everywhere else (json::Decode without options, a small document,
// one usable CPU) the map is read like any other; written through a Stream
// it goes out in pieces (stream.h).
//
// The outcome is that of the same decoding on one thread, byte for byte and
// error for error: the first share (in file order) that meets a syntax error
// has the error a reader from the start would have met, since everything
// before it was read cleanly (the index is right up to the first fault, so
// that share started where such a reader would be); without one, the type
// error earliest in the file is reported. The error comes placed (line and
// character, from the index), so that FormatError reads no given-back text.
// A share that ends anywhere but at its cut with nothing wrong before it
// would tell that the index was wrong: the document is then read again on
// one thread, unless text was given back, which fails the decoding.
//
// Only a map reached from the document's root through record fields (no
// list or map on the way) is read in shares: its entries go into it after
// the rest of the document was decoded, so it must not move meanwhile. A
// record on the way held by a pointer that a later null of the same field
// resets would lose it: do not name the codec under such a field.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "encoding/json/codec.h"
#include "encoding/json/decoder.h"
#include "encoding/json/stream.h"
#include "encoding/json/structure.h"
#include "errors/errors.h"
#include "os/pool/pool.h"

namespace orva::encoding::json {

// What a read in shares did, for benchmarks and tests.
struct ShareStats {
  std::size_t maps = 0;     // maps read in shares
  std::size_t shares = 0;   // shares they were cut into
  bool read_again = false;  // the document was read again on one thread
};

struct DecodeOptions {
  // Threads at most, the calling one included; 0: the CPUs this process
  // may use (os::cpus::Usable), at most 8. The others are workers of the
  // process's pool (os/pool), as many as are free. With one, nothing is
  // read in shares.
  unsigned threads = 0;
  // A map is read in shares only when each share gets at least this many
  // bytes of it.
  std::size_t min_share = std::size_t{256} << 10;
  // Filled in when given.
  ShareStats* stats = nullptr;
  // The text is the caller's to lose: the whole index chunks (and so
  // pages) inside a share that has been read without a syntax error are
  // given back to the system as the reading goes on, so that the text and
  // the records it becomes are not held in full at the same time. Touched
  // again, those pages read as zeros; the error of a failed decode is
  // placed already (SyntaxError::place), and the text needs not be read
  // again to report it. What was not given back is left as it was.
  bool give_back_read_text = false;
};

namespace internal {

// The share reading of one document: its pool, its structural index, and
// the maps handed out in shares. The main decoder carries it in its context.
class ShareReader {
 public:
  ShareReader(std::string_view input, const DecodeOptions& options);
  ~ShareReader();
  ShareReader(const ShareReader&) = delete;
  ShareReader& operator=(const ShareReader&) = delete;

  // Whether the document is read in shares at all (large enough, more than
  // one thread).
  bool active() const { return pool_ != nullptr; }

  // The share reader of a main decoder; nullptr for any other decoder.
  static ShareReader* Of(const Decoder& d);

  // Reads one share's members into the share's own map (decoder given).
  using ReadShare = std::function<void(std::size_t share, Decoder& d)>;
  // Moves the shares' entries into the map, in share order.
  using MergeShares = std::function<void()>;

  // Called with the decoder at the '{' of a map whose entries are to go
  // into the map at `target`: cuts it into `*shares` shares, hands them to
  // the pool and moves the decoder past the map. False (nothing done) when
  // the map is too small for shares or not to be read in shares here.
  // `make(n)` sets up n share maps and returns the two functions above.
  bool Share(Decoder& d, const void* target,
             const std::function<std::pair<ReadShare, MergeShares>(std::size_t)>& make);

  // Before a map field is decoded again: the entries of its earlier value
  // (if it was read in shares) go in first, as they came first.
  void Settle(const void* target);

  // After the codecs are done with the main decoder: finishes it, waits
  // for the shares and merges them. The outcome of the read, its error
  // placed, or nothing when the document has to be read again on one
  // thread (a share ended elsewhere than at its cut).
  std::optional<errors::Status> Finish(Decoder& main);

  // A syntax or type error met in the text, with its place (line and
  // character) worked out while the bytes that tell it are still there.
  errors::Error Placed(const errors::Error& e) const;

 private:
  struct Outcome {
    std::optional<errors::Error> syntax;
    std::optional<errors::Error> type;
    bool wrong_stop = false;
    std::exception_ptr thrown;
  };
  struct MapRead {
    const void* target = nullptr;
    std::size_t open = 0;  // offset of the map's '{'
    std::vector<Outcome> outcomes;
    ReadShare read;
    MergeShares merge;
    bool merged = false;
  };

  void RunShare(MapRead& map, std::size_t share, std::size_t begin, std::size_t stop,
                int depth, std::vector<std::string_view> path, std::uint64_t order);
  void MergeAll();

  const std::string_view input_;
  const std::size_t min_share_;
  ShareStats* stats_;
  const bool give_back_;
  unsigned threads_ = 1;
  std::unique_ptr<StructureIndex> index_;
  std::vector<std::unique_ptr<MapRead>> maps_;  // in file order
  // The order number (map << 32 | share) of the earliest share known to
  // have met a fault: shares after it need not be read.
  std::atomic<std::uint64_t> first_fault_{UINT64_MAX};
  std::atomic<bool> given_back_{false};
  // The shares' tasks on the process's pool. Last, so that it goes first:
  // its tasks may still refer to the rest.
  std::unique_ptr<os::pool::TaskGroup> pool_;
};

// Moves the entries of `parts` into `out` in order; of equal keys the one
// moved last stays. The nodes themselves move, so nothing is allocated.
template <class T>
void MergeParts(std::vector<std::map<std::string, T>>& parts, std::map<std::string, T>& out) {
  for (std::map<std::string, T>& part : parts) {
    if (out.empty()) {
      out.swap(part);
      continue;
    }
    auto hint = out.end();
    while (!part.empty()) {
      auto node = part.extract(part.begin());
      auto it = out.insert(hint, std::move(node));
      // A key already there leaves the node with its value: it wins.
      if (!node.empty()) it->second = std::move(node.mapped());
      hint = std::next(it);
    }
  }
  parts.clear();
}

// Reads the map at the decoder in shares if the share reader takes it.
template <class T>
bool DecodeInShares(Decoder& d, const void* target, std::map<std::string, T>& out) {
  ShareReader* reader = ShareReader::Of(d);
  if (reader == nullptr || d.Peek() != Decoder::Kind::kObject) return false;
  using Map = std::map<std::string, T>;
  return reader->Share(d, target, [&out](std::size_t n) {
    auto parts = std::make_shared<std::vector<Map>>(n);
    return std::pair<ShareReader::ReadShare, ShareReader::MergeShares>(
        [parts](std::size_t i, Decoder& share) { DecodeMembers(share, (*parts)[i]); },
        [parts, &out] { MergeParts(*parts, out); });
  });
}

inline void SettleShares(Decoder& d, const void* target) {
  if (ShareReader* reader = ShareReader::Of(d)) reader->Settle(target);
}

}  // namespace internal

// For a codec that keeps a type error aside (see Decoder::TypeErrorOf):
// the error placed as the one the decoding returns is, which a text given
// back (DecodeOptions) needs. Unchanged for a decoder that does not read
// in shares: its text is whole.
inline errors::Error PlaceError(const Decoder& d, const errors::Error& e) {
  const internal::ShareReader* reader = internal::ShareReader::Of(d);
  return reader != nullptr ? reader->Placed(e) : e;
}

// The codec of a map that may be large, M being std::map<std::string, T> or
// std::optional of it: read as Codec<M> reads it, in shares when decoded
// with DecodeOptions (see above), and written as LargeMapCodec<M> writes it.
template <class M>
struct SharedMapCodec;

template <class T>
struct SharedMapCodec<std::map<std::string, T>> {
  using Map = std::map<std::string, T>;
  static void Decode(Decoder& d, Map& out) {
    internal::SettleShares(d, &out);
    if (!internal::DecodeInShares(d, &out, out)) Codec<Map>::Decode(d, out);
  }
  static void Encode(Writer& w, const Map& in) { LargeMapCodec<Map>::Encode(w, in); }
};

template <class T>
struct SharedMapCodec<std::optional<std::map<std::string, T>>> {
  using Map = std::optional<std::map<std::string, T>>;
  static void Decode(Decoder& d, Map& out) {
    internal::SettleShares(d, &out);
    if (d.Peek() == Decoder::Kind::kObject && internal::ShareReader::Of(d) != nullptr) {
      const bool was = out.has_value();
      if (!was) out.emplace();
      if (internal::DecodeInShares(d, &out, *out)) return;
      if (!was) out.reset();
    }
    Codec<Map>::Decode(d, out);
  }
  static void Encode(Writer& w, const Map& in) { LargeMapCodec<Map>::Encode(w, in); }
};

}  // namespace orva::encoding::json
