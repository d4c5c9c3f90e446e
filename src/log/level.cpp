#include "log/level.h"

namespace orva::log {

std::string_view String(Level level) {
  switch (level) {
    case Level::Silent: return "SILENT";
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
  }
  return "\u00af\\_(\u30c4)_/\u00af";
}

std::string MarshalJSON(Level level) {
  // The texts hold no quote or control character; only the shrug's
  // backslash needs escaping.
  std::string out = "\"";
  for (char c : String(level)) {
    if (c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

}  // namespace orva::log
