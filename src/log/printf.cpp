#include "log/printf.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "log/quote.h"

namespace orva::log {
namespace {

// Shortest text that reads back to the same double, in %g style: exponent
// form for very small or very large magnitudes.
std::string DoubleText(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
  char buf[64];
  const double mag = std::fabs(d);
  const bool exponent = mag != 0 && (mag < 1e-4 || mag >= 1e21);
  auto res = std::to_chars(buf, buf + sizeof buf, d,
                           exponent ? std::chars_format::scientific : std::chars_format::fixed);
  return std::string(buf, res.ptr);
}

bool AppendVerb(std::string& out, char verb, const Value& arg) {
  switch (verb) {
    case 'v':
      out.append(DefaultText(arg));
      return true;
    case 's':
      if (arg.kind() == Value::Kind::Int || arg.kind() == Value::Kind::Uint) return false;
      out.append(DefaultText(arg));
      return true;
    case 'd':
      if (arg.kind() != Value::Kind::Int && arg.kind() != Value::Kind::Uint) return false;
      out.append(DefaultText(arg));
      return true;
    case 'q':
      if (arg.kind() == Value::Kind::Text) {
        AppendQuoted(out, arg.Text());
      } else if (arg.kind() == Value::Kind::Error) {
        AppendQuoted(out, arg.Err().Message());
      } else {
        return false;
      }
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string DefaultText(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::Null: return "<nil>";
    case Value::Kind::Text: return value.Text();
    case Value::Kind::Int: return std::to_string(value.Int());
    case Value::Kind::Uint: return std::to_string(value.Uint());
    case Value::Kind::Double: return DoubleText(value.Double());
    case Value::Kind::Bool: return value.Bool() ? "true" : "false";
    case Value::Kind::Error: return value.Err().Message();
    case Value::Kind::Callable: return "<func>";
    case Value::Kind::List: {
      std::string out = "[";
      for (const Value& item : value.Items()) {
        if (out.size() > 1) out.push_back(' ');
        out.append(DefaultText(item));
      }
      return out + "]";
    }
    case Value::Kind::Object: {
      std::string out = "{";
      for (const auto& [key, member] : value.Members()) {
        if (out.size() > 1) out.push_back(' ');
        out.append(key).append(":").append(DefaultText(member));
      }
      return out + "}";
    }
  }
  return "";
}

std::string Sprintf(std::string_view format, std::span<const Value> args) {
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
      out.append("%!(NOVERB)");
      break;
    }
    const char verb = format[++i];
    if (verb == '%') {
      out.push_back('%');
      continue;
    }
    if (next == args.size()) {
      out.append("%!").append(1, verb).append("(MISSING)");
      continue;
    }
    const Value& arg = args[next++];
    if (!AppendVerb(out, verb, arg)) {
      out.append("%!").append(1, verb).append("(").append(DefaultText(arg)).append(")");
    }
  }
  if (next < args.size()) {
    out.append("%!(EXTRA ");
    for (std::size_t i = next; i < args.size(); ++i) {
      if (i > next) out.append(", ");
      out.append(DefaultText(args[i]));
    }
    out.append(")");
  }
  return out;
}

}  // namespace orva::log
