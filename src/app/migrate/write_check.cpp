#include "app/migrate/write_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <memory>

#include "io/file/file.h"
#include "os/fd/fd.h"

namespace orva::app::migrate {
namespace {

using How = PlannedWrite::How;

// A file system and what the writes checked so far keep on it.
struct Room {
  std::uintmax_t free = 0;    // bytes this user may fill
  std::uintmax_t block = 1;   // allocation unit
  std::intmax_t kept = 0;     // bytes the earlier writes added for good
  bool reported = false;      // one problem per file system is enough
};

struct Place {
  std::string path;
  struct stat st {};
  std::uint64_t mount = 0;  // mount id, where the system tells it
  bool has_mount = false;
};

// The status of `path` with the id of the mount it is on. A file that is a
// mount point (a container's single-file volume) is on another mount than
// its directory, also when both come from one file system.
errors::Result<Place> PlaceOf(const std::string& path) {
  Place p{path, {}, 0, false};
  struct statx sx {};
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_MNT_ID, &sx) == 0) {
    p.has_mount = (sx.stx_mask & STATX_MNT_ID) != 0;
    p.mount = sx.stx_mnt_id;
  }
  if (::stat(path.c_str(), &p.st) != 0) return errors::Fail(errors::SystemError("stat", path, errno));
  return p;
}

bool SameMount(const Place& a, const Place& b) {
  if (a.has_mount && b.has_mount) return a.mount == b.mount;
  return a.st.st_dev == b.st.st_dev;
}

std::uintmax_t Blocks(std::uintmax_t bytes, std::uintmax_t block) {
  return (bytes + block - 1) / block * block;
}

class Checker {
 public:
  std::vector<WriteProblem> problems;

  void Check(const PlannedWrite& w) {
    // ReplaceFile writes through a link to an existing file, beside that
    // file; a missing file or a dangling link is created where it is named.
    std::string path = w.file;
    struct stat link {};
    if (w.how == How::kReplace && ::lstat(w.file.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
      std::unique_ptr<char, decltype(&std::free)> real(::realpath(w.file.c_str(), nullptr),
                                                        &std::free);
      if (real) path = real.get();
    }
    const std::string dir = io::file::Dir(path);
    auto where = PlaceOf(dir);
    if (!where) return Add(w, where.error());
    auto room = RoomOf(*where);
    if (!room) return Add(w, room.error());

    struct statvfs vfs {};
    if (::statvfs(dir.c_str(), &vfs) == 0 && (vfs.f_flag & ST_RDONLY) != 0) {
      return Add(w, errors::SystemError("create a file in", dir, EROFS));
    }
    if (::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
      return Add(w, errors::SystemError("create a file in", dir, errno));
    }

    const auto target = PlaceOf(path);
    if (w.how == How::kCopy) {
      // The copy never replaces a file, nor a link, one that leads nowhere
      // included: its name is taken.
      if (target || ::lstat(path.c_str(), &link) == 0) {
        return Add(w, errors::SystemError("create", path, EEXIST));
      }
      Charge(w, **room, dir, Blocks(w.bytes, (*room)->block), Blocks(w.bytes, (*room)->block));
      return;
    }

    const std::uintmax_t size = Blocks(w.bytes, (*room)->block);
    if (!target) {
      Charge(w, **room, dir, size, size);
      return;
    }
    const std::uintmax_t old_blocks = static_cast<std::uintmax_t>(target->st.st_blocks) * 512;
    if (SameMount(*target, *where)) {
      // rename(2) over a file in a sticky directory takes its owner or the
      // directory's.
      const uid_t me = ::geteuid();
      if ((where->st.st_mode & S_ISVTX) != 0 && me != 0 && me != target->st.st_uid &&
          me != where->st.st_uid) {
        return Add(w, errors::SystemError("replace " + path + " in sticky directory", dir, EPERM));
      }
      // Whether the new file can be given the old one's owner and group
      // (CAP_CHOWN) is checked before the writes are (CheckOwnerKept).
      // The old blocks are free once the temporary has the name, unless
      // another name still holds them.
      const std::uintmax_t freed = target->st.st_nlink == 1 ? old_blocks : 0;
      Charge(w, **room, dir, size, static_cast<std::intmax_t>(size) -
                                       static_cast<std::intmax_t>(freed));
      return;
    }

    // A mount point: the temporary beside it, then its bytes written over
    // the file where it is (io::file::Rename), which needs only the growth.
    const os::fd::Fd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd.valid()) return Add(w, errors::SystemError("open for writing", path, errno));
    // A file written over in place keeps its owner: no owner rule here.
    if (!Charge(w, **room, dir, size, 0)) return;
    auto own = RoomOf(*target);
    if (!own) return Add(w, own.error());
    const std::uintmax_t growth =
        Blocks(w.bytes, (*own)->block) > old_blocks ? Blocks(w.bytes, (*own)->block) - old_blocks
                                                    : 0;
    Charge(w, **own, path, growth, static_cast<std::intmax_t>(growth));
  }

 private:
  void Add(const PlannedWrite& w, errors::Error err) {
    problems.push_back({w.file, std::move(err)});
  }

  errors::Result<Room*> RoomOf(const Place& place) {
    // Space belongs to the file system, whichever mount shows it.
    const dev_t key = place.st.st_dev;
    auto it = rooms_.find(key);
    if (it != rooms_.end()) return &it->second;
    struct statvfs vfs {};
    if (::statvfs(place.path.c_str(), &vfs) != 0) {
      return errors::Fail(errors::SystemError("statvfs", place.path, errno));
    }
    Room room;
    const std::uintmax_t unit = vfs.f_frsize != 0 ? vfs.f_frsize : vfs.f_bsize;
    room.block = unit != 0 ? unit : 1;
    // Root may also fill the blocks the file system keeps back for it.
    const std::uintmax_t blocks = ::geteuid() == 0 ? vfs.f_bfree : vfs.f_bavail;
    room.free = blocks * room.block;
    return &rooms_.emplace(key, room).first->second;
  }

  // Whether `peak` more bytes fit next to what earlier writes kept there;
  // then `keep` of them stay. `where` names the place in the problem.
  bool Charge(const PlannedWrite& w, Room& room, const std::string& where, std::uintmax_t peak,
              std::intmax_t keep) {
    const std::intmax_t need = room.kept + static_cast<std::intmax_t>(peak);
    if (need > 0 && static_cast<std::uintmax_t>(need) > room.free) {
      if (!room.reported) {
        room.reported = true;
        Add(w, errors::Error("not enough space in " + where + ": " + std::to_string(need) +
                                 " bytes needed, " + std::to_string(room.free) + " available",
                             ENOSPC));
      }
      return false;
    }
    room.kept += keep;
    return true;
  }

  std::map<dev_t, Room> rooms_;
};

}  // namespace

std::vector<WriteProblem> CheckWrites(const std::vector<PlannedWrite>& writes) {
  Checker checker;
  for (const PlannedWrite& w : writes) checker.Check(w);
  return std::move(checker.problems);
}

}  // namespace orva::app::migrate
