#include "encoding/json/shares.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "encoding/json/errors.h"
#include "encoding/json/heap_ahead.h"
#include "os/cpus/cpus.h"

namespace orva::encoding::json::internal {

namespace {

// Shares per thread: enough that a slow share does not keep the others
// waiting long, few enough that each is worth a job.
constexpr std::size_t kSharesPerThread = 4;

// Threads at most unless asked for more: the shares allocate millions of
// records, and every heap that grows takes the address space's lock, which
// the page faults of all other threads wait for. On 15 CPUs a 100 MB
// database read in 140 ms on 8 threads and in 230 ms on 15.
constexpr unsigned kMaxThreads = 8;

// Room made ahead for a share's records: as much as its text, more than
// its records take (about 0.4 bytes a byte of text as the server writes
// it), since room that is not used costs no memory, only address space.
// At most this much for one share.
constexpr std::size_t kMostAhead = std::size_t{32} << 20;

int64_t SyntaxOffset(const errors::Error& e) { return e.Detail<SyntaxError>()->offset; }
int64_t TypeOffset(const errors::Error& e) { return e.Detail<TypeError>()->offset; }

}  // namespace

ShareReader::ShareReader(std::string_view input, const DecodeOptions& options)
    : input_(input),
      min_share_(std::max<std::size_t>(options.min_share, 1)),
      stats_(options.stats),
      give_back_(options.give_back_read_text) {
  const unsigned wanted =
      options.threads != 0 ? options.threads : std::min(os::cpus::Usable(), kMaxThreads);
  // More threads than shares of the whole text would have nothing to do.
  threads_ = static_cast<unsigned>(
      std::min<std::size_t>(wanted, std::max<std::size_t>(input.size() / min_share_, 1)));
  // The reading thread is one of them: the rest are workers of the pool.
  if (threads_ >= 2) {
    pool_ = std::make_unique<os::pool::TaskGroup>(os::pool::Shared(), threads_ - 1);
  }
}

ShareReader::~ShareReader() {
  if (pool_) pool_->Wait();
}

ShareReader* ShareReader::Of(const Decoder& d) { return static_cast<ShareReader*>(d.Context()); }

bool ShareReader::Share(
    Decoder& d, const void* target,
    const std::function<std::pair<ReadShare, MergeShares>(std::size_t)>& make) {
  if (!active()) return false;
  const int depth = d.Depth();
  // Only record fields lead here (each pushed its key): the map stays where
  // it is until it is merged.
  if (depth < 0 || static_cast<std::size_t>(depth) != d.Path().size()) return false;
  const auto open = static_cast<std::size_t>(d.Offset());
  // The index covers the whole text; it is made when the first map asks.
  if (!index_) index_ = std::make_unique<StructureIndex>(input_, *pool_);
  const std::size_t close = index_->Close(open, depth);
  if (close == StructureIndex::kNone || input_[close] != '}') return false;
  const std::size_t size = close - open;
  const std::size_t wanted = std::min(kSharesPerThread * threads_, size / min_share_);
  if (wanted < 2) return false;

  // The ',' before each share after the first, then the '}'.
  std::vector<std::size_t> stops;
  for (std::size_t k = 1; k < wanted; ++k) {
    const std::size_t at = open + k * size / wanted;
    if (!stops.empty() && at <= stops.back()) continue;
    const std::size_t comma = index_->Comma(at, depth + 1, close);
    if (comma == StructureIndex::kNone) break;
    if (stops.empty() || comma > stops.back()) stops.push_back(comma);
  }
  stops.push_back(close);
  if (stops.size() < 2) return false;

  auto map = std::make_unique<MapRead>();
  map->target = target;
  map->open = open;
  map->outcomes.resize(stops.size());
  std::tie(map->read, map->merge) = make(stops.size());
  MapRead& m = *map;
  const std::uint64_t order = static_cast<std::uint64_t>(maps_.size()) << 32;
  maps_.push_back(std::move(map));
  std::size_t begin = open + 1;
  for (std::size_t i = 0; i < stops.size(); ++i) {
    const std::size_t stop = stops[i];
    pool_->Run([this, &m, i, begin, stop, depth, path = d.Path(), order]() mutable {
      RunShare(m, i, begin, stop, depth, std::move(path), order | i);
    });
    begin = stop + 1;
  }
  d.SkipKnown(close);
  if (stats_ != nullptr) {
    ++stats_->maps;
    stats_->shares += stops.size();
  }
  return true;
}

namespace {

// Gives the pages wholly inside [from, to) back to the system; true when
// there were any.
bool GiveBack(const char* from, const char* to) {
  static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(from) + page - 1) & ~(page - 1);
  const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(to) & ~(page - 1);
  if (end <= begin) return false;
  (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
  return true;
}

}  // namespace

errors::Error ShareReader::Placed(const errors::Error& e) const {
  auto place = [this](int64_t offset) {
    if (index_) return index_->Place(offset);
    // No map was read in shares yet, so nothing was given back.
    auto at = lineAndCharacter(input_, offset);
    return at ? *at : LineAndCharacter{};
  };
  if (const SyntaxError* se = e.Detail<SyntaxError>()) {
    SyntaxError placed = *se;
    placed.place = place(se->offset);
    return errors::Error(e.Message()).WithDetail(std::move(placed));
  }
  if (const TypeError* te = e.Detail<TypeError>()) {
    TypeError placed = *te;
    placed.place = place(te->offset);
    return errors::Error(e.Message()).WithDetail(std::move(placed));
  }
  return e;
}

void ShareReader::RunShare(MapRead& map, std::size_t share, std::size_t begin, std::size_t stop,
                           int depth, std::vector<std::string_view> path, std::uint64_t order) {
  // After a fault in an earlier share this one's outcome is never looked at.
  if (first_fault_.load(std::memory_order_relaxed) < order) return;
  Outcome& o = map.outcomes[share];
  try {
    GrowHeapAhead(std::min(stop - begin, kMostAhead));
    Decoder s = Decoder::Members(input_, begin, stop, depth + 1, std::move(path));
    map.read(share, s);
    (void)s.Finish();  // the members' end, checked against the stop
    // Placed now: the chunk of the fault is this share's to give back.
    if (const errors::Error* e = s.SyntaxErrorSoFar()) o.syntax = Placed(*e);
    if (const errors::Error* e = s.TypeErrorSoFar()) o.type = Placed(*e);
    o.wrong_stop = s.StoppedAtWrongPlace();
    // A share with a syntax fault keeps its text, and only the chunks
    // wholly inside a share go: every other chunk still holds all its
    // bytes when a fault in it is placed.
    if (give_back_ && !o.syntax && !o.wrong_stop) {
      const std::size_t chunk = index_->chunk();
      const std::size_t from = (begin + chunk - 1) / chunk * chunk;
      const std::size_t to = stop / chunk * chunk;
      if (from < to && GiveBack(input_.data() + from, input_.data() + to)) {
        given_back_.store(true, std::memory_order_relaxed);
      }
    }
  } catch (...) {
    o.thrown = std::current_exception();  // rethrown on the reading thread
  }
  if (o.syntax || o.wrong_stop || o.thrown) {
    std::uint64_t seen = first_fault_.load(std::memory_order_relaxed);
    while (order < seen && !first_fault_.compare_exchange_weak(seen, order)) {
    }
  }
}

void ShareReader::Settle(const void* target) {
  const bool pending = std::any_of(maps_.begin(), maps_.end(), [target](const auto& m) {
    return !m->merged && m->target == target;
  });
  if (!pending) return;
  pool_->Wait();
  MergeAll();
}

void ShareReader::MergeAll() {
  // The maps waiting are distinct (a map read again was settled first)
  // and none lies inside another (each is reached through record fields
  // alone), so they are merged side by side.
  std::vector<MapRead*> waiting;
  for (const auto& m : maps_) {
    if (!m->merged) waiting.push_back(m.get());
  }
  pool_->ParallelFor(waiting.size(), [&waiting](std::size_t i) { waiting[i]->merge(); });
  for (MapRead* m : waiting) m->merged = true;
}

std::optional<errors::Status> ShareReader::Finish(Decoder& main) {
  // Reads what the codecs left of the main text, for its syntax.
  errors::Status main_status = main.Finish();
  if (pool_) pool_->Wait();
  const errors::Error* main_syntax = main.SyntaxErrorSoFar();
  // Everything before the first share with a fault was read cleanly, so
  // that share met what a reader from the start would meet; what comes
  // after it does not count. The main decoder's own syntax error is before
  // the map or else after a fault of its shares.
  for (const auto& m : maps_) {
    for (Outcome& o : m->outcomes) {
      if (o.thrown) std::rethrow_exception(o.thrown);
      if (!o.syntax && !o.wrong_stop) continue;
      if (main_syntax != nullptr && SyntaxOffset(*main_syntax) < static_cast<int64_t>(m->open)) {
        return errors::Fail(Placed(*main_syntax));
      }
      if (!o.wrong_stop) return errors::Fail(*std::move(o.syntax));
      // The index was wrong before any fault: only the text as it is can
      // tell what a reader from the start meets.
      if (given_back_.load(std::memory_order_relaxed)) {
        return errors::Fail("the text given back was misread in shares at offset " +
                            std::to_string(m->open));
      }
      maps_.clear();  // read again: these entries are not wanted
      if (stats_ != nullptr) stats_->read_again = true;
      return std::nullopt;
    }
  }
  if (main_syntax != nullptr) return errors::Fail(Placed(*main_syntax));
  MergeAll();
  // Type errors do not stop a read: the earliest in the file is the one a
  // reader from the start meets first.
  const errors::Error* type = main.TypeErrorSoFar();
  for (const auto& m : maps_) {
    for (const Outcome& o : m->outcomes) {
      if (o.type && (type == nullptr || TypeOffset(*o.type) < TypeOffset(*type))) type = &*o.type;
    }
  }
  if (type == main.TypeErrorSoFar() && type != nullptr) return errors::Fail(Placed(*type));
  if (type != nullptr) return errors::Fail(*type);
  return main_status;
}

}  // namespace orva::encoding::json::internal
