#include "encoding/json/pieces.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "os/cpus/cpus.h"
#include "os/pool/pool.h"

namespace orva::encoding::json {

namespace {

// The pieces in flight between the encoding threads and the emitting one.
// Piece i is encoded into slot i % slots, and may be taken only once piece
// i - slots has been emitted: the slots' buffers are so reused from piece
// to piece without being handed round, and grow at most a few times.
//
// Every thread sleeps on a condition of its own kind (the emitter on its
// next piece, the workers on free slots) and is woken only when it is
// waiting and that condition changed, so a piece costs two short lock
// holds and, mostly, no system call. Waiting workers are woken once half
// the slots are free, not at every piece emitted, so that each wake-up (a
// system call, and on a virtual machine a costly interrupt of another
// processor) gives a piece to every worker woken. The emitter wakes one
// worker only and each worker woken wakes the next: the emitter, whose
// writing the others wait for, does not pay for all the wake-ups.
class Pipeline {
 public:
  Pipeline(std::size_t count, std::size_t slots, std::size_t reserve,
           std::vector<std::string>* buffers)
      : count_(count),
        slots_(std::min(count, slots)),
        wake_free_(std::max<std::size_t>(1, slots_.size() / 2)),
        buffers_(buffers) {
    for (Slot& s : slots_) {
      if (buffers_ != nullptr && !buffers_->empty()) {
        s.text = std::move(buffers_->back());
        buffers_->pop_back();
        s.text.clear();
      }
      s.text.reserve(reserve);
    }
  }
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;
  ~Pipeline() {
    if (buffers_ == nullptr) return;
    for (Slot& s : slots_) buffers_->push_back(std::move(s.text));
  }

  // Takes the next piece for a worker; false once all are taken. Waits
  // while every slot holds a piece not yet emitted.
  bool Take(std::size_t& index) {
    bool taken = false;
    bool pass_on = false;
    {
      std::unique_lock lock(mu_);
      while (next_ < count_ && next_ >= emitted_ + slots_.size()) {
        ++workers_waiting_;
        room_.wait(lock);
        --workers_waiting_;
      }
      if (next_ < count_) {
        index = next_++;
        taken = true;
      }
      // The next waiting worker, if there is a piece for it (or to let it
      // see that there are none left).
      pass_on = workers_waiting_ > 0 && (next_ >= count_ || next_ < emitted_ + slots_.size());
    }
    if (pass_on) room_.notify_one();
    return taken;
  }

  // The emitter's share of the encoding: the next piece, when there is
  // a free slot for it.
  bool TakeIfFree(std::size_t& index) {
    std::lock_guard lock(mu_);
    if (next_ >= count_ || next_ >= emitted_ + slots_.size()) return false;
    index = next_++;
    return true;
  }

  // The buffer for piece `index`, which its taker alone writes.
  std::string& Text(std::size_t index) { return slots_[index % slots_.size()].text; }

  void Done(std::size_t index, errors::Status status) {
    bool wake = false;
    {
      std::lock_guard lock(mu_);
      Slot& s = slots_[index % slots_.size()];
      s.status = std::move(status);
      s.done = true;
      wake = emitter_waiting_ && index == emitted_;
    }
    if (wake) ready_.notify_one();
  }

  // The pieces from `from` on that are encoded and not yet emitted, in
  // order; with `wait`, waits until there is at least one.
  std::size_t Ready(std::size_t from, bool wait) {
    std::unique_lock lock(mu_);
    if (wait) {
      emitter_waiting_ = true;
      ready_.wait(lock, [&] { return slots_[from % slots_.size()].done; });
      emitter_waiting_ = false;
    }
    std::size_t end = from;
    while (end < count_ && end < from + slots_.size() && slots_[end % slots_.size()].done) ++end;
    return end;
  }

  errors::Status& Status(std::size_t index) { return slots_[index % slots_.size()].status; }

  // Pieces before `end` went out: their slots are free again.
  void Emitted(std::size_t end) {
    bool wake = false;
    {
      std::lock_guard lock(mu_);
      for (std::size_t i = emitted_; i < end; ++i) {
        Slot& s = slots_[i % slots_.size()];
        s.text.clear();
        s.status = {};
        s.done = false;
      }
      emitted_ = end;
      wake = workers_waiting_ > 0 && emitted_ + slots_.size() - next_ >= wake_free_;
    }
    if (wake) room_.notify_one();
  }

 private:
  struct Slot {
    std::string text;
    errors::Status status;
    bool done = false;
  };

  const std::size_t count_;
  std::mutex mu_;
  std::condition_variable ready_;  // the emitter's next piece is done
  std::condition_variable room_;   // a slot became free
  std::vector<Slot> slots_;
  const std::size_t wake_free_;  // free slots that wake the waiting workers
  std::size_t next_ = 0;     // the next piece to take
  std::size_t emitted_ = 0;  // pieces already emitted
  bool emitter_waiting_ = false;
  unsigned workers_waiting_ = 0;
  std::vector<std::string>* const buffers_;
};

}  // namespace

void EncodePieces(Writer& w, std::size_t count, const PieceOptions& options,
                  const std::function<void(std::size_t, Writer&)>& encode,
                  const std::function<void(std::string_view)>& emit) {
  const Style style = w.style();
  const int depth = w.depth();
  auto encode_piece = [&](std::size_t i, std::string& text) {
    Writer piece(text, style, depth, false);
    encode(i, piece);
    return piece.Finish();
  };

  // The calling thread is one of the encoding threads; with one usable CPU
  // further threads would only take turns with it.
  const unsigned threads = static_cast<unsigned>(
      std::min<std::size_t>({os::cpus::Usable(), std::max(options.threads, 1u), count}));
  // A slot a thread and one more keep every worker busy while the emitter
  // writes, and bound the text held to about a piece per thread (two a
  // thread held twice the text for no time measured). Alone, the calling
  // thread encodes each piece into the one slot and emits it.
  const std::size_t slots = threads == 1 ? 1 : std::size_t{threads} + 1;
  Pipeline pipeline(count, slots, options.reserve, options.buffers);
  // The other encoding threads are workers of the process's pool, as many
  // as are free. Each encodes pieces until none is left; one that no
  // worker took before the last piece went finds none left when the wait
  // at the end runs it here.
  os::pool::TaskGroup workers(os::pool::Shared(), threads - 1);
  for (unsigned k = 1; k < threads; ++k) {
    // A piece that threw would never be emitted: as on a thread of its
    // own, that ends the process rather than leave the emitter waiting.
    workers.Run([&]() noexcept {
      std::size_t i = 0;
      while (pipeline.Take(i)) pipeline.Done(i, encode_piece(i, pipeline.Text(i)));
    });
  }

  std::size_t emitted = 0;
  while (emitted < count) {
    std::size_t end = pipeline.Ready(emitted, false);
    if (end == emitted) {
      // Nothing to write yet: encode the next piece rather than wait,
      // unless every slot is taken.
      std::size_t i = 0;
      if (pipeline.TakeIfFree(i)) {
        pipeline.Done(i, encode_piece(i, pipeline.Text(i)));
        continue;
      }
      end = pipeline.Ready(emitted, true);
    }
    for (std::size_t i = emitted; i < end; ++i) {
      if (errors::Status& status = pipeline.Status(i); !status) w.Fail(status.error());
      emit(pipeline.Text(i));
    }
    pipeline.Emitted(end);
    emitted = end;
  }
  workers.Wait();
}

}  // namespace orva::encoding::json
