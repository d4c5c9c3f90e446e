#include "io/file/file.h"

#include <fcntl.h>
#include <linux/falloc.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "io/file/fd.h"
#include "testing/crashpoint/crashpoint.h"
#include "text/path.h"

namespace orva::io::file {

namespace crashpoint = testing::crashpoint;

namespace {

using errors::Error;
using errors::Fail;
using errors::Status;
using errors::SystemError;

int OpenFile(const std::string& path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Opens `path` for reading, which is only safe for a regular file or a
// directory (whose read then fails with its own error): a FIFO, a socket or
// a device could block or never end, and is refused with "open <path>: not
// a regular file". Without O_NONBLOCK the open of a FIFO alone would wait
// for a writer. `st` receives the file's status.
errors::Result<Fd> OpenToRead(const std::string& path, struct stat& st) {
  Fd fd(OpenFile(path, O_RDONLY | O_NONBLOCK));
  if (!fd.valid()) return Fail(SystemError("open", path, errno));
  if (::fstat(fd.get(), &st) != 0 || (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))) {
    return Fail(Error("open " + path + ": not a regular file"));
  }
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// `copied`, when given, counts the bytes written as they go.
Status CopyByReadWrite(int in, int out, std::string_view source, std::string_view destination,
                       std::atomic<std::uint64_t>* copied) {
  std::vector<char> buf(256 * 1024);
  while (true) {
    ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(SystemError("read", source, errno));
    }
    if (n == 0) return {};
    if (auto st = WriteAll(out, std::string_view(buf.data(), static_cast<size_t>(n)), destination);
        !st) {
      return st;
    }
    if (copied != nullptr) *copied += static_cast<std::uint64_t>(n);
  }
}

// Copies everything from `in` to `out` (both at offset 0). The kernel
// copies without a trip through user space where it can; file systems or
// kernels that cannot get the plain read/write loop.
Status CopyData(int in, int out, std::string_view source, std::string_view destination,
                std::atomic<std::uint64_t>* copied = nullptr) {
  // Pieces small enough for a count that moves every second or so.
  const size_t piece = copied != nullptr ? size_t{64} << 20 : size_t{1} << 30;
  bool copied_any = false;
  while (true) {
    ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, piece, 0);
    if (n > 0) {
      copied_any = true;
      if (copied != nullptr) *copied += static_cast<std::uint64_t>(n);
      continue;
    }
    // Some files (procfs, sysfs) read as empty through copy_file_range even
    // though read() returns data; only the read loop can tell.
    if (n == 0) {
      return copied_any ? Status{} : CopyByReadWrite(in, out, source, destination, copied);
    }
    int e = errno;
    if (e == EINTR) continue;
    if (!copied_any && (e == EXDEV || e == ENOSYS || e == EINVAL || e == EOPNOTSUPP ||
                        e == EBADF || e == EPERM)) {
      return CopyByReadWrite(in, out, source, destination, copied);
    }
    return Fail(SystemError("write", destination, e));
  }
}

// The file that replacing `path` has to replace. A symbolic link is
// followed to the file it finally names: installations put the database or
// the configuration on another volume behind a link, and renaming onto the
// link itself would turn it into a regular file here while the server's
// real file stayed behind, stale. The result is the physical path, so that
// the temporary goes into the real file's directory and the rename stays
// within it. A dangling link is replaced itself: following it would create
// a file wherever the link points.
errors::Result<std::string> ResolveLinks(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  if (real != nullptr) return std::string(real.get());
  if (errno == ENOENT) return path;
  return Fail(SystemError("open", path, errno));
}

constexpr int kTempAttempts = 10000;

// The names of temporaries for a pattern: the directory, the pattern up to
// its last '*' (or all of it), random decimal digits, and the rest.
class TempNames {
 public:
  static errors::Result<TempNames> For(std::string_view dir, std::string_view pattern) {
    std::string d(dir);
    if (d.empty()) {
      const char* tmp = std::getenv("TMPDIR");
      d = (tmp != nullptr && *tmp != '\0') ? tmp : "/tmp";
    }
    if (pattern.find('/') != std::string_view::npos) {
      return Fail(Error("open " + std::string(pattern) + ": pattern contains path separator"));
    }
    std::string_view prefix = pattern, suffix;
    if (size_t star = pattern.rfind('*'); star != std::string_view::npos) {
      prefix = pattern.substr(0, star);
      suffix = pattern.substr(star + 1);
    }
    std::string start = d;
    if (start.back() != '/') start += '/';
    start.append(prefix);
    return TempNames(std::move(d), std::move(start), std::string(suffix));
  }
  const std::string& Dir() const { return dir_; }
  std::string Next() const { return prefix_ + std::to_string(::arc4random()) + suffix_; }
  // All of them, for a message.
  std::string Any() const { return prefix_ + "*" + suffix_; }

