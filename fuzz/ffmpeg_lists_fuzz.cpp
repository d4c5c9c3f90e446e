// Every list parser accepts any output without crashing.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ffmpeg/skills/lists.h"

namespace skills = orva::ffmpeg::skills;

// Hands one input to each list parser in turn; nothing is compared, so a run fails only if a
// parser crashes or a sanitizer stops it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  (void)skills::parseFilters(input);
  (void)skills::parseHWAccels(input);
  (void)skills::parseCodecs(input);
  (void)skills::parseFormats(input);
  (void)skills::parseProtocols(input);
  return 0;
}
