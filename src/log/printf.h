// The printf of log messages (%s, %d, %v, %q and %%): log values in the
// shared formatter of text/printf.h.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "log/value.h"

namespace orva::log {

// Formats `format` with `args`:
//   %s  text as is, an error's message, other values as with %v
//   %d  a decimal integer
//   %v  the value's default text form
//   %q  text or an error's message, quoted with text::Quote
//   %%  a percent sign
// A verb without an argument prints %!v(MISSING), a verb that does not fit
// its argument prints %!d(<value>), unused arguments are appended as
// %!(EXTRA <value>, <value>), an unknown verb prints %!<verb>(<value>),
// and a % that ends the format prints %!(NOVERB).
std::string Sprintf(std::string_view format, std::span<const Value> args);

// The default text form of a value: texts as is, numbers in decimal, true
// and false, an error's message, <nil> for a missing value, lists as
// [a b c] and records as {a:1 b:2}.
std::string DefaultText(const Value& value);

}  // namespace orva::log
