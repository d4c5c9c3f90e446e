/*
 * Cuts text into lines and trims each one, working on views so that only the finished pieces are
 * copied.
 */
#include "psutil/lines.h"

#include <string_view>

namespace orva::psutil {
namespace {

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' ||
         c == '\f';
}

}  // namespace

std::vector<std::string> SplitTrimmed(const std::string& text) {
  std::vector<std::string> lines;
  std::string_view rest = text;
  while (true) {
    std::size_t lf = rest.find('\n');
    std::string_view piece = rest.substr(0, lf);
    while (!piece.empty() && IsSpace(piece.front())) piece.remove_prefix(1);
    while (!piece.empty() && IsSpace(piece.back())) piece.remove_suffix(1);
    lines.emplace_back(piece);
    // The last piece is stored before this exit, so even an empty text gives one element and
    // callers may use front().
    if (lf == std::string_view::npos) break;
    rest.remove_prefix(lf + 1);
  }
  return lines;
}

}  // namespace orva::psutil
