#include <string>

#include "config/vars/vars.h"

namespace orva::config::vars {
namespace {

void AppendQuoted(std::string& out, const std::string& text) {
  out += '"';
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
}

}  // namespace

std::string Format(std::string_view format,
                   const std::vector<FormatArg>& args) {
  std::string out;
  size_t next = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    if (c != '%' || i + 1 == format.size()) {
      out += c;
      continue;
    }
    const char verb = format[++i];
    if (verb == '%') {
      out += '%';
      continue;
    }
    if (next == args.size()) {
      out += "%!";
      out += verb;
      out += "(MISSING)";
      continue;
    }
    const FormatArg& arg = args[next++];
    switch (verb) {
      case 'q':
        AppendQuoted(out, arg.Text());
        break;
      case 'd':
        if (!arg.IsNumber()) {
          out += "%!d(string=" + arg.Text() + ")";
          break;
        }
        out += arg.Text();
        break;
      default:  // s, v and anything else print the text form
        out += arg.Text();
    }
  }
  if (next < args.size()) {
    out += "%!(EXTRA";
    for (; next < args.size(); ++next) out += " " + args[next].Text();
    out += ")";
  }
  return out;
}

}  // namespace orva::config::vars
