/*
 * Formats log messages in two steps: each argument is first turned into its default text and a
 * coarse kind, and the shared formatter then places these texts into the format. Lists and objects
 * are rendered by recursion, so nested values follow the same rules as top-level ones.
 */
#include "log/printf.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <vector>

#include "text/printf.h"

namespace orva::log {
namespace {

// Shortest text that reads back to the same double, in %g style: exponent
// form for very small or very large magnitudes.
std::string DoubleText(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
  // Fixed form is used only below 1e21, that is with at most 21 digits before the point, so the
  // buffer suffices. 1e300 in fixed form would need 301.
  char buf[64];
  const double mag = std::fabs(d);
  // Zero is excluded because it lies below 1e-4 and would otherwise get an exponent. 0.5 gives
  // 0.5, and 1e21 gives 1e+21.
  const bool exponent = mag != 0 && (mag < 1e-4 || mag >= 1e21);
  auto res = std::to_chars(buf, buf + sizeof buf, d,
                           exponent ? std::chars_format::scientific : std::chars_format::fixed);
  return std::string(buf, res.ptr);
}

// The kind tells the formatter what the text alone cannot: the integer 5 and the text "5" look
// alike, but %d fits only the former.
text::Arg::Kind KindOf(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::Text:
    case Value::Kind::Error:
      return text::Arg::Kind::Text;
    case Value::Kind::Int:
    case Value::Kind::Uint:
      return text::Arg::Kind::Integer;
    default:
      return text::Arg::Kind::Other;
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
  std::vector<text::Arg> texts;
  texts.reserve(args.size());
  // Every argument is rendered up front, including those that no verb uses, since their texts
  // appear in the EXTRA note.
  for (const Value& arg : args) texts.push_back({DefaultText(arg), KindOf(arg)});
  return text::Sprintf(format, texts);
}

}  // namespace orva::log
