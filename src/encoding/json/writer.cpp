#include "encoding/json/writer.h"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "text/utf8.h"

namespace orva::encoding::json {

using namespace std::string_view_literals;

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

// Appends at most `most` bytes to `out` through `write(p)`, which writes
// them at p and returns how many it wrote. The room is made first (growing
// the string as append does), so that short pieces are written with a few
// fixed-size stores instead of a copy of variable length each.
template <class F>
void AppendWith(std::string& out, size_t most, F&& write) {
  const size_t old = out.size();
  out.resize_and_overwrite(old + most, [&](char* p, size_t) { return old + write(p + old); });
}

constexpr char kSpaces[16] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                              ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};

// Indentation of this many levels or fewer is written with the line break
// in one go; deeper levels take a second round.
constexpr size_t kShallow = 32;

// Appends a line break (after a comma when `comma`) and the indentation of
// `depth` levels. The spaces go in 16-byte stores, which may run up to 15
// bytes past the indentation, inside the room made for them.
void AppendBreak(std::string& out, bool comma, int depth) {
  size_t n = static_cast<size_t>(depth) * 4;
  const size_t first = n < 4 * kShallow ? n : 4 * kShallow;
  AppendWith(out, 2 + first + sizeof kSpaces, [&](char* p) {
    char* q = p;
    if (comma) *q++ = ',';
    *q++ = '\n';
    for (size_t k = 0; k < first; k += sizeof kSpaces) std::memcpy(q + k, kSpaces, sizeof kSpaces);
    return static_cast<size_t>(q - p) + first;
  });
  for (n -= first; n > 0;) {
    const size_t k = n < 4 * kShallow ? n : 4 * kShallow;
    out.append(k, ' ');
    n -= k;
  }
}

// The bytes of a compact text that the indented style lays out otherwise
// (Writer::Compact), and the quote that starts a string.
constexpr auto kLayout = [] {
  std::array<bool, 256> t{};
  for (char c : "\"{}[],:"sv) t[static_cast<unsigned char>(c)] = true;
  return t;
}();

constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHigh = 0x8080808080808080ull;

// The high bit of each byte of `w` that needs a closer look: below 0x20,
// from 0x80 on, or one of " \ < > &. Bits above the lowest can be wrong
// (a borrow runs on into the next byte); the lowest is always right.
inline uint64_t Special(uint64_t w) {
  auto has_zero = [](uint64_t x) { return (x - kOnes) & ~x & kHigh; };
  uint64_t bad = w & kHigh;
  bad |= (w - kOnes * 0x20) & ~w & kHigh;
  bad |= has_zero(w ^ (kOnes * '"')) | has_zero(w ^ (kOnes * '\\')) | has_zero(w ^ (kOnes * '<')) |
         has_zero(w ^ (kOnes * '>')) | has_zero(w ^ (kOnes * '&'));
  return bad;
}

inline uint64_t Load8(const char* p) {
  uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

inline uint32_t Load4(const char* p) {
  uint32_t w;
  std::memcpy(&w, p, 4);
  return w;
}

#if defined(__SSE2__)
// A bit for each of the 16 bytes of `v` that needs a closer look. A signed
// comparison with 0x20 finds the control bytes and those from 0x80 on at
// once.
inline unsigned SpecialMask(__m128i v) {
  __m128i bad = _mm_cmplt_epi8(v, _mm_set1_epi8(0x20));
  bad = _mm_or_si128(bad, _mm_cmpeq_epi8(v, _mm_set1_epi8('"')));
  bad = _mm_or_si128(bad, _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')));
  bad = _mm_or_si128(bad, _mm_cmpeq_epi8(v, _mm_set1_epi8('<')));
  bad = _mm_or_si128(bad, _mm_cmpeq_epi8(v, _mm_set1_epi8('>')));
  bad = _mm_or_si128(bad, _mm_cmpeq_epi8(v, _mm_set1_epi8('&')));
  return static_cast<unsigned>(_mm_movemask_epi8(bad));
}

inline unsigned Special16(const char* p) {
  return SpecialMask(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

inline size_t FirstBit(unsigned mask) { return static_cast<size_t>(std::countr_zero(mask)); }
#endif

inline size_t FirstByte(uint64_t bad) { return static_cast<size_t>(std::countr_zero(bad)) / 8; }

// The length of the leading run of `s` that is written as it is: printable
// ASCII without " \ < > &. Whole blocks at a time, and the last block
// overlaps the one before: its first bytes are known to be plain, so they
// raise no mark of their own (nor a false one). Strings shorter than a
// block are two overlapping halves of one. Nothing is read outside s.
size_t PlainPrefix(std::string_view s) {
  const char* p = s.data();
  const size_t n = s.size();
#if defined(__SSE2__)
  if (n >= 16) {
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
      if (unsigned bad = Special16(p + i); bad != 0) return i + FirstBit(bad);
    }
    if (i == n) return n;
    const unsigned bad = Special16(p + n - 16);
    return bad == 0 ? n : n - 16 + FirstBit(bad);
  }
  if (n >= 8) {
    // Bytes 0..7 in the low half, bytes n-8..n-1 in the high half.
    const unsigned bad = SpecialMask(_mm_set_epi64x(static_cast<int64_t>(Load8(p + n - 8)),
                                                    static_cast<int64_t>(Load8(p))));
    if (bad == 0) return n;
    const size_t at = FirstBit(bad);
    return at < 8 ? at : n - 16 + at;
  }
  if (n >= 4) {
    const uint64_t w = Load4(p) | static_cast<uint64_t>(Load4(p + n - 4)) << 32;
    const unsigned bad = SpecialMask(_mm_cvtsi64_si128(static_cast<int64_t>(w))) & 0xFFu;
    if (bad == 0) return n;
    const size_t at = FirstBit(bad);
    return at < 4 ? at : n - 8 + at;
  }
#else
  if (n >= 8) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      if (uint64_t bad = Special(Load8(p + i)); bad != 0) return i + FirstByte(bad);
    }
    if (i == n) return n;
    const uint64_t bad = Special(Load8(p + n - 8));
    return bad == 0 ? n : n - 8 + FirstByte(bad);
  }
  if (n >= 4) {
    const uint64_t bad = Special(Load4(p) | static_cast<uint64_t>(Load4(p + n - 4)) << 32);
    if (bad == 0) return n;
    const size_t at = FirstByte(bad);
    return at < 4 ? at : n - 8 + at;
  }
#endif
  size_t i = 0;
  while (i < n && kPlain[static_cast<unsigned char>(p[i])]) ++i;
  return i;
}

// Appends `s` quoted and then `suffix` when `s` needs no escape, in one
// step; false (appending nothing) when it does.
bool AppendPlainQuoted(std::string& out, std::string_view s, std::string_view suffix) {
  if (PlainPrefix(s) != s.size()) return false;
  AppendWith(out, s.size() + 2 + suffix.size(), [&](char* p) {
    p[0] = '"';
    if (!s.empty()) std::memcpy(p + 1, s.data(), s.size());
    p[s.size() + 1] = '"';
    if (!suffix.empty()) std::memcpy(p + s.size() + 2, suffix.data(), suffix.size());
    return s.size() + 2 + suffix.size();
  });
  return true;
}

}  // namespace

