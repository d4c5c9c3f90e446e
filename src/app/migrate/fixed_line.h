// The run's ERROR lines for handlers that run where the logger cannot (a
// signal, memory gone): built into fixed storage without allocating, in
// the console writer's layout and colours.
#pragma once

#include <cstddef>
#include <ctime>
#include <initializer_list>
#include <string_view>

namespace orva::app::migrate {

// Room for any line built here; a longer one is cut short.
inline constexpr std::size_t kFixedLineSize = 512;

// A field whose value is a plain text that needs no escapes in quotes.
struct FixedField {
  std::string_view key;
  std::string_view value;
};

// One ERROR line of the run's logger at `now` with message `msg`: the
// fields, given in key order, with the run's "from" and "to" sorted in.
// Written into `buf` (kFixedLineSize bytes); returns its length.
// Async-signal-safe.
std::size_t FixedErrorLine(std::time_t now, bool color, std::string_view msg,
                           std::initializer_list<FixedField> fields, char* buf);

// Decides once, as the console writer would for standard error, whether
// the lines are coloured; FixedColor reads the decision. Nothing may be
// looked up once a handler runs.
void DecideFixedColor();
bool FixedColor();

// Writes `n` bytes of `buf` to standard error, finishing short writes.
// Async-signal-safe.
void WriteToStderr(const char* buf, std::size_t n);

}  // namespace orva::app::migrate
