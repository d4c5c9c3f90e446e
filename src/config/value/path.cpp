/*
 * Resolves a program name to a file this process may execute, testing either the name itself or
 * each PATH directory in turn with one shared check.
 */
#include "config/value/path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "config/value/parse.h"

namespace orva::config::value {
namespace {

bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  // stat follows symbolic links, so a link to a program passes. Directories often carry execute
  // bits and are ruled out here.
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // AT_EACCESS tests the effective user and group IDs instead of the real ones.
  return faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
}

}  // namespace

std::optional<std::string> LookPath(std::string_view name) {
  if (name.find('/') != std::string_view::npos) {
    std::string path(name);
    if (IsExecutableFile(path)) return path;
    return std::nullopt;
  }
  if (name.empty()) return std::nullopt;
  const char* env = std::getenv("PATH");
  if (env == nullptr || *env == '\0') return std::nullopt;
  for (std::string_view dir : Split(env, ":")) {
    // An empty entry means the working directory, as in a shell.
    if (dir.empty()) dir = ".";
    std::string candidate(dir);
    candidate += '/';
    candidate += name;
    if (IsExecutableFile(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace orva::config::value
