// The process database reader: any input fails cleanly or decodes into data
// whose stored form reads back to exactly the same stored form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "encoding/json/json.h"
#include "relay/store/data.h"

namespace json = orva::encoding::json;
using orva::relay::store::StoreData;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  StoreData db;
  auto st = json::Decode(input, db);
  if (!st) {
    (void)json::FormatError(input, st.error()).Message();
    return 0;
  }
  auto first = json::Encode(db);
  if (!first) return 0;
  StoreData again;
  if (!json::Decode(*first, again)) std::abort();
  auto second = json::Encode(again);
  if (!second || *second != *first) std::abort();
  return 0;
}
