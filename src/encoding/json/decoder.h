// The reading side of a codec: a pull parser over the bytes of a document.
//
// A codec asks for one value after another in document order and the
// decoder reads just as far as it needs to, checking the syntax on the way;
// nothing is parsed ahead into a tree or token list. A codec must consume
// exactly one value per call: a scalar, or a whole object/array, or hand it
// to Skip() / Mismatch(). Type errors do not stop decoding: the first one is
// kept and returned at the end, the rest of the input is still bound.
//
// A syntax error ends the reading where it is found: from there on the
// codecs see the end of every container (Peek() is kEnd, NextMember() and
// NextElement() return false). What was bound before it stays bound, so a
// caller must discard its output when Finish() fails. Finish() reads what
// the codecs left, so that a syntax error anywhere in the document is
// reported, and wins over a type error.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "encoding/json/errors.h"
#include "errors/errors.h"

namespace orva::encoding::json {

// The detail of the error Finish() returns when a decoder made by
// Decoder::Members() found the members ending elsewhere than the stop it
// was given: the cut did not fall on a member boundary.
struct WrongStop {
  int64_t offset = 0;  // where the members were found to end, or to run past the stop
};

class Decoder {
 public:
  enum class Kind : uint8_t {
    kNull,
    kBool,
    kNumber,
    kString,
    kObject,  // the start of an object
    kArray,   // the start of an array
    kEnd,     // the end of the current object or array, or of the document
  };

  // Reads `input`. An input of 4 GiB or more is a syntax error found at
  // once (HasSyntaxError() tells); other syntax errors are found as the
  // codecs read, the first in the text being reported. A NUL byte is one
  // where it is met ("invalid NUL byte in the input").
  explicit Decoder(std::string_view input);
  explicit Decoder(const std::string& input) : Decoder(std::string_view(input)) {}
  explicit Decoder(const char* input) : Decoder(std::string_view(input)) {}
  Decoder(Decoder&&) noexcept;
  Decoder& operator=(Decoder&&) noexcept;
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;
  ~Decoder();

  // Reads the members of an object in the middle of `input`, as a Decoder
  // over the whole text would: reading starts at input[begin], just after
  // the object's '{' or after a ',' between its members (input[begin - 1]
  // tells which), with `depth` containers open (the object included) and
  // `path` the record fields leading to the object (for type error
  // messages). NextMember() returns false when the members end at
  // input[stop], which must be the ',' or '}' that follows the last member;
  // anything else there is a syntax error as a whole-document read would
  // report it (for the '}' case). When the members end somewhere other than
  // `stop`, or a value runs past it, or a syntax error is found beyond it,
  // Finish() fails with a WrongStop detail and StoppedAtWrongPlace() is
  // true: the cut was not at a member boundary. Offsets in errors are
  // offsets in `input`. SkipKnown() passes over bytes unread: the caller vouches for them.
  static Decoder Members(std::string_view input, size_t begin, size_t stop, int depth,
                         std::vector<std::string_view> path);
  bool StoppedAtWrongPlace() const { return wrong_stop_; }

  bool HasSyntaxError() const { return has_syntax_error_; }

  // The kind of the next value (kEnd when there is none left at this level).
  Kind Peek() const { return static_cast<Kind>(cur_.kind == kKey ? kEndToken : cur_.kind); }
  // Byte offset in the input where the next value starts (for kEnd: its
  // closing bracket, or the input's size at the end of the document).
  int64_t Offset() const { return static_cast<int64_t>(cur_.offset); }

  // Consume the next value, which must be of the named kind. Returned views
  // stay valid as long as the Decoder.
  void Null();
  bool Bool();
  std::string_view Number() {  // the number's text as written ("-1.5e3")
    assert(Peek() == Kind::kNumber);
    const std::string_view text = cur_.text;
    ReadAfterValue();
    return text;
  }
  // Unescaped and always valid UTF-8: a byte that is not part of a valid
  // sequence, and a \u escape of a surrogate that is not half of a pair,
  // each read as U+FFFD.
  std::string_view String() {
    assert(Peek() == Kind::kString);
    const std::string_view text = cur_.text;
    ReadAfterValue();
    return text;
  }
  // The text of the next value, a string or number, without consuming it
  // (so that a codec can still report a Mismatch on it).
  std::string_view PeekText() const { return cur_.text; }

  // Objects: BeginObject() consumes '{'; NextMember() yields each key and
  // returns false (having consumed '}') after the last member. The caller
  // then consumes exactly one value per member.
  void BeginObject();
  bool NextMember(std::string_view& key) {
    if (cur_.kind != kKey) return EndMembers();
    key = cur_.text;
    ReadValue(false);
    return true;
  }
  // Arrays: BeginArray() consumes '['; NextElement() returns true while an
  // element follows and false (having consumed ']') at the end.
  void BeginArray();
  bool NextElement() { return cur_.kind != kEndToken || EndElements(); }

