#include "encoding/json/reference/decoder.h"

// The parser's vector scan of string runs is left off: it takes the bytes
// 0x1A to 0x1F in a string for text where they fall in an aligned block
// and refuses them elsewhere, so its verdict depends on where the input
// lies in memory. Without it every control byte in a string is refused.
#include <rapidjson/error/error.h>
#include <rapidjson/reader.h>

#include <cassert>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>

#include "text/utf8.h"

namespace orva::encoding::json::reference {

namespace {

// A byte stream over the input that does not rely on a terminating NUL
// (the input is checked for NUL bytes before parsing, so '\0' from Peek
// only ever means the end).
struct InputStream {
  using Ch = char;
  const char* begin;
  const char* cur;
  const char* end;
  // Where the last run of blank space ended: the parser skips blank space
  // right before every token, so this is where the current token starts.
  const char* token = nullptr;

  Ch Peek() const { return cur < end ? *cur : '\0'; }
  Ch Take() { return cur < end ? *cur++ : '\0'; }
  size_t Tell() const { return static_cast<size_t>(cur - begin); }
  // Only needed by in-situ parsing, which is not used.
  Ch* PutBegin() { return nullptr; }
  void Put(Ch) {}
  void Flush() {}
  size_t PutEnd(Ch*) { return 0; }
};

// Found by argument-dependent lookup from inside the parser, in place of
// its byte-by-byte generic version; also notes where the next token starts.
inline void SkipWhitespace(InputStream& is) {
  const char* p = is.cur;
  while (p < is.end && (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t')) ++p;
  is.cur = p;
  is.token = p;
}

// Text is not checked by the parser: its bytes are copied as they are, and
// those that are not UTF-8 are replaced afterwards (TapeBuilder::Text).
constexpr unsigned kParseFlags =
    rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag;

// The parser's encoding: UTF-8, except that the \u escape of a surrogate
// that is not half of a pair stands for U+FFFD. (The parser refuses a lone
// high surrogate itself; RewriteForParser below deals with those.) Source
// and target are one type, so that the bytes of a string are copied.
struct Utf8 : rapidjson::UTF8<char> {
  template <class OutputStream>
  static void Encode(OutputStream& os, unsigned codepoint) {
    if (codepoint >= 0xD800 && codepoint <= 0xDFFF) codepoint = 0xFFFD;
    rapidjson::UTF8<char>::Encode(os, codepoint);
  }
};
using Reader = rapidjson::GenericReader<Utf8, Utf8>;

std::string DescribeByte(std::string_view input, size_t offset) {
  if (offset >= input.size()) return "end of input";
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

std::string ParseErrorText(rapidjson::ParseErrorCode code) {
  switch (code) {
    case rapidjson::kParseErrorDocumentEmpty:
      return "the document is empty";
    case rapidjson::kParseErrorDocumentRootNotSingular:
      return "unexpected content after the top-level value";
    case rapidjson::kParseErrorValueInvalid:
      return "invalid value";
    case rapidjson::kParseErrorObjectMissName:
      return "missing a name for an object member";
    case rapidjson::kParseErrorObjectMissColon:
      return "missing a colon after the name of an object member";
    case rapidjson::kParseErrorObjectMissCommaOrCurlyBracket:
      return "missing a comma or '}' after an object member";
    case rapidjson::kParseErrorArrayMissCommaOrSquareBracket:
      return "missing a comma or ']' after an array element";
    case rapidjson::kParseErrorStringUnicodeEscapeInvalidHex:
      return "invalid hexadecimal digits in a \\u escape";
    case rapidjson::kParseErrorStringUnicodeSurrogateInvalid:
      return "invalid surrogate pair in a \\u escape";
    case rapidjson::kParseErrorStringEscapeInvalid:
      return "invalid escape or control character in a string";
    case rapidjson::kParseErrorStringMissQuotationMark:
      return "missing the closing quotation mark of a string";
    case rapidjson::kParseErrorNumberTooBig:
      return "number too big to be stored";
    case rapidjson::kParseErrorNumberMissFraction:
      return "missing the digits of a number's fraction";
    case rapidjson::kParseErrorNumberMissExponent:
      return "missing the digits of a number's exponent";
    default:
      return "syntax error";
  }
}

errors::Error MakeSyntaxError(int64_t offset, std::string message) {
  return errors::Error(message).WithDetail(SyntaxError{offset, message});
}

}  // namespace

// Receives the parser's events and appends them to the decoder's tape.
// The parser calls the handlers of null, true and false right after the
// literal, those of a container's begin and end right before its bracket.
// It reads strings and numbers through a copy of a string stream, which
// still stands at the token's start during the call; a stream of ours notes
// that start itself.
template <class Stream>
class TapeBuilder {
 public:
  using Ch = char;
  using SizeType = rapidjson::SizeType;

  // `repair`: the input holds bytes that are not UTF-8, which each stand
  // for U+FFFD in the strings they are part of.
  TapeBuilder(Decoder& d, const Stream& is, bool repair) : d_(d), is_(is), repair_(repair) {}

  // Why a handler stopped the parser, and where.
  bool depth_exceeded() const { return depth_exceeded_; }
  bool too_large() const { return too_large_; }
  uint64_t stop_offset() const { return stop_offset_; }

  bool Null() { return Scalar(Decoder::Kind::kNull, false, 4); }
  bool Bool(bool b) { return Scalar(Decoder::Kind::kBool, b, b ? 4 : 5); }
  // With numbers read as text only RawNumber is called.
  bool Int(int) { return false; }
  bool Uint(unsigned) { return false; }
  bool Int64(int64_t) { return false; }
  bool Uint64(uint64_t) { return false; }
  bool Double(double) { return false; }

  bool RawNumber(const Ch*, SizeType length, bool) {
    Push(TextStart(), Decoder::Kind::kNumber, length);
    return true;
  }
  bool String(const Ch* s, SizeType length, bool) {
    return Text(static_cast<uint8_t>(Decoder::Kind::kString), s, length);
  }
  bool Key(const Ch* s, SizeType length, bool) { return Text(Decoder::kKey, s, length); }

  bool StartObject() { return Begin(Decoder::Kind::kObject); }
  bool StartArray() { return Begin(Decoder::Kind::kArray); }
  bool EndObject(SizeType count) { return End(count); }
  bool EndArray(SizeType count) { return End(count); }

 private:
  size_t Tell() const { return is_.Tell(); }
  size_t TextStart() const {
    if constexpr (std::is_same_v<Stream, InputStream>) {
      return static_cast<size_t>(is_.token - is_.begin);
    } else {
      static_assert(rapidjson::StreamTraits<Stream>::copyOptimization);
      return is_.Tell();
    }
  }

  void Push(size_t start, Decoder::Kind kind, uint32_t size, bool flag = false) {
    Decoder::Token t{};
    t.offset = start;
    t.kind = static_cast<uint8_t>(kind);
    t.flag = flag;
    t.size = size;
    d_.tape_.push_back(t);
  }

  bool Scalar(Decoder::Kind kind, bool flag, size_t length) {
    Push(Tell() - length, kind, 0, flag);
    return true;
  }

  bool Text(uint8_t kind, const Ch* s, SizeType length) {
    size_t start = TextStart();
    // Escapes are the only way the parsed text can differ from its source;
    // with none among the first `length` bytes the source is exactly the
    // text. (The parser copies bytes that are not UTF-8 unchanged.)
    const char* source = d_.input_.data() + start + 1;
    bool escaped = std::memchr(source, '\\', length) != nullptr;
    std::string_view text(escaped ? s : source, length);
    Decoder::Token t{};
    t.offset = start;
    t.kind = kind;
    t.size = length;
    if (repair_ && !text::IsValidUTF8(text)) {
      const size_t at = d_.arena_.size();
      text::AppendValidUTF8(d_.arena_, text);
      // Token fields hold arena positions in 32 bits.
      if (d_.arena_.size() > std::numeric_limits<uint32_t>::max()) {
        too_large_ = true;
        stop_offset_ = start;
        return false;
      }
      t.in_arena = true;
      t.data = static_cast<uint32_t>(at);
      t.size = static_cast<uint32_t>(d_.arena_.size() - at);
    } else if (escaped) {
      size_t at = d_.arena_.size();
      d_.arena_.append(s, length);
      t.in_arena = true;
      t.data = static_cast<uint32_t>(at);
    }
    d_.tape_.push_back(t);
    return true;
  }

  bool Begin(Decoder::Kind kind) {
    size_t start = Tell();
    if (open_.size() >= static_cast<size_t>(kMaxDepth)) {
      depth_exceeded_ = true;
      stop_offset_ = start;
      return false;
    }
    open_.push_back(d_.tape_.size());
    Push(start, kind, 0);
    return true;
  }

  bool End(SizeType count) {
    Decoder::Token& begin = d_.tape_[open_.back()];
    open_.pop_back();
    begin.data = static_cast<uint32_t>(d_.tape_.size());
    begin.size = count;
    Decoder::Token t{};
    t.offset = Tell();
    t.kind = Decoder::kEndToken;
    d_.tape_.push_back(t);
    return true;
  }

  Decoder& d_;
  const Stream& is_;
  const bool repair_;
  std::vector<size_t> open_;
  bool depth_exceeded_ = false;
  bool too_large_ = false;
  uint64_t stop_offset_ = 0;
};

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The value of the four hexadecimal digits at s[i], or -1.
int Hex4(std::string_view s, size_t i) {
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
    v = v * 16 + d;
  }
  return v;
}

// Rewrites each \u escape of a high surrogate that no escape of a low one
// follows into \uFFFD, in the string whose text starts at s[i]. Returns
// the index after its closing quote (or the end).
size_t RewriteString(std::string& s, size_t i, bool& changed) {
  while (i < s.size()) {
    if (s[i] == '"') return i + 1;
    if (s[i] != '\\') {
      ++i;
      continue;
    }
    if (i + 1 >= s.size() || s[i + 1] != 'u') {
      i += 2;
      continue;
    }
    const int high = Hex4(s, i + 2);
    if (high < 0xD800 || high > 0xDBFF) {
      i += 2;  // also for bad digits, which the parser refuses
      continue;
    }
    if (i + 7 < s.size() && s[i + 6] == '\\' && s[i + 7] == 'u') {
      const int low = Hex4(s, i + 8);
      if (low < 0) {
        i += 6;  // bad digits in the second escape are refused, as a pair
        continue;
      }
      if (low >= 0xDC00 && low <= 0xDFFF) {
        i += 12;
        continue;
      }
    }
    // The escape that follows, if any, is read on its own.
    s.replace(i + 2, 4, "FFFD");
    changed = true;
    i += 6;
  }
  return i;
}

// Rewrites the number that starts at s[i] into "0e000..." (after its
// sign) when it may be too large for the parser, which refuses anything
// beyond the range of a double. Returns the index after the number; one
// that breaks the number syntax is left alone for the parser to refuse.
size_t RewriteNumber(std::string& s, size_t i, bool& changed) {
  const size_t n = s.size();
  if (s[i] == '-') ++i;
  const size_t digits = i;
  if (i >= n || !IsDigit(s[i])) return i;
  if (s[i] == '0') {
    ++i;
  } else {
    while (i < n && IsDigit(s[i])) ++i;
  }
  // The parser's limits are 308 integer digits and an exponent of 308.
  constexpr size_t kSafe = 300;
  bool large = i - digits > kSafe;
  if (i < n && s[i] == '.') {
    ++i;
    if (i >= n || !IsDigit(s[i])) return i;
    while (i < n && IsDigit(s[i])) ++i;
  }
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    const bool negative = i < n && s[i] == '-';
    if (i < n && (s[i] == '-' || s[i] == '+')) ++i;
    if (i >= n || !IsDigit(s[i])) return i;
    size_t exponent = 0;
    for (; i < n && IsDigit(s[i]); ++i) {
      if (exponent <= kSafe) exponent = exponent * 10 + static_cast<size_t>(s[i] - '0');
    }
    if (!negative && exponent > kSafe) large = true;
  }
  if (large) {
    // Ends in exponent digits, like any number the next byte cannot
    // continue; so the parser sees a number of the same extent.
    s.replace(digits, i - digits, i - digits, '0');
    s[digits + 1] = 'e';
    changed = true;
  }
  return i;
}

// The parser refuses two forms that are read here: the \u escape of a
// high surrogate without its low half (read as U+FFFD, like a lone low
// one), and a number beyond the range of a double (which a field that
// wants a number refuses, and which is skipped like any other value under
// a key that matches no field). This rewrites both in `s`, a copy of the
// input, byte for byte, so that every offset stays the same; the tape
// takes the text of numbers from the input itself. Returns whether
// anything changed.
//
// Before the first syntax error the parser and this scan agree on what
// is inside a string: a backslash always begins an escape of two bytes or
// more, and outside a string it is an error. What lies beyond the first
// error is never read.
bool RewriteForParser(std::string& s) {
  bool changed = false;
  size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (c == '"') {
      i = RewriteString(s, i + 1, changed);
    } else if (c == '-' || IsDigit(c)) {
      i = RewriteNumber(s, i, changed);
    } else {
      ++i;
    }
  }
  return changed;
}

bool IsRewritable(rapidjson::ParseErrorCode code) {
  return code == rapidjson::kParseErrorStringUnicodeSurrogateInvalid ||
         code == rapidjson::kParseErrorNumberTooBig;
}

}  // namespace

