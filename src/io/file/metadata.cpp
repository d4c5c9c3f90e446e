#include "io/file/metadata.h"

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

namespace orva::io::file {

namespace {

using errors::Fail;
using errors::Status;
using errors::SystemError;

// The access ACL as the kernel stores it. Copied verbatim: the value is
// the same format on every file system that has ACLs, and the kernel maps
// its user and group ids for the caller's namespace both ways.
constexpr const char* kAccessAcl = "system.posix_acl_access";

// The permission bits a copy takes: setuid and setgid stay behind.
constexpr mode_t kKeptMode = 0777 | S_ISVTX;

// No ACL here: none set, or a file system without extended attributes.
bool NoAcl(int e) { return e == ENODATA || e == ENOTSUP || e == EOPNOTSUPP; }

// A file system without owners (FAT).
bool NoOwners(int e) { return e == ENOSYS || e == EOPNOTSUPP; }

errors::Result<std::optional<std::string>> AccessAcl(int fd, std::string_view path) {
  std::string value;
  for (;;) {
    const ssize_t size = ::fgetxattr(fd, kAccessAcl, nullptr, 0);
    if (size < 0 && NoAcl(errno)) return std::nullopt;
    if (size < 0) return Fail(SystemError("get ACL", path, errno));
    value.resize(static_cast<size_t>(size));
    const ssize_t n = ::fgetxattr(fd, kAccessAcl, value.data(), value.size());
    if (n >= 0) {
      value.resize(static_cast<size_t>(n));
      return value;
    }
    // ERANGE: it grew since its size was asked.
    if (NoAcl(errno)) return std::nullopt;
    if (errno != ERANGE) return Fail(SystemError("get ACL", path, errno));
  }
}

// Gives `fd` the owner `uid` and group `gid` unless it has them; errno of
// the refusal, or 0.
int Chown(int fd, const struct stat& now, uid_t uid, gid_t gid) {
  if (now.st_uid == uid && now.st_gid == gid) return 0;
  return ::fchown(fd, uid, gid) == 0 ? 0 : errno;
}

// fchmod unless the bits are right already (a file system without owners
// such as FAT shows all files alike and refuses other modes).
Status Chmod(int fd, std::string_view path, mode_t mode) {
  struct stat now {};
  if (::fstat(fd, &now) != 0) return Fail(SystemError("stat", path, errno));
  if ((now.st_mode & 07777) == mode) return {};
  if (::fchmod(fd, mode) != 0) return Fail(SystemError("chmod", path, errno));
  return {};
}

}  // namespace

Status KeepMetadata(int from, const struct stat& from_st, std::string_view from_path, int to,
                    std::string_view to_path) {
  auto acl = AccessAcl(from, from_path);
  if (!acl) return Fail(acl.error());
  struct stat now {};
  if (::fstat(to, &now) != 0) return Fail(SystemError("stat", to_path, errno));
  if (const int e = Chown(to, now, from_st.st_uid, from_st.st_gid); e != 0 && !NoOwners(e)) {
    return Fail(SystemError("chown", to_path, e));
  }
  if (auto st = Chmod(to, to_path, from_st.st_mode & kKeptMode); !st) return st;
  if (*acl) {
    if (::fsetxattr(to, kAccessAcl, (*acl)->data(), (*acl)->size(), 0) != 0) {
      return Fail(SystemError("set ACL", to_path, errno));
    }
  } else if (::fremovexattr(to, kAccessAcl) != 0 && !NoAcl(errno)) {
    // One inherited from a default ACL of the new file's directory.
    return Fail(SystemError("set ACL", to_path, errno));
  }
  return {};
}

Status NewFileMetadata(const struct stat& dir, int to, std::string_view to_path) {
  struct stat now {};
  if (::fstat(to, &now) != 0) return Fail(SystemError("stat", to_path, errno));
  int e = Chown(to, now, dir.st_uid, dir.st_gid);
  if (e == EPERM && ::geteuid() != 0) {
    // Not root: the file stays the caller's, with the directory's group
    // where the caller belongs to it.
    e = Chown(to, now, now.st_uid, dir.st_gid);
    if (e == EPERM) e = 0;
  }
  if (e != 0 && !NoOwners(e)) return Fail(SystemError("chown", to_path, e));
  if ((dir.st_mode & S_IWGRP) == 0) return {};
  if (::fstat(to, &now) != 0) return Fail(SystemError("stat", to_path, errno));
  if (now.st_gid != dir.st_gid) return {};
  // The file was created owner-only; where the file system shows other
  // bits (FAT: the same for all files), only what is missing is added.
  return Chmod(to, to_path, (now.st_mode & 07777) | S_IRGRP | S_IWGRP);
}

}  // namespace orva::io::file
