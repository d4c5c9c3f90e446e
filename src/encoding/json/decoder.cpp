#include "encoding/json/decoder.h"

// Vector scanning of blank space and of string runs for text that ends in
// a NUL (a std::string). It reads aligned 16-byte blocks that may reach past
// the terminator, within the same block; the address sanitizer would count
// those bytes as outside the string, so its builds (with g++ or clang)
// scan byte by byte.
#if defined(__SANITIZE_ADDRESS__)
#define ORVA_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORVA_ADDRESS_SANITIZER 1
#endif
#endif
#if !defined(ORVA_ADDRESS_SANITIZER) && defined(__SSE2__)
#define RAPIDJSON_SSE2
#endif
#include <rapidjson/error/error.h>
#include <rapidjson/reader.h>

#include <cassert>
#include <cstring>
#include <type_traits>

namespace orva::encoding::json {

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

constexpr unsigned kParseFlags = rapidjson::kParseIterativeFlag |
                                 rapidjson::kParseValidateEncodingFlag |
                                 rapidjson::kParseNumbersAsStringsFlag;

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
    case rapidjson::kParseErrorStringInvalidEncoding:
      return "invalid UTF-8 in a string";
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

  TapeBuilder(Decoder& d, const Stream& is) : d_(d), is_(is) {}

  bool depth_exceeded() const { return depth_exceeded_; }
  uint64_t depth_offset() const { return depth_offset_; }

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
    // Escapes are the only way the text can differ from its source; with
    // none among the first `length` bytes the source is exactly the text.
    bool escaped = std::memchr(d_.input_.data() + start + 1, '\\', length) != nullptr;
    Decoder::Token t{};
    t.offset = start;
    t.kind = kind;
    t.size = length;
    if (escaped) {
      size_t at = d_.arena_.size();
      d_.arena_.append(s, length);
      ReplaceLoneSurrogates(d_.arena_.data() + at, length);
      t.in_arena = true;
      t.data = static_cast<uint32_t>(at);
    }
    d_.tape_.push_back(t);
    return true;
  }

  // The parser turns an escaped low surrogate without its high half
  // ("\udc00") into the three bytes of the surrogate itself, which are not
  // UTF-8; it stands for U+FFFD, of the same length.
  static void ReplaceLoneSurrogates(char* p, size_t n) {
    for (size_t i = 0; i + 2 < n; ++i) {
      if (static_cast<unsigned char>(p[i]) == 0xED && static_cast<unsigned char>(p[i + 1]) >= 0xA0) {
        p[i] = static_cast<char>(0xEF);
        p[i + 1] = static_cast<char>(0xBF);
        p[i + 2] = static_cast<char>(0xBD);
        i += 2;
      }
    }
  }

  bool Begin(Decoder::Kind kind) {
    size_t start = Tell();
    if (open_.size() >= static_cast<size_t>(kMaxDepth)) {
      depth_exceeded_ = true;
      depth_offset_ = start;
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
  std::vector<size_t> open_;
  bool depth_exceeded_ = false;
  uint64_t depth_offset_ = 0;
};

namespace {

// Whether `s` is well-formed UTF-8 (no overlong forms, surrogates or code
// points above U+10FFFF). Runs of ASCII go eight bytes at a time.
bool IsUtf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  size_t i = 0;
  auto cont = [&](size_t k) { return (p[k] & 0xC0) == 0x80; };
  while (i < n) {
    if (i + 8 <= n) {
      uint64_t w;
      std::memcpy(&w, p + i, 8);
      if ((w & 0x8080808080808080ull) == 0) {
        i += 8;
        continue;
      }
    }
    const unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
    } else if (c >= 0xC2 && c <= 0xDF) {
      if (i + 1 >= n || !cont(i + 1)) return false;
      i += 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      if (i + 2 >= n || !cont(i + 1) || !cont(i + 2)) return false;
      if ((c == 0xE0 && p[i + 1] < 0xA0) || (c == 0xED && p[i + 1] > 0x9F)) return false;
      i += 3;
    } else if (c >= 0xF0 && c <= 0xF4) {
      if (i + 3 >= n || !cont(i + 1) || !cont(i + 2) || !cont(i + 3)) return false;
      if ((c == 0xF0 && p[i + 1] < 0x90) || (c == 0xF4 && p[i + 1] > 0x8F)) return false;
      i += 4;
    } else {
      return false;
    }
  }
  return true;
}

constexpr unsigned kFastParseFlags =
    rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag;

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
    // The quick way needs the terminating NUL and checks the encoding of
    // the whole text beforehand. Anything it does not accept is parsed
    // again the careful way, which finds and positions the fault.
    bool parsed = false;
    if (terminated && IsUtf8(input_)) {
      rapidjson::StringStream is(input_.data());
      TapeBuilder<rapidjson::StringStream> builder(*this, is);
      rapidjson::Reader reader;
      parsed = !reader.Parse<kFastParseFlags>(is, builder).IsError();
      if (!parsed) {
        tape_.clear();
        arena_.clear();
      }
    }
    if (!parsed) {
      InputStream is{input_.data(), input_.data(), input_.data() + input_.size()};
      TapeBuilder<InputStream> builder(*this, is);
      rapidjson::Reader reader;
      rapidjson::ParseResult r = reader.Parse<kParseFlags>(is, builder);
      if (r.IsError()) {
        has_syntax_error_ = true;
        if (builder.depth_exceeded()) {
          syntax_error_ = MakeSyntaxError(static_cast<int64_t>(builder.depth_offset()),
                                          "exceeded the maximum nesting depth of " +
                                              std::to_string(kMaxDepth));
        } else {
          size_t at = r.Offset();
          std::string message;
          if (at >= input_.size()) {
            message = "unexpected end of JSON input";
          } else {
            message = ParseErrorText(r.Code()) + ", found " + DescribeByte(input_, at);
          }
          syntax_error_ = MakeSyntaxError(static_cast<int64_t>(at), std::move(message));
        }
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

errors::Status Decoder::Finish() const {
  if (has_syntax_error_) return errors::Fail(syntax_error_);
  if (has_type_error_) return errors::Fail(type_error_);
  if (pos_ + 1 != tape_.size()) {
    return errors::Fail("decoding stopped before the end of the input");
  }
  return {};
}

}  // namespace orva::encoding::json
