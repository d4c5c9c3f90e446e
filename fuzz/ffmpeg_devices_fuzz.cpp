// The device parsers accept any file content or tool output.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ffmpeg/skills/devices.h"

namespace skills = orva::ffmpeg::skills;

// Passes the same bytes to each device parser and discards the results, so only a crash counts;
// the cards parsed from the input also go into the ALSA device parser.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto cards = skills::parseALSACards(input);
  (void)skills::parseALSADevices(input, cards);
  (void)skills::parseAvfoundationDevices(input);
  (void)skills::parseFramebufferDevice(input);
  (void)skills::parseFramebufferDeviceOffset(input);
  (void)skills::parseV4LDevices(input);
  return 0;
}
