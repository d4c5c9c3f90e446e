// Double-quoted text with backslash escapes, as Go's %q writes it, and the
// lighter byte-wise form that error messages use to name rejected input.
#pragma once

#include <string>
#include <string_view>

namespace orva::text {

// Encloses `text` in double quotes, such that the result is one line of
// printable characters however odd the input is. \" and \\ are escaped;
// printable characters (letters, marks, numbers, punctuation, symbols and
// the ASCII space) pass through; \a \b \f \n \r \t \v are used for those
// controls; other controls below U+0020, U+007F and every byte that is not
// valid UTF-8 become \xhh; other non-printable characters become \uhhhh,
// or \Uhhhhhhhh above U+FFFF.
std::string Quote(std::string_view text);

// Appends Quote(text) to `out`.
void AppendQuoted(std::string& out, std::string_view text);

// Whether a code point counts as printable in the sense of Quote.
bool IsPrint(char32_t c);

// Encloses `text` in double quotes, byte by byte: \" and \\ are escaped,
// \n \r \t are used for those controls, other bytes below 0x20 and 0x7f
// become \xhh, and every other byte (UTF-8 or not) is copied as it is.
std::string QuoteBytes(std::string_view text);

}  // namespace orva::text