  // Skips the next value with everything inside it (still checking its
  // syntax).
  void Skip();
  // The next value is an object or array whose closing bracket is at
  // input[close] (the caller found it with a structural index); moves past
  // it without reading what lies between. Depth and the member/element
  // state after it are as after Skip().
  void SkipKnown(size_t close);
  // Records a type error for the next value (if it is the first one) and
  // skips the value. `expected` names the wanted type ("int64"); `found`
  // describes the value and defaults to its kind ("string", "number 1.5").
  void Mismatch(std::string_view expected);
  void Mismatch(std::string_view expected, std::string_view found);

  // Number of containers open around the next value.
  int Depth() const { return base_depth_ + static_cast<int>(open_.size()); }

  // The path of record fields leading to the value being decoded; record
  // codecs push each field's key around decoding its value.
  void PushField(std::string_view key) { path_.push_back(key); }
  void PopField() { path_.pop_back(); }
  const std::vector<std::string_view>& Path() const { return path_; }

  // Keys that no field of a record takes are skipped. Given a list, the
  // record codecs add to it the dotted path of each such key: the fields
  // leading to it, then the key as written ("rtmp.tokn").
  void CollectUnknownKeys(std::vector<std::string>* keys) { unknown_keys_ = keys; }
  void UnknownKey(std::string_view key);

  // An opaque slot through which a caller reaches its own codecs (for
  // example a thread pool and an index of the document).
  void SetContext(void* context) { context_ = context; }
  void* Context() const { return context_; }

  // The errors kept so far, without finishing (null when there is none):
  // for merging the outcomes of several decoders.
  const errors::Error* SyntaxErrorSoFar() const {
    return has_syntax_error_ ? &syntax_error_ : nullptr;
  }
  const errors::Error* TypeErrorSoFar() const { return has_type_error_ ? &type_error_ : nullptr; }

  // Runs `decode`, which consumes the next value, and returns the first
  // type error met in it (none: nullopt), even after an earlier one; the
  // type error Finish() reports stays the document's first. For a codec
  // whose value decides how the others count (a format version).
  template <class F>
  std::optional<errors::Error> TypeErrorOf(F&& decode) {
    const bool had = has_type_error_;
    errors::Error kept = had ? std::move(type_error_) : errors::Error();
    has_type_error_ = false;
    decode();
    std::optional<errors::Error> met;
    if (has_type_error_) met = type_error_;
    if (had) {
      type_error_ = std::move(kept);
      has_type_error_ = true;
    }
    return met;
  }

  // Reads whatever the codecs left (checking its syntax), then returns the
  // syntax error if there was one, else the first type error, else
  // success. Also fails if a codec left values unconsumed.
  errors::Status Finish();

 private:
  // The token the codecs see next. Kinds beyond Kind are kKey (a member's
  // key, read by NextMember) and kEndToken (the end of a container or of
  // the document).
  static constexpr uint8_t kKey = 16;
  static constexpr uint8_t kEndToken = static_cast<uint8_t>(Kind::kEnd);
  struct Token {
    uint8_t kind = kEndToken;
    bool flag = false;  // bool value
    size_t offset = 0;
    std::string_view text;  // string, key or number
  };

  // Unescaped text that differs from its source, in blocks that never move,
  // so that returned views stay valid.
  class Arena {
   public:
    std::string_view Store(std::string_view s);

   private:
    std::vector<std::unique_ptr<char[]>> blocks_;
    char* next_ = nullptr;
    size_t left_ = 0;
  };

  Decoder() = default;
  void Start();
  // Lexing the token that comes next, after the parser's state.
  void ReadValue(bool document_start);
  void ReadAfterValue();
  void ReadMemberKey();
  void ReadObjectStart();
  void ReadArrayStart();
  bool ReadString(size_t& at, std::string_view& text);
  bool ReadStringSlowly(size_t& at, size_t p, bool high, std::string_view& text);
  bool ReadNumber(size_t& at);
  bool ReadLiteral(size_t& at, std::string_view rest);
  void SkipBlank(size_t& at) const;
  [[gnu::cold]] void Fail(size_t at, int code);
  [[gnu::cold]] void Fail(size_t at, std::string message);
  [[gnu::cold]] void FailDepth(size_t at);
  void SetEnd(size_t at);
  bool CheckStop(size_t at);
  void Close();
  bool EndMembers();
  bool EndElements();

  std::string_view input_;
  size_t pos_ = 0;  // where reading goes on once the current token is consumed
  Token cur_;
  std::vector<uint8_t> open_;  // the open containers, innermost last: kObject or kArray
  int base_depth_ = 0;         // containers open around a Members() reading, less its object
  bool members_ = false;       // a Members() reading
  size_t stop_ = 0;
  bool done_ = false;      // the members of a Members() reading have ended at its stop
  bool skipping_ = false;  // strings read during Skip() are checked, not kept
  bool wrong_stop_ = false;
  int64_t wrong_stop_at_ = 0;
  bool has_syntax_error_ = false;
  errors::Error syntax_error_;
  bool has_type_error_ = false;
  errors::Error type_error_;
  std::vector<std::string_view> path_;
  std::vector<std::string>* unknown_keys_ = nullptr;
  void* context_ = nullptr;
  Arena arena_;
  std::string scratch_;
};

}  // namespace orva::encoding::json