 private:
  TempNames(std::string dir, std::string prefix, std::string suffix)
      : dir_(std::move(dir)), prefix_(std::move(prefix)), suffix_(std::move(suffix)) {}
  std::string dir_, prefix_, suffix_;
};

// Links the unnamed file open as `fd` to `path`. Through /proc the link
// needs no privilege; where /proc is not mounted, AT_EMPTY_PATH (which
// needs CAP_DAC_READ_SEARCH) is the other way.
int LinkUnnamed(int fd, const std::string& path) {
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
  const int e = errno;
  if (e != ENOENT || ::access("/proc/self/fd", F_OK) == 0) {
    errno = e;
    return -1;
  }
  return ::linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH);
}

// The temporary that a replacement writes. Where the file system can, it
// is an unnamed file (O_TMPFILE) that gets its name only in Name(), just
// before the rename, so that nothing is left behind whatever ends the
// process during the write; elsewhere it is named from the start
// (CreateTemp). While it has a name, the name is registered for removal on
// a terminating signal, and it is removed when this goes out of scope
// unless Renamed() said it is gone.
class Temp {
 public:
  Temp() = default;
  Temp(const Temp&) = delete;
  Temp& operator=(const Temp&) = delete;
  ~Temp() {
    fd_.Close();
    if (named_) ::unlink(path_.c_str());
  }

  Status Open(const std::string& dir, const std::string& pattern) {
    auto names = TempNames::For(dir, pattern);
    if (!names) return Fail(names.error());
    // Whatever makes this fail (no O_TMPFILE on this file system: EOPNOTSUPP,
    // EISDIR from kernels that predate it, EINVAL; or a directory that
    // cannot be written), the named way works or gives the usual error.
    int fd;
    do {
      fd = ::openat(AT_FDCWD, names->Dir().c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
      fd_.Reset(fd);
      path_ = names->Next();
      names_.emplace(std::move(*names));
      return {};
    }
    auto named = CreateTemp(dir, pattern);
    if (!named) return Fail(named.error());
    fd_ = std::move(named->fd);
    path_ = std::move(named->path);
    guard_ = std::move(named->guard);
    named_ = true;
    return {};
  }

  int fd() const { return fd_.get(); }
  // The name the temporary has, or will get from Name().
  const std::string& path() const { return path_; }

  // Gives an unnamed temporary its name; a named one has it already.
  Status Name() {
    if (named_) return {};
    for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
      if (attempt > 0) path_ = names_->Next();
      // Registered before it exists: a signal right after the link must
      // not leave the name behind.
      guard_ = std::make_unique<os::interrupt::TempGuard>(path_);
      if (LinkUnnamed(fd_.get(), path_) == 0) {
        named_ = true;
        return {};
      }
      const int e = errno;
      guard_.reset();
      if (e != EEXIST) return Fail(SystemError("link", path_, e));
    }
    return Fail(SystemError("link", names_->Any(), EEXIST));
  }

  Status Close() {
    if (fd_.Close() != 0) return Fail(SystemError("close", path_, errno));
    return {};
  }

  // The name was renamed away: whatever has it from now on is not ours.
  void Renamed() {
    named_ = false;
    guard_.reset();
  }

 private:
  Fd fd_;
  std::optional<TempNames> names_;
  std::string path_;
  bool named_ = false;
  std::unique_ptr<os::interrupt::TempGuard> guard_;
};

// Gives the temporary `fd` the owner and group of `like`. Without the
// privilege to give files away (EPERM) the file stays the caller's, with
// the group of `like` where the caller belongs to it; a user namespace
// that cannot map the owner (EINVAL) is treated alike.
Status KeepOwner(int fd, const std::string& path, const struct stat& like) {
  if (::fchown(fd, like.st_uid, like.st_gid) == 0) return {};
  int e = errno;
  if (e == EPERM) {
    if (::fchown(fd, static_cast<uid_t>(-1), like.st_gid) == 0) return {};
    e = errno;
  }
  if (e == EPERM || e == EINVAL) return {};
  return Fail(SystemError("chown", path, e));
}

