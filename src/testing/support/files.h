// Reading and writing the files of a test.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace orva::testing::support {

// The whole content of `path`, or "" when it cannot be read.
std::string ReadFile(const std::string& path);

// Creates or truncates `path`, writes `text` and gives the file `mode`
// whatever the umask. A failure fails the running test.
void WriteFile(const std::string& path, std::string_view text, mode_t mode = 0644);

// A "#!/bin/sh" script with `body` as its remaining lines, mode 0755.
void WriteScript(const std::string& path, std::string_view body);

// The names in directory `dir` but "." and "..", sorted; none when it cannot
// be read.
std::vector<std::string> ListDir(const std::string& dir);

}  // namespace orva::testing::support
