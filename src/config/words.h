// Generated instance names: an adjective, a noun and four digits joined
// with "-", such as "quiet-harbor-0427".
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "errors/errors.h"

namespace orva::config {

std::span<const std::string_view> NameAdjectives();
std::span<const std::string_view> NameNouns();

// A fresh name from the secure random source.
errors::Result<std::string> RandomName();

}  // namespace orva::config
