#include "os/exec/trusted_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <vector>

namespace orva::os::exec {
namespace {

// The most symbolic links one resolution follows, as the kernel allows.
constexpr int kMaxLinks = 40;

// Who besides root could change the entry with status `st`, or nothing.
// The owner always could (a directory's owner may chmod it, a link's may
// replace it where it may write). A sticky directory lets others add
// entries but not touch those of root.
std::optional<std::string> OtherWriter(const struct stat& st) {
  if (st.st_uid != 0) return "uid " + std::to_string(st.st_uid);
  if (S_ISLNK(st.st_mode)) return std::nullopt;  // a link's mode means nothing
  if (S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0) return std::nullopt;
  if ((st.st_mode & S_IWOTH) != 0) return "every user";
  if ((st.st_mode & S_IWGRP) != 0) return "gid " + std::to_string(st.st_gid);
  return std::nullopt;
}

// Pushes the components of `path` so that the first is taken next.
void PushComponents(std::vector<std::string>& todo, std::string_view path) {
  std::vector<std::string> parts;
  for (std::size_t start = 0; start <= path.size();) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    if (slash > start) parts.emplace_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  todo.insert(todo.end(), parts.rbegin(), parts.rend());
}

// The target of the link `path`, whose lstat gave `size`; a link that grew
// meanwhile is too long.
errors::Result<std::string> ReadLink(const std::string& path, std::size_t size) {
  std::string target(size > 0 ? size + 1 : 4096, '\0');
  const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
  if (n < 0) return errors::Fail(errors::SystemError("readlink", path, errno));
  if (static_cast<std::size_t>(n) >= target.size()) {
    return errors::Fail(errors::SystemError("readlink", path, ENAMETOOLONG));
  }
  target.resize(static_cast<std::size_t>(n));
  return target;
}

// Checks `name` (an absolute path without links before its last part) and
// fills `st`. A name that does not exist gives `missing`: it is in a
// directory that only root may change, so nobody else can make it appear,
// and starting the program reports it.
errors::Status CheckEntry(const std::string& name, struct stat& st, bool& missing) {
  if (::lstat(name.c_str(), &st) != 0) {
    if (errno != ENOENT && errno != ENOTDIR) {
      return errors::Fail(errors::SystemError("lstat", name, errno));
    }
    missing = true;
    return {};
  }
  if (auto writer = OtherWriter(st)) return errors::Fail(name + " is writable by " + *writer);
  return {};
}

errors::Status Walk(const std::string& path) {
  std::string start = path;
  if (start.empty() || start.front() != '/') {
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd) == nullptr) return errors::Fail(errors::SystemError("getcwd", "", errno));
    start = std::string(cwd) + "/" + start;
  }
  struct stat st {};
  bool missing = false;
  if (auto ok = CheckEntry("/", st, missing); !ok || missing) return ok;
  std::vector<std::string> todo;
  PushComponents(todo, start);
  std::string at;  // the resolved directory so far, "" being "/"; never a link
  int links = 0;
  while (!todo.empty()) {
    const std::string name = std::move(todo.back());
    todo.pop_back();
    if (name == ".") continue;
    if (name == "..") {
      at.resize(at.rfind('/') == std::string::npos ? 0 : at.rfind('/'));
      continue;
    }
    const std::string next = at + "/" + name;
    if (auto ok = CheckEntry(next, st, missing); !ok || missing) return ok;
    if (!S_ISLNK(st.st_mode)) {
      at = next;
      continue;
    }
    if (++links > kMaxLinks) return errors::Fail(errors::SystemError("resolve", path, ELOOP));
    auto target = ReadLink(next, static_cast<std::size_t>(st.st_size));
    if (!target) return errors::Fail(target.error());
    if (target->starts_with('/')) at.clear();
    PushComponents(todo, *target);
  }
  return {};
}

}  // namespace

errors::Status CheckTrustedByRoot(const std::string& path) {
  if (auto ok = Walk(path); !ok) {
    return errors::Fail(ok.error().Wrap("refusing to run " + path + " as root"));
  }
  return {};
}

}  // namespace orva::os::exec