Decoder::Decoder(std::string_view input) : input_(input) { Parse(false); }

Decoder::Decoder(const std::string& input) : input_(input) { Parse(true); }

void Decoder::Parse(bool terminated) {
  const void* nul = std::memchr(input_.data(), '\0', input_.size());
  if (nul != nullptr) {
    int64_t at = static_cast<const char*>(nul) - input_.data();
    has_syntax_error_ = true;
    syntax_error_ = MakeSyntaxError(at, "invalid NUL byte in the input");
  } else if (input_.size() >= (uint64_t{1} << 32)) {
    // Token fields hold positions in 32 bits.
    has_syntax_error_ = true;
    syntax_error_ = MakeSyntaxError(0, "the document is too large");
  } else {
    const bool repair = !text::IsValidUTF8(input_);
    struct Outcome {
      rapidjson::ParseResult result;
      bool depth_exceeded = false;
      bool too_large = false;
      uint64_t stop_offset = 0;
    };
    // Parses `text` (the input or its rewritten copy) onto the tape. The
    // quick way needs the terminating NUL; what it does not accept is
    // parsed again the careful way, which finds and positions the fault,
    // unless a rewrite of the text comes first.
    auto parse = [&](std::string_view text, bool with_nul) {
      Outcome o;
      if (with_nul) {
        rapidjson::StringStream is(text.data());
        TapeBuilder<rapidjson::StringStream> builder(*this, is, repair);
        o.result = Reader().Parse<kParseFlags>(is, builder);
        if (!o.result.IsError() || IsRewritable(o.result.Code())) return o;
        tape_.clear();
        arena_.clear();
      }
      InputStream is{text.data(), text.data(), text.data() + text.size()};
      TapeBuilder<InputStream> builder(*this, is, repair);
      o.result = Reader().Parse<kParseFlags>(is, builder);
      o.depth_exceeded = builder.depth_exceeded();
      o.too_large = builder.too_large();
      o.stop_offset = builder.stop_offset();
      return o;
    };
    Outcome o = parse(input_, terminated);
    std::string rewritten;
    if (o.result.IsError() && IsRewritable(o.result.Code())) {
      rewritten.assign(input_);
      if (RewriteForParser(rewritten)) {
        tape_.clear();
        arena_.clear();
        o = parse(rewritten, true);
      }
    }
    if (o.result.IsError()) {
      has_syntax_error_ = true;
      if (o.depth_exceeded) {
        syntax_error_ = MakeSyntaxError(static_cast<int64_t>(o.stop_offset),
                                        "exceeded the maximum nesting depth of " +
                                            std::to_string(kMaxDepth));
      } else if (o.too_large) {
        syntax_error_ =
            MakeSyntaxError(static_cast<int64_t>(o.stop_offset), "the document is too large");
      } else {
        size_t at = o.result.Offset();
        std::string message;
        if (at >= input_.size()) {
          message = "unexpected end of JSON input";
        } else {
          message = ParseErrorText(o.result.Code()) + ", found " + DescribeByte(input_, at);
        }
        syntax_error_ = MakeSyntaxError(static_cast<int64_t>(at), std::move(message));
      }
    }
  }
  if (has_syntax_error_) {
    tape_.clear();
    arena_.clear();
  }
  // The end of the document looks like the end of a container to codecs.
  Token end{};
  end.offset = input_.size();
  end.kind = kEndToken;
  tape_.push_back(end);
}

