// A text that parses must keep parsing the same after printing it back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "semver/semver.h"

// Parses the input, rebuilds a version text from the parsed fields and aborts unless a second
// parse yields equal fields; input that does not parse is skipped.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto v = orva::semver::Parse(input);
  if (!v) return 0;
  std::string text = std::to_string(v->major) + "." + std::to_string(v->minor) +
                     "." + std::to_string(v->patch);
  // The separators are not part of the stored fields, so an empty field must add none.
  if (!v->prerelease.empty()) text += "-" + v->prerelease;
  if (!v->metadata.empty()) text += "+" + v->metadata;
  auto again = orva::semver::Parse(text);
  if (!again || again->major != v->major || again->minor != v->minor ||
      again->patch != v->patch || again->prerelease != v->prerelease ||
      again->metadata != v->metadata) {
    std::abort();
  }
  return 0;
}
