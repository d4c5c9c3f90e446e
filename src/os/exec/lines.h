// Splitting captured command output into lines.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace orva::os::exec {

// The longest line that is read; a longer one ends the reading and the lines
// before it remain.
inline constexpr std::size_t kMaxLineLength = 64 * 1024;

// The lines of `data`: a line feed ends a line, a carriage return right
// before it is dropped, and a final line without a line feed counts. The
// views point into `data`.
std::vector<std::string_view> Lines(std::string_view data);

}  // namespace orva::os::exec
