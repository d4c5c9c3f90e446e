// The quick reader of the process database against the careful one: when
// the quick reader reads an input, the careful reader must read it too,
// without a fault and to records that are written as the same bytes. The
// quick reader is run in shares of a few bytes, so that small inputs are
// cut at their entry boundaries too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "encoding/json/json.h"
#include "relay/store/data.h"
#include "relay/store/fast_load.h"

namespace json = orva::encoding::json;
namespace store = orva::relay::store;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  for (const store::FastLoadOptions& options :
       {store::FastLoadOptions{1, 16}, store::FastLoadOptions{3, 16}}) {
    auto quick = store::FastLoad(input, store::version, options);
    if (!quick) continue;
    store::StoreData careful = store::NewStoreData();
    careful.Version = 0;
    if (!json::Decode(input, careful) || careful.Version != store::version) std::abort();
    auto a = json::Encode(*quick);
    auto b = json::Encode(careful);
    if (a.has_value() != b.has_value() || (a && *a != *b)) std::abort();
  }
  return 0;
}
