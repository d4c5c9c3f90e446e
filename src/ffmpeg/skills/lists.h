// The list probes: one "<ffmpeg> -<list>" run each, standard output only.
// None of them fails: whatever was printed is parsed, also when the command
// could not start or ended unsuccessfully, so a broken run gives empty or
// partial lists.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ffmpeg/skills/skills.h"

namespace orva::ffmpeg::skills {

std::vector<Filter> filters(const std::string& binary);
std::vector<HWAccel> hwaccels(const std::string& binary);
ffCodecs codecs(const std::string& binary);
ffFormats formats(const std::string& binary);
ffProtocols protocols(const std::string& binary);

std::vector<Filter> parseFilters(std::string_view output);
std::vector<HWAccel> parseHWAccels(std::string_view output);
ffCodecs parseCodecs(std::string_view output);
ffFormats parseFormats(std::string_view output);
ffProtocols parseProtocols(std::string_view output);

// The output of `binary` run with the single argument `option`, standard
// output only, whatever the outcome. Shared with the device listing.
std::string ListOutput(const std::string& binary, const std::string& option);

// The names column of a format or device line ("mov,mp4,m4a") up to the
// first comma.
std::string_view FirstName(std::string_view names);

}  // namespace orva::ffmpeg::skills
