#include "io/file/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "testing/crashpoint/crashpoint.h"

namespace orva::io::file {

namespace crashpoint = testing::crashpoint;

namespace {

using errors::Error;
using errors::Fail;
using errors::Status;
using errors::SystemError;

// Closes a descriptor when it goes out of scope, unless released.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Close(); }
  int get() const { return fd_; }
  // Returns close's result; closing twice is a no-op.
  int Close() {
    if (fd_ < 0) return 0;
    int r = ::close(fd_);
    fd_ = -1;
    return r;
  }

 private:
  int fd_;
};

// Removes a path when it goes out of scope, unless disarmed.
class RemoveOnExit {
 public:
  explicit RemoveOnExit(std::string path) : path_(std::move(path)) {}
  RemoveOnExit(const RemoveOnExit&) = delete;
  RemoveOnExit& operator=(const RemoveOnExit&) = delete;
  ~RemoveOnExit() {
    if (armed_) ::unlink(path_.c_str());
  }
  void Disarm() { armed_ = false; }

 private:
  std::string path_;
  bool armed_ = true;
};

int OpenFile(const std::string& path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

Status CopyByReadWrite(int in, int out, std::string_view source, std::string_view destination) {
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
  }
}

// Copies everything from `in` to `out` (both at offset 0). The kernel
// copies without a trip through user space where it can; file systems or
// kernels that cannot get the plain read/write loop.
Status CopyData(int in, int out, std::string_view source, std::string_view destination) {
  bool copied_any = false;
  while (true) {
    ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, size_t{1} << 30, 0);
    if (n > 0) {
      copied_any = true;
      continue;
    }
    // Some files (procfs, sysfs) read as empty through copy_file_range even
    // though read() returns data; only the read loop can tell.
    if (n == 0) return copied_any ? Status{} : CopyByReadWrite(in, out, source, destination);
    int e = errno;
    if (e == EINTR) continue;
    if (!copied_any && (e == EXDEV || e == ENOSYS || e == EINVAL || e == EOPNOTSUPP ||
                        e == EBADF || e == EPERM)) {
      return CopyByReadWrite(in, out, source, destination);
    }
    return Fail(SystemError("write", destination, e));
  }
}

// Makes a directory entry change (create, rename) durable. File systems
// that cannot sync a directory say so with EINVAL; nothing more can be done
// there.
Status SyncDir(const std::string& dir) {
  Fd fd(OpenFile(dir, O_RDONLY | O_DIRECTORY));
  if (fd.get() < 0) return Fail(SystemError("open", dir, errno));
  if (::fsync(fd.get()) != 0 && errno != EINVAL && errno != ENOTSUP) {
    return Fail(SystemError("sync", dir, errno));
  }
  return {};
}

Status SyncAndClose(Fd& fd, const std::string& path) {
  if (::fsync(fd.get()) != 0) return Fail(SystemError("sync", path, errno));
  if (fd.Close() != 0) return Fail(SystemError("close", path, errno));
  return {};
}

std::string Clean(std::string_view path) {
  bool rooted = !path.empty() && path[0] == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    i = j + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out.append(parts[k]);
  }
  if (out.empty()) out = ".";
  return out;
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

}  // namespace

