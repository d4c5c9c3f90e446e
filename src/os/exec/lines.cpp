/*
 * Takes lines off the front of a shrinking view until it is empty or a line is too long.
 */
#include "os/exec/lines.h"

namespace orva::os::exec {

std::vector<std::string_view> Lines(std::string_view data) {
  std::vector<std::string_view> lines;
  while (!data.empty()) {
    std::size_t end = data.find('\n');
    std::string_view line = data.substr(0, end);
    // Measured before the carriage return is dropped, so that byte counts too.
    if (line.size() > kMaxLineLength) break;
    data.remove_prefix(end == std::string_view::npos ? data.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
  }
  return lines;
}

}  // namespace orva::os::exec