// Moves `from` to `to` unless `to` exists, which fails with EEXIST. File
// systems without RENAME_NOREPLACE get a hard link and the removal of
// `from`, which refuses an existing `to` just as well; one without hard
// links either gets a check before a plain rename, the best it allows.
Status MoveNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    return {};
  }
  int e = errno;
  if (e == EINVAL || e == ENOSYS) {
    if (::link(from.c_str(), to.c_str()) == 0) {
      ::unlink(from.c_str());
      return {};
    }
    e = errno;
    if (e == EPERM || e == EOPNOTSUPP || e == ENOSYS) {
      struct stat st;
      if (::lstat(to.c_str(), &st) == 0) {
        e = EEXIST;
      } else if (::rename(from.c_str(), to.c_str()) == 0) {
        return {};
      } else {
        e = errno;
      }
    }
  }
  return Fail(SystemError("rename", from + " " + to, e));
}

// Makes sure that `size` bytes can be written over the file `fd` (now
// `old_size` long) from its start without running out of space, and
// changes no byte of it. fallocate reserves the blocks past the end
// without moving the end; where it is missing, zeros are written past the
// old end up to the new length (old bytes stay, and a full file system
// fails there, after which the file is cut back to its old length).
Status Reserve(int fd, const std::string& path, off_t size, off_t old_size) {
  if (size == 0) return {};
  int r;
  do {
    r = ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, size);
  } while (r != 0 && errno == EINTR);
  if (r == 0) return {};
  const int e = errno;
  if (e != EOPNOTSUPP && e != ENOSYS) {
    // Frees what a partial reservation took; the reservation's error is
    // the one to report. (A cast to void does not silence a fortified
    // build's warning about the unused result.)
    [[maybe_unused]] const int freed = ::ftruncate(fd, old_size);
    return Fail(SystemError("reserve", path, e));
  }
  const off_t chunk = 256 * 1024;
  const std::vector<char> zeros(static_cast<size_t>(std::min(size, chunk)), '\0');
  for (off_t at = old_size; at < size;) {
    const size_t want = static_cast<size_t>(std::min(size - at, chunk));
    const ssize_t n = ::pwrite(fd, zeros.data(), want, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int err = n < 0 ? errno : ENOSPC;
      [[maybe_unused]] const int cut = ::ftruncate(fd, old_size);
      return Fail(SystemError("reserve", path, err));
    }
    at += n;
  }
  return {};
}

// Rename's fallback: writes the bytes of `src` into `dst`, in place when
// `dst` exists (see Rename in file.h for why and what it means).
Status CopyOver(const std::string& src, const std::string& dst) {
  Fd in(OpenFile(src, O_RDONLY));
  if (!in.valid()) {
    return Fail(SystemError("open", src, errno).Wrap("failed to open source file"));
  }
  struct stat s;
  if (::fstat(in.get(), &s) != 0) {
    return Fail(SystemError("stat", src, errno).Wrap("failed to open source file"));
  }
  bool created = true;
  Fd out(OpenFile(dst, O_RDWR | O_CREAT | O_EXCL, 0666));
  if (!out.valid() && errno == EEXIST) {
    created = false;
    out.Reset(OpenFile(dst, O_RDWR));
  }
  if (!out.valid()) {
    return Fail(SystemError("open", dst, errno).Wrap("failed to create destination file"));
  }
  struct stat d;
  if (::fstat(out.get(), &d) != 0) {
    return Fail(SystemError("stat", dst, errno).Wrap("failed to create destination file"));
  }
  // Overwriting a file with itself would destroy it.
  if (s.st_dev == d.st_dev && s.st_ino == d.st_ino) {
    return Fail(Error("open " + dst + ": source and destination are the same file")
                    .Wrap("failed to create destination file"));
  }
  if (!created) {
    if (auto st = Reserve(out.get(), dst, s.st_size, d.st_size); !st) {
      return Fail(
          st.error().Wrap("failed to reserve space for destination file, which is unchanged"));
    }
  }
  Status st = CopyData(in.get(), out.get(), src, dst);
  if (st && ::fdatasync(out.get()) != 0) st = Fail(SystemError("sync", dst, errno));
  if (st && ::ftruncate(out.get(), s.st_size) != 0) st = Fail(SystemError("truncate", dst, errno));
  if (st && ::fsync(out.get()) != 0) st = Fail(SystemError("sync", dst, errno));
  if (st && out.Close() != 0) st = Fail(SystemError("close", dst, errno));
  if (st) return {};
  if (created) {
    ::unlink(dst.c_str());
    return Fail(st.error().Wrap("failed to copy data from source to destination"));
  }
  return Fail(st.error()
                  .Wrap(dst + " was rewritten in place and is incomplete")
                  .Wrap("failed to copy data from source to destination"));
}

}  // namespace

