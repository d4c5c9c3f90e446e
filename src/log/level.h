// Severity of a log entry. A smaller number is more severe; 0 means that no
// level was chosen yet and is never written by the console output.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orva::log {

enum class Level : std::size_t {
  Silent = 0,
  Error = 1,
  Warn = 2,
  Info = 3,
  Debug = 4,
};

// "SILENT", "ERROR", "WARN", "INFO", "DEBUG"; a shrug for any other number,
// so that a level that slipped through a cast still prints something.
std::string_view String(Level level);

// The text form as a JSON string value: Level::Info gives "\"INFO\"".
std::string MarshalJSON(Level level);

}  // namespace orva::log
