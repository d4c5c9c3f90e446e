// Any input either fails with a positioned error or decodes into a value
// whose encoding decodes back to the same value, and every decoded string
// is valid UTF-8. A top-level object read in shares, cut at commas between
// its members, gives the members and the outcome of reading it whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "encoding/json/json.h"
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

std::string Outcome(const orva::errors::Status& st) {
  if (st) return "ok";
  return std::to_string(OffsetOf(st.error())) + " " + st.error().Message();
}

// "key=value" for each member up to the decoder's end.
void ReadMembers(json::Decoder& d, std::vector<std::string>& out) {
  std::string_view key;
  while (d.NextMember(key)) {
    json::Value v;
    json::Codec<json::Value>::Decode(d, v);
    std::string text;
    if (!json::AppendCompact(text, v)) text = "<not written>";
    out.push_back(std::string(key) + "=" + text);
  }
}

// The commas between the members of the top-level object of a well-formed
// document, and its closing brace (last).
std::vector<size_t> MemberEnds(std::string_view input, size_t& open) {
  std::vector<size_t> ends;
  int depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < input.size(); ++i) {
    const char c = input[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      if (depth++ == 0) open = i;
    } else if (c == '}' || c == ']') {
      if (--depth == 0) {
        ends.push_back(i);
        return ends;
      }
    } else if (c == ',' && depth == 1) {
      ends.push_back(i);
    }
  }
  return {};
}

void CheckShares(std::string_view input, uint64_t seed) {
  std::vector<std::string> whole;
  std::string whole_outcome;
  {
    json::Decoder d(input);
    if (d.Peek() != json::Decoder::Kind::kObject) return;
    d.BeginObject();
    ReadMembers(d, whole);
    auto st = d.Finish();
    if (!st && st.error().Detail<json::SyntaxError>() != nullptr) return;
    whole_outcome = st ? "" : Outcome(st);
  }
  size_t open = 0;
  const std::vector<size_t> ends = MemberEnds(input, open);
  if (ends.empty()) std::abort();  // a well-formed object has a closing brace
  std::vector<std::string> shared;
  std::string first_error;
  size_t begin = open + 1;
  for (size_t i = 0; i < ends.size(); ++i) {
    const bool last = i + 1 == ends.size();
    if (!last && ((seed >> (i % 64)) & 1) == 0) continue;
    json::Decoder d = json::Decoder::Members(input, begin, ends[i], 1, {});
    ReadMembers(d, shared);
    auto st = d.Finish();
    if (d.StoppedAtWrongPlace()) std::abort();
    if (!st && first_error.empty()) first_error = Outcome(st);
    begin = ends[i] + 1;
  }
  if (shared != whole || first_error != whole_outcome) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  uint64_t seed = 1;
  for (size_t i = 0; i < size && i < 64; ++i) seed = seed * 131 + data[i];
  CheckShares(input, seed);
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
