#include "os/exec/lookpath.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "text/quote.h"

namespace orva::os::exec {
namespace {

using errors::Error;

// A directory and a file without any execute bit both count as
// "permission denied"; a failed stat reports the stat error itself.
errors::Status CheckExecutable(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    return errors::Fail(errors::SystemError("stat", path, errno));
  }
  if (S_ISDIR(st.st_mode) || (st.st_mode & 0111) == 0) {
    return errors::Fail(Error(errors::ErrnoText(EACCES), EACCES));
  }
  return {};
}

// The elements of a PATH value. An empty value has none, while every empty
// element of a non-empty one (as in "/bin::/usr/bin") names the current
// directory.
std::vector<std::string_view> SplitList(std::string_view path) {
  std::vector<std::string_view> dirs;
  if (path.empty()) return dirs;
  for (std::size_t start = 0;;) {
    std::size_t colon = path.find(':', start);
    dirs.push_back(path.substr(start, colon - start));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  return dirs;
}

Error ExecError(std::string_view file, const Error& cause) {
  return cause.Wrap("exec: " + text::QuoteBytes(file));
}

}  // namespace

errors::Result<std::string> LookPath(std::string_view file) {
  std::string name(file);
  if (name.find('/') != std::string::npos) {
    if (auto ok = CheckExecutable(name); !ok) {
      return errors::Fail(ExecError(file, ok.error()));
    }
    return name;
  }

  const char* env = std::getenv("PATH");
  for (std::string_view dir : SplitList(env != nullptr ? env : "")) {
    std::string candidate(dir);
    if (!candidate.empty() && candidate.back() != '/') candidate += '/';
    candidate += name;
    if (!CheckExecutable(candidate)) continue;
    if (candidate.front() != '/') {
      return errors::Fail(ExecError(
          file,
          Error("cannot run executable found relative to current directory")));
    }
    return candidate;
  }
  return errors::Fail(
      ExecError(file, Error("executable file not found in $PATH")));
}

}  // namespace orva::os::exec
