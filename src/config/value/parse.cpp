#include "config/value/parse.h"

#include "text/quote.h"

namespace orva::config::value {
namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = Lower(c);
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  return 99;
}

// Underscores must separate digits; a base prefix counts as a digit.
bool UnderscoresOK(std::string_view s) {
  char saw = '^';  // ^ start, 0 digit or prefix, _ underscore, ! other
  size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' &&
      (Lower(s[1]) == 'b' || Lower(s[1]) == 'o' || Lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = Lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if ((c >= '0' && c <= '9') || (hex && Lower(c) >= 'a' && Lower(c) <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

enum class Fault { kNone, kSyntax, kRange };

// Reads an unsigned number. With `literal`, base prefixes and underscores
// are understood; otherwise only decimal digits.
Fault ReadUnsigned(std::string_view s, bool literal, uint64_t* out) {
  if (s.empty()) return Fault::kSyntax;
  const std::string_view whole = s;
  int base = 10;
  if (literal && s[0] == '0') {
    if (s.size() >= 3 && Lower(s[1]) == 'b') {
      base = 2;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && Lower(s[1]) == 'o') {
      base = 8;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && Lower(s[1]) == 'x') {
      base = 16;
      s.remove_prefix(2);
    } else {
      base = 8;
      s.remove_prefix(1);
    }
  }
  uint64_t n = 0;
  bool overflow = false;
  for (const char c : s) {
    if (literal && c == '_') continue;
    const int d = DigitValue(c);
    if (d >= base) return Fault::kSyntax;
    if (n > (UINT64_MAX - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base)) {
      overflow = true;  // keep scanning: a later bad digit is a syntax error
      continue;
    }
    n = n * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
  }
  if (literal && !UnderscoresOK(whole)) return Fault::kSyntax;
  if (overflow) return Fault::kRange;
  *out = n;
  return Fault::kNone;
}

errors::Error NumberError(std::string_view kind, std::string_view text,
                          Fault fault) {
  if (fault == Fault::kRange) {
    return errors::Error(std::string(kind) + " " + text::QuoteBytes(text) +
                         " out of range");
  }
  return errors::Error("invalid " + std::string(kind) + " " + text::QuoteBytes(text));
}

errors::Result<int64_t> ParseSigned(std::string_view text, bool literal) {
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  uint64_t n = 0;
  Fault fault = ReadUnsigned(s, literal, &n);
  constexpr uint64_t kLimit = uint64_t{1} << 63;
  if (fault == Fault::kNone && (negative ? n > kLimit : n >= kLimit)) {
    fault = Fault::kRange;
  }
  if (fault != Fault::kNone) {
    return errors::Fail(NumberError("integer", text, fault));
  }
  if (negative) return n == kLimit ? INT64_MIN : -static_cast<int64_t>(n);
  return static_cast<int64_t>(n);
}

}  // namespace

errors::Result<bool> ParseBool(std::string_view text) {
  static constexpr std::string_view kTrue[] = {"1", "t", "T", "TRUE", "true", "True"};
  static constexpr std::string_view kFalse[] = {"0", "f", "F", "FALSE", "false", "False"};
  for (const auto word : kTrue) {
    if (text == word) return true;
  }
  for (const auto word : kFalse) {
    if (text == word) return false;
  }
  return errors::Fail("invalid boolean " + text::QuoteBytes(text));
}

errors::Result<int64_t> ParseDecimalInt(std::string_view text) {
  return ParseSigned(text, false);
}

errors::Result<int64_t> ParseIntLiteral(std::string_view text) {
  return ParseSigned(text, true);
}

errors::Result<uint64_t> ParseUintLiteral(std::string_view text) {
  uint64_t n = 0;
  const Fault fault = ReadUnsigned(text, true, &n);
  if (fault != Fault::kNone) {
    return errors::Fail(NumberError("unsigned integer", text, fault));
  }
  return n;
}

std::vector<std::string_view> Split(std::string_view text,
                                    std::string_view sep) {
  std::vector<std::string_view> pieces;
  if (sep.empty()) {
    pieces.push_back(text);
    return pieces;
  }
  size_t start = 0;
  for (;;) {
    const size_t at = text.find(sep, start);
    if (at == std::string_view::npos) break;
    pieces.push_back(text.substr(start, at - start));
    start = at + sep.size();
  }
  pieces.push_back(text.substr(start));
  return pieces;
}

}  // namespace orva::config::value
