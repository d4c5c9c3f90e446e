#include "relay/store/fast_load.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "os/cpus/cpus.h"
#include "relay/store/fast_parser.h"
#include "relay/store/structure_index.h"

namespace orva::relay::store {
namespace {

using fast::Doubt;
using fast::MetadataEntry;
using fast::Parser;
using fast::ProcessEntry;

// Worker threads for one load. The thread that waits for the jobs runs
// jobs too, so with no worker at all everything still gets done.
class Pool {
 public:
  explicit Pool(unsigned threads) {
    for (unsigned i = 1; i < threads; ++i) {
      try {
        workers_.emplace_back([this] { Work(); });
      } catch (const std::system_error&) {
        break;
      }
    }
  }
  ~Pool() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : workers_) t.join();
  }
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  bool threaded() const { return !workers_.empty(); }

  // A job must not throw.
  void Submit(std::function<void()> job) {
    {
      std::lock_guard lock(mu_);
      jobs_.push_back(std::move(job));
      ++pending_;
    }
    wake_.notify_one();
  }

  // Returns once every job submitted so far has finished.
  void Wait() {
    std::unique_lock lock(mu_);
    while (pending_ > 0) {
      if (!jobs_.empty()) {
        RunOne(lock);
      } else {
        done_.wait(lock);
      }
    }
  }

  void ParallelFor(std::size_t n, const std::function<void(std::size_t)>& fn) {
    // A few jobs per thread, each taking the next indices as it goes.
    std::atomic<std::size_t> next{0};
    const std::size_t jobs = std::min<std::size_t>(n, workers_.size() + 1);
    for (std::size_t j = 0; j < jobs; ++j) {
      Submit([&] {
        for (std::size_t i; (i = next.fetch_add(1)) < n;) fn(i);
      });
    }
    Wait();
  }

 private:
  void RunOne(std::unique_lock<std::mutex>& lock) {
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    lock.lock();
    if (--pending_ == 0) done_.notify_all();
  }

  void Work() {
    std::unique_lock lock(mu_);
    for (;;) {
      wake_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
      if (jobs_.empty()) return;  // stopping
      RunOne(lock);
    }
  }

  std::mutex mu_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::deque<std::function<void()>> jobs_;
  std::size_t pending_ = 0;
  bool stop_ = false;
  std::vector<std::thread> workers_;
};

// Reads the two large maps in shares on the pool. The entries of each share
// are kept in file order and go into the map once all shares are read,
// share after share, so a key given twice keeps its later value as it
// would when read front to back.
class SharedMaps final : public Parser::BigMaps {
 public:
  SharedMaps(std::string_view text, const fast::StructureIndex& index, Pool& pool,
             std::size_t min_share, unsigned threads, bool drop)
      : text_(text),
        index_(index),
        pool_(pool),
        min_share_(min_share),
        threads_(threads),
        drop_(drop) {}

  bool Processes(Parser& p, std::map<std::string, std::unique_ptr<app::Process>>& out) override {
    return Share<ProcessEntry>(p, 1, out, process_shares_);
  }
  bool Metadata(Parser& p,
                std::map<std::string, std::optional<StoreMetadata::Object>>& out) override {
    return Share<MetadataEntry>(p, 2, out, metadata_shares_);
  }

  // Waits for the shares and merges them; throws Doubt if one was in doubt.
  void Finish() {
    pool_.Wait();
    if (doubt_) throw Doubt{};
    Merge(process_shares_);
    Merge(metadata_shares_);
  }

 private:
  template <class Entry, class Map>
  struct Shares {
    Map* map = nullptr;
    std::vector<std::vector<Entry>> parts;
  };

  // `depth`: the number of containers around the map's '{'.
  template <class Entry, class Map>
  bool Share(Parser& p, int depth, Map& out, Shares<Entry, Map>& shares) {
    const char* open = p.pos();
    const char* close = index_.Close(open, depth);
    if (close == nullptr || *close != '}') return false;
    const auto size = static_cast<std::size_t>(close - open);
    const std::size_t wanted = std::min<std::size_t>(4 * threads_, size / min_share_);
    if (wanted < 2) return false;
    Parser probe(text_.data(), text_.data() + text_.size(), open + 1);
    if (probe.PeekAfterBlank() == '}') return false;  // empty: nothing to share

    // Separators: the ',' before each share after the first, then the '}'.
    std::vector<const char*> stops;
    for (std::size_t k = 1; k < wanted; ++k) {
      const char* target = open + k * size / wanted;
      if (!stops.empty() && target <= stops.back()) continue;
      const char* comma = index_.Comma(target, depth + 1, close);
      if (comma == nullptr) break;
      if (stops.empty() || comma > stops.back()) stops.push_back(comma);
    }
    stops.push_back(close);

    shares.map = &out;
    shares.parts.resize(stops.size());
    const char* from = open + 1;
    for (std::size_t i = 0; i < stops.size(); ++i) {
      std::vector<Entry>* part = &shares.parts[i];
      const char* stop = stops[i];
      pool_.Submit([this, part, from, stop] {
        try {
          Parser share(text_.data(), text_.data() + text_.size(), from);
          if (drop_) share.DropBehind();
          share.Entries(stop, *part);
          SortKeepingLast(*part);
        } catch (...) {
          doubt_.store(true);
        }
      });
      from = stop + 1;
    }
    p.Seek(close + 1);
    return true;
  }

