// The list probes: one "<ffmpeg> -<list>" run each, standard output only.
// Whatever was printed is parsed, also when the command could not start or
// ended unsuccessfully, so a broken run gives empty or partial lists. The
// one failure is a listing longer than a run may print ("listing -codecs
// failed: output of <ffmpeg> exceeds 64 MiB"): such an executable is no
// FFmpeg to rely on.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "errors/errors.h"
#include "ffmpeg/skills/skills.h"
#include "os/exec/program.h"

namespace orva::ffmpeg::skills {

errors::Result<std::vector<Filter>> filters(const os::exec::Program& binary);
errors::Result<std::vector<HWAccel>> hwaccels(const os::exec::Program& binary);
errors::Result<ffCodecs> codecs(const os::exec::Program& binary);
errors::Result<ffFormats> formats(const os::exec::Program& binary);
errors::Result<ffProtocols> protocols(const os::exec::Program& binary);

std::vector<Filter> parseFilters(std::string_view output);
std::vector<HWAccel> parseHWAccels(std::string_view output);
ffCodecs parseCodecs(std::string_view output);
ffFormats parseFormats(std::string_view output);
ffProtocols parseProtocols(std::string_view output);

// The output of `binary` run with the single argument `option`, standard
// output only, whatever the outcome, unless there was too much of it.
// Shared with the device listing.
errors::Result<std::string> ListOutput(const os::exec::Program& binary, const std::string& option);

// `parse` applied to ListOutput.
template <class Parse>
auto ParsedList(const os::exec::Program& binary, const std::string& option, Parse parse)
    -> errors::Result<decltype(parse(std::string_view{}))> {
  const std::string output = ORVA_TRY(ListOutput(binary, option));
  return parse(output);
}

// The names column of a format or device line ("mov,mp4,m4a") up to the
// first comma.
std::string_view FirstName(std::string_view names);

}  // namespace orva::ffmpeg::skills
