#include "os/exec/walk.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "os/user/acting.h"

namespace orva::os::exec {
namespace {

// Pushes the components of `path` so that the first is taken next. Empty
// components (from "//" or a trailing "/") are left out, as the kernel
// skips them.
void PushComponents(std::vector<std::string>& todo, std::string_view path) {
  std::vector<std::string> parts;
  for (std::size_t start = 0; start <= path.size();) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    if (slash > start) parts.emplace_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  // With c pending, "a/b" leaves c, b, a, so pop_back yields a, b, c.
  todo.insert(todo.end(), parts.rbegin(), parts.rend());
}

// The name of `name` inside the directory spelled `at` ("/" for the root,
// "" for the working directory).
std::string Join(const std::string& at, std::string_view name) {
  if (name == ".") return at.empty() ? "." : at;
  if (at.empty()) return std::string(name);
  if (at == "/") return "/" + std::string(name);
  return at + "/" + std::string(name);
}

// The spelling of the parent of `at`, for messages only: the descriptors
// decide where ".." leads.
std::string Parent(const std::string& at) {
  if (at == "/") return at;
  if (at.empty() || at == ".." || at.ends_with("/..")) return Join(at, "..");
  const std::size_t slash = at.rfind('/');
  if (slash == std::string::npos) return "";
  return slash == 0 ? "/" : at.substr(0, slash);
}

// The target of the link `fd`, whose status gave `size`; a link that grew
// meanwhile is too long.
errors::Result<std::string> ReadLink(int fd, const std::string& name, std::size_t size) {
  // The spare byte reveals growth: size 7 gives a buffer of 8, so 7 bytes fit and 8 mean the
  // target may be cut off. Links in /proc report size 0 and get 4096.
  std::string target(size > 0 ? size + 1 : 4096, '\0');
  const ssize_t n = ::readlinkat(fd, "", target.data(), target.size());
  if (n < 0) return errors::Fail(errors::SystemError("readlink", name, errno));
  if (static_cast<std::size_t>(n) >= target.size()) {
    return errors::Fail(errors::SystemError("readlink", name, ENAMETOOLONG));
  }
  target.resize(static_cast<std::size_t>(n));
  return target;
}

// O_PATH with O_NOFOLLOW gives a descriptor for a link itself instead of failing with ELOOP, so
// the caller can examine and read it.
errors::Result<os::fd::Fd> OpenPath(int dir, const char* name, const std::string& spelled) {
  os::fd::Fd fd(::openat(dir, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return errors::Fail(errors::SystemError("open", spelled, errno));
  return fd;
}

class Walker {
 public:
  Walker(const WalkOptions& options, Walked& out) : options_(options), out_(out) {}

  errors::Status Note(int fd, const struct stat& st, const std::string& name, bool last) {
    if (!options_.collect) return {};
    auto writers = ORVA_TRY_WRAP(os::user::WritersOf(fd, st), "examining " + name);
    if (writers.RootAlone()) return {};
    // One name can be met twice: "/srv/." notes "/srv" first as a directory on the way, then as
    // the end. It keeps its first position and `last` turns true.
    for (Writable& seen : out_.writable) {
      if (seen.name == name) {
        seen.last = seen.last || last;
        return {};
      }
    }
    out_.writable.push_back({name, std::move(writers), last});
    return {};
  }

 private:
  const WalkOptions& options_;
  Walked& out_;
};

}  // namespace

errors::Result<Walked> Walk(int base, std::string_view base_name, std::string_view path,
                            const WalkOptions& options) {
  Walked out;
  Walker walker(options, out);
  const bool absolute = path.starts_with('/');
  std::string at = absolute ? "/" : std::string(base_name);
  // A relative walk reopens "." under `base`, so `cur` owns a descriptor of its own and the
  // caller's is never closed here.
  os::fd::Fd cur =
      ORVA_TRY(OpenPath(absolute ? AT_FDCWD : base, absolute ? "/" : ".", at.empty() ? "." : at));
  struct stat st {};
  if (::fstat(cur.get(), &st) != 0) return errors::Fail(errors::SystemError("stat", at, errno));
  ORVA_TRY(walker.Note(cur.get(), st, at.empty() ? "." : at, false));

  std::vector<std::string> todo;
  PushComponents(todo, path);
  if (todo.empty()) todo.push_back(".");  // "/" or "" itself
  int links = 0;
  while (!todo.empty()) {
    const std::string name = std::move(todo.back());
    todo.pop_back();
    const std::string spelled = name == ".." ? Parent(at) : Join(at, name);
    auto next = OpenPath(cur.get(), name.c_str(), spelled);
    if (!next) {
      const int code = next.error().Code();
      if (options.allow_missing && (code == ENOENT || code == ENOTDIR)) return out;
      return errors::Fail(next.error());
    }
    if (::fstat(next->get(), &st) != 0) {
      return errors::Fail(errors::SystemError("stat", spelled, errno));
    }
    // A link in final position is not the end, since its target's components still follow.
    const bool last = todo.empty() && !S_ISLNK(st.st_mode);
    ORVA_TRY(walker.Note(next->get(), st, spelled, last));
    if (S_ISLNK(st.st_mode)) {
      if (++links > kMaxLinks) return errors::Fail(errors::SystemError("resolve", path, ELOOP));
      const std::string target =
          ORVA_TRY(ReadLink(next->get(), spelled, static_cast<std::size_t>(st.st_size)));
      // A relative target continues from `cur`, the directory holding the link: /srv/bin/x
      // pointing to ../lib/y goes on to /srv, /srv/lib, /srv/lib/y. An absolute one restarts at
      // the root, which a relative walk has not examined yet.
      if (target.starts_with('/')) {
        cur = ORVA_TRY(OpenPath(AT_FDCWD, "/", "/"));
        at = "/";
        struct stat root {};
        if (::fstat(cur.get(), &root) != 0) {
          return errors::Fail(errors::SystemError("stat", "/", errno));
        }
        ORVA_TRY(walker.Note(cur.get(), root, "/", false));
      }
      PushComponents(todo, target);
      if (todo.empty()) todo.push_back(".");  // a link to "/"
      continue;
    }
    if (last) {
      // For a path ending in "." or "..", `dir` is the directory the walk stood in and `leaf` that
      // dot name.
      out.entry = std::move(*next);
      out.st = st;
      out.dir = std::move(cur);
      out.leaf = name;
      out.name = spelled;
      return out;
    }
    if (!S_ISDIR(st.st_mode)) {
      if (options.allow_missing) return out;
      return errors::Fail(errors::SystemError("open", Join(spelled, todo.back()), ENOTDIR));
    }
    cur = std::move(*next);
    at = spelled;
  }
  return out;  // not reached: the last component returns above
}

}  // namespace orva::os::exec

namespace orva::os::exec {

// Needs a walk that reached its end; after a missing name `dir` and `leaf` are unset.
errors::Result<os::fd::Fd> OpenForReading(const Walked& walked) {
  os::fd::Fd fd(::openat(walked.dir.get(), walked.leaf.c_str(),
                         O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd.valid()) return errors::Fail(errors::SystemError("open", walked.name, errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    return errors::Fail(errors::SystemError("stat", walked.name, errno));
  }
  // Inode numbers are unique only within a device, so both must match. This compares identity, not
  // content.
  if (st.st_dev != walked.st.st_dev || st.st_ino != walked.st.st_ino) {
    return errors::Fail("open " + walked.name + ": the file changed while it was examined");
  }
  return fd;
}

}  // namespace orva::os::exec
