// The writing side of a codec, and the low-level appenders the logger uses
// for field values.
//
// The indented style puts every array element and object member on its own
// line, indented by four spaces per level, writes members as `"key": value`
// and empty containers as [] and {}. The compact style writes no whitespace
// at all. Neither writes a final newline.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "encoding/json/value.h"
#include "errors/errors.h"

namespace orva::encoding::json {

enum class Style { kIndented, kCompact };

class Stream;

class Writer {
 public:
  // Appends to `out`, which the caller owns (and may reserve ahead).
  explicit Writer(std::string& out, Style style = Style::kIndented);
  // Writes a piece of a larger document: as if `depth` containers were
  // open around it and, unless `first`, something had already been written
  // in the innermost one. The pieces of one large container can so be
  // written apart (and at the same time) and joined in order.
  Writer(std::string& out, Style style, int depth, bool first);
  // The writer of a Stream, which codecs of large containers reach through
  // stream() (see stream.h).
  Writer(std::string& out, Style style, Stream* stream);
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  void Null();
  void Bool(bool b);
  void Int(int64_t i);
  void Uint(uint64_t u);
  // NaN and infinities cannot be written: they fail the encoding.
  void Double(double d);
  void String(std::string_view s);
  void BeginObject();
  void Key(std::string_view key);  // followed by exactly one value
  void EndObject();
  void BeginArray();
  void EndArray();
  // Writes a whole Value (iteratively; any depth).
  void Write(const Value& v);
  // Writes a value given as its compact encoding (AppendCompact's output,
  // which this does not check) exactly as Write writes the value itself.
  void Compact(std::string_view text);

  // A codec that cannot write its value reports it here; the first error
  // is kept and returned by Finish().
  void Fail(errors::Error err);
  bool failed() const { return failed_; }
  errors::Status Finish() const;

  Style style() const { return indented_ ? Style::kIndented : Style::kCompact; }
  // The number of containers open around the next value.
  int depth() const { return depth_; }
  // The stream this writer writes for; nothing for a writer into a string.
  Stream* stream() const { return stream_; }

 private:
  void BeforeValue();
  void NewLine();

  std::string& out_;
  bool indented_;
  bool first_ = true;      // nothing written yet in the current container
  bool after_key_ = false;  // a key was written, its value comes next
  int depth_ = 0;
  bool failed_ = false;
  errors::Error error_;
  Stream* stream_ = nullptr;
  // Write's open containers.
  struct Frame {
    const Value* container;
    size_t index;                          // arrays
    Value::Object::const_iterator member;  // objects
  };
  std::vector<Frame> frames_;
};

// Appends `s` as a quoted JSON string: \" \\ \n \r \t, other control bytes
// as \u00XX, <, >, & as \u003c \u003e \u0026, U+2028/U+2029 as \u2028 and
// \u2029, and every byte of invalid UTF-8 as \ufffd.
void AppendQuoted(std::string& out, std::string_view s);

// Appends `d` in the shortest form that reads back exactly: plain notation
// for 1e-6 <= |d| < 1e21 (and 0), otherwise like 1e+21 or 1e-7. Returns
// false and appends nothing for NaN and infinities.
bool AppendNumber(std::string& out, double d);

// Appends `v` in the compact style. Fails (leaving `out` unspecified) when
// it holds a number that cannot be written.
errors::Status AppendCompact(std::string& out, const Value& v);

}  // namespace orva::encoding::json
