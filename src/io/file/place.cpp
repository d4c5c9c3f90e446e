#include "io/file/place.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <utility>

#include "io/file/file.h"
#include "os/user/acting.h"
#include "os/user/self.h"
#include "text/path.h"

namespace orva::io::file {
namespace {

using errors::Fail;
using errors::SystemError;

constexpr int kMaxLinks = 40;

// The components of `path`, without the empty ones and ".".
std::deque<std::string> Split(std::string_view path) {
  // ".." is kept, since its meaning depends on the directory reached: "/a//./../b/" gives "a",
  // "..", "b", and "/" gives nothing.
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
    // With O_PATH and O_NOFOLLOW together a link is opened itself instead of failing, so its owner
    // can be checked and its target read from the same descriptor.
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
  // readlink does not report a cut, so a result that fills the buffer counts as too long.
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buf || buf[0] != '/') return std::nullopt;
  return std::string(buf, static_cast<size_t>(n));
}

// Whether hard links are restricted to files their maker could write.
bool ProtectedHardlinks() {
  auto text = ReadSystemFile("/proc/sys/fs/protected_hardlinks", 64);
  return text && text->starts_with("1");
}

// RootsOwn, with what the walk saw on the way.
bool RootsOwnAfter(int fd, const struct stat& st, bool through_user_link, std::size_t dir_writers) {
  if (!S_ISREG(st.st_mode) || st.st_uid != 0 || st.st_nlink != 1) return false;
  if (through_user_link || dir_writers > 1) return false;
  auto writers = os::user::WritersOf(fd, st);
  return writers && writers->RootAlone() && ProtectedHardlinks();
}

}  // namespace

// One resolution of a path (see Place::Resolve).
class Walk {
 public:
  explicit Walk(std::string_view path, std::string_view shown = {})
      : path_(path),
        route_(path),
        shown_(shown.empty() ? path : shown),
        careful_(os::user::Current().root) {}
  // The walk to `name` from the directory held by `from`.
  Walk(const Place& from, std::string_view name)
      : path_(from.given_ + "/" + std::string(name)),
        route_(name),
        shown_(path_),
        careful_(os::user::Current().root),
        from_(&from) {}

