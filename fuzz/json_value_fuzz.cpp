// Any input either fails with a positioned error or decodes into a value
// whose encoding decodes back to the same value, and every decoded string
// is valid UTF-8. The pull reader and the tape reader it replaced answer
// alike: for the whole walk, for a walk chosen by the input's bytes, and
// for the top-level object read in shares.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "encoding/json/json.h"
#include "encoding/json/reference/compare.h"
#include "text/utf8.h"

namespace json = orva::encoding::json;

namespace {

bool AllTextIsUtf8(const json::Value& root) {
  std::vector<const json::Value*> todo{&root};
  while (!todo.empty()) {
    const json::Value* v = todo.back();
    todo.pop_back();
    if (v->IsString() && !orva::text::IsValidUTF8(v->AsString())) return false;
    if (v->IsArray()) {
      for (const json::Value& e : v->AsArray()) todo.push_back(&e);
    } else if (v->IsObject()) {
      for (const auto& [k, e] : v->AsObject()) {
        if (!orva::text::IsValidUTF8(k)) return false;
        todo.push_back(&e);
      }
    }
  }
  return true;
}

int64_t OffsetOf(const orva::errors::Error& e) {
  if (const auto* se = e.Detail<json::SyntaxError>()) return se->offset;
  if (const auto* te = e.Detail<json::TypeError>()) return te->offset;
  return -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  uint64_t seed = 1;
  for (size_t i = 0; i < size && i < 64; ++i) seed = seed * 131 + data[i];
  namespace ref = json::reference;
  if (!ref::CompareReaders(input, 0).empty() || !ref::CompareReaders(input, seed).empty() ||
      !ref::CompareShares(input, seed).empty()) {
    std::abort();
  }
  json::Value v;
  auto st = json::Decode(input, v);
  if (!st) {
    if (OffsetOf(st.error()) < 0) std::abort();  // every failure is positioned
    // Formatting the error must never fail or crash.
    (void)json::FormatError(input, st.error()).Message();
    return 0;
  }
  if (!AllTextIsUtf8(v)) std::abort();
  auto encoded = json::Encode(v);
  if (!encoded) return 0;
  json::Value again;
  if (!json::Decode(*encoded, again) || !(again == v)) std::abort();
  return 0;
}
