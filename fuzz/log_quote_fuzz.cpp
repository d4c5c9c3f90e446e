// A quoted text is always one line of printable ASCII-or-UTF-8 between
// double quotes: no raw control character may survive quoting.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "text/quote.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string q = orva::text::Quote(input);
  if (q.size() < 2 || q.front() != '"' || q.back() != '"') std::abort();
  for (unsigned char c : q) {
    if (c < 0x20 || c == 0x7f) std::abort();
  }
  return 0;
}
