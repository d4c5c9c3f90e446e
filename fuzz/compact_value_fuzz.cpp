// Free-form values kept as compact encodings against the Value trees they
// stand for: any input, read both ways at some depth inside a record, gives
// the same bytes in both styles, or the same error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "encoding/json/compact_value.h"
#include "encoding/json/json.h"

namespace json = orva::encoding::json;

namespace {

template <class V>
struct Holder {
  std::map<std::string, std::map<std::string, V>> outer;
  static const json::Fields<Holder>& JsonFields() {
    static const json::Fields<Holder> f{json::Field<&Holder::outer>("outer")};
    return f;
  }
};

template <class V>
std::string Outcome(std::string_view text, json::Style style) {
  Holder<V> h;
  if (auto st = json::Decode(text, h); !st) {
    return "error: " + json::FormatError(text, st.error()).Message();
  }
  std::string out;
  if (auto st = json::EncodeTo(out, h, style); !st) return "unwritable: " + st.error().Message();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The input is the value of one member, two objects down.
  const std::string text = R"({"outer": {"id": {"m": )" +
                           std::string(reinterpret_cast<const char*>(data), size) + "}}}";
  for (json::Style style : {json::Style::kIndented, json::Style::kCompact}) {
    if (Outcome<json::CompactValue>(text, style) != Outcome<json::Value>(text, style)) std::abort();
  }
  return 0;
}
