// The capability probe: everything the system learns about an FFmpeg
// executable, in one call.
#pragma once

#include <string>

#include "errors/errors.h"
#include "ffmpeg/skills/skills.h"
#include "ffmpeg/skills/sources.h"
#include "os/exec/program.h"

namespace orva::ffmpeg::skills {

// Runs `binary` (prepared once, os::exec::Prepare) with "-version" and then the
// lists in a fixed order: filters, hardware accelerations, codecs, formats,
// devices, protocols. Fails when the version cannot be read ("can't parse
// ffmpeg version info", wrapping the run's error when it failed) and when a
// listing is longer than a run may print; any other failing list stays
// empty and probing goes on.
errors::Result<Skills> New(const os::exec::Program& binary, const Sources& sources = {});

}  // namespace orva::ffmpeg::skills
