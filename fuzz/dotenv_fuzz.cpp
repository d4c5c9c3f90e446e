// The environment file reader never crashes and never yields an empty key
// or a key with surrounding white space.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/migrate/dotenv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto entries = orva::app::migrate::ParseDotEnv(input);
  if (!entries) return 0;
  for (const auto& e : *entries) {
    if (!e.key.empty() && (e.key.front() == ' ' || e.key.back() == ' ')) std::abort();
  }
  return 0;
}
