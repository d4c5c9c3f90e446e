// Semantic version texts as FFmpeg builds and release tags write them:
// "v1.2.3-rc.1+build.5", with the minor and patch numbers optional.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "errors/errors.h"

namespace orva::semver {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string prerelease;  // without the leading "-"
  std::string metadata;    // without the leading "+"
};

// Parses `text`, which must be the whole version: an optional "v", the
// major number, optionally ".minor" and ".patch", optionally "-prerelease"
// and "+metadata". Missing numbers read as 0.
errors::Result<Version> Parse(std::string_view text);

// Checks a pre-release part ("rc.1"): point-separated identifiers of ASCII
// letters, digits and hyphens; a numeric identifier longer than one digit
// must not start with 0.
errors::Status ValidatePrerelease(std::string_view prerelease);

// Checks a build-metadata part: point-separated, non-empty identifiers of
// ASCII letters, digits and hyphens.
errors::Status ValidateMetadata(std::string_view metadata);

}  // namespace orva::semver