std::string Dir(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return Clean(path.substr(0, slash));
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
  if (in.get() < 0) {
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
  if (out.get() < 0) {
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
  // Without O_NONBLOCK a FIFO would block the open until someone writes.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Fail(SystemError("open", path, errno));
  // A FIFO or a device could block or never end. A directory keeps the
  // read's own error below.
  struct stat st {};
  if (::fstat(fd, &st) != 0 || (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))) {
    ::close(fd);
    return Fail(Error("open " + path + ": not a regular file"));
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::string text;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return Fail(SystemError("read", path, err));
    }
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return text;
}

Status Rename(std::string_view source, std::string_view destination) {
  const std::string src(source), dst(destination);
  if (::rename(src.c_str(), dst.c_str()) == 0) return {};
  if (auto st = Copy(src, dst); !st) return st;
  if (::unlink(src.c_str()) != 0) {
    // The destination now holds a complete copy while its old content is
    // gone (Copy truncated it), so removing it would lose the data whenever
    // the caller then discards the source, as every temporary-file writer
    // does. Both names keep the data; the caller learns of the failure.
    int e = errno;
    return Fail(SystemError("remove", src, e).Wrap("failed to remove source file"));
  }
  return {};
}

errors::Result<TempFile> CreateTemp(std::string_view dir, std::string_view pattern) {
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
  if (d.back() != '/') d += '/';
  d.append(prefix);
  for (int attempt = 0; attempt < 10000; ++attempt) {
    std::string name = d + std::to_string(::arc4random()) + std::string(suffix);
    int fd = OpenFile(name, O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd >= 0) return TempFile{fd, std::move(name)};
    if (errno != EEXIST) return Fail(SystemError("open", name, errno));
  }
  return Fail(SystemError("open", d + "*" + std::string(suffix), EEXIST));
}

Status ReplaceFileWith(std::string_view target, const WriteFunc& write,
                       const ReplaceOptions& options) {
  auto resolved = ResolveLinks(std::string(target));
  if (!resolved) return Fail(resolved.error());
  const std::string& dst = *resolved;
  const std::string dir = Dir(dst);
  auto tmp = CreateTemp(options.temp_dir.empty() ? dir : options.temp_dir,
                        options.temp_pattern.empty() ? Base(dst) : options.temp_pattern);
  if (!tmp) return Fail(tmp.error());
  Fd fd(tmp->fd);
  RemoveOnExit remove(tmp->path);

  if (auto st = write(fd.get(), tmp->path); !st) return st;
  crashpoint::Hit("after-write", dst);
  if (auto st = SyncAndClose(fd, tmp->path); !st) return st;
  crashpoint::Hit("before-rename", dst);
  if (auto st = Rename(tmp->path, dst); !st) return st;
  crashpoint::Hit("after-rename", dst);
  remove.Disarm();  // the name is gone; never remove a file someone else made since
  if (!options.temp_dir.empty()) {
    // From another directory Rename may have copied; sync what it wrote.
    Fd copied(OpenFile(dst, O_RDONLY));
    if (copied.get() >= 0 && ::fsync(copied.get()) != 0) {
      return Fail(SystemError("sync", dst, errno));
    }
  }
  return SyncDir(dir);
}

Status ReplaceFile(std::string_view target, std::string_view data, const ReplaceOptions& options) {
  return ReplaceFileWith(
      target, [data](int fd, const std::string& path) { return WriteAll(fd, data, path); },
      options);
}

Status CopyDurable(std::string_view source, std::string_view destination) {
  const std::string src(source), dst(destination);
  const std::string dir = Dir(dst);
  // Without O_NONBLOCK a FIFO would block the open until someone writes.
  Fd in(OpenFile(src, O_RDONLY | O_NONBLOCK));
  if (in.get() < 0) {
    return Fail(SystemError("open", src, errno).Wrap("failed to open source file"));
  }
  // A backup is a copy of a file. A FIFO, a socket or a device may never
  // end (a link to /dev/zero would fill the disk), and its "copy" would
  // then mark the migration as done. A directory fails in the copy below.
  if (struct stat st;
      ::fstat(in.get(), &st) != 0 || (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))) {
    return Fail(Error("open " + src + ": not a regular file").Wrap("failed to open source file"));
  }
  ::fcntl(in.get(), F_SETFL, ::fcntl(in.get(), F_GETFL) & ~O_NONBLOCK);
  auto tmp = CreateTemp(dir, Base(dst));
  if (!tmp) return Fail(tmp.error().Wrap("failed to create destination file"));
  Fd out(tmp->fd);
  RemoveOnExit remove(tmp->path);

  Status st = CopyData(in.get(), out.get(), src, tmp->path);
  if (st) crashpoint::Hit("after-write", dst);
  if (st) st = SyncAndClose(out, tmp->path);
  if (!st) return Fail(st.error().Wrap("failed to copy data from source to destination"));
  crashpoint::Hit("before-rename", dst);
  if (::rename(tmp->path.c_str(), dst.c_str()) != 0) {
    return Fail(
        SystemError("rename", tmp->path + " " + dst, errno).Wrap("failed to rename destination file"));
  }
  crashpoint::Hit("after-rename", dst);
  remove.Disarm();
  return SyncDir(dir);
}

}  // namespace orva::io::file
