#pragma once

#include <string>
#include <vector>

#include "errors/errors.h"

namespace orva::psutil {

// The whole content of `path`. cgroup and /proc files are small and
// generated on read, so they are read in modest chunks until the end.
errors::Result<std::string> ReadWhole(const std::string& path);

// `text` split at every "\n", each piece with its surrounding white space
// removed; a text ending in a line break gives a final empty piece.
std::vector<std::string> SplitTrimmed(const std::string& text);

}  // namespace orva::psutil
