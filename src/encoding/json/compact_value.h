// A free-form JSON value kept as its compact encoding: the text that
// AppendCompact writes for the Value it stands for. Data a program reads
// and writes back without looking into it (a database's metadata) costs
// about its own text this way, where a Value tree costs several times that
// in nodes, and writing it again is a copy that puts the indentation back.
//
// Reading one (Codec<CompactValue>) gives the same encoding as reading a
// Value and encoding it would, errors and all: duplicate keys (the later
// wins), unsorted keys, escapes, replaced invalid UTF-8 and numbers that
// are written in another form are all brought to the form the Value would
// be written in.
#pragma once

#include <concepts>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "encoding/json/codec.h"
#include "encoding/json/value.h"

namespace orva::encoding::json {

class CompactValue {
 public:
  CompactValue() = default;  // null
  // The encoding of `v`. A value that cannot be written (a NaN or infinite
  // number) is kept as it is, so that writing it fails as writing `v` does.
  CompactValue(const Value& v);
  template <class T>
    requires std::constructible_from<Value, T> && (!std::same_as<std::decay_t<T>, Value>) &&
             (!std::same_as<std::decay_t<T>, CompactValue>)
  CompactValue(T&& v) : CompactValue(Value(std::forward<T>(v))) {}

  CompactValue(const CompactValue& other);
  CompactValue(CompactValue&&) noexcept = default;
  CompactValue& operator=(const CompactValue& other);
  CompactValue& operator=(CompactValue&&) noexcept = default;
  ~CompactValue();

  // The compact encoding ("null" for a value that cannot be written).
  std::string_view text() const { return text_; }
  // The value itself, read back from its encoding.
  Value ToValue() const;

  // Reads one value from `d` as Codec<Value> would and keeps its encoding.
  static void Decode(Decoder& d, CompactValue& out);
  // Writes the value as Writer::Write writes the Value it stands for.
  static void Encode(Writer& w, const CompactValue& in);

  // Equal encodings (so 0 and -0 differ, as their encodings do).
  friend bool operator==(const CompactValue& a, const CompactValue& b);

 private:
  std::string text_ = "null";
  std::unique_ptr<Value> unwritable_;
};

template <>
struct Codec<CompactValue> {
  static void Decode(Decoder& d, CompactValue& out) { CompactValue::Decode(d, out); }
  static void Encode(Writer& w, const CompactValue& in) { CompactValue::Encode(w, in); }
};

}  // namespace orva::encoding::json
