/*
 * Creates scratch directories, files and environment changes for tests, with destructors undoing
 * the directories and variables; failing to create a directory or write a file aborts, while
 * failed reads and removals go unreported.
 */
#include "os/exec/testing/fake.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace orva::os::exec::testing {

TempDir::TempDir() {
  std::string tmpl = std::filesystem::temp_directory_path().string() +
                     "/orva-exec-XXXXXX";
  // mkdtemp fills in the X's in place, so tmpl holds the real name afterwards.
  if (::mkdtemp(tmpl.data()) == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::Join(std::string_view name) const {
  return path_ + "/" + std::string(name);
}

void WriteFile(const std::string& path, std::string_view body, int mode) {
  {
    // The stream closes with this block, before a script can be run: Linux refuses to execute a
    // file that is open for writing.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(body.data(), static_cast<std::streamsize>(body.size()));
    if (!out) {
      std::perror(path.c_str());
      std::abort();
    }
  }
  // Unlike the mode given at creation, this one is not reduced by the umask.
  if (::chmod(path.c_str(), static_cast<mode_t>(mode)) != 0) {
    std::perror(path.c_str());
    std::abort();
  }
}

void WriteScript(const std::string& path, std::string_view body) {
  WriteFile(path, "#!/bin/sh\n" + std::string(body), 0755);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value)
    : name_(std::move(name)) {
  // Copied because setenv may invalidate the pointer; saved_ stays empty only for an unset
  // variable, not for one set to "".
  if (const char* old = std::getenv(name_.c_str())) saved_ = old;
  if (value) {
    ::setenv(name_.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (saved_) {
    ::setenv(name_.c_str(), saved_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

}  // namespace orva::os::exec::testing
