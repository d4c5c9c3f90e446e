// The version probe: build information from "<ffmpeg> -version".
#pragma once

#include <string>
#include <string_view>

#include "errors/errors.h"
#include "ffmpeg/skills/skills.h"
#include "os/exec/program.h"

namespace orva::ffmpeg::skills {

// Runs `binary` with "-version", standard output and error together. Fails
// only when the command cannot start or exits unsuccessfully; the output is
// then not looked at.
errors::Result<ffmpeg> version(const os::exec::Program& binary);

// Reads version, compiler, configuration and libraries from the output. The
// version is only taken from a line that starts the output; without one it
// is empty.
ffmpeg parseVersion(std::string_view output);

}  // namespace orva::ffmpeg::skills
