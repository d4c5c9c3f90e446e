// UTF-8 helpers for the text that goes into log lines.
#pragma once

#include <cstddef>
#include <string_view>
#include <utility>

namespace orva::log {

// Decodes the UTF-8 sequence at the start of `s` (not empty). Returns the
// code point and its length, or length 0 when the first byte does not
// begin a valid sequence: overlong forms, surrogates and values above
// U+10FFFF are invalid, and an invalid sequence is consumed one byte at a
// time.
std::pair<char32_t, std::size_t> DecodeRune(std::string_view s);

// `text` without leading and trailing Unicode white space (ASCII tab, line
// feed, vertical tab, form feed, carriage return and space, U+0085, U+00A0
// and the other characters with the White_Space property).
std::string_view TrimSpace(std::string_view text);

}  // namespace orva::log
