// The configuration record of each layout: any input fails cleanly or
// decodes; a decoded layout-3 record writes a text that reads back to the
// same text. The first byte picks the layout.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "config/data.h"
#include "config/v1/data.h"
#include "config/v2/data.h"
#include "encoding/json/json.h"

namespace json = orva::encoding::json;
namespace config = orva::config;

template <class D>
bool DecodeOnly(std::string_view input) {
  D d;
  auto st = json::Decode(input, d);
  if (!st) (void)json::FormatError(input, st.error()).Message();
  return st.has_value();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      DecodeOnly<config::v1::Data>(input);
      return 0;
    case 1:
      DecodeOnly<config::v2::Data>(input);
      return 0;
    default:
      break;
  }
  config::Data d;
  if (!json::Decode(input, d)) return 0;
  auto first = json::Encode(d);
  if (!first) return 0;
  config::Data again;
  if (!json::Decode(*first, again)) std::abort();
  auto second = json::Encode(again);
  if (!second || *second != *first) std::abort();
  return 0;
}
