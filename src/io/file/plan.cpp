#include "io/file/plan.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "os/fd/fd.h"
#include "os/user/user.h"

namespace orva::io::file {
namespace {

using errors::Fail;
using errors::SystemError;

int Open(int dir, const std::string& name, int flags) {
  int fd;
  do {
    fd = ::openat(dir, name.c_str(), flags | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

errors::Result<Space> SpaceOf(int fd, const std::string& path) {
  struct statvfs vfs {};
  struct stat st {};
  if (::fstatvfs(fd, &vfs) != 0) return Fail(SystemError("statvfs", path, errno));
  if (::fstat(fd, &st) != 0) return Fail(SystemError("stat", path, errno));
  Space space;
  space.dev = st.st_dev;
  const std::uintmax_t unit = vfs.f_frsize != 0 ? vfs.f_frsize : vfs.f_bsize;
  space.block = unit != 0 ? unit : 1;
  // Root may also fill the blocks the file system keeps back for it.
  const std::uintmax_t blocks = ::geteuid() == 0 ? vfs.f_bfree : vfs.f_bavail;
  space.free = blocks * space.block;
  space.read_only = (vfs.f_flag & ST_RDONLY) != 0;
  return space;
}

// What giving a new file of this process's the owner, then the permission
// bits and the access ACL of the file with status `st` meets
// (KeepMetadata): once it has another user's owner, only CAP_FOWNER may set
// the bits, or set or clear the ACL, which is always done.
int MetadataError(const struct stat& st) {
  if (st.st_uid == ::geteuid()) return 0;
  return os::user::HasEffectiveCapability(CAP_FOWNER) ? 0 : EPERM;
}

// The directory part of the plan, and what is under the name now.
errors::Result<WritePlan> Begin(Place place, std::uintmax_t bytes) {
  WritePlan plan(std::move(place));
  if (::fstat(plan.place.dir(), &plan.dir) != 0) {
    return Fail(SystemError("stat", plan.place.dir_path(), errno));
  }
  auto space = SpaceOf(plan.place.dir(), plan.place.dir_path());
  if (!space) return Fail(space.error());
  plan.dir_space = *space;
  if (::faccessat(plan.place.dir(), ".", W_OK | X_OK, AT_EACCESS) != 0) plan.dir_access = errno;
  auto existing = plan.place.Stat();
  if (!existing) return Fail(existing.error());
  plan.existing = *existing;
  plan.new_bytes = plan.dir_space.Blocks(bytes);
  return plan;
}

}  // namespace

std::uintmax_t Space::Blocks(std::uintmax_t bytes) const {
  return (bytes + block - 1) / block * block;
}

bool SameMount(int a, int b) {
  struct statx sa {}, sb {};
  if (::statx(a, "", AT_EMPTY_PATH, STATX_MNT_ID, &sa) == 0 &&
      ::statx(b, "", AT_EMPTY_PATH, STATX_MNT_ID, &sb) == 0 &&
      (sa.stx_mask & sb.stx_mask & STATX_MNT_ID) != 0) {
    return sa.stx_mnt_id == sb.stx_mnt_id;
  }
  struct stat st_a {}, st_b {};
  return ::fstat(a, &st_a) == 0 && ::fstat(b, &st_b) == 0 && st_a.st_dev == st_b.st_dev;
}

bool MayRenameOver(const struct stat& dir, const struct stat& file) {
  if ((dir.st_mode & S_ISVTX) == 0) return true;
  const uid_t me = ::geteuid();
  return me == file.st_uid || me == dir.st_uid || os::user::HasEffectiveCapability(CAP_FOWNER);
}

errors::Result<WritePlan> PlanReplace(std::string_view path, std::uintmax_t bytes) {
  // As ReplaceFile resolves its target: a link to an existing file is
  // followed and that file replaced beside itself.
  auto place = Place::Resolve(path);
  if (!place) return Fail(place.error());
  auto begun = Begin(std::move(*place), bytes);
  if (!begun) return Fail(begun.error());
  WritePlan& plan = *begun;
  if (!plan.existing) return std::move(plan);

  const os::fd::Fd file(Open(plan.place.dir(), plan.place.name(), O_PATH | O_NOFOLLOW));
  if (!file.valid()) return Fail(SystemError("open", plan.place.path(), errno));
  struct stat now {};
  if (::fstat(file.get(), &now) != 0) return Fail(SystemError("stat", plan.place.path(), errno));
  const std::uintmax_t old_bytes = static_cast<std::uintmax_t>(now.st_blocks) * 512;
  const bool same_mount = SameMount(file.get(), plan.place.dir());
  // The temporary takes the file's metadata before the rename, where it
  // is on the file's mount (TakeMetadata).
  if (same_mount && S_ISREG(now.st_mode)) plan.metadata_error = MetadataError(now);
  if (!same_mount) {
    plan.in_place =
        now.st_dev != plan.dir.st_dev ? InPlace::kOtherFileSystem : InPlace::kMountPoint;
  } else if (!MayRenameOver(plan.dir, now)) {
    plan.in_place = InPlace::kStickyDirectory;
  }
  if (plan.in_place == InPlace::kNo) {
    // The old blocks are free once the temporary has the name, unless
    // another name still holds them.
    if (S_ISREG(now.st_mode) && now.st_nlink == 1) plan.freed_bytes = old_bytes;
    return std::move(plan);
  }
  // Rename's fallback opens the file as below and writes over it.
  const os::fd::Fd out(
      Open(plan.place.dir(), plan.place.name(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  if (!out.valid()) plan.open_error = errno;
  auto space = SpaceOf(file.get(), plan.place.path());
  if (!space) return Fail(space.error());
  plan.file_space = *space;
  const std::uintmax_t wanted = plan.file_space.Blocks(bytes);
  plan.growth_bytes = wanted > old_bytes ? wanted - old_bytes : 0;
  return std::move(plan);
}

errors::Result<WritePlan> PlanCopy(std::string_view source, std::string_view path,
                                   std::uintmax_t bytes) {
  // As CopyDurable resolves its destination: the name itself, never what
  // a link there leads to.
  auto place = Place::Resolve(path, LastLink::kKeep);
  if (!place) return Fail(place.error());
  auto begun = Begin(std::move(*place), bytes);
  if (!begun) return Fail(begun.error());
  // The copy takes the source's metadata.
  auto from = Place::Resolve(source);
  if (!from) return Fail(from.error());
  auto st = from->Stat();
  if (!st) return Fail(st.error());
  if (*st && S_ISREG((*st)->st_mode)) begun->metadata_error = MetadataError(**st);
  return begun;
}

}  // namespace orva::io::file
