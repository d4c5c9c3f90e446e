#pragma once

#include <string>
#include <vector>

namespace orva::psutil {

// `text` split at every "\n", each piece with its surrounding white space
// removed; a text ending in a line break gives a final empty piece.
std::vector<std::string> SplitTrimmed(const std::string& text);

}  // namespace orva::psutil