  // Sorts a share's entries by key; of entries with the same key only the
  // one read last stays. Done by each share's thread, so that the merge
  // has nothing left to search (files written by the server are sorted
  // already; others need not be).
  template <class Entry>
  static void SortKeepingLast(std::vector<Entry>& v) {
    auto less = [](const Entry& a, const Entry& b) { return a.first < b.first; };
    if (!std::is_sorted(v.begin(), v.end(), less)) std::stable_sort(v.begin(), v.end(), less);
    std::size_t w = 0;
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (w > 0 && v[w - 1].first == v[i].first) {
        v[w - 1] = std::move(v[i]);
      } else {
        if (w != i) v[w] = std::move(v[i]);
        ++w;
      }
    }
    v.erase(v.begin() + static_cast<std::ptrdiff_t>(w), v.end());
  }

  // Merges the sorted shares into the map in key order. Of equal keys in
  // several shares the later share's entry wins, as the later one in the
  // file would.
  template <class Entry, class Map>
  static void Merge(Shares<Entry, Map>& shares) {
    if (shares.map == nullptr) return;
    Map& out = *shares.map;
    auto& parts = shares.parts;
    // Cursor per share; the smallest key first, of equal keys the latest share.
    std::vector<std::size_t> at(parts.size(), 0);
    auto later = [&](std::size_t a, std::size_t b) {  // heap order: true if a comes after b
      const std::string& ka = parts[a][at[a]].first;
      const std::string& kb = parts[b][at[b]].first;
      if (ka != kb) return kb < ka;
      return a < b;
    };
    std::vector<std::size_t> heap;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      if (!parts[i].empty()) heap.push_back(i);
    }
    std::make_heap(heap.begin(), heap.end(), later);
    while (!heap.empty()) {
      std::pop_heap(heap.begin(), heap.end(), later);
      const std::size_t i = heap.back();
      heap.pop_back();
      Entry& e = parts[i][at[i]];
      // Earlier shares with the same key lose to this one.
      while (!heap.empty() && parts[heap.front()][at[heap.front()]].first == e.first) {
        std::pop_heap(heap.begin(), heap.end(), later);
        const std::size_t j = heap.back();
        heap.pop_back();
        if (++at[j] < parts[j].size()) {
          heap.push_back(j);
          std::push_heap(heap.begin(), heap.end(), later);
        }
      }
      out.insert_or_assign(out.end(), std::move(e.first), std::move(e.second));
      if (++at[i] < parts[i].size()) {
        heap.push_back(i);
        std::push_heap(heap.begin(), heap.end(), later);
      }
    }
    for (std::vector<Entry>& part : parts) std::vector<Entry>().swap(part);
  }

  std::string_view text_;
  const fast::StructureIndex& index_;
  Pool& pool_;
  std::size_t min_share_;
  unsigned threads_;
  bool drop_;
  std::atomic<bool> doubt_{false};
  Shares<ProcessEntry, std::map<std::string, std::unique_ptr<app::Process>>> process_shares_;
  Shares<MetadataEntry, std::map<std::string, std::optional<StoreMetadata::Object>>>
      metadata_shares_;
};

// While a large text is read on several threads, the allocator's heaps grow
// in large steps. A thread's heap otherwise grows by the few pages each
// allocation lacks, each time with a call that holds the address space
// exclusively, and with several threads allocating millions of records
// those calls and the page faults waiting on them take most of the load.
class LargeHeapSteps {
 public:
  explicit LargeHeapSteps(std::size_t text_size) {
#if defined(__GLIBC__)
    ::mallopt(M_TOP_PAD, static_cast<int>(std::min<std::size_t>(text_size / 2, kMaxStep)));
#else
    (void)text_size;
#endif
  }
  ~LargeHeapSteps() {
#if defined(__GLIBC__)
    ::mallopt(M_TOP_PAD, kDefaultStep);
#endif
  }
  LargeHeapSteps(const LargeHeapSteps&) = delete;
  LargeHeapSteps& operator=(const LargeHeapSteps&) = delete;

 private:
  static constexpr std::size_t kMaxStep = std::size_t{64} << 20;
  static constexpr int kDefaultStep = 128 << 10;  // the allocator's own
};

unsigned Threads(const FastLoadOptions& options) {
  if (options.threads != 0) return options.threads;
  return std::clamp(os::cpus::Usable(), 1u, 8u);
}

}  // namespace

std::optional<StoreData> FastLoad(std::string_view text, std::uint64_t want,
                                  const FastLoadOptions& options) {
  StoreData data = NewStoreData();
  data.Version = 0;
  Parser parser(text.data(), text.data() + text.size(), text.data());
  const unsigned threads = Threads(options);
  const std::size_t min_share = std::max<std::size_t>(options.min_share, 1);
  try {
    if (threads < 2 || text.size() < 2 * min_share) {
      parser.Document(data, nullptr);
    } else {
      const LargeHeapSteps steps(text.size());
      Pool pool(threads);
      const fast::StructureIndex index(
          text, [&pool](std::size_t n, const std::function<void(std::size_t)>& fn) {
            pool.ParallelFor(n, fn);
          });
      SharedMaps maps(text, index, pool, min_share, threads, options.disposable);
      try {
        parser.Document(data, &maps);
      } catch (...) {
        pool.Wait();  // the shares refer to this frame
        throw;
      }
      maps.Finish();
    }
  } catch (const Doubt&) {
    return std::nullopt;
  }
  if (data.Version != want) return std::nullopt;
  return data;
}

}  // namespace orva::relay::store
