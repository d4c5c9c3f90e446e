#include "io/file/place.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <utility>

#include "text/path.h"

namespace orva::io::file {
namespace {

using errors::Fail;
using errors::SystemError;

constexpr int kMaxLinks = 40;

// The components of `path`, without the empty ones and ".".
std::deque<std::string> Split(std::string_view path) {
  std::deque<std::string> parts;
  while (!path.empty()) {
    const size_t slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    if (!part.empty() && part != ".") parts.emplace_back(part);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return parts;
}

int OpenPath(int dir, const char* name) {
  int fd;
  do {
    fd = ::openat(dir, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// The directory part of a path as given: everything before the last '/'
// ("/" for a file in the root), "." when there is none.
std::string DirOf(std::string_view path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return text::CleanPath(path.substr(0, slash));
}

std::string Join(const std::string& dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  return dir.back() == '/' ? dir + std::string(name) : dir + "/" + std::string(name);
}

// Where the system says the directory open as `fd` is.
std::optional<std::string> PathOfFd(int fd) {
  char buf[PATH_MAX];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buf || buf[0] != '/') return std::nullopt;
  return std::string(buf, static_cast<size_t>(n));
}

}  // namespace

// One resolution of a path (see Place::Resolve).
class Walk {
 public:
  explicit Walk(std::string_view path) : path_(path), careful_(::geteuid() == 0) {}

  errors::Result<Place> Run(LastLink last, bool want_dir) {
    if (path_.empty()) return Fail(SystemError("open", path_, ENOENT));
    if (auto st = Start(path_[0] == '/' ? "/" : "."); !st) return Fail(st.error());
    todo_ = Split(path_);
    if (todo_.empty() && !want_dir) return Fail(SystemError("open", path_, EISDIR));
    // A name ending in "/" (or "/.") names a directory: its last component
    // is passed like those before it, so that a file there fails (ENOTDIR),
    // a missing one is not made (ENOENT), and a directory is no file's place.
    const std::string_view last_part = std::string_view(path_).substr(path_.rfind('/') + 1);
    const bool names_dir = !want_dir && (last_part.empty() || last_part == ".");
    while (!todo_.empty()) {
      const std::string name = std::move(todo_.front());
      todo_.pop_front();
      const bool final = todo_.empty() && !want_dir && !names_dir;
      if (name == "..") {
        if (final) return Fail(SystemError("open", path_, EISDIR));
        if (auto st = Up(); !st) return Fail(st.error());
        continue;
      }
      os::fd::Fd child(OpenPath(dir_.get(), name.c_str()));
      if (!child.valid()) {
        const int e = errno;
        if (e == ENOENT && fallback_) return Dangling();
        if (e == ENOENT && final) return Here(name);
        return Fail(SystemError("open", path_, e));
      }
      struct stat st {};
      if (::fstat(child.get(), &st) != 0) return Fail(SystemError("open", path_, errno));
      if (S_ISLNK(st.st_mode) && (!final || last == LastLink::kFollow)) {
        if (auto ok = Allow(st, name, kPass); !ok) return Fail(ok.error());
        if (final && !fallback_) {
          fallback_.emplace(Place());
          fallback_->dir_.Reset(::fcntl(dir_.get(), F_DUPFD_CLOEXEC, 0));
          fallback_->name_ = name;
          fallback_dir_st_ = dir_st_;
          fallback_path_ = FinalPath(name);
          fallback_dir_path_ = DirPath();
        }
        if (auto ok = Follow(child.get()); !ok) return Fail(ok.error());
        continue;
      }
      if (final) {
        if (auto ok = Allow(st, name, kLast); !ok) return Fail(ok.error());
        return Here(name);
      }
      if (auto ok = Allow(st, name, kPass); !ok) return Fail(ok.error());
      if (!S_ISDIR(st.st_mode)) return Fail(SystemError("open", path_, ENOTDIR));
      dir_ = std::move(child);
      dir_st_ = st;
      where_ = Join(where_, name);
    }
    if (names_dir) return Fail(SystemError("open", path_, EISDIR));
    return Here(".");
  }

 private:
  enum Kind {
    kPass,  // a directory passed or a link followed on the way
    kLast,  // the file, or the directory that holds it
  };

  errors::Status Start(const char* from) {
    dir_.Reset(OpenPath(AT_FDCWD, from));
    if (!dir_.valid() || ::fstat(dir_.get(), &dir_st_) != 0) {
      return Fail(SystemError("open", path_, errno));
    }
    where_ = from[0] == '/' ? "/" : "";
    return Allow(dir_st_, from, kPass);
  }

  errors::Status Up() {
    os::fd::Fd parent(::openat(dir_.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat st {};
    if (!parent.valid() || ::fstat(parent.get(), &st) != 0) {
      return Fail(SystemError("open", path_, errno));
    }
    if (auto ok = Allow(st, "..", kPass); !ok) return ok;
    dir_ = std::move(parent);
    dir_st_ = st;
    where_ = Join(where_, "..");
    moved_ = true;
    return {};
  }

  // Reads the link open as `link` and puts its target before the rest.
  errors::Status Follow(int link) {
    if (++links_ > kMaxLinks) return Fail(SystemError("open", path_, ELOOP));
    char buf[PATH_MAX];
    const ssize_t n = ::readlinkat(link, "", buf, sizeof buf);
    if (n < 0) return Fail(SystemError("open", path_, errno));
    if (n == 0) return Fail(SystemError("open", path_, ENOENT));
    if (static_cast<size_t>(n) >= sizeof buf) return Fail(SystemError("open", path_, ENAMETOOLONG));
    const std::string_view target(buf, static_cast<size_t>(n));
    moved_ = true;
    if (target[0] == '/') {
      if (auto st = Start("/"); !st) return st;
    }
    std::deque<std::string> parts = Split(target);
    todo_.insert(todo_.begin(), parts.begin(), parts.end());
    return {};
  }

  // Root's rule for ways that others may have laid (see Place::Resolve).
  errors::Status Allow(const struct stat& st, std::string_view name, Kind kind) {
    if (!careful_) return {};
    const bool steers = S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode);
    if (owner_ && st.st_uid != *owner_ && !(kind == kPass && st.st_uid == 0 && steers)) {
      return Fail(errors::Error("open " + path_ + ": unsafe path for root: " + std::string(name) +
                                    " (uid " + std::to_string(st.st_uid) +
                                    ") is reached through uid " + std::to_string(*owner_) +
                                    "'s directory or link",
                                EPERM));
    }
    if (!owner_ && kind == kPass && steers && st.st_uid != 0) owner_ = st.st_uid;
    return {};
  }

  // The current directory's path; `whole` when the path as given names it.
  std::string DirPath(bool whole = false) const {
    if (!moved_) return whole ? text::CleanPath(path_) : DirOf(path_);
    if (auto real = PathOfFd(dir_.get())) return *real;
    return where_.empty() ? "." : text::CleanPath(where_);
  }

  std::string FinalPath(const std::string& name) const {
    return moved_ ? Join(DirPath(), name) : path_;
  }

  // The place `name` in the current directory.
  errors::Result<Place> Here(const std::string& name) {
    const bool whole = name == ".";
    if (auto ok = Allow(dir_st_, DirPath(whole), kLast); !ok) return Fail(ok.error());
    Place p;
    p.dir_path_ = DirPath(whole);
    p.path_ = whole ? p.dir_path_ : FinalPath(name);
    p.name_ = name;
    p.given_ = path_;
    p.dir_ = std::move(dir_);
    return p;
  }

  // The link that led nowhere is the place itself.
  errors::Result<Place> Dangling() {
    if (auto ok = Allow(fallback_dir_st_, fallback_dir_path_, kLast); !ok) return Fail(ok.error());
    if (!fallback_->dir_.valid()) return Fail(SystemError("open", path_, EMFILE));
    Place p = std::move(*fallback_);
    p.path_ = fallback_path_;
    p.dir_path_ = fallback_dir_path_;
    p.given_ = path_;
    p.dangling_ = true;
    return p;
  }

  const std::string path_;
  const bool careful_;
  os::fd::Fd dir_;
  struct stat dir_st_ {};
  std::string where_;  // the directory as a path, for when /proc cannot say
  std::deque<std::string> todo_;
  int links_ = 0;
  bool moved_ = false;  // a link or ".." moved the way off the path as given
  std::optional<uid_t> owner_;
  std::optional<Place> fallback_;
  struct stat fallback_dir_st_ {};
  std::string fallback_path_, fallback_dir_path_;
};

errors::Result<Place> Place::Resolve(std::string_view path, LastLink last) {
  return Walk(path).Run(last, false);
}

errors::Result<Place> Place::ResolveDir(std::string_view path) {
  return Walk(path).Run(LastLink::kFollow, true);
}

errors::Result<std::optional<struct stat>> Place::Stat() const {
  struct stat st {};
  if (::fstatat(dir_.get(), name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return st;
  if (errno == ENOENT) return std::optional<struct stat>();
  return Fail(SystemError("stat", path_, errno));
}

errors::Result<FileId> Place::Id() const {
  auto st = Stat();
  if (!st) return Fail(st.error());
  return *st ? FileId::Of(**st) : FileId{};
}

}  // namespace orva::io::file
