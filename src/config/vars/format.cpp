#include <string>

#include "config/vars/vars.h"
#include "text/printf.h"

namespace orva::config::vars {

std::string Format(std::string_view format,
                   const std::vector<FormatArg>& args) {
  // Messages keep the registry's own spelling of a faulty call: surplus
  // arguments separated by spaces, a lone "%" at the end as it is.
  static constexpr text::Style kStyle{.extra_separator = " ",
                                      .lone_percent_verbatim = true};
  std::vector<text::Arg> texts;
  texts.reserve(args.size());
  for (const FormatArg& arg : args) {
    texts.push_back({arg.Text(), arg.IsNumber() ? text::Arg::Kind::Integer
                                                : text::Arg::Kind::Text});
  }
  return text::Sprintf(format, texts, kStyle);
}

}  // namespace orva::config::vars
