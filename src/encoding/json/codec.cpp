#include "encoding/json/codec.h"

#include <charconv>
#include <cmath>
#include <system_error>

#include "encoding/json/value.h"

namespace orva::encoding::json {

void Codec<std::string>::Decode(Decoder& d, std::string& out) {
  switch (d.Peek()) {
    case Decoder::Kind::kNull:
      d.Null();
      return;
    case Decoder::Kind::kString:
      out.assign(d.String());
      return;
    case Decoder::Kind::kNumber:
      // Text fields hold passwords and tokens; a number written into one is
      // named by its kind only, so that the error (and the log) never shows it.
      d.Mismatch("string", "number");
      return;
    default:
      d.Mismatch("string");
  }
}

void Codec<bool>::Decode(Decoder& d, bool& out) {
  switch (d.Peek()) {
    case Decoder::Kind::kNull:
      d.Null();
      return;
    case Decoder::Kind::kBool:
      out = d.Bool();
      return;
    default:
      d.Mismatch("bool");
  }
}

void Codec<double>::Decode(Decoder& d, double& out) {
  switch (d.Peek()) {
    case Decoder::Kind::kNull:
      d.Null();
      return;
    case Decoder::Kind::kNumber: {
      double v = 0;
      if (!internal::ParseDouble(d.PeekText(), v)) {
        d.Mismatch("float64");
        return;
      }
      d.Number();
      out = v;
      return;
    }
    default:
      d.Mismatch("float64");
  }
}

void Codec<Value>::Decode(Decoder& d, Value& out) {
  // Built with an explicit stack of the open containers, so that nesting
  // is bounded only by the parser's depth limit, not by the call stack.
  Value result;
  Value* target = &result;
  std::vector<Value*> open;
  while (target != nullptr) {
    switch (d.Peek()) {
      case Decoder::Kind::kNull:
        d.Null();
        *target = Value();
        break;
      case Decoder::Kind::kBool:
        *target = Value(d.Bool());
        break;
      case Decoder::Kind::kNumber: {
        double v = 0;
        if (internal::ParseDouble(d.PeekText(), v)) {
          d.Number();
          *target = Value(v);
        } else {
          d.Mismatch("float64");
          *target = Value();
        }
        break;
      }
      case Decoder::Kind::kString:
        *target = Value(d.String());
        break;
      case Decoder::Kind::kObject:
        d.BeginObject();
        *target = Value(Value::Object());
        open.push_back(target);
        break;
      case Decoder::Kind::kArray:
        *target = Value(Value::Array());
        d.BeginArray();
        open.push_back(target);
        break;
      case Decoder::Kind::kEnd:
        break;  // only on misuse: there is no value here
    }
    // The next slot to fill: the next element or member of the innermost
    // open container; finished containers are closed on the way.
    target = nullptr;
    while (target == nullptr && !open.empty()) {
      Value* top = open.back();
      if (top->IsArray()) {
        if (d.NextElement()) {
          target = &top->AsArray().emplace_back();
        } else {
          open.pop_back();
        }
      } else {
        std::string_view key;
        if (d.NextMember(key)) {
          // Sorted keys (as files are written) go in at the end at once.
          Value::Object& members = top->AsObject();
          target = &members.try_emplace(members.end(), std::string(key))->second;
        } else {
          open.pop_back();
        }
      }
    }
  }
  out = std::move(result);
}

namespace internal {

bool ParseDouble(std::string_view text, double& out) {
  const char* first = text.data();
  const char* last = first + text.size();
  auto [end, ec] = std::from_chars(first, last, out);
  if (ec == std::errc()) return end == last;
  if (ec != std::errc::result_out_of_range) return false;
  // Out of range is either too large (refused) or too small: a value
  // closer to zero than the smallest double reads as zero.
  bool negative = first != last && *first == '-';
  const char* p = negative ? first + 1 : first;
  int64_t magnitude = 0;  // decimal exponent of the leading digit
  int64_t int_digits = 0;
  bool nonzero_int = false;
  for (; p != last && *p >= '0' && *p <= '9'; ++p) {
    if (*p != '0') nonzero_int = true;
    if (nonzero_int) ++int_digits;
  }
  if (nonzero_int) {
    magnitude = int_digits - 1;
  } else if (p != last && *p == '.') {
    int64_t zeros = 0;
    for (++p; p != last && *p == '0'; ++p) ++zeros;
    magnitude = -zeros - 1;
  }
  while (p != last && *p != 'e' && *p != 'E') ++p;
  if (p != last) {
    ++p;
    bool exp_negative = p != last && *p == '-';
    if (p != last && (*p == '-' || *p == '+')) ++p;
    int64_t exp = 0;
    for (; p != last; ++p) {
      if (exp < 1000000000) exp = exp * 10 + (*p - '0');
    }
    magnitude += exp_negative ? -exp : exp;
  }
  if (magnitude >= 0) return false;
  out = negative ? -0.0 : 0.0;
  return true;
}

bool ParseInt64(std::string_view text, int64_t& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

bool ParseUint64(std::string_view text, uint64_t& out) {
  // from_chars takes no sign for unsigned types, which is the rule here:
  // a negative number (even -0) does not fit an unsigned field.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

void DecodeInteger(Decoder& d, int64_t& out, int64_t min, int64_t max, std::string_view name) {
  switch (d.Peek()) {
    case Decoder::Kind::kNull:
      d.Null();
      return;
    case Decoder::Kind::kNumber: {
      int64_t v = 0;
      if (!ParseInt64(d.PeekText(), v) || v < min || v > max) {
        d.Mismatch(name);
        return;
      }
      d.Number();
      out = v;
      return;
    }
    default:
      d.Mismatch(name);
  }
}

void DecodeUnsigned(Decoder& d, uint64_t& out, uint64_t max, std::string_view name) {
  switch (d.Peek()) {
    case Decoder::Kind::kNull:
      d.Null();
      return;
    case Decoder::Kind::kNumber: {
      uint64_t v = 0;
      if (!ParseUint64(d.PeekText(), v) || v > max) {
        d.Mismatch(name);
        return;
      }
      d.Number();
      out = v;
      return;
    }
    default:
      d.Mismatch(name);
  }
}

}  // namespace internal

}  // namespace orva::encoding::json
