// Parsers for the scalar kinds and small text helpers they share. Every
// error message quotes the text that was rejected (text::QuoteBytes).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "errors/errors.h"

namespace orva::config::value {

// Exactly "1", "t", "T", "TRUE", "true", "True" and the six false spellings.
errors::Result<bool> ParseBool(std::string_view text);

// An optional sign and decimal digits, nothing else.
errors::Result<int64_t> ParseDecimalInt(std::string_view text);

// Integer-literal syntax: an optional sign, then decimal, 0x/0X hex, 0o/0O
// or leading-0 octal, or 0b/0B binary digits; single underscores may stand
// between digits and after a base prefix.
errors::Result<int64_t> ParseIntLiteral(std::string_view text);

// As ParseIntLiteral, without a sign and over the unsigned range.
errors::Result<uint64_t> ParseUintLiteral(std::string_view text);

// Splits at every occurrence of `sep`; n separators give n+1 pieces. An
// empty separator leaves the text whole.
std::vector<std::string_view> Split(std::string_view text,
                                    std::string_view sep);

}  // namespace orva::config::value
