// Program look-up for the Exec kind.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orva::config::value {

// Finds a program as a shell does: a name containing "/" is taken as a
// path, any other name is searched in the PATH directories. The result is
// the first existing executable regular file, or nothing.
std::optional<std::string> LookPath(std::string_view name);

}  // namespace orva::config::value
