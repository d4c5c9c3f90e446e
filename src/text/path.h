// Lexical path cleaning.
#pragma once

#include <string>
#include <string_view>

namespace orva::text {

// The shortest path naming the same file by purely lexical processing:
// repeated slashes collapse, "." elements go, ".." removes the element
// before it unless that is itself ".." (and is dropped right after the
// root), a trailing slash goes unless the path is "/", and an empty result
// is ".". The file system is never consulted, so links are not resolved.
std::string CleanPath(std::string_view path);

}  // namespace orva::text
