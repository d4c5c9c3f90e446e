// Helpers for tests that run small fake programs: a scratch directory that
// removes itself, executable scripts written into it, and an environment
// variable that is put back as it was.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orva::os::exec::testing {

class TempDir {
 public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();
  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string Join(std::string_view name) const;

 private:
  std::string path_;
};

// Writes `body` to `path` with the given mode; aborts the test program when
// that fails, since nothing after it could be meaningful.
void WriteFile(const std::string& path, std::string_view body, int mode = 0644);

// A "#!/bin/sh" script with `body` as its remaining lines, mode 0755.
void WriteScript(const std::string& path, std::string_view body);

// The whole content of `path`, or "" when it cannot be read.
std::string ReadFile(const std::string& path);

// Sets (or with nullopt unsets) an environment variable for the lifetime of
// the object and then restores the previous state.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv();

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

}  // namespace orva::os::exec::testing
