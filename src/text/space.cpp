/*
 * Trims white space from both ends, by Unicode or by ASCII rules. The results are views into the
 * argument, so its storage must outlive them.
 */
#include "text/space.h"

#include <unicode/uchar.h>

#include "text/utf8.h"

namespace orva::text {

std::string_view TrimSpace(std::string_view text) {
  // text.size() means that nothing to keep was found yet.
  std::size_t begin = text.size();
  std::size_t end = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto [cp, len] = DecodeRune(text.substr(i));
    const std::size_t step = len == 0 ? 1 : len;
    // Undecodable bytes count as content and are never trimmed.
    if (len == 0 || !u_isUWhiteSpace(static_cast<UChar32>(cp))) {
      if (begin == text.size()) begin = i;
      end = i + step;
    }
    i += step;
  }
  return begin == text.size() ? std::string_view{} : text.substr(begin, end - begin);
}

std::string_view TrimASCIISpace(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  const std::size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

}  // namespace orva::text
