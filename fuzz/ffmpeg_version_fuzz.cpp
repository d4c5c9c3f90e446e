// The version reader accepts any output; a version it finds is always
// three dot-separated numbers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ffmpeg/skills/version.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto v = orva::ffmpeg::skills::parseVersion(input);
  int dots = 0;
  for (char c : v.Version) {
    if (c == '.') {
      ++dots;
    } else if (c < '0' || c > '9') {
      std::abort();
    }
  }
  if (!v.Version.empty() && dots != 2) std::abort();
  return 0;
}
