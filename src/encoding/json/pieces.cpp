#include "encoding/json/pieces.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "os/cpus/cpus.h"

namespace orva::encoding::json {

namespace {

// The pieces of one container, handed from the workers to the thread that
// emits them.
class PieceQueue {
 public:
  PieceQueue(std::size_t count, std::size_t window, std::size_t reserve)
      : pieces_(count), window_(window), spare_(window) {
    // The text buffers are made here and handed round, so that the
    // workers' allocators never hold (and map and unmap) large blocks.
    for (std::string& b : spare_) b.reserve(reserve);
  }

  // The next piece for a worker and a buffer for its text; false when all
  // are taken. Waits while the workers are a window ahead of the emitter.
  bool Take(std::size_t& index, std::string& text) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return next_ >= pieces_.size() || next_ < emitted_ + window_; });
    if (next_ >= pieces_.size()) return false;
    index = next_++;
    text = std::move(spare_.back());
    spare_.pop_back();
    return true;
  }

  void Done(std::size_t index, std::string text, errors::Status status) {
    {
      std::lock_guard lock(mu_);
      Piece& p = pieces_[index];
      p.text = std::move(text);
      p.status = std::move(status);
      p.done = true;
    }
    cv_.notify_all();
  }

  // Waits for piece `index` and moves its result out.
  void Await(std::size_t index, std::string& text, errors::Status& status) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return pieces_[index].done; });
    text = std::move(pieces_[index].text);
    status = std::move(pieces_[index].status);
  }

  // Piece `index` went out: its buffer is free again.
  void Emitted(std::size_t index, std::string text) {
    text.clear();
    {
      std::lock_guard lock(mu_);
      spare_.push_back(std::move(text));
      emitted_ = index + 1;
    }
    cv_.notify_all();
  }

 private:
  struct Piece {
    std::string text;
    errors::Status status;
    bool done = false;
  };

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Piece> pieces_;
  const std::size_t window_;
  std::vector<std::string> spare_;
  std::size_t next_ = 0;     // the next piece for a worker
  std::size_t emitted_ = 0;  // pieces already emitted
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

  const std::size_t window = 2 * std::size_t{std::max(options.threads, 1u)};
  PieceQueue queue(count, window, options.reserve);
  std::vector<std::thread> workers;
  // With one usable CPU, workers would only take turns with this thread.
  const unsigned usable = os::cpus::Usable();
  const unsigned wanted = usable < 2 ? 0u
                                     : static_cast<unsigned>(std::min<std::size_t>(
                                           {usable, options.threads, count}));
  for (unsigned k = 0; k < wanted; ++k) {
    try {
      workers.emplace_back([&] {
        std::size_t i = 0;
        std::string text;
        while (queue.Take(i, text)) {
          errors::Status status = encode_piece(i, text);
          queue.Done(i, std::move(text), std::move(status));
        }
      });
    } catch (const std::system_error&) {
      break;  // fewer workers, or none: then this thread encodes
    }
  }

  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    errors::Status status;
    if (workers.empty()) {
      text.clear();
      status = encode_piece(i, text);
    } else {
      queue.Await(i, text, status);
    }
    if (!status) w.Fail(status.error());
    emit(text);
    if (!workers.empty()) queue.Emitted(i, std::move(text));
  }
  for (std::thread& t : workers) t.join();
}

}  // namespace orva::encoding::json
