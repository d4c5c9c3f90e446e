// Checks of cross-origin resource sharing settings.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "errors/errors.h"

namespace orva::http::cors {

// The schemes an origin without a wildcard must begin with, in the order
// they are tried.
inline constexpr std::array<std::string_view, 2> DefaultSchemas = {
    "http://", "https://"};

// Accepts every origin that contains "*" or begins with one of
// DefaultSchemas; the first other origin fails the check.
errors::Status Validate(const std::vector<std::string>& origins);

}  // namespace orva::http::cors
