#include "encoding/json/writer.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "text/utf8.h"

namespace orva::encoding::json {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// 1: the byte is written as it is; 0: it needs a closer look (escape,
// or the start of a multi-byte sequence that must be checked).
constexpr auto kPlain = [] {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) t[c] = true;
  t['"'] = t['\\'] = t['<'] = t['>'] = t['&'] = false;
  return t;
}();

// ",\n" and the indentation of the deepest levels written in one piece;
// deeper ones add the rest in further pieces.
constexpr size_t kIndentLevels = 32;
constexpr auto kBreak = [] {
  std::array<char, 2 + 4 * kIndentLevels> t{};
  t[0] = ',';
  t[1] = '\n';
  for (size_t i = 2; i < t.size(); ++i) t[i] = ' ';
  return t;
}();

// Appends a line break (after a comma when `comma`) and the indentation of
// `depth` levels.
void AppendBreak(std::string& out, bool comma, int depth) {
  size_t n = static_cast<size_t>(depth) * 4;
  size_t first = n < 4 * kIndentLevels ? n : 4 * kIndentLevels;
  out.append(kBreak.data() + (comma ? 0 : 1), first + (comma ? 2 : 1));
  for (n -= first; n > 0;) {
    size_t k = n < 4 * kIndentLevels ? n : 4 * kIndentLevels;
    out.append(kBreak.data() + 2, k);
    n -= k;
  }
}

// The length of the leading run of `s` that is written as it is: printable
// ASCII without " \ < > &. Eight bytes at a time, each word tested for
// bytes below 0x20 or from 0x80 on and for the five special bytes.
size_t PlainPrefix(std::string_view s) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHigh = 0x8080808080808080ull;
  auto has_zero = [](uint64_t w) { return (w - kOnes) & ~w & kHigh; };
  size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    uint64_t bad = w & kHigh;                 // from 0x80 on
    bad |= (w - kOnes * 0x20) & ~w & kHigh;  // below 0x20
    bad |= has_zero(w ^ (kOnes * '"')) | has_zero(w ^ (kOnes * '\\')) |
           has_zero(w ^ (kOnes * '<')) | has_zero(w ^ (kOnes * '>')) | has_zero(w ^ (kOnes * '&'));
    if (bad != 0) break;
  }
  while (i < s.size() && kPlain[static_cast<unsigned char>(s[i])]) ++i;
  return i;
}

}  // namespace

void AppendQuoted(std::string& out, std::string_view s) {
  size_t i = PlainPrefix(s);
  if (i == s.size()) {
    // The common case: nothing to escape, one copy.
    // (The size handed to the callback can be the new capacity with this
    // standard library, so the callback goes by its own count.)
    const size_t old = out.size();
    const size_t total = old + s.size() + 2;
    out.resize_and_overwrite(total, [&](char* p, size_t) {
      p[old] = '"';
      std::memcpy(p + old + 1, s.data(), s.size());
      p[total - 1] = '"';
      return total;
    });
    return;
  }
  out.push_back('"');
  size_t run = 0;  // start of the bytes not yet copied
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (kPlain[c]) {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      size_t n = text::SequenceLength(s.substr(i));
      // U+2028 and U+2029 end lines in some script readers.
      bool separator = n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
                       (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8;
      if (n != 0 && !separator) {
        i += n;
        continue;
      }
      out.append(s.data() + run, i - run);
      if (separator) {
        out.append(static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029");
        i += 3;
      } else {
        out.append("\\ufffd");
        i += 1;
      }
      run = i;
      continue;
    }
    out.append(s.data() + run, i - run);
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\t':
        out.append("\\t");
        break;
      default: {  // other control bytes and <, >, &
        char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
        out.append(esc, 6);
      }
    }
    ++i;
    run = i;
  }
  out.append(s.data() + run, s.size() - run);
  out.push_back('"');
}