void AppendQuoted(std::string& out, std::string_view s) {
  // The common case: nothing to escape, one copy.
  if (AppendPlainQuoted(out, s, {})) return;
  out.push_back('"');
  size_t i = 0;
  size_t run = 0;  // start of the bytes not yet copied
  while (i < s.size()) {
    i += PlainPrefix(s.substr(i));
    if (i == s.size()) break;
    unsigned char c = static_cast<unsigned char>(s[i]);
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
        out.append(static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028"sv : "\\u2029"sv);
        i += 3;
      } else {
        out.append("\\ufffd"sv);
        i += 1;
      }
      run = i;
      continue;
    }
    out.append(s.data() + run, i - run);
    switch (c) {
      case '"':
        out.append("\\\""sv);
        break;
      case '\\':
        out.append("\\\\"sv);
        break;
      case '\n':
        out.append("\\n"sv);
        break;
      case '\r':
        out.append("\\r"sv);
        break;
      case '\t':
        out.append("\\t"sv);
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
    out.append(std::signbit(d) ? "-0"sv : "0"sv);
    return true;
  }
  // Whole numbers below 2^53 are the common case (counts, sizes, ports):
  // doubles there are at most 1 apart, so the shortest digits that read
  // back are the integer's own.
  if (std::fabs(d) < 0x1p53 && d == std::trunc(d)) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, static_cast<int64_t>(d));
    out.append(buf, static_cast<size_t>(r.ptr - buf));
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
    out.append("0."sv);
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
  out_.append("null"sv);
}

void Writer::Bool(bool b) {
  BeforeValue();
  out_.append(b ? "true"sv : "false"sv);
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
    out_.append("null"sv);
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
  const std::string_view colon = indented_ ? ": "sv : ":"sv;
  if (!AppendPlainQuoted(out_, key, colon)) {
    AppendQuoted(out_, key);
    out_.append(colon);
  }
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
  // Iterative, like decoding: one frame per open container. The frames
  // stay with the writer, which writes many values in a row.
  std::vector<Frame>& stack = frames_;
  stack.clear();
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

void Writer::Compact(std::string_view text) {
  BeforeValue();
  if (!indented_) {
    out_.append(text);
    return;
  }
  // The compact text differs from the indented one only outside strings:
  // a line break after an opening bracket, a comma, and before a closing
  // bracket (but not inside an empty container), and a space after a
  // colon. Everything between those is copied in one run.
  const char* p = text.data();
  const size_t n = text.size();
  int depth = depth_;
  size_t run = 0;
  size_t i = 0;
  while (true) {
    while (i < n && !kLayout[static_cast<unsigned char>(p[i])]) ++i;
    if (i == n) break;
    switch (p[i]) {
      case '"':
        // On to the closing quote: the first one after an even number of
        // backslashes (compact strings hold no raw control bytes).
        for (++i;;) {
          const void* q = std::memchr(p + i, '"', n - i);
          if (q == nullptr) {
            i = n;
            break;
          }
          const size_t quote = static_cast<size_t>(static_cast<const char*>(q) - p);
          size_t k = quote;
          while (k > i && p[k - 1] == '\\') --k;
          i = quote + 1;
          if ((quote - k) % 2 == 0) break;
        }
        break;
      case '{':
      case '[':
        if (i + 1 < n && (p[i + 1] == '}' || p[i + 1] == ']')) {
          i += 2;
          break;
        }
        out_.append(p + run, i + 1 - run);
        AppendBreak(out_, false, ++depth);
        run = ++i;
        break;
      case '}':
      case ']':
        out_.append(p + run, i - run);
        AppendBreak(out_, false, --depth);
        run = i++;
        break;
      case ',':
        out_.append(p + run, i - run);
        AppendBreak(out_, true, depth);
        run = ++i;
        break;
      default:  // ':'
        out_.append(p + run, i + 1 - run);
        out_.push_back(' ');
        run = ++i;
    }
  }
  out_.append(p + run, n - run);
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
