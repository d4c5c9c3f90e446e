#include "encoding/json/decoder.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <string>

#include "encoding/json/scan.h"
#include "text/utf8.h"

namespace orva::encoding::json {

namespace {

// What a syntax error says; the texts and the offsets they are reported at
// are the ones this reader has always given.
enum Code : int {
  kDocumentEmpty,
  kRootNotSingular,
  kValueInvalid,
  kMissName,
  kMissColon,
  kMissCommaOrCurly,
  kMissCommaOrSquare,
  kBadHex,
  kBadEscape,
  kMissQuote,
  kTooBig,
  kMissFraction,
  kMissExponent,
};

const char* CodeText(int code) {
  switch (code) {
    case kDocumentEmpty:
      return "the document is empty";
    case kRootNotSingular:
      return "unexpected content after the top-level value";
    case kValueInvalid:
      return "invalid value";
    case kMissName:
      return "missing a name for an object member";
    case kMissColon:
      return "missing a colon after the name of an object member";
    case kMissCommaOrCurly:
      return "missing a comma or '}' after an object member";
    case kMissCommaOrSquare:
      return "missing a comma or ']' after an array element";
    case kBadHex:
      return "invalid hexadecimal digits in a \\u escape";
    case kBadEscape:
      return "invalid escape or control character in a string";
    case kMissQuote:
      return "missing the closing quotation mark of a string";
    case kTooBig:
      return "number too big to be stored";
    case kMissFraction:
      return "missing the digits of a number's fraction";
    case kMissExponent:
      return "missing the digits of a number's exponent";
    default:
      return "syntax error";
  }
}

// The offset must lie inside the input; Fail checks that before calling. A printable byte is shown
// as '}', another one as "byte 0x0a".
std::string DescribeByte(std::string_view input, size_t offset) {
  unsigned char c = static_cast<unsigned char>(input[offset]);
  std::string s;
  if (c >= 0x20 && c < 0x7f) {
    s = "'";
    s += static_cast<char>(c);
    s += "'";
  } else {
    static const char kHex[] = "0123456789abcdef";
    s = "byte 0x";
    s += kHex[c >> 4];
    s += kHex[c & 15];
  }
  return s;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The value of the four hexadecimal digits at s[i], or -1.
int Hex4(std::string_view s, size_t i) {
  // An escape cut off by the end of the input counts as bad digits, and s is not read past its
  // end.
  if (i + 4 > s.size()) return -1;
  int v = 0;
  for (size_t k = i; k < i + 4; ++k) {
    const char c = s[k];
    int d;
    if (IsDigit(c)) {
      d = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return -1;
    }
    // For "00e9" v goes through 0, 0, 14 and 233, which is 0xE9.
    v = v * 16 + d;
  }
  return v;
}

// Writes cp as UTF-8. Surrogates are not checked for here: ReadStringSlowly has replaced them by
// then. U+20AC, for example, takes the three-byte branch and becomes E2 82 AC.
void AppendCodePoint(std::string& out, unsigned cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Whether the integer part of a number, `count` digits at `d` (count >= 1,
// no leading zero unless it is the only digit), is refused as too big to
// be stored. The limit is not a plain digit count: the digits are summed
// up in a 32-bit, then a 64-bit integer, then a double that may not reach
// a tenth of the largest double before its last digit, so the exact
// arithmetic is followed here.
bool IntegerTooBig(bool minus, const char* d, size_t count) {
  size_t k = 1;
  unsigned i = static_cast<unsigned>(d[0] - '0');
  uint64_t i64 = 0;
  bool wide = false;
  // The largest value that can take one more digit, and the largest digit it can take: 429496729
  // followed by 5 is 4294967295 and still fits, followed by 6 it moves on to 64 bits. For a
  // negative number the bound is 2147483648.
  const unsigned limit32 = minus ? 214748364u : 429496729u;
  const char last32 = minus ? '8' : '5';
  for (; k < count; ++k) {
    if (i >= limit32 && (i != limit32 || d[k] > last32)) {
      i64 = i;
      wide = true;
      break;
    }
    i = i * 10 + static_cast<unsigned>(d[k] - '0');
  }
  if (!wide) return false;
  // The same rule one size up: 2^63 divided by ten with 8 left over for a negative number, 2^64 -
  // 1 divided by ten with 5 left over otherwise.
  const uint64_t limit64 = minus ? 0x0CCCCCCCCCCCCCCCull : 0x1999999999999999ull;
  const char last64 = minus ? '8' : '5';
  double v = 0;
  bool floating = false;
  for (; k < count; ++k) {
    if (i64 >= limit64 && (i64 != limit64 || d[k] > last64)) {
      v = static_cast<double>(i64);
      floating = true;
      break;
    }
    i64 = i64 * 10 + static_cast<unsigned>(d[k] - '0');
  }
  if (!floating) return false;
  for (; k < count; ++k) {
    // Checked before each further digit is added, not after the last one. A 1 with 308 zeros
    // passes, as v is about 1e307 when the last digit comes; a 2 with 308 zeros is refused at
    // 2e307.
    if (v >= 1.7976931348623157e307) return true;
    v = v * 10 + (d[k] - '0');
  }
  return false;
}

}  // namespace

// Copies s and returns a view of the copy. Adding a block leaves the characters of earlier blocks
// where they are, so views handed out before stay valid. What is left of the previous block is
// given up.
std::string_view Decoder::Arena::Store(std::string_view s) {
  if (s.size() > left_) {
    // A block has at least 64 KiB; a longer string gets one of exactly its own size.
    const size_t size = std::max<size_t>(size_t{1} << 16, s.size());
    blocks_.emplace_back(new char[size]);
    next_ = blocks_.back().get();
    left_ = size;
  }
  std::memcpy(next_, s.data(), s.size());
  std::string_view stored(next_, s.size());
  next_ += s.size();
  left_ -= s.size();
  return stored;
}

Decoder::Decoder(Decoder&&) noexcept = default;
Decoder& Decoder::operator=(Decoder&&) noexcept = default;
Decoder::~Decoder() = default;

// The first token is read at once, so a codec can look at its kind straight away. Tokens may be
// views of the input, so its characters must outlive the decoder and the views taken from it.
Decoder::Decoder(std::string_view input) : input_(input) {
  if (input_.size() >= (uint64_t{1} << 32)) {
    Fail(0, "the document is too large");
    return;
  }
  ReadValue(true);
}

Decoder Decoder::Members(std::string_view input, size_t begin, size_t stop, int depth,
                         std::vector<std::string_view> path) {
  Decoder d;
  d.input_ = input;
  d.members_ = true;
  d.stop_ = stop;
  d.base_depth_ = depth - 1;
  d.open_.push_back(static_cast<uint8_t>(Kind::kObject));
  d.path_ = std::move(path);
  if (input.size() >= (uint64_t{1} << 32)) {
    d.Fail(0, "the document is too large");
    return d;
  }
  d.pos_ = begin;
  if (begin > 0 && input[begin - 1] == ',') {
    d.ReadMemberKey();
  } else {
    d.ReadObjectStart();
  }
  return d;
}

void Decoder::SkipBlank(size_t& at) const { at = SkipBlankSpace(input_, at); }

// An end token stands for the end of a container or of the document, a reached stop, or a failure.
// For a container the offset is that of its closing bracket, from which Close reads on.
void Decoder::SetEnd(size_t at) {
  cur_.kind = kEndToken;
  cur_.offset = at;
  cur_.text = {};
}

void Decoder::Fail(size_t at, std::string message) {
  // Every byte before the fault was read without one, and a NUL byte is a
  // fault wherever it is met: so the first fault in the text is a NUL byte
  // only when it is the byte at the fault.
  if (at < input_.size() && input_[at] == '\0') message = "invalid NUL byte in the input";
  if (members_ && at > stop_) {
    wrong_stop_ = true;
    wrong_stop_at_ = static_cast<int64_t>(at);
  } else {
    has_syntax_error_ = true;
    syntax_error_ = errors::Error(message).WithDetail(
        SyntaxError{static_cast<int64_t>(at), std::move(message), {}});
  }
  pos_ = input_.size();
  SetEnd(input_.size());
}

void Decoder::FailDepth(size_t at) {
  Fail(at, "exceeded the maximum nesting depth of " + std::to_string(kMaxDepth));
}

void Decoder::Fail(size_t at, int code) {
  // At the end of the input there is no byte to show and the code is dropped. Otherwise "[1,}"
  // gives "invalid value, found '}'".
  if (at >= input_.size()) {
    Fail(at, std::string("unexpected end of JSON input"));
  } else {
    Fail(at, std::string(CodeText(code)) + ", found " + DescribeByte(input_, at));
  }
}

// The members of a Members() reading end at its stop, where `at` is the
// next byte after blank space at the object's own level. Returns true when
// reading goes on as in a whole document.
bool Decoder::CheckStop(size_t at) {
  // A stop is accepted only on the comma or brace that follows a member. That byte is not
  // consumed, and done_ keeps Close from doing so later.
  if (at == stop_ && at < input_.size() && (input_[at] == ',' || input_[at] == '}')) {
    pos_ = at;
    SetEnd(at);
    done_ = true;
    return false;
  }
  // Either the text ran past the stop or the object closed before it; in both cases the stop does
  // not belong to this object's members.
  if (at > stop_ || (at < input_.size() && input_[at] == '}')) {
    wrong_stop_ = true;
    wrong_stop_at_ = static_cast<int64_t>(at);
    pos_ = input_.size();
    SetEnd(input_.size());
    return false;
  }
  return true;
}

// Makes the value at pos_ the current token. A scalar is read whole and pos_ moves behind it. Of a
// container only the bracket is seen, so that a codec can check the kind before it enters, skips
// or refuses it.
void Decoder::ReadValue(bool document_start) {
  size_t at = pos_;
  SkipBlank(at);
  const size_t n = input_.size();
  if (at >= n) {
    Fail(at, document_start ? kDocumentEmpty : kValueInvalid);
    return;
  }
  const char c = input_[at];
  if (c == '"') {  // most values are strings
    size_t p = at;
    std::string_view text;
    // Fail has already set the end token, so cur_ must not be written after a failed read; the
    // literals and numbers below follow the same rule.
    if (!ReadString(p, text)) return;
    cur_.kind = static_cast<uint8_t>(Kind::kString);
    cur_.offset = at;
    cur_.text = text;
    pos_ = p;
    return;
  }
  switch (c) {
    case '{':
    case '[':
      // Tested before the container is opened, so the error points at the bracket that would go
      // one level too deep.
      if (Depth() >= kMaxDepth) {
        FailDepth(at);
        return;
      }
      cur_.kind = static_cast<uint8_t>(c == '{' ? Kind::kObject : Kind::kArray);
      cur_.offset = at;
      cur_.text = {};
      pos_ = at;
      return;
    case 't':
    case 'f':
    case 'n': {
      size_t p = at;
      if (!ReadLiteral(p, c == 't' ? "true" : c == 'f' ? "false" : "null")) return;
      cur_.kind = static_cast<uint8_t>(c == 'n' ? Kind::kNull : Kind::kBool);
      cur_.flag = c == 't';
      cur_.offset = at;
      cur_.text = {};
      pos_ = p;
      return;
    }
    case ']':
    case '}':
    case ',':
    case ':':
      // At the start of a document these bytes count as no value at all: "]" alone gives "the
      // document is empty, found ']'".
      Fail(at, document_start ? kDocumentEmpty : kValueInvalid);
      return;
    default: {
      size_t p = at;
      // Any other byte is tried as a number, and ReadNumber refuses one that cannot begin it: "+1"
      // is an invalid value at the plus sign.
      if (!ReadNumber(p)) return;
      cur_.kind = static_cast<uint8_t>(Kind::kNumber);
      cur_.offset = at;
      cur_.text = input_.substr(at, p - at);
      pos_ = p;
      return;
    }
  }
}

// Decides what may follow a consumed value from the innermost open container: nothing but blank
// space at the top level, a comma or the closing bracket inside a container.
void Decoder::ReadAfterValue() {
  size_t at = pos_;
  SkipBlank(at);
  const size_t n = input_.size();
  if (open_.empty()) {
    if (at >= n) {
      pos_ = n;
      SetEnd(n);
    } else {
      Fail(at, kRootNotSingular);
    }
    return;
  }
  if (open_.back() == static_cast<uint8_t>(Kind::kObject)) {
    // Only the outermost object of a partial reading is held against the stop; commas and braces
    // of nested containers are handled as usual.
    if (members_ && open_.size() == 1 && !CheckStop(at)) return;
    if (at < n && input_[at] == ',') {
      pos_ = at + 1;
      ReadMemberKey();
    } else if (at < n && input_[at] == '}') {
      // The brace is only announced by the end token. Close consumes it, once the loop over the
      // members has seen the end.
      pos_ = at;
      SetEnd(at);
    } else {
      Fail(at, kMissCommaOrCurly);
    }
    return;
  }
  if (at < n && input_[at] == ',') {
    pos_ = at + 1;
    // A value is required after the comma, so "[1,]" fails at the bracket.
    ReadValue(false);
  } else if (at < n && input_[at] == ']') {
    pos_ = at;
    SetEnd(at);
  } else {
    Fail(at, kMissCommaOrSquare);
  }
}

void Decoder::ReadMemberKey() {
  size_t at = pos_;
  SkipBlank(at);
  const size_t n = input_.size();
  // This also catches a comma before the closing brace: {"a":1,} is missing a name at the brace.
  if (at >= n || input_[at] != '"') {
    Fail(at, kMissName);
    return;
  }
  size_t p = at;
  std::string_view key;
  if (!ReadString(p, key)) return;
  SkipBlank(p);
  if (p >= n || input_[p] != ':') {
    Fail(p, kMissColon);
    return;
  }
  cur_.kind = kKey;
  cur_.offset = at;
  cur_.text = key;
  // The colon is consumed together with the name, so ReadValue can start here directly.
  pos_ = p + 1;
}

void Decoder::ReadObjectStart() {
  size_t at = pos_;
  SkipBlank(at);
  if (at < input_.size() && input_[at] == '}') {
    if (members_ && open_.size() == 1) {
      // The result is not needed: at a closing brace CheckStop returns false whether or not this
      // is the stop, and has set the end token.
      CheckStop(at);
      return;
    }
    pos_ = at;
    SetEnd(at);
    return;
  }
  pos_ = at;
  ReadMemberKey();
}

void Decoder::ReadArrayStart() {
  size_t at = pos_;
  SkipBlank(at);
  if (at < input_.size() && input_[at] == ']') {
    pos_ = at;
    SetEnd(at);
    return;
  }
  pos_ = at;
  ReadValue(false);
}

// The caller has matched the first letter. The error points at the first byte that differs, offset
// 3 in "trux". What follows the word is left to ReadAfterValue, which refuses the x of "truex".
bool Decoder::ReadLiteral(size_t& at, std::string_view word) {
  size_t p = at + 1;
  for (size_t k = 1; k < word.size(); ++k, ++p) {
    if (p >= input_.size() || input_[p] != word[k]) {
      Fail(p, kValueInvalid);
      return false;
    }
  }
  at = p;
  return true;
}

// A number's syntax, and the one limit on its size: an integer part too
// big for a double is refused when the number is broken further on (a
// missing fraction or exponent); a whole number of any size is read, its
// text kept as written for the codec to judge.
bool Decoder::ReadNumber(size_t& at) {
  const std::string_view s = input_;
  const size_t n = s.size();
  size_t p = at;
  const bool minus = s[p] == '-';
  if (minus) ++p;
  const size_t int_begin = p;
  // A leading zero ends the integer part, so "012" reads as 0 and the 1 is then refused as
  // something that cannot follow a value.
  if (p < n && s[p] == '0') {
    ++p;
  } else if (p < n && s[p] >= '1' && s[p] <= '9') {
    while (p < n && IsDigit(s[p])) ++p;
  } else {
    Fail(p, kValueInvalid);
    return false;
  }
  const size_t int_digits = p - int_begin;
  // A fault is noted here and reported further down, because an integer part that is too big takes
  // precedence and is reported at the start of the number.
  int broken = -1;
  size_t broken_at = 0;
  if (p < n && s[p] == '.') {
    ++p;
    if (p < n && IsDigit(s[p])) {
      while (p < n && IsDigit(s[p])) ++p;
    } else {
      broken = kMissFraction;
      broken_at = p;
    }
  }
  if (broken < 0 && p < n && (s[p] == 'e' || s[p] == 'E')) {
    ++p;
    if (p < n && (s[p] == '+' || s[p] == '-')) ++p;
    if (p < n && IsDigit(s[p])) {
      while (p < n && IsDigit(s[p])) ++p;
    } else {
      broken = kMissExponent;
      broken_at = p;
    }
  }
  if (broken >= 0) {
    // Up to 18 digits fit a 64-bit integer whatever they are, so the exact arithmetic is not
    // needed for them.
    if (int_digits >= 19 && IntegerTooBig(minus, s.data() + int_begin, int_digits)) {
      Fail(at, kTooBig);
    } else {
      Fail(broken_at, broken);
    }
    return false;
  }
  at = p;
  return true;
}

// Most strings are plain text up to their closing quote: those are read
// here, as views of the input; escapes, control bytes, bytes from 0x80 on
// and the end of the input are left to ReadStringSlowly.
inline bool Decoder::ReadString(size_t& at, std::string_view& text) {
  const size_t begin = at + 1;
  bool high = false;
  const size_t p = ScanStringRun(input_, begin, high);
  if (p < input_.size() && input_[p] == '"' && !high) {
    at = p + 1;
    // While a value is being skipped nobody reads its strings, so no view is made.
    if (!skipping_) text = std::string_view(input_.data() + begin, p - begin);
    return true;
  }
  return ReadStringSlowly(at, p, high, text);
}

// The string that starts at input_[at], whose plain run ends at p.
bool Decoder::ReadStringSlowly(size_t& at, size_t p, bool high, std::string_view& text) {
  const std::string_view s = input_;
  const size_t n = s.size();
  const size_t begin = at + 1;
  if (p >= n) {
    Fail(n, kMissQuote);
    return false;
  }
  // No escapes up to the closing quote: the text can stay a view of the input unless it is invalid
  // UTF-8, in which case a repaired copy goes into the arena.
  if (s[p] == '"') {
    at = p + 1;
    if (skipping_) return true;
    text = s.substr(begin, p - begin);
    if (high && !text::IsValidUTF8(text)) {
      scratch_.clear();
      text::AppendValidUTF8(scratch_, text);
      text = arena_.Store(scratch_);
    }
    return true;
  }
  // The buffer is shared by all strings that need one and the next such string overwrites it, so
  // the result is stored in the arena before returning.
  std::string& out = scratch_;
  out.assign(s.data() + begin, p - begin);
  for (;;) {
    if (p >= n) {
      Fail(n, kMissQuote);
      return false;
    }
    const char c = s[p];
    if (c == '"') break;
    if (static_cast<unsigned char>(c) < 0x20) {
      Fail(p, kBadEscape);
      return false;
    }
    if (c != '\\') {
      const size_t run = p;
      p = ScanStringRun(s, p, high);
      out.append(s.data() + run, p - run);
      continue;
    }
    const size_t escape = p;
    // A backslash as the last byte yields NUL, which ends up in the default case as a bad escape.
    const char e = p + 1 < n ? s[p + 1] : '\0';
    switch (e) {
      case '"':
      case '/':
      case '\\':
        out += e;
        p += 2;
        continue;
      case 'b':
        out += '\b';
        p += 2;
        continue;
      case 'f':
        out += '\f';
        p += 2;
        continue;
      case 'n':
        out += '\n';
        p += 2;
        continue;
      case 'r':
        out += '\r';
        p += 2;
        continue;
      case 't':
        out += '\t';
        p += 2;
        continue;
      case 'u':
        // The one break in this switch: it leads to the hexadecimal digits below, while the other
        // valid escapes continue with the loop.
        break;
      default:
        Fail(escape, kBadEscape);
        return false;
    }
    const int cp = Hex4(s, p + 2);
    if (cp < 0) {
      Fail(escape, kBadHex);
      return false;
    }
    unsigned code = static_cast<unsigned>(cp);
    p += 6;
    if (code >= 0xD800 && code <= 0xDBFF) {
      // Half of a pair only with the escape of a low surrogate right after
      // it; otherwise U+FFFD, and an escape that follows is read on its own.
      if (escape + 7 < n && s[escape + 6] == '\\' && s[escape + 7] == 'u') {
        const int low = Hex4(s, escape + 8);
        if (low < 0) {
          Fail(escape, kBadHex);
          return false;
        }
        if (low >= 0xDC00 && low <= 0xDFFF) {
          code = ((code - 0xD800) << 10 | (static_cast<unsigned>(low) - 0xDC00)) + 0x10000;
          p += 6;
        } else {
          code = 0xFFFD;
        }
      } else {
        code = 0xFFFD;
      }
    } else if (code >= 0xDC00 && code <= 0xDFFF) {
      // A low surrogate that did not follow a high one stands for no character.
      code = 0xFFFD;
    }
    AppendCodePoint(out, code);
  }
  at = p + 1;
  if (skipping_) return true;
  // Code points from escapes are written as valid UTF-8, so the check is needed only if raw bytes
  // from 0x80 on were seen. The repair needs a second buffer because it reads from scratch_.
  if (high && !text::IsValidUTF8(out)) {
    std::string repaired;
    text::AppendValidUTF8(repaired, out);
    text = arena_.Store(repaired);
  } else {
    text = arena_.Store(out);
  }
  return true;
}

void Decoder::Null() {
  assert(Peek() == Kind::kNull);
  ReadAfterValue();
}

bool Decoder::Bool() {
  assert(Peek() == Kind::kBool);
  // Taken before reading on, which overwrites cur_.
  const bool b = cur_.flag;
  ReadAfterValue();
  return b;
}

void Decoder::BeginObject() {
  assert(Peek() == Kind::kObject);
  // Where asserts are compiled out, a call for another kind of value leaves the reader in place
  // and does not push a container that is not there.
  if (cur_.kind != static_cast<uint8_t>(Kind::kObject)) return;
  open_.push_back(cur_.kind);
  pos_ = cur_.offset + 1;
  ReadObjectStart();
}

void Decoder::BeginArray() {
  assert(Peek() == Kind::kArray);
  if (cur_.kind != static_cast<uint8_t>(Kind::kArray)) return;
  open_.push_back(cur_.kind);
  pos_ = cur_.offset + 1;
  ReadArrayStart();
}

// Consumes the closing bracket the current end token stands for. At the end
// of the document, after an error, and at the stop of a Members() reading
// there is nothing to consume.
void Decoder::Close() {
  if (open_.empty() || done_ || has_syntax_error_ || wrong_stop_) return;
  open_.pop_back();
  pos_ = cur_.offset + 1;
  ReadAfterValue();
}

// The end of the current object or array: the codecs' loops end here.
bool Decoder::EndMembers() {
  assert(cur_.kind == kEndToken);
  Close();
  return false;
}

bool Decoder::EndElements() {
  Close();
  return false;
}

// Passes over the value at hand while still checking its syntax. Nested containers are walked in a
// loop with open_ as the stack, so deep nesting does not use up the call stack.
void Decoder::Skip() {
  switch (cur_.kind) {
    case static_cast<uint8_t>(Kind::kObject):
    case static_cast<uint8_t>(Kind::kArray):
      break;
    case kEndToken:
    case kKey:
      return;  // nothing left to skip
    default:
      ReadAfterValue();
      return;
  }
  // The size before the value's own bracket is pushed: the end token seen at outer + 1 is the one
  // that closes the skipped value.
  const size_t outer = open_.size();
  skipping_ = true;
  while (!has_syntax_error_ && !wrong_stop_) {
    switch (cur_.kind) {
      case static_cast<uint8_t>(Kind::kObject):
        BeginObject();
        break;
      case static_cast<uint8_t>(Kind::kArray):
        BeginArray();
        break;
      case kKey:
        ReadValue(false);
        break;
      case kEndToken:
        if (open_.size() == outer + 1) {
          // What follows the skipped value is read for the codecs again.
          skipping_ = false;
          Close();
          return;
        }
        Close();
        break;
      default:
        ReadAfterValue();
    }
  }
  // Reached only after a failure; the regular way out is the return above.
  skipping_ = false;
}

// Jumps over a container whose closing bracket the caller has already located. close must be the
// offset of the bracket that matches the current one, as the bytes between are not looked at here.
void Decoder::SkipKnown(size_t close) {
  assert(Peek() == Kind::kObject || Peek() == Kind::kArray);
  if (cur_.kind != static_cast<uint8_t>(Kind::kObject) &&
      cur_.kind != static_cast<uint8_t>(Kind::kArray)) {
    return;
  }
  pos_ = close + 1;
  ReadAfterValue();
}

void Decoder::Mismatch(std::string_view expected) {
  std::string found;
  switch (cur_.kind) {
    case static_cast<uint8_t>(Kind::kNull):
      found = "null";
      break;
    case static_cast<uint8_t>(Kind::kBool):
      found = "bool";
      break;
    case static_cast<uint8_t>(Kind::kNumber):
      // The number is quoted as written. A codec that must not reveal it calls the other overload
      // with a description of its own.
      found = "number ";
      found += cur_.text;
      break;
    case static_cast<uint8_t>(Kind::kString):
      found = "string";
      break;
    case static_cast<uint8_t>(Kind::kObject):
      found = "object";
      break;
    case static_cast<uint8_t>(Kind::kArray):
      found = "array";
      break;
    default:
      found = "nothing";
  }
  Mismatch(expected, found);
}

void Decoder::Mismatch(std::string_view expected, std::string_view found) {
  if (!has_type_error_ && !has_syntax_error_ && !wrong_stop_) {
    has_type_error_ = true;
    std::string field;
    for (size_t i = 0; i < path_.size(); ++i) {
      if (i > 0) field += '.';
      field += path_[i];
    }
    std::string message = "cannot decode ";
    message.append(found);
    if (!field.empty()) message.append(" into field \"").append(field).append("\"");
    message.append(" of type ").append(expected);
    type_error_ = errors::Error(std::move(message))
                      .WithDetail(TypeError{Offset(), std::string(expected), std::move(field),
                                            std::string(found), {}});
  }
  Skip();
}

// Names are gathered only if a list was supplied. With the path a, b and the key c the entry is
// "a.b.c".
void Decoder::UnknownKey(std::string_view key) {
  if (unknown_keys_ == nullptr) return;
  std::string dotted;
  for (std::string_view field : path_) dotted.append(field).append(".");
  dotted.append(key);
  unknown_keys_->push_back(std::move(dotted));
}

errors::Status Decoder::Finish() {
  const auto at_end = [this] {
    return cur_.kind == kEndToken && (done_ || (open_.empty() && !members_));
  };
  // Noted before the loop below reads the rest, after which it could no longer be told that the
  // codecs had stopped early.
  const bool left = !has_syntax_error_ && !wrong_stop_ && !at_end();
  // Whatever the codecs left is still read for its syntax.
  while (!has_syntax_error_ && !wrong_stop_ && !at_end()) {
    if (cur_.kind == kKey) {
      ReadValue(false);
    } else if (cur_.kind == kEndToken) {
      const size_t open = open_.size();
      Close();
      // A Close that consumed nothing would repeat without end, so the loop gives up when no
      // container was closed.
      if (open_.size() == open) break;
    } else {
      Skip();
    }
  }
  // The order ranks the outcomes: a wrong stop comes first, then a syntax error, even one found
  // after a type error, and leftover input is reported only if nothing else went wrong.
  if (wrong_stop_) {
    return errors::Fail(errors::Error("the members do not end at the given stop")
                            .WithDetail(WrongStop{wrong_stop_at_}));
  }
  if (has_syntax_error_) return errors::Fail(syntax_error_);
  if (has_type_error_) return errors::Fail(type_error_);
  if (left) return errors::Fail("decoding stopped before the end of the input");
  return {};
}

}  // namespace orva::encoding::json
