// The optional start-up file ".env": KEY=value lines that fill in
// environment variables the caller has not set.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors/errors.h"
#include "os/user/principal.h"
#include "os/user/self.h"

namespace orva::app::migrate {

// The file that start-up loads, in the working directory.
inline constexpr char kDotEnvFile[] = ".env";

struct DotEnvEntry {
  std::string key;
  std::string value;
};

// The detail of a ParseDotEnv error: the line (from 1) that makes the file
// unusable.
struct DotEnvLine {
  std::size_t number = 0;
};

// Parses the text of an environment file. Keys keep the order in which
// they first appear; a later line with the same key replaces the value.
// A UTF-8 byte-order mark at the start is skipped; values lose leading and
// trailing spaces (tabs stay). Fails when a line is longer than 64 KiB or
// has no key/value separator, when a value grows past 64 KiB through its
// references, or when the references of the file together insert more than
// 16 MiB; the error carries a DotEnvLine.
errors::Result<std::vector<DotEnvEntry>> ParseDotEnv(std::string_view text);

// Sets every entry whose key is not in the environment yet, and returns
// the keys it set. A variable set to the empty text counts as set and is
// left alone. Takes time linear in the sizes of the environment and of
// `entries`; like setenv, it must not run while another thread reads the
// environment.
std::vector<std::string> ApplyDotEnv(const std::vector<DotEnvEntry>& entries);

// What a .env file set, and who controls it: root alone for a run that is
// not root's, or for root's own file; otherwise also the writers of the
// working directory and of the file.
struct DotEnvLoaded {
  std::vector<std::string> keys;
  os::user::Controllers controllers;
};

// Reads `path`, parses it and applies it, and returns what it set and who
// controls that. A missing or unusable file is ignored without a word: the
// file is a convenience, never a requirement. Anything but a regular file
// (a FIFO, a device, a directory) is unusable and is never opened for a
// blocking read; so is, for a root run, a link at the name, or a file that
// not every user who controls it may read (access.h DecideRead).
DotEnvLoaded LoadDotEnv(const std::string& path, const os::user::Self& self = os::user::Current());

// Why LoadDotEnv ignores the file at `path`, for a report: the read error,
// or the line that makes it unusable ("line 3: Can't separate key from
// value"). Nothing when the file is missing or usable.
std::optional<std::string> DotEnvIgnoredBecause(const std::string& path,
                                                const os::user::Self& self = os::user::Current());

}  // namespace orva::app::migrate
