// Any input either fails with a positioned error or decodes into a value
// whose encoding decodes back to the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "encoding/json/json.h"

namespace json = orva::encoding::json;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  json::Value v;
  auto st = json::Decode(input, v);
  if (!st) {
    // Formatting the error must never fail or crash.
    (void)json::FormatError(input, st.error()).Message();
    return 0;
  }
  auto encoded = json::Encode(v);
  if (!encoded) return 0;  // numbers that do not fit a double
  json::Value again;
  if (!json::Decode(*encoded, again) || !(again == v)) std::abort();
  return 0;
}