std::string Dir(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return text::CleanPath(path.substr(0, slash));
}

std::string Base(std::string_view path) {
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

Status WriteAll(int fd, std::string_view data, std::string_view path) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(SystemError("write", path, errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Status Copy(std::string_view source, std::string_view destination) {
  const std::string src(source), dst(destination);
  Fd in(OpenFile(src, O_RDONLY));
  if (!in.valid()) {
    return Fail(SystemError("open", src, errno).Wrap("failed to open source file"));
  }
  // Truncating the destination would destroy the source if both are the
  // same file.
  struct stat s, d;
  if (::fstat(in.get(), &s) == 0 && ::stat(dst.c_str(), &d) == 0 && s.st_dev == d.st_dev &&
      s.st_ino == d.st_ino) {
    return Fail(Error("open " + dst + ": source and destination are the same file")
                    .Wrap("failed to create destination file"));
  }
  Fd out(OpenFile(dst, O_RDWR | O_CREAT | O_TRUNC, 0666));
  if (!out.valid()) {
    return Fail(SystemError("open", dst, errno).Wrap("failed to create destination file"));
  }
  if (auto st = CopyData(in.get(), out.get(), src, dst); !st) {
    in.Close();
    ::unlink(dst.c_str());
    out.Close();
    return Fail(st.error().Wrap("failed to copy data from source to destination"));
  }
  return {};
}

errors::Result<std::string> ReadAll(const std::string& path) {
  struct stat st {};
  auto opened = OpenToRead(path, st);
  if (!opened) return Fail(opened.error());
  const Fd& fd = *opened;
  // One byte more than the size, so that the read that finds the end needs
  // no second allocation.
  const std::size_t hint = st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1 : 0;
  std::string text;
  text.reserve(std::max<std::size_t>(hint, 1 << 16));
  for (;;) {
    if (text.size() == text.capacity()) text.reserve(text.capacity() * 2);
    // Straight into the string: zero-filling a large file first would cost
    // a pass over all of it.
    const std::size_t old = text.size();
    ssize_t n = 0;
    text.resize_and_overwrite(text.capacity(), [&](char* p, std::size_t cap) {
      n = ::read(fd.get(), p + old, cap - old);
      return old + (n > 0 ? static_cast<std::size_t>(n) : 0);
    });
    if (n == 0) return text;
    if (n < 0 && errno != EINTR) return Fail(SystemError("read", path, errno));
  }
}

bool SameContent(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  auto fa = OpenToRead(a, sa);
  if (!fa || !S_ISREG(sa.st_mode)) return false;
  auto fb = OpenToRead(b, sb);
  if (!fb || !S_ISREG(sb.st_mode) || sa.st_size != sb.st_size) return false;
  static constexpr std::size_t kChunk = 1 << 16;
  std::vector<char> ba(kChunk), bb(kChunk);
  for (;;) {
    const ssize_t na = ::read(fa->get(), ba.data(), kChunk);
    if (na < 0) return false;
    // Fill the same amount from b; short reads are possible on any file.
    ssize_t nb = 0;
    while (nb < na) {
      const ssize_t n = ::read(fb->get(), bb.data() + nb, static_cast<std::size_t>(na - nb));
      if (n <= 0) break;
      nb += n;
    }
    if (nb != na || std::memcmp(ba.data(), bb.data(), static_cast<std::size_t>(na)) != 0) {
      return false;
    }
    if (na == 0) return true;
  }
}

Status SyncDir(const std::string& dir) {
  Fd fd(OpenFile(dir, O_RDONLY | O_DIRECTORY));
  if (!fd.valid()) return Fail(SystemError("open", dir, errno));
  if (::fsync(fd.get()) != 0 && errno != EINVAL && errno != ENOTSUP) {
    return Fail(SystemError("sync", dir, errno));
  }
  return {};
}

Status Rename(std::string_view source, std::string_view destination) {
  const std::string src(source), dst(destination);
  if (::rename(src.c_str(), dst.c_str()) == 0) return {};
  if (auto st = CopyOver(src, dst); !st) return st;
  if (::unlink(src.c_str()) != 0) {
    // The destination now holds a complete copy while its old content is
    // gone (it was overwritten), so removing it would lose the data whenever
    // the caller then discards the source, as every temporary-file writer
    // does. Both names keep the data; the caller learns of the failure.
    int e = errno;
    return Fail(SystemError("remove", src, e).Wrap("failed to remove source file"));
  }
  return {};
}

errors::Result<TempFile> CreateTemp(std::string_view dir, std::string_view pattern) {
  auto names = TempNames::For(dir, pattern);
  if (!names) return Fail(names.error());
  for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
    std::string name = names->Next();
    // Registered before it exists: a signal right after the open must not
    // leave the file behind.
    auto guard = std::make_unique<os::interrupt::TempGuard>(name);
    int fd = OpenFile(name, O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd >= 0) return TempFile{Fd(fd), std::move(name), std::move(guard)};
    if (errno != EEXIST) return Fail(SystemError("open", name, errno));
  }
  return Fail(SystemError("open", names->Any(), EEXIST));
}

Status ReplaceFileWith(std::string_view target, const WriteFunc& write,
                       const ReplaceOptions& options) {
  auto resolved = ResolveLinks(std::string(target));
  if (!resolved) return Fail(resolved.error());
  const std::string& dst = *resolved;
  const std::string dir = Dir(dst);
  Temp tmp;
  if (auto st = tmp.Open(options.temp_dir.empty() ? dir : options.temp_dir,
                         options.temp_pattern.empty() ? Base(dst) : options.temp_pattern);
      !st) {
    return st;
  }
  if (auto st = write(tmp.fd(), tmp.path()); !st) return st;
  crashpoint::Hit("after-write", dst);
  // The server reads the file as the user that owned it: a run as root
  // must not hand it over to root.
  if (struct stat old; ::stat(dst.c_str(), &old) == 0) {
    if (auto st = KeepOwner(tmp.fd(), tmp.path(), old); !st) return st;
  }
  if (::fsync(tmp.fd()) != 0) return Fail(SystemError("sync", tmp.path(), errno));
  if (auto st = tmp.Name(); !st) return st;
  if (auto st = tmp.Close(); !st) return st;
  crashpoint::Hit("before-rename", dst);
  if (auto st = Rename(tmp.path(), dst); !st) return st;
  tmp.Renamed();
  crashpoint::Hit("after-rename", dst);
  return SyncDir(dir);
}

Status ReplaceFile(std::string_view target, std::string_view data, const ReplaceOptions& options) {
  return ReplaceFileWith(
      target, [data](int fd, const std::string& path) { return WriteAll(fd, data, path); },
      options);
}

Status CopyDurable(std::string_view source, std::string_view destination,
                   std::atomic<std::uint64_t>* copied) {
  const std::string src(source), dst(destination);
  const std::string dir = Dir(dst);
  // A backup is a copy of a file. A FIFO, a socket or a device may never
  // end (a link to /dev/zero would fill the disk), and its "copy" would
  // then mark the migration as done. A directory fails in the copy below.
  struct stat st_src {};
  auto in = OpenToRead(src, st_src);
  if (!in) return Fail(in.error().Wrap("failed to open source file"));
  Temp tmp;
  if (auto st = tmp.Open(dir, Base(dst)); !st) {
    return Fail(st.error().Wrap("failed to create destination file"));
  }
  Status st = CopyData(in->get(), tmp.fd(), src, tmp.path(), copied);
  if (st) crashpoint::Hit("after-write", dst);
  if (st) st = KeepOwner(tmp.fd(), tmp.path(), st_src);
  if (st && ::fsync(tmp.fd()) != 0) st = Fail(SystemError("sync", tmp.path(), errno));
  if (!st) return Fail(st.error().Wrap("failed to copy data from source to destination"));
  if (auto named = tmp.Name(); !named) {
    return Fail(named.error().Wrap("failed to create destination file"));
  }
  if (auto closed = tmp.Close(); !closed) {
    return Fail(closed.error().Wrap("failed to copy data from source to destination"));
  }
  crashpoint::Hit("before-rename", dst);
  // Never over an existing file: a backup that is there holds the database
  // from before some earlier run, and replacing it with a copy of a
  // database that may already be migrated would lose the original.
  if (auto moved = MoveNoReplace(tmp.path(), dst); !moved) {
    return Fail(moved.error().Wrap("failed to rename destination file"));
  }
  tmp.Renamed();
  crashpoint::Hit("after-rename", dst);
  return SyncDir(dir);
}

}  // namespace orva::io::file
