// The tape reader that encoding::json::Decoder replaced, kept for tests
// only: the comparison tests and the fuzz target run both over the same
// inputs and expect the same tokens, texts, offsets and errors.
//
// The whole input is parsed (and checked for syntax) first; a codec then
// walks the parsed values in document order. A codec must consume exactly
// one value per call: a scalar, or a whole object/array, or hand it to
// Skip() / Mismatch(). Type errors do not stop decoding: the first one is
// kept and returned at the end, the rest of the input is still bound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "encoding/json/errors.h"
#include "errors/errors.h"

namespace orva::encoding::json::reference {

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

  // Parses `input`. A syntax error is kept; HasSyntaxError() tells, and the
  // codecs then see an empty document. Inputs of 4 GiB and more are refused.
  explicit Decoder(std::string_view input);
  // The same for text held in a std::string: the NUL the string keeps after
  // its last byte lets the parser scan without bounds checks, which makes a
  // large document several times quicker to read. Results are identical.
  explicit Decoder(const std::string& input);
  explicit Decoder(const char* input) : Decoder(std::string_view(input)) {}
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  bool HasSyntaxError() const { return has_syntax_error_; }

  // The kind of the next value (kEnd when there is none left at this level).
  Kind Peek() const;
  // Byte offset in the input where the next value starts.
  int64_t Offset() const;

  // Consume the next value, which must be of the named kind. Returned views
  // stay valid as long as the Decoder.
  void Null();
  bool Bool();
  std::string_view Number();  // the number's text as written ("-1.5e3")
  // Unescaped and always valid UTF-8: a byte that is not part of a valid
  // sequence, and a \u escape of a surrogate that is not half of a pair,
  // each read as U+FFFD.
  std::string_view String();
  // The text of the next value, a string or number, without consuming it
  // (so that a codec can still report a Mismatch on it).
  std::string_view PeekText() const;

  // The number of members or elements of the object or array that comes
  // next (0 for any other value), so that a codec can reserve room.
  size_t PeekSize() const;

  // Objects: BeginObject() consumes '{'; NextMember() yields each key and
  // returns false (having consumed '}') after the last member. The caller
  // then consumes exactly one value per member.
  void BeginObject();
  bool NextMember(std::string_view& key);
  // Arrays: BeginArray() consumes '['; NextElement() returns true while an
  // element follows and false (having consumed ']') at the end.
  void BeginArray();
  bool NextElement();

  // Skips the next value with everything inside it.
  void Skip();
  // Records a type error for the next value (if it is the first one) and
  // skips the value. `expected` names the wanted type ("int64"); `found`
  // describes the value and defaults to its kind ("string", "number 1.5").
  void Mismatch(std::string_view expected);
  void Mismatch(std::string_view expected, std::string_view found);

  // The path of record fields leading to the value being decoded; record
  // codecs push each field's key around decoding its value.
  void PushField(std::string_view key) { path_.push_back(key); }
  void PopField() { path_.pop_back(); }

  // Keys that no field of a record takes are skipped. Given a list, the
  // record codecs add to it the dotted path of each such key: the fields
  // leading to it, then the key as written ("rtmp.tokn").
  void CollectUnknownKeys(std::vector<std::string>* keys) { unknown_keys_ = keys; }
  void UnknownKey(std::string_view key);

  // The syntax error if there was one, else the first type error, else
  // success. Also fails if a codec left values unconsumed.
  errors::Status Finish() const;

 private:
  template <class Stream>
  friend class TapeBuilder;  // decoder.cpp: fills the tape from the parser

  // One parsed token, in document order; sixteen bytes, as a large
  // document has millions of them.
  struct Token {
    uint64_t offset : 48;   // where the token starts in the input
    uint64_t kind : 8;      // Kind, or kKey / kEndToken below
    uint64_t in_arena : 1;  // string text lives in arena_ rather than the input
    uint64_t flag : 1;      // bool value
    uint32_t size;          // string/number: text length; begin: member/element count
    uint32_t data;          // string in arena_: text position; begin: index of its end token
  };
  static constexpr uint8_t kKey = 16;
  static constexpr uint8_t kEndToken = 17;

  // The tokens in fixed-size chunks. Codecs only ever move forward through
  // the tape, so a chunk they have left behind is freed at once: the tape
  // of a large file is nearly as big as the file, and the records being
  // bound take its place instead of adding to it.
  class Tape {
   public:
    static constexpr size_t kShift = 16;  // 64 Ki tokens per chunk
    static constexpr size_t kChunk = size_t{1} << kShift;

    void push_back(const Token& t) {
      if ((size_ & (kChunk - 1)) == 0) chunks_.emplace_back(new Token[kChunk]);
      chunks_.back()[size_ & (kChunk - 1)] = t;
      ++size_;
    }
    Token& operator[](size_t i) { return chunks_[i >> kShift][i & (kChunk - 1)]; }
    const Token& operator[](size_t i) const { return chunks_[i >> kShift][i & (kChunk - 1)]; }
    size_t size() const { return size_; }
    void clear() {
      chunks_.clear();
      size_ = 0;
      released_ = 0;
    }
    // Frees every chunk that lies wholly before token `i`.
    void ReleaseBefore(size_t i) {
      for (; released_ < (i >> kShift); ++released_) chunks_[released_].reset();
    }

   private:
    std::vector<std::unique_ptr<Token[]>> chunks_;
    size_t size_ = 0;
    size_t released_ = 0;  // chunks_[0, released_) are freed
  };

  void Parse(bool terminated);
  std::string_view TextOf(const Token& t) const;
  const Token& Current() const { return tape_[pos_]; }
  // Moves on to token `to` (never backwards) and frees what lies behind.
  void MoveTo(size_t to) {
    pos_ = to;
    tape_.ReleaseBefore(to);
  }

  std::string_view input_;
  Tape tape_;
  std::string arena_;  // unescaped strings that differ from their source text
  size_t pos_ = 0;
  bool has_syntax_error_ = false;
  errors::Error syntax_error_;
  bool has_type_error_ = false;
  errors::Error type_error_;
  std::vector<std::string_view> path_;
  std::vector<std::string>* unknown_keys_ = nullptr;
};

}  // namespace orva::encoding::json::reference
