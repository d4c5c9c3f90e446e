// Unicode white space at the ends of a text.
#pragma once

#include <string_view>

namespace orva::text {

// `text` without leading and trailing Unicode white space (ASCII tab, line
// feed, vertical tab, form feed, carriage return and space, U+0085, U+00A0
// and the other characters with the White_Space property). Bytes that are
// not valid UTF-8 are never white space.
std::string_view TrimSpace(std::string_view text);

}  // namespace orva::text