bool AppendNumber(std::string& out, double d) {
  if (!std::isfinite(d)) return false;
  if (d == 0) {
    out.append(std::signbit(d) ? "-0" : "0");
    return true;
  }
  // The shortest digits that read back exactly, as d.ddd e[+-]xx.
  char sci[40];
  auto r = std::to_chars(sci, sci + sizeof sci, d, std::chars_format::scientific);
  std::string_view text(sci, static_cast<size_t>(r.ptr - sci));
  double abs = std::fabs(d);
  if (abs < 1e-6 || abs >= 1e21) {
    // Exponent form with at least one exponent digit: 1e-7, not 1e-07.
    size_t e = text.find('e');
    out.append(text.substr(0, e + 2));
    std::string_view exp = text.substr(e + 2);
    if (exp.size() > 1 && exp[0] == '0') exp.remove_prefix(1);
    out.append(exp);
    return true;
  }
  // Plain notation from the same digits: 12345678901234568e+20 becomes
  // 123456789012345680000, not the exact binary value's digits.
  if (d < 0) out.push_back('-');
  size_t e = text.find('e');
  std::string_view mantissa = text.substr(d < 0 ? 1 : 0, e - (d < 0 ? 1 : 0));
  int exponent = 0;
  std::string_view exp_text = text.substr(e + 1);
  if (exp_text[0] == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
  char digits[24];
  size_t n = 0;
  for (char c : mantissa) {
    if (c != '.') digits[n++] = c;
  }
  if (exponent >= 0) {
    size_t int_len = static_cast<size_t>(exponent) + 1;
    if (n <= int_len) {
      out.append(digits, n);
      out.append(int_len - n, '0');
    } else {
      out.append(digits, int_len);
      out.push_back('.');
      out.append(digits + int_len, n - int_len);
    }
  } else {
    out.append("0.");
    out.append(static_cast<size_t>(-exponent - 1), '0');
    out.append(digits, n);
  }
  return true;
}

Writer::Writer(std::string& out, Style style)
    : out_(out), indented_(style == Style::kIndented) {}

Writer::Writer(std::string& out, Style style, int depth, bool first)
    : out_(out), indented_(style == Style::kIndented), first_(first), depth_(depth) {}

Writer::Writer(std::string& out, Style style, Stream* stream)
    : out_(out), indented_(style == Style::kIndented), stream_(stream) {}

void Writer::NewLine() { AppendBreak(out_, false, depth_); }

void Writer::BeforeValue() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (depth_ > 0) {
    if (indented_) {
      AppendBreak(out_, !first_, depth_);
    } else if (!first_) {
      out_.push_back(',');
    }
  }
  first_ = false;
}

void Writer::Null() {
  BeforeValue();
  out_.append("null");
}

void Writer::Bool(bool b) {
  BeforeValue();
  out_.append(b ? "true" : "false");
}

void Writer::Int(int64_t i) {
  BeforeValue();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, i);
  out_.append(buf, static_cast<size_t>(r.ptr - buf));
}

void Writer::Uint(uint64_t u) {
  BeforeValue();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, u);
  out_.append(buf, static_cast<size_t>(r.ptr - buf));
}

void Writer::Double(double d) {
  BeforeValue();
  if (!AppendNumber(out_, d)) {
    Fail(errors::Error(std::string("unsupported value: ") +
                       (std::isnan(d) ? "NaN" : d > 0 ? "+Inf" : "-Inf")));
    out_.append("null");
  }
}

void Writer::String(std::string_view s) {
  BeforeValue();
  AppendQuoted(out_, s);
}

void Writer::BeginObject() {
  BeforeValue();
  out_.push_back('{');
  ++depth_;
  first_ = true;
}

void Writer::Key(std::string_view key) {
  BeforeValue();
  AppendQuoted(out_, key);
  out_.append(indented_ ? ": " : ":");
  after_key_ = true;
}

void Writer::EndObject() {
  --depth_;
  if (!first_ && indented_) NewLine();
  out_.push_back('}');
  first_ = false;
}

void Writer::BeginArray() {
  BeforeValue();
  out_.push_back('[');
  ++depth_;
  first_ = true;
}

void Writer::EndArray() {
  --depth_;
  if (!first_ && indented_) NewLine();
  out_.push_back(']');
  first_ = false;
}

void Writer::Write(const Value& v) {
  // Iterative, like decoding: one frame per open container.
  struct Frame {
    const Value* container;
    size_t index;                            // arrays
    Value::Object::const_iterator member;    // objects
  };
  std::vector<Frame> stack;
  const Value* next = &v;
  while (true) {
    if (next != nullptr) {
      switch (next->type()) {
        case Value::Type::kNull:
          Null();
          break;
        case Value::Type::kBool:
          Bool(next->AsBool());
          break;
        case Value::Type::kNumber:
          Double(next->AsNumber());
          break;
        case Value::Type::kString:
          String(next->AsString());
          break;
        case Value::Type::kArray:
          BeginArray();
          stack.push_back({next, 0, {}});
          break;
        case Value::Type::kObject:
          BeginObject();
          stack.push_back({next, 0, next->AsObject().begin()});
          break;
      }
      next = nullptr;
    }
    if (stack.empty()) return;
    Frame& top = stack.back();
    if (top.container->IsArray()) {
      const Value::Array& a = top.container->AsArray();
      if (top.index < a.size()) {
        next = &a[top.index++];
      } else {
        EndArray();
        stack.pop_back();
      }
    } else {
      const Value::Object& o = top.container->AsObject();
      if (top.member != o.end()) {
        Key(top.member->first);
        next = &top.member->second;
        ++top.member;
      } else {
        EndObject();
        stack.pop_back();
      }
    }
  }
}

void Writer::Fail(errors::Error err) {
  if (failed_) return;
  failed_ = true;
  error_ = std::move(err);
}

errors::Status Writer::Finish() const {
  if (failed_) return errors::Fail(error_);
  return {};
}

errors::Status AppendCompact(std::string& out, const Value& v) {
  Writer w(out, Style::kCompact);
  w.Write(v);
  return w.Finish();
}

}  // namespace orva::encoding::json