  errors::Result<Place> Run(LastLink last, bool want_dir) {
    if (route_.empty()) return Fail(SystemError("open", shown_, ENOENT));
    if (from_ != nullptr) {
      if (auto st = Resume(*from_); !st) return Fail(st.error());
    } else if (auto st = Start(route_[0] == '/' ? "/" : "."); !st) {
      return Fail(st.error());
    }
    todo_ = Split(route_);
    if (todo_.empty() && !want_dir) return Fail(SystemError("open", shown_, EISDIR));
    // A name ending in "/" (or "/.") names a directory: its last component
    // is passed like those before it, so that a file there fails (ENOTDIR),
    // a missing one is not made (ENOENT), and a directory is no file's place.
    const std::string_view last_part = std::string_view(route_).substr(route_.rfind('/') + 1);
    const bool names_dir = !want_dir && (last_part.empty() || last_part == ".");
    while (!todo_.empty()) {
      const std::string name = std::move(todo_.front());
      todo_.pop_front();
      const bool final = todo_.empty() && !want_dir && !names_dir;
      if (name == "..") {
        if (final) return Fail(SystemError("open", shown_, EISDIR));
        if (auto st = Up(); !st) return Fail(st.error());
        continue;
      }
      os::fd::Fd child(OpenPath(dir_.get(), name.c_str()));
      if (!child.valid()) {
        const int e = errno;
        if (e == ENOENT && fallback_) return Dangling();
        if (e == ENOENT && final) return Here(name);
        return Fail(SystemError("open", shown_, e));
      }
      struct stat st {};
      if (::fstat(child.get(), &st) != 0) return Fail(SystemError("open", shown_, errno));
      if (S_ISLNK(st.st_mode) && (!final || last == LastLink::kFollow)) {
        if (auto ok = Allow(st, name, kPass, child.get()); !ok) return Fail(ok.error());
        if (auto ok = Note(child.get(), st); !ok) return Fail(ok.error());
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
        if (auto ok = Allow(st, name, kLast, child.get()); !ok) return Fail(ok.error());
        return Here(name);
      }
      if (auto ok = Allow(st, name, kPass, child.get()); !ok) return Fail(ok.error());
      if (!S_ISDIR(st.st_mode)) return Fail(SystemError("open", shown_, ENOTDIR));
      if (auto ok = Note(child.get(), st); !ok) return Fail(ok.error());
      dir_ = std::move(child);
      dir_st_ = st;
      where_ = Join(where_, name);
    }
    if (names_dir) return Fail(SystemError("open", shown_, EISDIR));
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
      return Fail(SystemError("open", shown_, errno));
    }
    where_ = from[0] == '/' ? "/" : "";
    ORVA_TRY(Allow(dir_st_, from, kPass, dir_.get()));
    return Note(dir_.get(), dir_st_);
  }

  // Goes on from where the walk to the directory `from` ended.
  errors::Status Resume(const Place& from) {
    dir_.Reset(::fcntl(from.dir_.get(), F_DUPFD_CLOEXEC, 0));
    if (!dir_.valid() || ::fstat(dir_.get(), &dir_st_) != 0) {
      return Fail(SystemError("open", shown_, errno));
    }
    writers_ = from.writers_;
    through_user_link_ = from.through_user_link_;
    dir_writers_ = from.trail_.dir_writers;
    owner_ = from.trail_.owner;
    after_link_ = from.trail_.after_link;
    moved_ = from.trail_.moved;
    links_ = from.trail_.links;
    where_ = from.trail_.where;
    return {};
  }

  errors::Status Up() {
    os::fd::Fd parent(::openat(dir_.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat st {};
    if (!parent.valid() || ::fstat(parent.get(), &st) != 0) {
      return Fail(SystemError("open", shown_, errno));
    }
    if (auto ok = Allow(st, "..", kPass, parent.get()); !ok) return ok;
    ORVA_TRY(Note(parent.get(), st));
    dir_ = std::move(parent);
    dir_st_ = st;
    where_ = Join(where_, "..");
    moved_ = true;
    return {};
  }

  // Reads the link open as `link` and puts its target before the rest.
  errors::Status Follow(int link) {
    if (++links_ > kMaxLinks) return Fail(SystemError("open", shown_, ELOOP));
    char buf[PATH_MAX];
    const ssize_t n = ::readlinkat(link, "", buf, sizeof buf);
    if (n < 0) return Fail(SystemError("open", shown_, errno));
    if (n == 0) return Fail(SystemError("open", shown_, ENOENT));
    if (static_cast<size_t>(n) >= sizeof buf) return Fail(SystemError("open", shown_, ENAMETOOLONG));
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
  // `fd` is the entry open with O_PATH.
  errors::Status Allow(const struct stat& st, std::string_view name, Kind kind, int fd) {
    if (!careful_) return {};
    const bool steers = S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode);
    const bool roots_step = st.st_uid == 0 && steers;
    bool allowed = true;
    if (owner_ && st.st_uid != *owner_) {
      if (kind == kPass) {
        allowed = roots_step;
      } else if (!S_ISDIR(st.st_mode) || after_link_) {
        // The file, or (after a user's link) the directory holding it.
        allowed = !S_ISDIR(st.st_mode) && RootsOwnFile(fd, st);
      } else {
        allowed = st.st_uid == 0;  // root's directory inside a user's
      }
    }
    if (!allowed) {
      return Fail(errors::Error("open " + shown_ + ": unsafe path for root: " + std::string(name) +
                                    " (uid " + std::to_string(st.st_uid) +
                                    ") is reached through uid " + std::to_string(*owner_) +
                                    "'s directory or link",
                                EPERM));
    }
    if (!owner_ && kind == kPass && steers && st.st_uid != 0) owner_ = st.st_uid;
    if (kind == kPass && S_ISLNK(st.st_mode) && st.st_uid != 0) after_link_ = true;
    return {};
  }

  // Records who could change the directory or link `fd` (a root run).
  errors::Status Note(int fd, const struct stat& st) {
    if (!careful_) return {};
    auto writers = os::user::WritersOf(fd, st);
    if (!writers) return Fail(writers.error().Wrap("open " + shown_));
    writers_.Add(*writers);
    if (S_ISLNK(st.st_mode)) {
      through_user_link_ = through_user_link_ || st.st_uid != 0;
    } else {
      dir_writers_.Add(*writers);
    }
    return {};
  }

  bool RootsOwnFile(int fd, const struct stat& st) const {
    return RootsOwnAfter(fd, st, through_user_link_, dir_writers_.principals().size());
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
    if (auto ok = Allow(dir_st_, DirPath(whole), kLast, dir_.get()); !ok) return Fail(ok.error());
    Place p;
    Record(p);
    p.dir_path_ = DirPath(whole);
    p.path_ = whole ? p.dir_path_ : FinalPath(name);
    p.name_ = name;
    p.given_ = path_;
    p.dir_ = std::move(dir_);
    return p;
  }

  // The link that led nowhere is the place itself.
  errors::Result<Place> Dangling() {
    if (auto ok = Allow(fallback_dir_st_, fallback_dir_path_, kLast, fallback_->dir_.get()); !ok) {
      return Fail(ok.error());
    }
    if (!fallback_->dir_.valid()) return Fail(SystemError("open", shown_, EMFILE));
    Place p = std::move(*fallback_);
    Record(p);
    p.path_ = fallback_path_;
    p.dir_path_ = fallback_dir_path_;
    p.given_ = path_;
    p.dangling_ = true;
    return p;
  }

  void Record(Place& p) const {
    p.writers_ = writers_;
    p.through_user_link_ = through_user_link_;
    p.dir_writers_ = dir_writers_.principals().size();
    p.trail_ = Place::Trail{dir_writers_, owner_, after_link_, moved_, links_, where_};
  }

  const std::string path_;   // as given, for the places' paths
  const std::string route_;  // what is walked
  const std::string shown_;  // for messages
  const bool careful_;
  os::user::Controllers writers_, dir_writers_;
  bool through_user_link_ = false;
  bool after_link_ = false;  // a link of a user's was followed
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
  const Place* from_ = nullptr;
};

errors::Result<Place> Place::Resolve(std::string_view path, LastLink last) {
  return Walk(path).Run(last, false);
}

errors::Result<Place> Place::ResolveDir(std::string_view path, std::string_view shown) {
  return Walk(path, shown).Run(LastLink::kFollow, true);
}

errors::Result<Place> Place::In(const Place& dir, std::string_view name, LastLink last) {
  return Walk(dir, name).Run(last, false);
}

bool RootsOwn(const Place& place, int fd, const struct stat& st) {
  return RootsOwnAfter(fd, st, place.through_user_link(), place.dir_writers());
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
  // Two absent names compare equal, so a caller can also tell that a file has appeared since.
  return *st ? FileId::Of(**st) : FileId{};
}

}  // namespace orva::io::file