std::string_view Decoder::TextOf(const Token& t) const {
  if (t.in_arena) return std::string_view(arena_.data() + t.data, t.size);
  // Strings and keys start after their quote, numbers right away.
  size_t at = t.offset + (t.kind == static_cast<uint8_t>(Kind::kNumber) ? 0 : 1);
  return std::string_view(input_.data() + at, t.size);
}

size_t Decoder::PeekSize() const {
  const Token& t = Current();
  bool container = t.kind == static_cast<uint8_t>(Kind::kObject) ||
                   t.kind == static_cast<uint8_t>(Kind::kArray);
  return container ? t.size : 0;
}

Decoder::Kind Decoder::Peek() const {
  uint8_t k = Current().kind;
  assert(k != kKey);
  return k == kEndToken ? Kind::kEnd : static_cast<Kind>(k);
}

int64_t Decoder::Offset() const { return static_cast<int64_t>(Current().offset); }

void Decoder::Null() {
  assert(Peek() == Kind::kNull);
  MoveTo(pos_ + 1);
}

bool Decoder::Bool() {
  assert(Peek() == Kind::kBool);
  const bool b = Current().flag;
  MoveTo(pos_ + 1);
  return b;
}

// The text lives in the input or the arena, not in the tape.
std::string_view Decoder::Number() {
  assert(Peek() == Kind::kNumber);
  const std::string_view text = TextOf(Current());
  MoveTo(pos_ + 1);
  return text;
}

