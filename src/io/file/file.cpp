#include "io/file/file.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/falloc.h>
#include <linux/magic.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/vfs.h>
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

#include "io/file/metadata.h"
#include "io/file/plan.h"
#include "os/cpus/cpus.h"
#include "os/crashpoint/crashpoint.h"
#include "os/fd/fd.h"
#include "os/pool/pool.h"
#include "text/path.h"

namespace orva::io::file {

namespace crashpoint = os::crashpoint;

namespace {

using errors::Error;
using errors::Fail;
using errors::Status;
using errors::SystemError;

int OpenAt(int dir, const std::string& name, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::openat(dir, name.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

std::string Join(const std::string& dir, const std::string& name) {
  return dir.empty() || dir.back() == '/' ? dir + name : dir + "/" + name;
}

Error Shrank(std::string_view path, off_t done, off_t size) {
  return Error("read " + std::string(path) + ": file cut short while it was read (" +
                   std::to_string(done) + " of " + std::to_string(size) + " bytes)",
               EIO);
}

Error Replaced(const std::string& path) {
  return Error(path + " was replaced while it was being read");
}

Status WriteAllAt(int fd, std::string_view data, off_t at, std::string_view path) {
  while (!data.empty()) {
    const ssize_t n = ::pwrite(fd, data.data(), data.size(), at);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(SystemError("write", path, errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
    at += n;
  }
  return {};
}

// Copies the first `size` bytes of `in` to `out`, both from offset 0. The
// kernel copies without a trip through user space where it can; file
// systems or kernels that cannot get a plain read/write loop. Nothing past
// `size` is read, and a source that ends before it has shrunk.
// `copied`, when given, counts the bytes written as they go.
Status CopyData(int in, const struct stat& st, int out, std::string_view source,
                std::string_view destination, std::atomic<std::uint64_t>* copied = nullptr) {
  if (S_ISDIR(st.st_mode)) return Fail(SystemError("read", source, EISDIR));
  const off_t size = st.st_size;
  off_t done = 0;
  bool kernel = true;
  std::vector<char> buf;
  while (done < size) {
    // Pieces small enough for a count that moves every second or so.
    const off_t piece = copied != nullptr ? off_t{64} << 20 : off_t{1} << 30;
    const size_t want = static_cast<size_t>(std::min<off_t>(size - done, piece));
    if (kernel) {
      loff_t in_off = done, out_off = done;
      const ssize_t n = ::copy_file_range(in, &in_off, out, &out_off, want, 0);
      if (n > 0) {
        done += n;
        if (copied != nullptr) *copied += static_cast<std::uint64_t>(n);
        continue;
      }
      if (n == 0) return Fail(Shrank(source, done, size));
      const int e = errno;
      if (e == EINTR) continue;
      if (done == 0 && (e == EXDEV || e == ENOSYS || e == EINVAL || e == EOPNOTSUPP ||
                        e == EBADF || e == EPERM)) {
        kernel = false;
        continue;
      }
      return Fail(SystemError("write", destination, e));
    }
    if (buf.empty()) buf.resize(256 * 1024);
    const ssize_t n = ::pread(in, buf.data(), std::min(want, buf.size()), done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(SystemError("read", source, errno));
    }
    if (n == 0) return Fail(Shrank(source, done, size));
    if (auto w = WriteAllAt(out, std::string_view(buf.data(), static_cast<size_t>(n)), done,
                            destination);
        !w) {
      return w;
    }
    done += n;
    if (copied != nullptr) *copied += static_cast<std::uint64_t>(n);
  }
  return {};
}

// Makes a change among the entries of the directory held by `place`
// durable (see SyncDir).
Status SyncDirOf(const Place& place) {
  os::fd::Fd fd(OpenAt(place.dir(), ".", O_RDONLY | O_DIRECTORY));
  if (!fd.valid()) return Fail(SystemError("open", place.dir_path(), errno));
  if (::fsync(fd.get()) != 0 && errno != EINVAL && errno != ENOTSUP) {
    return Fail(SystemError("sync", place.dir_path(), errno));
  }
  return {};
}

constexpr int kTempAttempts = 10000;
// The random part of a temporary's name: a 32-bit number in decimal.
constexpr size_t kDigits = 10;

// The names of temporaries for a pattern: the pattern up to its last '*'
// (or all of it), random decimal digits, and the rest. The part before the
// digits gives way where the name would pass NAME_MAX: a target name of
// 250 bytes still gets its temporaries.
class TempNames {
 public:
  static errors::Result<TempNames> For(std::string dir_path, std::string_view pattern) {
    if (pattern.find('/') != std::string_view::npos) {
      return Fail(Error("open " + std::string(pattern) + ": pattern contains path separator"));
    }
    std::string_view prefix = pattern, suffix;
    if (size_t star = pattern.rfind('*'); star != std::string_view::npos) {
      prefix = pattern.substr(0, star);
      suffix = pattern.substr(star + 1);
    }
    if (suffix.size() > NAME_MAX - kDigits) suffix = suffix.substr(0, NAME_MAX - kDigits);
    if (prefix.size() + suffix.size() > NAME_MAX - kDigits) {
      prefix = prefix.substr(0, NAME_MAX - kDigits - suffix.size());
    }
    return TempNames(std::move(dir_path), std::string(prefix), std::string(suffix));
  }
  // A new name, without the directory.
  std::string Next() const { return prefix_ + std::to_string(::arc4random()) + suffix_; }
  std::string PathOf(const std::string& name) const { return Join(dir_, name); }
  // All of them, for a message.
  std::string Any() const { return Join(dir_, prefix_ + "*" + suffix_); }

 private:
  TempNames(std::string dir, std::string prefix, std::string suffix)
      : dir_(std::move(dir)), prefix_(std::move(prefix)), suffix_(std::move(suffix)) {}
  std::string dir_, prefix_, suffix_;
};

// Creates a new temporary exclusively in the directory `dir`.
errors::Result<TempFile> CreateTempIn(int dir, const TempNames& names, std::string* name_out) {
  for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
    std::string name = names.Next();
    std::string path = names.PathOf(name);
    // Registered before it exists: a signal right after the open must not
    // leave the file behind.
    auto guard = std::make_unique<os::interrupt::TempGuard>(path);
    const int fd = OpenAt(dir, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (fd >= 0) {
      if (name_out != nullptr) *name_out = std::move(name);
      return TempFile{os::fd::Fd(fd), std::move(path), std::move(guard)};
    }
    if (errno != EEXIST) return Fail(SystemError("open", path, errno));
  }
  return Fail(SystemError("open", names.Any(), EEXIST));
}

// Links the unnamed file open as `fd` to `name` in `dir`. Through /proc
// the link needs no privilege; where /proc is not mounted, AT_EMPTY_PATH
// (which needs CAP_DAC_READ_SEARCH) is the other way.
int LinkUnnamed(int fd, int dir, const std::string& name) {
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, proc.c_str(), dir, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
  const int e = errno;
  if (e != ENOENT || ::access("/proc/self/fd", F_OK) == 0) {
    errno = e;
    return -1;
  }
  return ::linkat(fd, "", dir, name.c_str(), AT_EMPTY_PATH);
}

// The temporary that a replacement writes, in the directory `dir` (held,
// not owned). Where the file system can, it is an unnamed file (O_TMPFILE)
// that gets its name only in Name(), just before the rename, so that
// nothing is left behind whatever ends the process during the write;
// elsewhere it is named from the start. While it has a name, the name is
// registered for removal on a terminating signal, and it is removed when
// this goes out of scope unless Renamed() said it is gone. Its descriptor
// stays open (a second one, once Close() has reported how the first
// closed) for a copy that has to take the place of the rename.
class Temp {
 public:
  Temp() = default;
  Temp(const Temp&) = delete;
  Temp& operator=(const Temp&) = delete;
  ~Temp() {
    fd_.Close();
    if (named_) ::unlinkat(dir_, name_.c_str(), 0);
  }

  Status Open(int dir, const std::string& dir_path, const std::string& pattern) {
    auto names = TempNames::For(dir_path, pattern);
    if (!names) return Fail(names.error());
    dir_ = dir;
    // Whatever makes this fail (no O_TMPFILE on this file system: EOPNOTSUPP,
    // EISDIR from kernels that predate it, EINVAL; or a directory that
    // cannot be written), the named way works or gives the usual error.
    const int fd = OpenAt(dir, ".", O_TMPFILE | O_RDWR, 0600);
    if (fd >= 0) {
      fd_.Reset(fd);
      name_ = names->Next();
      path_ = names->PathOf(name_);
      names_.emplace(std::move(*names));
      return {};
    }
    auto named = CreateTempIn(dir, *names, &name_);
    if (!named) return Fail(named.error());
    fd_ = std::move(named->fd);
    path_ = std::move(named->path);
    guard_ = std::move(named->guard);
    named_ = true;
    return {};
  }

  int fd() const { return fd_.get(); }
  int dir() const { return dir_; }
  const std::string& name() const { return name_; }
  // The name the temporary has, or will get from Name(), with its directory.
  const std::string& path() const { return path_; }

  // Gives an unnamed temporary its name; a named one has it already.
  Status Name() {
    if (named_) return {};
    for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
      if (attempt > 0) {
        name_ = names_->Next();
        path_ = names_->PathOf(name_);
      }
      // Registered before it exists: a signal right after the link must
      // not leave the name behind.
      guard_ = std::make_unique<os::interrupt::TempGuard>(path_);
      if (LinkUnnamed(fd_.get(), dir_, name_) == 0) {
        named_ = true;
        return {};
      }
      const int e = errno;
      guard_.reset();
      if (e != EEXIST) return Fail(SystemError("link", path_, e));
    }
    return Fail(SystemError("link", names_->Any(), EEXIST));
  }

  // Closes the descriptor written through and reports how that went (a
  // network file system says here whether the data arrived); a duplicate
  // stays for reading the content back.
  Status Close() {
    os::fd::Fd keep(::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0));
    if (fd_.Close() != 0) return Fail(SystemError("close", path_, errno));
    if (!keep.valid()) return Fail(SystemError("close", path_, errno));
    fd_ = std::move(keep);
    return {};
  }

  // The name was renamed away: whatever has it from now on is not ours.
  void Renamed() {
    named_ = false;
    guard_.reset();
  }

 private:
  int dir_ = -1;
  os::fd::Fd fd_;
  std::optional<TempNames> names_;
  std::string name_;
  std::string path_;
  bool named_ = false;
  std::unique_ptr<os::interrupt::TempGuard> guard_;
};

// Moves `from` to `to` in the directory `dir` unless `to` exists, which
// fails with EEXIST. File systems without RENAME_NOREPLACE get a hard link
// and the removal of `from`, which refuses an existing `to` just as well;
// one without hard links either gets a check before a plain rename, the
// best it allows.
Status MoveNoReplace(int dir, const std::string& from, const std::string& to,
                     const std::string& message) {
  if (::renameat2(dir, from.c_str(), dir, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  int e = errno;
  if (e == EINVAL || e == ENOSYS) {
    if (::linkat(dir, from.c_str(), dir, to.c_str(), 0) == 0) {
      ::unlinkat(dir, from.c_str(), 0);
      return {};
    }
    e = errno;
    if (e == EPERM || e == EOPNOTSUPP || e == ENOSYS) {
      struct stat st;
      if (::fstatat(dir, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        e = EEXIST;
      } else if (::renameat(dir, from.c_str(), dir, to.c_str()) == 0) {
        return {};
      } else {
        e = errno;
      }
    }
  }
  return Fail(SystemError("rename", message, e));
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

// Rename's fallback: writes the bytes of `in` (the source, open; `src` for
// messages) into `dst`, in place when it exists (see Rename in file.h for
// why and what it means). With `expect`, a destination that exists must be
// that file and one that does not must not have been there.
Status CopyOver(int in, const std::string& src, const Place& dst,
                const std::optional<FileId>& expect) {
  struct stat s;
  if (::fstat(in, &s) != 0) {
    return Fail(SystemError("stat", src, errno).Wrap("failed to open source file"));
  }
  if (auto ok = CheckDataFile(in, s, src); !ok) {
    return Fail(ok.error().Wrap("failed to open source file"));
  }
  const std::string& path = dst.path();
  bool created = true;
  os::fd::Fd out(OpenAt(dst.dir(), dst.name(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0666));
  if (!out.valid() && errno == EEXIST) {
    created = false;
    out.Reset(OpenAt(dst.dir(), dst.name(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  }
  if (!out.valid()) {
    return Fail(SystemError("open", path, errno).Wrap("failed to create destination file"));
  }
  auto drop = [&] {
    if (created) ::unlinkat(dst.dir(), dst.name().c_str(), 0);
  };
  struct stat d;
  if (::fstat(out.get(), &d) != 0) {
    const int e = errno;
    drop();
    return Fail(SystemError("stat", path, e).Wrap("failed to create destination file"));
  }
  if (expect && (created ? expect->exists : FileId::Of(d) != *expect)) {
    drop();
    return Fail(Replaced(path));
  }
  if (!S_ISREG(d.st_mode)) {
    return Fail(
        Error("open " + path + ": not a regular file").Wrap("failed to create destination file"));
  }
  if (auto ok = CheckDataFile(out.get(), d, path); !ok) {
    return Fail(ok.error().Wrap("failed to create destination file"));
  }
  // Overwriting a file with itself would destroy it.
  if (s.st_dev == d.st_dev && s.st_ino == d.st_ino) {
    return Fail(Error("open " + path + ": source and destination are the same file")
                    .Wrap("failed to create destination file"));
  }
  if (!created) {
    if (auto st = Reserve(out.get(), path, s.st_size, d.st_size); !st) {
      return Fail(
          st.error().Wrap("failed to reserve space for destination file, which is unchanged"));
    }
  }
  Status st = CopyData(in, s, out.get(), src, path);
  if (st && ::fdatasync(out.get()) != 0) st = Fail(SystemError("sync", path, errno));
  if (st && ::ftruncate(out.get(), s.st_size) != 0) st = Fail(SystemError("truncate", path, errno));
  if (st && ::fsync(out.get()) != 0) st = Fail(SystemError("sync", path, errno));
  if (st && out.Close() != 0) st = Fail(SystemError("close", path, errno));
  if (st) return {};
  if (created) {
    drop();
    return Fail(st.error().Wrap("failed to copy data from source to destination"));
  }
  return Fail(st.error()
                  .Wrap(path + " was rewritten in place and is incomplete")
                  .Wrap("failed to copy data from source to destination"));
}

// Moves the file `from_name` of the directory `from_dir` (open as `in`) to
// `dst`, or copies `in` there where the system cannot rename, then removes
// the name.
Status MoveOrCopy(int from_dir, const std::string& from_name, const std::string& from_path,
                  int in, const Place& dst, const std::optional<FileId>& expect) {
  if (::renameat(from_dir, from_name.c_str(), dst.dir(), dst.name().c_str()) == 0) return {};
  if (auto st = CopyOver(in, from_path, dst, expect); !st) return st;
  if (::unlinkat(from_dir, from_name.c_str(), 0) != 0) {
    // The destination now holds a complete copy while its old content is
    // gone (it was overwritten), so removing it would lose the data whenever
    // the caller then discards the source, as every temporary-file writer
    // does. Both names keep the data; the caller learns of the failure.
    const int e = errno;
    return Fail(SystemError("remove", from_path, e).Wrap("failed to remove source file"));
  }
  return {};
}

// Gives the temporary `fd` that is to replace the file of `place` that
// file's owner, group, mode and access ACL, or where there is no regular
// file, those of a new file in its directory (metadata.h). Where the
// temporary cannot be renamed there (another mount: the file is rewritten
// in place and keeps its own), nothing is set.
Status TakeMetadata(const Place& place, int fd, const std::string& path) {
  auto old = place.Stat();
  if (!old) return Fail(old.error());
  if (*old && S_ISREG((*old)->st_mode)) {
    // The ACL is read through a descriptor that reads (O_PATH gives none).
    os::fd::Fd in(OpenAt(place.dir(), place.name(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    struct stat st {};
    if (!in.valid()) return Fail(SystemError("open", place.path(), errno));
    if (::fstat(in.get(), &st) != 0) return Fail(SystemError("stat", place.path(), errno));
    if (S_ISREG(st.st_mode)) {
      if (!SameMount(in.get(), fd)) return {};
      return KeepMetadata(in.get(), st, place.path(), fd, path);
    }
  }
  struct stat dir {};
  if (::fstat(place.dir(), &dir) != 0) return Fail(SystemError("stat", place.dir_path(), errno));
  if (!SameMount(place.dir(), fd)) return {};
  return NewFileMetadata(dir, fd, path);
}

// Whether the name of `place` still holds the file that was read.
Status StillThere(const Place& place, const std::optional<FileId>& expect) {
  if (!expect) return {};
  auto now = place.Id();
  if (!now) return Fail(now.error());
  if (*now != *expect) return Fail(Replaced(place.given()));
  return {};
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

Status CheckDataFile(int fd, const struct stat& st, std::string_view path) {
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    return Fail(Error("open " + std::string(path) + ": not a regular file"));
  }
  struct statfs fs {};
  if (::fstatfs(fd, &fs) != 0) return Fail(SystemError("stat", path, errno));
  if (fs.f_type == PROC_SUPER_MAGIC) {
    return Fail(Error("open " + std::string(path) + ": not a data file (procfs)"));
  }
  if (fs.f_type == SYSFS_MAGIC) {
    return Fail(Error("open " + std::string(path) + ": not a data file (sysfs)"));
  }
  return {};
}

errors::Result<DataFile> OpenData(const Place& place) {
  const std::string& path = place.given();
  if (place.dangling()) return Fail(SystemError("open", path, ENOENT));
  // Without O_NONBLOCK the open of a FIFO alone would wait for a writer.
  DataFile file;
  file.fd.Reset(OpenAt(place.dir(), place.name(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY));
  if (!file.fd.valid()) return Fail(SystemError("open", path, errno));
  if (::fstat(file.fd.get(), &file.st) != 0) return Fail(SystemError("stat", path, errno));
  if (auto ok = CheckDataFile(file.fd.get(), file.st, path); !ok) return Fail(ok.error());
  ::fcntl(file.fd.get(), F_SETFL, ::fcntl(file.fd.get(), F_GETFL) & ~O_NONBLOCK);
  return file;
}

namespace {

// Reads bytes [from, to) of a file of `size` bytes with pread(2). A file
// cut short meanwhile (truncated by another process, or on a FUSE file
// system whose daemon died) is an error to report, where a mapping of the
// file would kill the reader with SIGBUS at the first missing page.
Status ReadRange(int fd, char* out, size_t from, size_t to, size_t size, std::string_view path) {
  while (from < to) {
    const ssize_t n = ::pread(fd, out + from, to - from, static_cast<off_t>(from));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(SystemError("read", path, errno));
    }
    if (n == 0) return Fail(Shrank(path, from, size));
    from += static_cast<size_t>(n);
  }
  return {};
}

// The bytes of `file` from its start into `out` (st_size of them), in up
// to four parts side by side: this thread reads the first, workers of the
// process's pool the others (this thread too, those no worker is free for).
Status ReadExactly(const DataFile& file, char* out, std::string_view path) {
  if (S_ISDIR(file.st.st_mode)) return Fail(SystemError("read", path, EISDIR));
  static constexpr size_t kMinPart = size_t{8} << 20;
  static constexpr size_t kMaxParts = 4;
  crashpoint::Hit("before-read", std::string(path));
  const size_t size = static_cast<size_t>(std::max<off_t>(file.st.st_size, 0));
  const size_t parts =
      std::clamp<size_t>(size / kMinPart, 1, std::min<size_t>(kMaxParts, os::cpus::Usable()));
  auto read_part = [&](size_t i) {
    return ReadRange(file.fd.get(), out, size * i / parts, size * (i + 1) / parts, size, path);
  };
  os::pool::TaskGroup readers(os::pool::Shared(), static_cast<unsigned>(parts - 1));
  for (size_t i = 1; i < parts; ++i) readers.RunChecked([&read_part, i] { return read_part(i); });
  Status first = read_part(0);
  Status rest = readers.WaitStatus();
  // The first part that failed: for a file cut short, the one nearest its
  // new end.
  return first ? rest : first;
}

}  // namespace

errors::Result<Contents> ReadData(const DataFile& file, std::string_view path) {
  const size_t size = static_cast<size_t>(std::max<off_t>(file.st.st_size, 0));
  Contents contents;
  contents.id = FileId::Of(file.st);
  Status read;
  // Straight into the string: zero-filling a large file first would cost
  // a pass over all of it. (g++ 12's library hands the writer the
  // capacity, not the size asked for.)
  contents.bytes.resize_and_overwrite(size, [&](char* p, size_t) {
    read = ReadExactly(file, p, path);
    return read ? size : 0;
  });
  if (!read) return Fail(read.error());
  return contents;
}

errors::Result<BufferContents> ReadDataToBuffer(const DataFile& file, std::string_view path) {
  const size_t size = static_cast<size_t>(std::max<off_t>(file.st.st_size, 0));
  BufferContents contents{.bytes = ORVA_TRY(ReadBuffer::New(size, path)), .id = FileId::Of(file.st)};
  if (auto read = ReadExactly(file, contents.bytes.data(), path); !read) return Fail(read.error());
  return contents;
}

errors::Result<Contents> ReadData(const Place& place) {
  auto file = OpenData(place);
  if (!file) return Fail(file.error());
  return ReadData(*file, place.given());
}

errors::Result<std::string> ReadAll(const std::string& path) {
  auto place = Place::Resolve(path);
  if (!place) return Fail(place.error());
  auto contents = ReadData(*place);
  if (!contents) return Fail(contents.error());
  return std::move(contents->bytes);
}

errors::Result<std::string> ReadSystemFile(const std::string& path, std::size_t chunk) {
  os::fd::Fd fd(OpenAt(AT_FDCWD, path, O_RDONLY | O_NONBLOCK | O_NOCTTY));
  if (!fd.valid()) return Fail(SystemError("open", path, errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return Fail(Error("open " + path + ": not a regular file"));
  }
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  chunk = std::max<std::size_t>(chunk, 1);
  std::string text;
  for (;;) {
    const std::size_t old = text.size();
    if (old + chunk > text.capacity()) text.reserve(std::max(old + chunk, 2 * text.capacity()));
    ssize_t n = 0;
    text.resize_and_overwrite(old + chunk, [&](char* p, std::size_t) {
      n = ::read(fd.get(), p + old, chunk);
      return old + (n > 0 ? static_cast<std::size_t>(n) : 0);
    });
    if (n == 0) return text;
    if (n < 0 && errno != EINTR) return Fail(SystemError("read", path, errno));
  }
}

bool Opens(const std::string& path) {
  return os::fd::Fd(OpenAt(AT_FDCWD, path, O_RDONLY | O_NONBLOCK | O_NOCTTY)).valid();
}

Status Copy(std::string_view source, std::string_view destination) {
  const std::string src(source), dst(destination);
  auto from = Place::Resolve(src);
  if (!from) return Fail(from.error().Wrap("failed to open source file"));
  auto in = OpenData(*from);
  if (!in) return Fail(in.error().Wrap("failed to open source file"));
  auto to = Place::Resolve(dst);
  if (!to) return Fail(to.error().Wrap("failed to create destination file"));
  bool created = false;
  os::fd::Fd out(OpenAt(to->dir(), to->name(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0666));
  if (out.valid()) {
    created = true;
  } else if (errno == EEXIST) {
    out.Reset(OpenAt(to->dir(), to->name(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  }
  if (!out.valid()) {
    return Fail(SystemError("open", dst, errno).Wrap("failed to create destination file"));
  }
  // Truncating the destination would destroy the source if both are the
  // same file.
  struct stat d {};
  if (::fstat(out.get(), &d) != 0) {
    return Fail(SystemError("stat", dst, errno).Wrap("failed to create destination file"));
  }
  if (FileId::Of(d) == FileId::Of(in->st)) {
    return Fail(Error("open " + dst + ": source and destination are the same file")
                    .Wrap("failed to create destination file"));
  }
  if (!created && (!S_ISREG(d.st_mode) || ::ftruncate(out.get(), 0) != 0)) {
    const int e = S_ISREG(d.st_mode) ? errno : EINVAL;
    return Fail(SystemError("truncate", dst, e).Wrap("failed to create destination file"));
  }
  if (auto st = CopyData(in->fd.get(), in->st, out.get(), src, dst); !st) {
    in->fd.Close();
    ::unlinkat(to->dir(), to->name().c_str(), 0);
    out.Close();
    return Fail(st.error().Wrap("failed to copy data from source to destination"));
  }
  return {};
}

errors::Result<os::fd::Fd> OpenDir(const Place& dir) {
  os::fd::Fd fd(OpenAt(dir.dir(), dir.name(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
  if (!fd.valid()) return Fail(SystemError("open", dir.path(), errno));
  return fd;
}

errors::Result<Removal> RemoveMade(const Place& dir, std::string_view name, const FileId& made) {
  const std::string n(name);
  const std::string path = dir.given() + "/" + n;
  struct stat st {};
  if (::fstatat(dir.dir(), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return Removal::kGone;
    return Fail(SystemError("remove", path, errno));
  }
  if (!made.exists || FileId::Of(st) != made) return Removal::kReplaced;
  if (::unlinkat(dir.dir(), n.c_str(), 0) != 0) {
    if (errno == ENOENT) return Removal::kGone;
    return Fail(SystemError("remove", path, errno));
  }
  (void)SyncDirOf(dir);
  return Removal::kRemoved;
}

Status SyncDir(const std::string& dir) {
  os::fd::Fd fd(OpenAt(AT_FDCWD, dir, O_RDONLY | O_DIRECTORY));
  if (!fd.valid()) return Fail(SystemError("open", dir, errno));
  if (::fsync(fd.get()) != 0 && errno != EINVAL && errno != ENOTSUP) {
    return Fail(SystemError("sync", dir, errno));
  }
  return {};
}

Status Rename(std::string_view source, std::string_view destination) {
  const std::string src(source), dst(destination);
  auto from = Place::Resolve(src, LastLink::kKeep);
  if (!from) return Fail(from.error().Wrap("failed to open source file"));
  auto to = Place::Resolve(dst, LastLink::kKeep);
  if (!to) return Fail(to.error().Wrap("failed to create destination file"));
  if (::renameat(from->dir(), from->name().c_str(), to->dir(), to->name().c_str()) == 0) return {};
  os::fd::Fd in(OpenAt(from->dir(), from->name(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  if (!in.valid()) {
    return Fail(SystemError("open", src, errno).Wrap("failed to open source file"));
  }
  return MoveOrCopy(from->dir(), from->name(), src, in.get(), *to, std::nullopt);
}

errors::Result<TempFile> CreateTemp(std::string_view dir, std::string_view pattern) {
  std::string d(dir);
  if (d.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    d = (tmp != nullptr && *tmp != '\0') ? tmp : "/tmp";
  }
  auto names = TempNames::For(d, pattern);
  if (!names) return Fail(names.error());
  auto place = Place::ResolveDir(d);
  if (!place) return Fail(SystemError("open", names->Any(), place.error().Code()));
  return CreateTempIn(place->dir(), *names, nullptr);
}

Status ReplaceFileWith(const Place& dst, const WriteFunc& write, const ReplaceOptions& options) {
  std::optional<Place> staging;
  if (!options.temp_dir.empty()) {
    auto dir = Place::ResolveDir(options.temp_dir);
    if (!dir) return Fail(dir.error());
    staging.emplace(std::move(*dir));
  }
  const Place& temp_dir = staging ? *staging : dst;
  Temp tmp;
  if (auto st = tmp.Open(temp_dir.dir(), temp_dir.dir_path(),
                         options.temp_pattern.empty() ? dst.name() : options.temp_pattern);
      !st) {
    return st;
  }
  if (auto st = write(tmp.fd(), tmp.path()); !st) return st;
  crashpoint::Hit("after-write", dst.path());
  if (auto st = StillThere(dst, options.expect); !st) return st;
  // The server reads and writes the file as the user or group that owned
  // it: a run as root must not hand it over to root, nor make it
  // owner-only. Set before the sync, which then makes the content and
  // these durable together, and before the name, so that the file never
  // has its name without them.
  if (auto st = TakeMetadata(dst, tmp.fd(), tmp.path()); !st) return st;
  if (::fsync(tmp.fd()) != 0) return Fail(SystemError("sync", tmp.path(), errno));
  if (auto st = tmp.Name(); !st) return st;
  if (auto st = tmp.Close(); !st) return st;
  crashpoint::Hit("before-rename", dst.path());
  if (auto st = StillThere(dst, options.expect); !st) return st;
  if (auto st = MoveOrCopy(tmp.dir(), tmp.name(), tmp.path(), tmp.fd(), dst, options.expect);
      !st) {
    return st;
  }
  tmp.Renamed();
  crashpoint::Hit("after-rename", dst.path());
  return SyncDirOf(dst);
}

Status ReplaceFileWith(std::string_view target, const WriteFunc& write,
                       const ReplaceOptions& options) {
  auto dst = Place::Resolve(target);
  if (!dst) return Fail(dst.error());
  return ReplaceFileWith(*dst, write, options);
}

Status ReplaceFile(const Place& target, std::string_view data, const ReplaceOptions& options) {
  return ReplaceFileWith(
      target, [data](int fd, const std::string& path) { return WriteAll(fd, data, path); },
      options);
}

Status ReplaceFile(std::string_view target, std::string_view data, const ReplaceOptions& options) {
  auto dst = Place::Resolve(target);
  if (!dst) return Fail(dst.error());
  return ReplaceFile(*dst, data, options);
}

namespace {

// CopyDurable from the source's place to a destination that the walk to it
// gives (`to`), once the source is open.
using ToPlace = std::function<errors::Result<Place>()>;
Status CopyDurableTo(const Place& from, const ToPlace& to, std::atomic<std::uint64_t>* copied,
                     FileId* made) {
  const std::string& src = from.given();
  // A backup is a copy of a file. A FIFO, a socket or a device may never
  // end (a link to /dev/zero would fill the disk), and its "copy" would
  // then mark the migration as done; so may a file of procfs. A directory
  // fails in the copy below.
  auto in = OpenData(from);
  if (!in) return Fail(in.error().Wrap("failed to open source file"));
  auto dst = to();
  if (!dst) return Fail(dst.error().Wrap("failed to create destination file"));
  Temp tmp;
  if (auto st = tmp.Open(dst->dir(), dst->dir_path(), dst->name()); !st) {
    return Fail(st.error().Wrap("failed to create destination file"));
  }
  Status st = CopyData(in->fd.get(), in->st, tmp.fd(), src, tmp.path(), copied);
  if (st) crashpoint::Hit("after-write", dst->path());
  if (st) st = KeepMetadata(in->fd.get(), in->st, src, tmp.fd(), tmp.path());
  if (st && ::fsync(tmp.fd()) != 0) st = Fail(SystemError("sync", tmp.path(), errno));
  if (!st) return Fail(st.error().Wrap("failed to copy data from source to destination"));
  if (auto named = tmp.Name(); !named) {
    return Fail(named.error().Wrap("failed to create destination file"));
  }
  if (auto closed = tmp.Close(); !closed) {
    return Fail(closed.error().Wrap("failed to copy data from source to destination"));
  }
  // Which file gets the name; unknown (and so never removed as made) where
  // even this fails.
  struct stat named_st {};
  const bool known = ::fstat(tmp.fd(), &named_st) == 0;
  crashpoint::Hit("before-rename", dst->path());
  // Never over an existing file: a backup that is there holds the database
  // from before some earlier run, and replacing it with a copy of a
  // database that may already be migrated would lose the original.
  if (auto moved = MoveNoReplace(dst->dir(), tmp.name(), dst->name(),
                                 tmp.path() + " " + dst->path());
      !moved) {
    return Fail(moved.error().Wrap("failed to rename destination file"));
  }
  tmp.Renamed();
  if (made != nullptr && known) *made = FileId::Of(named_st);
  crashpoint::Hit("after-rename", dst->path());
  return SyncDirOf(*dst);
}

}  // namespace

Status CopyDurable(std::string_view source, std::string_view destination,
                   std::atomic<std::uint64_t>* copied) {
  const std::string src(source), dst(destination);
  auto from = Place::Resolve(src);
  if (!from) return Fail(from.error().Wrap("failed to open source file"));
  return CopyDurableTo(
      *from, [&dst] { return Place::Resolve(dst, LastLink::kKeep); }, copied, nullptr);
}

Status CopyDurable(const Place& dir, std::string_view source, std::string_view destination,
                   std::atomic<std::uint64_t>* copied, FileId* made) {
  auto from = Place::In(dir, source);
  if (!from) return Fail(from.error().Wrap("failed to open source file"));
  return CopyDurableTo(
      *from, [&] { return Place::In(dir, destination, LastLink::kKeep); }, copied, made);
}

}  // namespace orva::io::file
