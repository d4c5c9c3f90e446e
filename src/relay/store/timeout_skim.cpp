#include "relay/store/timeout_skim.h"

#include <algorithm>
#include <utility>

#include "os/pool/pool.h"

namespace orva::relay::store {

namespace {

using Map = SkimMachine::Map;

// Segments held at most: 16 MiB of the text in segments of kSegment.
constexpr std::size_t kMostHeld = 32;

// How far into the text a first place to cut is looked for; a text without
// one there is read as it comes, by one machine.
constexpr std::uint64_t kLookForCuts = std::uint64_t{8} << 20;

// Where `text` may be cut so that what follows starts as a guess: the
// offset after the last "}," that closes an entry of the processes (at 8
// spaces) or of their metadata (at 12), with a key next at the same
// indentation, at or after `from`. Nothing when there is none.
std::optional<std::pair<std::size_t, Map>> LastCut(std::string_view text, std::size_t from) {
  std::size_t at = text.size();
  while (at > from) {
    const std::size_t brace = text.rfind("},\n", at - 1);
    if (brace == std::string_view::npos || brace < from) return std::nullopt;
    at = brace;
    // The spaces before the brace, back to the line's start.
    std::size_t indent = 0;
    while (indent < brace && text[brace - 1 - indent] == ' ') ++indent;
    if (indent != 8 && indent != 12) continue;
    if (indent == brace || text[brace - 1 - indent] != '\n') continue;
    const std::size_t next = brace + 3;
    if (next + indent >= text.size()) continue;
    if (text.substr(next, indent).find_first_not_of(' ') != std::string_view::npos) continue;
    if (text[next + indent] != '"') continue;
    return std::pair{brace + 2, indent == 8 ? Map::kProcesses : Map::kProcessMetadata};
  }
  return std::nullopt;
}

}  // namespace

TimeoutSkim::TimeoutSkim(std::size_t segment) : segment_(std::max<std::size_t>(segment, 1)) {}

TimeoutSkim::~TimeoutSkim() = default;

bool TimeoutSkim::Feed(std::string_view piece) {
  if (doubt_) return false;
  size_ += piece.size();
  // The decoder refuses a text of 4 GiB or more.
  if (size_ >= (std::uint64_t{1} << 32)) {
    doubt_ = true;
    return false;
  }
  if (direct_) {
    // Until the text shows a place to cut, it is read as it comes, so that
    // a doubt early on stops the reading at once.
    const auto cut = size_ <= kLookForCuts ? LastCut(piece, 0) : std::nullopt;
    if (!cut) {
      doubt_ = !whole_.Feed(piece);
      return !doubt_;
    }
    direct_ = false;
    if (!whole_.Feed(piece.substr(0, cut->first))) {
      doubt_ = true;
      return false;
    }
    next_guess_ = cut->second;
    piece.remove_prefix(cut->first);
  }
  if (pending_.capacity() < segment_) pending_.reserve(segment_ + (std::size_t{64} << 10));
  pending_.append(piece);
  if (pending_.size() >= segment_) Cut(false);
  return !doubt_;
}

// Ends the segment being filled: at its last cut, or where it is when that
// is the text's end or it has none (the next segment then starts without
// a guess, to be read after everything before it). A segment that starts
// as a guess goes to a worker at once.
void TimeoutSkim::Cut(bool last) {
  auto s = std::make_unique<Segment>();
  s->guess = next_guess_;
  next_guess_.reset();
  const auto cut = last ? std::nullopt : LastCut(pending_, segment_ / 2);
  // The bytes stay where they were read into; the buffers go round.
  s->text = std::move(pending_);
  pending_.clear();
  if (!spare_.empty()) {
    pending_ = std::move(spare_.back());
    spare_.pop_back();
  }
  if (cut) {
    pending_.assign(s->text, cut->first);
    s->text.resize(cut->first);
    next_guess_ = cut->second;
  }
  if (s->guess) {
    if (!tasks_) {
      // As the other groups that compute: one worker of the pool is left
      // for a task that waits for the disk.
      os::pool::Pool& pool = os::pool::Shared();
      tasks_ = std::make_unique<os::pool::TaskGroup>(pool, std::max(pool.workers(), 2u) - 1);
    }
    tasks_->Run([s = s.get()] {
      SkimMachine m = SkimMachine::Guess(*s->guess);
      m.Feed(s->text);
      s->read = std::move(m);
      s->done.store(true, std::memory_order_release);
    });
  }
  held_.push_back(std::move(s));
  Settle(held_.size() >= kMostHeld);
}

// Takes the segments held, in the order of the text, into what the text
// before them told, as far as their workers are done; with `all`, every
// one, the workers waited for (and helped).
void TimeoutSkim::Settle(bool all) {
  while (!held_.empty()) {
    Segment& s = *held_.front();
    if (s.guess && !s.done.load(std::memory_order_acquire)) {
      if (!all) break;
      tasks_->Wait();
    }
    if (!doubt_) {
      if (s.read && whole_.Matches(SkimMachine::Guess(*s.guess))) {
        // Where the map closes, the rest of the segment is read on.
        const std::uint64_t rest = s.read->exhausted() ? s.read->Resume() : s.text.size();
        s.read->Rebase(whole_);
        whole_ = std::move(*s.read);
        whole_.Feed(std::string_view(s.text).substr(rest));
      } else {
        whole_.Feed(s.text);
      }
      doubt_ = whole_.doubtful();
    }
    s.text.clear();
    spare_.push_back(std::move(s.text));
    held_.pop_front();
  }
}

bool TimeoutSkim::Clear() {
  if (doubt_) return false;
  if (!pending_.empty()) Cut(true);
  Settle(true);
  return !doubt_ && whole_.Clear();
}

}  // namespace orva::relay::store