std::string_view Decoder::String() {
  assert(Peek() == Kind::kString);
  const std::string_view text = TextOf(Current());
  MoveTo(pos_ + 1);
  return text;
}

std::string_view Decoder::PeekText() const {
  assert(Peek() == Kind::kNumber || Peek() == Kind::kString);
  return TextOf(Current());
}

void Decoder::BeginObject() {
  assert(Peek() == Kind::kObject);
  MoveTo(pos_ + 1);
}

bool Decoder::NextMember(std::string_view& key) {
  const Token& t = Current();
  if (t.kind == kKey) {
    key = TextOf(t);
    MoveTo(pos_ + 1);
    return true;
  }
  assert(t.kind == kEndToken);
  if (pos_ + 1 < tape_.size()) MoveTo(pos_ + 1);  // never step past the document end
  return false;
}

void Decoder::BeginArray() {
  assert(Peek() == Kind::kArray);
  MoveTo(pos_ + 1);
}

bool Decoder::NextElement() {
  if (Current().kind != kEndToken) return true;
  if (pos_ + 1 < tape_.size()) MoveTo(pos_ + 1);
  return false;
}

void Decoder::Skip() {
  const Token& t = Current();
  switch (t.kind) {
    case static_cast<uint8_t>(Kind::kObject):
    case static_cast<uint8_t>(Kind::kArray):
      MoveTo(t.data + 1);
      return;
    case kEndToken:
      return;  // nothing left to skip
    default:
      MoveTo(pos_ + 1);
  }
}

void Decoder::Mismatch(std::string_view expected) {
  std::string found;
  const Token& t = Current();
  switch (t.kind) {
    case static_cast<uint8_t>(Kind::kNull):
      found = "null";
      break;
    case static_cast<uint8_t>(Kind::kBool):
      found = "bool";
      break;
    case static_cast<uint8_t>(Kind::kNumber):
      found = "number ";
      found += TextOf(t);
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
  if (!has_type_error_) {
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
                                            std::string(found)});
  }
  Skip();
}

void Decoder::UnknownKey(std::string_view key) {
  if (unknown_keys_ == nullptr) return;
  std::string dotted;
  for (std::string_view field : path_) dotted.append(field).append(".");
  dotted.append(key);
  unknown_keys_->push_back(std::move(dotted));
}

errors::Status Decoder::Finish() const {
  if (has_syntax_error_) return errors::Fail(syntax_error_);
  if (has_type_error_) return errors::Fail(type_error_);
  if (pos_ + 1 != tape_.size()) {
    return errors::Fail("decoding stopped before the end of the input");
  }
  return {};
}

}  // namespace orva::encoding::json::reference
