/*
 * Walks the format once, copying plain characters and handing each verb the next unused argument.
 * Faults are written into the output, so the caller gets no separate error signal.
 */
#include "text/printf.h"

#include "text/quote.h"

namespace orva::text {
namespace {

// Appends `arg` as `verb` formats it; false when the verb does not fit.
bool AppendVerb(std::string& out, char verb, const Arg& arg) {
  // %v, %s and %d end in the same plain append after their kind check; only %q changes the text.
  switch (verb) {
    case 'v':
      break;
    case 's':
      if (arg.kind == Arg::Kind::Integer) return false;
      break;
    case 'd':
      if (arg.kind != Arg::Kind::Integer) return false;
      break;
    case 'q':
      if (arg.kind != Arg::Kind::Text) return false;
      AppendQuoted(out, arg.text);
      return true;
    default:
      return false;
  }
  out.append(arg.text);
  return true;
}

}  // namespace

std::string Sprintf(std::string_view format, std::span<const Arg> args, const Style& style) {
  std::string out;
  out.reserve(format.size());
  std::size_t next = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    if (c != '%') {
      out.push_back(c);
      continue;
    }
    if (i + 1 == format.size()) {
      out.append(style.lone_percent_verbatim ? "%" : "%!(NOVERB)");
      // Leaves only the loop, so surplus arguments are still reported below.
      break;
    }
    // A verb is exactly one character, with no flags or widths: "%5d" with the integer 7 gives
    // "%!5(7)d".
    const char verb = format[++i];
    if (verb == '%') {
      out.push_back('%');
      continue;
    }
    if (next == args.size()) {
      out.append("%!").append(1, verb).append("(MISSING)");
      continue;
    }
    // The argument is used up even when the verb does not fit, so later verbs keep their own: "%d
    // %s" with the texts "a" and "b" gives "%!d(a) b".
    const Arg& arg = args[next++];
    if (!AppendVerb(out, verb, arg)) {
      out.append("%!").append(1, verb).append("(").append(arg.text).append(")");
    }
  }
  if (next < args.size()) {
    out.append("%!(EXTRA ");
    for (std::size_t i = next; i < args.size(); ++i) {
      if (i > next) out.append(style.extra_separator);
      out.append(args[i].text);
    }
    out.append(")");
  }
  return out;
}

}  // namespace orva::text
