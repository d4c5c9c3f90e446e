// White space at the ends of a text: Unicode, or ASCII only.
#pragma once

#include <string_view>

namespace orva::text {

// `text` without leading and trailing Unicode white space (ASCII tab, line
// feed, vertical tab, form feed, carriage return and space, U+0085, U+00A0
// and the other characters with the White_Space property). Bytes that are
// not valid UTF-8 are never white space.
std::string_view TrimSpace(std::string_view text);

// `text` without leading and trailing ASCII white space (tab, line feed,
// vertical tab, form feed, carriage return and space), for bytes that need
// not be UTF-8, such as a program's output or a regular expression.
std::string_view TrimASCIISpace(std::string_view text);

}  // namespace orva::text
