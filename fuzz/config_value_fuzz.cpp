// Set of every configuration value kind: any text either sets the field or
// fails and leaves the field exactly as it was; String and Validate never
// crash. The lists and the map hold only trimmed, non-empty pieces and read
// their own printed form back unchanged. The first byte picks the kind.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "config/value/value.h"
#include "text/space.h"

namespace value = orva::config::value;

namespace {

struct Fields {
  std::string text;
  bool flag = false;
  int64_t i = 0;
  uint64_t u = 0;
  value::Time time;
  value::Strings list;
  value::Tenants tenants;
  value::StringMap map;
};

value::ValuePtr Make(uint8_t kind, Fields& f) {
  switch (kind % 20) {
    case 0: return value::NewString(&f.text, "x");
    case 1: return value::NewAddress(&f.text, ":8080");
    case 2: return value::NewURL(&f.text, "https://a.invalid/");
    case 3: return value::NewEmail(&f.text, "a@b.invalid");
    case 4: return value::NewDir(&f.text, "");
    case 5: return value::NewMustDir(&f.text, "./config");
    case 6: return value::NewFile(&f.text, "");
    case 7: return value::NewExec(&f.text, "sh");
    case 8: return value::NewAbsolutePath(&f.text, "/");
    case 9: return value::NewBool(&f.flag, true);
    case 10: return value::NewInt(&f.i, 1000);
    case 11: return value::NewPort(&f.i, 8080);
    case 12: return value::NewInt64(&f.i, 300);
    case 13: return value::NewUint64(&f.u, 1);
    case 14: return value::NewTime(&f.time, value::Time{});
    case 15: return value::NewStringList(&f.list, std::nullopt, ",");
    case 16: return value::NewCIDRList(&f.list, std::nullopt, ",");
    case 17: return value::NewCORSOrigins(&f.list, std::nullopt, ",");
    case 18: return value::NewTenantList(&f.tenants, std::nullopt, ",");
    default: return value::NewStringMapString(&f.map, std::nullopt);
  }
}

bool Trimmed(std::string_view piece) {
  return orva::text::TrimSpace(piece) == piece;
}

// A list kind's or the map's items after a successful Set.
void CheckPieces(uint8_t kind, const Fields& f) {
  if (kind >= 15 && kind <= 17) {
    for (const std::string& item : *f.list) {
      if (item.empty() || !Trimmed(item)) std::abort();
    }
  } else if (kind == 19) {
    for (const auto& [key, val] : *f.map) {
      if (!Trimmed(key + ":" + val)) std::abort();
    }
  }
}

// Setting a list or map from its own text form gives the same content.
void CheckRoundTrip(uint8_t kind, value::Value& v, const Fields& f) {
  const bool list = kind >= 15 && kind <= 17;
  if (!(list || kind == 19) || v.IsEmpty()) return;
  Fields again;
  value::ValuePtr w = Make(kind, again);
  if (!w->Set(v.String())) std::abort();
  if (list ? again.list != f.list : again.map != f.map) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  Fields f;
  value::ValuePtr v = Make(data[0], f);
  std::string before = v->String();
  if (!v->Set(input)) {
    if (v->String() != before) std::abort();
    return 0;
  }
  const uint8_t kind = data[0] % 20;
  CheckPieces(kind, f);
  CheckRoundTrip(kind, *v, f);
  (void)v->String();
  (void)v->Validate();
  (void)v->IsEmpty();
  return 0;
}
