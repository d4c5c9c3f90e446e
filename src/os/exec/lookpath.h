// Finding a program the way a shell would, without running one.
#pragma once

#include <string>
#include <string_view>

#include "errors/errors.h"

namespace orva::os::exec {

// Resolves `file` to an executable file.
//
// A value that contains "/" is a path (relative or absolute) that must name
// an existing file that is not a directory and has an execute bit; the value
// itself is returned. A bare name is searched in the directories of PATH in
// order, an empty element standing for the current directory; the first hit
// is returned, unless it is a relative path, which is refused rather than
// silently running something from the working directory.
//
// Errors read `exec: "<file>": <reason>`.
errors::Result<std::string> LookPath(std::string_view file);

}  // namespace orva::os::exec
