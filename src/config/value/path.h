// Path helpers for the path kinds: lexical cleaning and program look-up.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orva::config::value {

// The shortest path naming the same file by purely lexical processing:
// repeated slashes collapse, "." elements go, ".." removes the element
// before it (or is dropped right after the root), a trailing slash goes
// unless the path is "/", and an empty result is ".".
std::string CleanPath(std::string_view path);

// Finds a program as a shell does: a name containing "/" is taken as a
// path, any other name is searched in the PATH directories. The result is
// the first existing executable regular file, or nothing.
std::optional<std::string> LookPath(std::string_view name);

}  // namespace orva::config::value
