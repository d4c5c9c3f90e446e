// The one printf-style formatter: %s, %d, %v, %q and %%, with the faults
// of a call (a missing or surplus argument, a verb that does not fit)
// shown in the text instead of ending the program.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace orva::text {

// One argument: its default text form and the kind of value it is, which
// decides the verbs it fits.
struct Arg {
  enum class Kind {
    Text,     // a text, or an error's message: fits %s, %q and %v
    Integer,  // fits %d and %v
    Other,    // any other value (a boolean, a list, ...): fits %s and %v
  };
  std::string text;
  Kind kind = Kind::Text;
};

// Where callers' conventions differ.
struct Style {
  // Separates the surplus arguments in "%!(EXTRA a, b)".
  std::string_view extra_separator = ", ";
  // A "%" that ends the format prints as "%!(NOVERB)", or as itself.
  bool lone_percent_verbatim = false;
};

// Formats `format` with `args`:
//   %s  the argument's text
//   %d  an integer's text
//   %v  the argument's text, whatever its kind
//   %q  a text quoted with Quote
//   %%  a percent sign
// A verb without an argument prints %!v(MISSING), a verb that does not fit
// its argument, or an unknown one, prints %!d(<text>), and unused
// arguments are appended as %!(EXTRA <texts>).
std::string Sprintf(std::string_view format, std::span<const Arg> args,
                    const Style& style = {});

}  // namespace orva::text
