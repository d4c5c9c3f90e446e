// The optional start-up file ".env": KEY=value lines that fill in
// environment variables the caller has not set.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "errors/errors.h"

namespace orva::app::migrate {

struct DotEnvEntry {
  std::string key;
  std::string value;
};

// Parses the text of an environment file. Keys keep the order in which
// they first appear; a later line with the same key replaces the value.
// Fails when a line is longer than 64 KiB or has no key/value separator.
errors::Result<std::vector<DotEnvEntry>> ParseDotEnv(std::string_view text);

// Sets every entry whose key is not in the environment yet. A variable set
// to the empty text counts as set and is left alone.
void ApplyDotEnv(const std::vector<DotEnvEntry>& entries);

// Reads `path`, parses it and applies it. A missing or unusable file is
// ignored without a word: the file is a convenience, never a requirement.
void LoadDotEnv(const std::string& path);

}  // namespace orva::app::migrate
