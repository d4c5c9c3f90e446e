#include "encoding/json/compact_value.h"

#include <vector>

#include "encoding/json/decoder.h"
#include "encoding/json/writer.h"

namespace orva::encoding::json {

CompactValue::CompactValue(const Value& v) {
  std::string text;
  if (AppendCompact(text, v)) {
    text_ = std::move(text);
  } else {
    unwritable_ = std::make_unique<Value>(v);
  }
}

CompactValue::CompactValue(const CompactValue& other)
    : text_(other.text_),
      unwritable_(other.unwritable_ ? std::make_unique<Value>(*other.unwritable_) : nullptr) {}

CompactValue& CompactValue::operator=(const CompactValue& other) {
  if (this != &other) *this = CompactValue(other);
  return *this;
}

CompactValue::~CompactValue() = default;

Value CompactValue::ToValue() const {
  if (unwritable_) return *unwritable_;
  Value v;
  Decoder d(text_);
  Codec<Value>::Decode(d, v);
  return v;
}

bool operator==(const CompactValue& a, const CompactValue& b) {
  if (a.unwritable_ || b.unwritable_) return a.ToValue() == b.ToValue();
  return a.text_ == b.text_;
}

void CompactValue::Encode(Writer& w, const CompactValue& in) {
  if (in.unwritable_) {
    w.Write(*in.unwritable_);
  } else {
    w.Compact(in.text_);
  }
}

void CompactValue::Decode(Decoder& d, CompactValue& out) {
  // The tokens go straight to a compact writer, as Codec<Value> would bind
  // them and Writer::Write write them again, without building the tree.
  // That gives the Value's encoding as long as every object's keys come in
  // strictly rising order; otherwise (keys out of order, or one repeated)
  // the text written is read back into a Value, which sorts the members and
  // keeps the later of two equal keys as the first reading would have, and
  // encoded from there. Strings and numbers read back from the written text
  // are those read the first time: it holds them in a form that reads back
  // exactly.
  struct Open {
    bool object;
    bool has_key = false;
    std::string_view last_key;  // stays valid as long as the decoder
  };
  thread_local std::string text;
  thread_local std::vector<Open> open;
  text.clear();
  open.clear();
  Writer w(text, Style::kCompact);
  bool sorted = true;
  bool value_next = true;
  while (value_next) {
    switch (d.Peek()) {
      case Decoder::Kind::kNull:
        d.Null();
        w.Null();
        break;
      case Decoder::Kind::kBool:
        w.Bool(d.Bool());
        break;
      case Decoder::Kind::kNumber: {
        double v = 0;
        if (internal::ParseDouble(d.PeekText(), v)) {
          d.Number();
          w.Double(v);
        } else {
          d.Mismatch("float64");
          w.Null();
        }
        break;
      }
      case Decoder::Kind::kString:
        w.String(d.String());
        break;
      case Decoder::Kind::kObject:
        d.BeginObject();
        w.BeginObject();
        open.push_back({true, false, {}});
        break;
      case Decoder::Kind::kArray:
        d.BeginArray();
        w.BeginArray();
        open.push_back({false, false, {}});
        break;
      case Decoder::Kind::kEnd:
        w.Null();  // only after a syntax error, when the outcome is discarded
        break;
    }
    // On to the next element or member of the innermost open container,
    // closing finished ones on the way.
    value_next = false;
    while (!value_next && !open.empty()) {
      Open& top = open.back();
      if (!top.object) {
        if (d.NextElement()) {
          value_next = true;
        } else {
          w.EndArray();
          open.pop_back();
        }
        continue;
      }
      std::string_view key;
      if (d.NextMember(key)) {
        if (top.has_key && !(top.last_key < key)) sorted = false;
        top.has_key = true;
        top.last_key = key;
        w.Key(key);
        value_next = true;
      } else {
        w.EndObject();
        open.pop_back();
      }
    }
  }
  out.unwritable_.reset();
  if (sorted) {
    out.text_.assign(text);
  } else {
    Value v;
    Decoder again(text);
    Codec<Value>::Decode(again, v);
    std::string canonical;
    if (AppendCompact(canonical, v)) {
      out.text_ = std::move(canonical);
    } else {
      out.unwritable_ = std::make_unique<Value>(std::move(v));  // not met: the numbers were read
    }
  }
  // The thread keeps room for values of a usual size, not for the largest
  // one it ever read.
  static constexpr size_t kKeptRoom = size_t{1} << 20;
  if (text.capacity() > kKeptRoom) text = std::string();
}

}  // namespace orva::encoding::json
