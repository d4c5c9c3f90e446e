/*
 * Turns a log value into compact JSON by walking it recursively, with lists and objects calling
 * Encode again for what they hold. The walk itself reports nothing: errors gather in the writer,
 * and Finish reveals them at the end. The caller gets either the whole text or an error.
 */
#include "log/field_json.h"

#include "encoding/json/writer.h"

namespace orva::log {
namespace {

namespace json = ::orva::encoding::json;

void Encode(json::Writer& w, const Value& value) {
  switch (value.kind()) {
    case Value::Kind::Null: w.Null(); return;
    case Value::Kind::Text: w.String(value.Text()); return;
    case Value::Kind::Int: w.Int(value.Int()); return;
    case Value::Kind::Uint: w.Uint(value.Uint()); return;
    case Value::Kind::Double: w.Double(value.Double()); return;
    case Value::Kind::Bool: w.Bool(value.Bool()); return;
    case Value::Kind::Error: w.String(value.Err().Message()); return;
    case Value::Kind::Callable:
      // A function nested deep in a list or object fails the whole value, not just that element.
      w.Fail(errors::Error("json: unsupported type: func()"));
      return;
    case Value::Kind::List:
      w.BeginArray();
      for (const Value& item : value.Items()) Encode(w, item);
      w.EndArray();
      return;
    case Value::Kind::Object:
      w.BeginObject();
      for (const auto& [key, member] : value.Members()) {
        w.Key(key);
        Encode(w, member);
      }
      w.EndObject();
      return;
  }
}

}  // namespace

errors::Result<std::string> EncodeCompactJSON(const Value& value) {
  std::string out;
  json::Writer w(out, json::Style::kCompact);
  Encode(w, value);
  ORVA_TRY(w.Finish());
  return out;
}

}  // namespace orva::log
