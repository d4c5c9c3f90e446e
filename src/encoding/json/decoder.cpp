#include "encoding/json/decoder.h"

#include <rapidjson/error/error.h>
#include <rapidjson/reader.h>

#include <cassert>
#include <cstring>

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
class TapeBuilder {
 public:
  using Ch = char;
  using SizeType = rapidjson::SizeType;

  TapeBuilder(Decoder& d, const InputStream& is) : d_(d), is_(is) {}

  bool depth_exceeded() const { return depth_exceeded_; }
  uint64_t depth_offset() const { return depth_offset_; }

  bool Null() { return Scalar(Decoder::Kind::kNull, false); }
  bool Bool(bool b) { return Scalar(Decoder::Kind::kBool, b); }
  // With numbers read as text only RawNumber is called.
  bool Int(int) { return false; }
  bool Uint(unsigned) { return false; }
  bool Int64(int64_t) { return false; }
  bool Uint64(uint64_t) { return false; }
  bool Double(double) { return false; }

  bool RawNumber(const Ch*, SizeType length, bool) {
    uint64_t start = TokenStart();
    d_.tape_.push_back({start, start, length, static_cast<uint8_t>(Decoder::Kind::kNumber), false, false});
    return true;
  }
  bool String(const Ch* s, SizeType length, bool) {
    return Text(static_cast<uint8_t>(Decoder::Kind::kString), s, length);
  }
  bool Key(const Ch* s, SizeType length, bool) { return Text(Decoder::kKey, s, length); }

  bool StartObject() { return Begin(Decoder::Kind::kObject); }
  bool StartArray() { return Begin(Decoder::Kind::kArray); }
  bool EndObject(SizeType) { return End(); }
  bool EndArray(SizeType) { return End(); }

 private:
  uint64_t TokenStart() const { return static_cast<uint64_t>(is_.token - is_.begin); }

  bool Scalar(Decoder::Kind kind, bool flag) {
    uint64_t start = TokenStart();
    d_.tape_.push_back({start, 0, 0, static_cast<uint8_t>(kind), false, flag});
    return true;
  }

  bool Text(uint8_t kind, const Ch* s, SizeType length) {
    uint64_t start = TokenStart();
    // Every escape is longer than what it stands for, so a string as long
    // as its source text has none and can be read from the input in place.
    size_t raw = is_.Tell() - start - 2;
    if (raw == length) {
      d_.tape_.push_back({start, start + 1, length, kind, false, false});
    } else {
      uint64_t at = d_.arena_.size();
      d_.arena_.append(s, length);
      ReplaceLoneSurrogates(d_.arena_.data() + at, length);
      d_.tape_.push_back({start, at, length, kind, true, false});
    }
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
    uint64_t start = TokenStart();
    if (open_.size() >= static_cast<size_t>(kMaxDepth)) {
      depth_exceeded_ = true;
      depth_offset_ = start;
      return false;
    }
    open_.push_back(d_.tape_.size());
    d_.tape_.push_back({start, 0, 0, static_cast<uint8_t>(kind), false, false});
    return true;
  }

  bool End() {
    uint64_t start = TokenStart();
    d_.tape_[open_.back()].data = d_.tape_.size();
    open_.pop_back();
    d_.tape_.push_back({start, 0, 0, Decoder::kEndToken, false, false});
    return true;
  }

  Decoder& d_;
  const InputStream& is_;
  std::vector<size_t> open_;
  bool depth_exceeded_ = false;
  uint64_t depth_offset_ = 0;
};

Decoder::Decoder(std::string_view input) : input_(input) {
  const void* nul = std::memchr(input.data(), '\0', input.size());
  if (nul != nullptr) {
    int64_t at = static_cast<const char*>(nul) - input.data();
    has_syntax_error_ = true;
    syntax_error_ = MakeSyntaxError(at, "invalid NUL byte in the input");
  } else {
    tape_.reserve(input.size() / 16 + 4);
    InputStream is{input.data(), input.data(), input.data() + input.size()};
    TapeBuilder builder(*this, is);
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
        if (at >= input.size()) {
          message = "unexpected end of JSON input";
        } else {
          message = ParseErrorText(r.Code()) + ", found " + DescribeByte(input, at);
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
  tape_.push_back({input.size(), 0, 0, kEndToken, false, false});
}

std::string_view Decoder::TextOf(const Token& t) const {
  const char* base = t.in_arena ? arena_.data() : input_.data();
  return std::string_view(base + t.data, t.size);
}

Decoder::Kind Decoder::Peek() const {
  uint8_t k = Current().kind;
  assert(k != kKey);
  return k == kEndToken ? Kind::kEnd : static_cast<Kind>(k);
}

int64_t Decoder::Offset() const { return static_cast<int64_t>(Current().offset); }

void Decoder::Null() {
  assert(Peek() == Kind::kNull);
  ++pos_;
}

bool Decoder::Bool() {
  assert(Peek() == Kind::kBool);
  return tape_[pos_++].flag;
}

std::string_view Decoder::Number() {
  assert(Peek() == Kind::kNumber);
  return TextOf(tape_[pos_++]);
}

std::string_view Decoder::String() {
  assert(Peek() == Kind::kString);
  return TextOf(tape_[pos_++]);
}

std::string_view Decoder::PeekText() const {
  assert(Peek() == Kind::kNumber || Peek() == Kind::kString);
  return TextOf(Current());
}

void Decoder::BeginObject() {
  assert(Peek() == Kind::kObject);
  ++pos_;
}

bool Decoder::NextMember(std::string_view& key) {
  const Token& t = Current();
  if (t.kind == kKey) {
    key = TextOf(t);
    ++pos_;
    return true;
  }
  assert(t.kind == kEndToken);
  if (pos_ + 1 < tape_.size()) ++pos_;  // never step past the document end
  return false;
}

void Decoder::BeginArray() {
  assert(Peek() == Kind::kArray);
  ++pos_;
}

bool Decoder::NextElement() {
  if (Current().kind != kEndToken) return true;
  if (pos_ + 1 < tape_.size()) ++pos_;
  return false;
}

void Decoder::Skip() {
  const Token& t = Current();
  switch (t.kind) {
    case static_cast<uint8_t>(Kind::kObject):
    case static_cast<uint8_t>(Kind::kArray):
      pos_ = t.data + 1;
      return;
    case kEndToken:
      return;  // nothing left to skip
    default:
      ++pos_;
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
