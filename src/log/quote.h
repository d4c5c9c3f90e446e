// Double-quoted text with backslash escapes, such that the result is one
// line of printable characters however odd the input is.
#pragma once

#include <string>
#include <string_view>

namespace orva::log {

// Encloses `text` in double quotes. \" and \\ are escaped; printable
// characters (letters, marks, numbers, punctuation, symbols and the ASCII
// space) pass through; \a \b \f \n \r \t \v are used for those controls;
// other controls below U+0020, U+007F and every byte that is not valid
// UTF-8 become \xhh; other non-printable characters become \uhhhh, or
// \Uhhhhhhhh above U+FFFF.
std::string Quote(std::string_view text);

// Appends Quote(text) to `out`.
void AppendQuoted(std::string& out, std::string_view text);

// Whether a code point counts as printable in the sense above.
bool IsPrint(char32_t c);

}  // namespace orva::log
