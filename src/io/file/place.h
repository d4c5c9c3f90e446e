// Where a file is: its directory, held open, and its name in it.
//
// A path is resolved once into a Place; every later step (opening the
// file, making a temporary beside it, linking, renaming, syncing) works
// relative to that directory, with the name's own links not followed. A
// name that is swapped meanwhile (for a link to some other file, say) is
// then never followed to somewhere else.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "errors/errors.h"
#include "os/fd/fd.h"
#include "os/user/principal.h"

namespace orva::io::file {

// Which file a name led to: its device and inode, or no file at all.
struct FileId {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;

  static FileId Of(const struct stat& st) { return FileId{true, st.st_dev, st.st_ino}; }
  friend bool operator==(const FileId&, const FileId&) = default;
};

// Whether the last component of a path is followed when it is a link.
enum class LastLink {
  // Followed to the file it finally names, the way a file kept on another
  // volume behind a link is reached; a link that leads nowhere (dangling)
  // is the place itself, so that nothing is created where it points.
  kFollow,
  // The link itself is the place, as rename(2) and unlink(2) treat it.
  kKeep,
};

class Place {
 public:
  // Resolves `path` (absolute, or relative to the working directory) one
  // component at a time with O_PATH|O_NOFOLLOW, following links by hand
  // (at most 40). Fails with "open <path>: ..." (errno kept).
  //
  // When the process is a root run (os::user::Current), the walk records
  // who besides root could have steered it: the writers (os/user
  // WritersOf) of every directory passed and every link followed
  // (writers()). The decisions are the caller's, made with those
  // principals' rights; the walk itself refuses only the transitions that
  // no layout of a root-run server needs, so that a name swapped after
  // that decision still leads nowhere else: once the way passes a link
  // owned by a non-root user, everything after it must belong to that
  // user, apart from root's own directories and links passed on the way;
  // and once it passes a directory or link of a non-root user, the file
  // must be that user's, or root's own (RootsOwn). So a link in a user's
  // directory may lead to another directory of the same user, but not to
  // root's files, and a user's directory holding a hard link to a file of
  // root's is refused. The error reads "open <path>: unsafe path for root:
  // <name> (uid 0) is reached through uid 1000's directory or link"
  // (EPERM).
  static errors::Result<Place> Resolve(std::string_view path, LastLink last = LastLink::kFollow);
  // The directory `path` itself (the name is then "."). Failures name
  // `shown` where one is given ("open <shown>: ..."): a caller about to use
  // a file in the directory reports the failure as a walk to that file
  // would have.
  static errors::Result<Place> ResolveDir(std::string_view path, std::string_view shown = {});
  // The place `name` (a name, or a relative path) in the directory `dir`
  // holds, a directory's own place (ResolveDir): the walk goes on from that
  // descriptor, under the same rules and with what it saw on its way to
  // `dir`, as if `<dir as given>/<name>` had been resolved, but never goes
  // through the directory's path again. So everything found in the
  // directory stays in the one first resolved, whatever its path names
  // meanwhile. Messages name "<dir as given>/<name>".
  static errors::Result<Place> In(const Place& dir, std::string_view name,
                                  LastLink last = LastLink::kFollow);

  Place(Place&&) = default;
  Place& operator=(Place&&) = default;

  // The directory, an O_PATH descriptor.
  int dir() const { return dir_.get(); }
  // The name in it; never a path, never empty.
  const std::string& name() const { return name_; }
  // The directory's path: as given, or where a link was followed, where
  // the system says it is.
  const std::string& dir_path() const { return dir_path_; }
  // The file's path for the names of temporaries and for messages about
  // them: the path as given, or the directory's path and the name after a
  // link.
  const std::string& path() const { return path_; }
  // The path as given, for messages about reading it.
  const std::string& given() const { return given_; }
  // Whether the place is a link that leads nowhere.
  bool dangling() const { return dangling_; }

  // Who besides root could change where the walk led (a root run only;
  // empty otherwise): the writers of the directories passed, the one that
  // holds the name included, and of the links followed.
  const os::user::Controllers& writers() const { return writers_; }
  // Whether a link of a non-root user was followed on the way.
  bool through_user_link() const { return through_user_link_; }
  // How many principals other than root may write the directories passed.
  std::size_t dir_writers() const { return dir_writers_; }

  // The name's status now, links not followed; nothing when it is absent.
  // Fails with "stat <path>: ...".
  errors::Result<std::optional<struct stat>> Stat() const;
  // The file under the name now (FileId with exists = false when none).
  errors::Result<FileId> Id() const;

 private:
  Place() = default;
  friend class Walk;

  os::fd::Fd dir_;
  std::string name_;
  std::string dir_path_;
  std::string path_;
  std::string given_;
  bool dangling_ = false;
  os::user::Controllers writers_;
  bool through_user_link_ = false;
  std::size_t dir_writers_ = 0;
  // What the walk needs to go on from here (In).
  struct Trail {
    os::user::Controllers dir_writers;
    std::optional<uid_t> owner;
    bool after_link = false;
    bool moved = false;
    int links = 0;
    std::string where;
  };
  Trail trail_;
};

// Whether the regular file with status `st`, open as `fd`, found at
// `place`, is root's own content although users may control where it is:
// root's, with one link, writable by root alone (mode and ACL), reached
// through no link of a non-root user and through directories of at most
// one non-root writer, on a system that lets nobody hard-link files they
// could not write themselves (fs.protected_hardlinks = 1). Such a file of
// the root server's (its configuration or database in a directory of the
// host's user) is read as root; a user of that directory can then choose
// only among root's own files there, never see their bytes, and never
// make one out of a file of their own.
bool RootsOwn(const Place& place, int fd, const struct stat& st);

}  // namespace orva::io::file
