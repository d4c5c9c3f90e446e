// A look through the database text, piece by piece as it is read, for the
// one question a start after the migration asks: may an RTSP input of a
// process still hold the option "-stimeout"? Loading a large database
// takes seconds and memory beyond its size; this reads it once in bounded
// memory and builds no records. Its answer is that of one SkimMachine
// (skim_machine.h) reading the whole text: a "no" is certain.
//
// One machine reads about 1 GB/s, a tenth of what the page cache gives, so
// the text is read on several threads. Up to the first place to cut, one
// machine reads it as it comes; from there it is cut into segments where it
// looks like it is between two entries of the processes or of their
// metadata, as the server writes them (a closing brace and a comma, then a
// key, each at the indentation of its depth). Each segment is read on a
// worker by a machine that starts as that guess (SkimMachine::Guess);
// then, in the order of the text, a guess that the machine of everything
// before proves right stands for its segment, and a segment whose guess
// was wrong (or that had none) is read again by that machine. A text the
// server did not write so is thus read as fast as one machine reads it,
// with the same answer.
//
// Memory: at most 16 MiB of segments are held, being read by the workers
// or waiting for those before them, and the one being filled.
#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "relay/store/skim_machine.h"

namespace orva::os::pool {
class TaskGroup;
}

namespace orva::relay::store {

class TimeoutSkim {
 public:
  static constexpr std::size_t kSegment = std::size_t{1} << 19;

  // `segment`: the bytes a segment holds at least, the cut aside.
  explicit TimeoutSkim(std::size_t segment = kSegment);
  ~TimeoutSkim();
  TimeoutSkim(const TimeoutSkim&) = delete;
  TimeoutSkim& operator=(const TimeoutSkim&) = delete;

  // Reads the next piece of the text. False once the answer is "perhaps":
  // nothing that follows can change it.
  bool Feed(std::string_view piece);

  // After the last piece: true when the text is certain to load as a
  // database without an RTSP input that holds "-stimeout".
  bool Clear();

 private:
  struct Segment {
    std::string text;
    std::optional<SkimMachine::Map> guess;  // where the segment starts
    std::optional<SkimMachine> read;        // by a worker, from the guess
    std::atomic<bool> done{false};          // read is there
  };

  void Cut(bool last);
  void Settle(bool all);

  const std::size_t segment_;
  std::uint64_t size_ = 0;
  bool doubt_ = false;
  SkimMachine whole_;  // the text before the segments still held
  bool direct_ = true;  // no place to cut met yet: whole_ reads each piece
  std::string pending_;
  std::optional<SkimMachine::Map> next_guess_;  // where pending_ starts
  std::deque<std::unique_ptr<Segment>> held_;  // in the order of the text
  std::vector<std::string> spare_;             // buffers of segments read
  // Last: its tasks hold segments of held_, so they are waited for first.
  std::unique_ptr<os::pool::TaskGroup> tasks_;
};

}  // namespace orva::relay::store
