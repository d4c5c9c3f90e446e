#pragma once

#include <string>
#include <vector>

#include "errors/errors.h"

namespace orva::psutil {

// The whole content of the control-group file at `path`, read in chunks of
// 20,148 bytes until the end: the sampler reads one such file a second, and
// this is the read size it is held to. Other files go through
// io::file::ReadSystemFile.
errors::Result<std::string> ReadWhole(const std::string& path);

// `text` split at every "\n", each piece with its surrounding white space
// removed; a text ending in a line break gives a final empty piece.
std::vector<std::string> SplitTrimmed(const std::string& text);

}  // namespace orva::psutil
