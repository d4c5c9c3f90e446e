// How a write of this component would go, asked before it is made: where
// ReplaceFile or CopyDurable would put the temporary, whether the rename
// would give way to writing over the file in place, and what room that
// takes. Nothing is created or changed.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "errors/errors.h"
#include "io/file/place.h"

namespace orva::io::file {

// Why a replace writes over the file where it is instead of renaming the
// temporary onto it (Rename's fallback).
enum class InPlace {
  kNo,               // the temporary takes the name
  kMountPoint,       // the file is a mount of its own (a single-file volume): EBUSY
  kOtherFileSystem,  // the file is on another file system than its directory: EXDEV
  kStickyDirectory,  // a sticky directory lets only the file's or the directory's
                     // owner rename over it: EPERM
};

// A file system as a write finds it.
struct Space {
  dev_t dev = 0;              // the file system, whichever mount shows it
  std::uintmax_t block = 1;   // allocation unit
  std::uintmax_t free = 0;    // bytes this process may fill (root: the reserve too)
  bool read_only = false;     // the mount is read-only

  // `bytes` rounded up to whole blocks.
  std::uintmax_t Blocks(std::uintmax_t bytes) const;
};

struct WritePlan {
  explicit WritePlan(Place destination) : place(std::move(destination)) {}

  // Where the temporary is made: the destination's directory, held, after
  // following a link to an existing file as ReplaceFile does.
  Place place;
  struct stat dir {};
  Space dir_space;
  // Whether this process may make a new file in that directory (write and
  // search), and the errno when not.
  int dir_access = 0;

  // The file under the name now, links not followed (nothing for a missing
  // name). For a copy any entry, a dangling link included, takes the name.
  std::optional<struct stat> existing;

  // For a replace of a regular file on the temporary's mount, or a copy
  // of one: the errno that giving the temporary that file's permission
  // bits and ACL meets (EPERM once it has another user's owner, without
  // CAP_FOWNER), or 0. (Its owner is the caller's to judge: whether this
  // process may give it away.)
  int metadata_error = 0;

  // For a replace: whether and why the temporary's bytes go over the file
  // in place; then the file's own file system, and the errno of opening it
  // for that rewrite (0 when it opens).
  InPlace in_place = InPlace::kNo;
  Space file_space;
  int open_error = 0;

  // The blocks the new content takes.
  std::uintmax_t new_bytes = 0;
  // Of the old file's blocks, those free again once the temporary has the
  // name (none when another name still holds them, or for a rewrite).
  std::uintmax_t freed_bytes = 0;
  // For a rewrite in place: the blocks it grows the file by.
  std::uintmax_t growth_bytes = 0;
};

// How ReplaceFile(path, <bytes of content>) would write.
errors::Result<WritePlan> PlanReplace(std::string_view path, std::uintmax_t bytes);
// How CopyDurable(source, path) of `bytes` would write.
errors::Result<WritePlan> PlanCopy(std::string_view source, std::string_view path,
                                   std::uintmax_t bytes);

// Whether the files open as `a` and `b` are on the same mount, the one
// place where rename(2) moves one onto the other's name. A file mounted on
// its own is another mount than its directory; kernels before 5.8 tell
// only the file system.
bool SameMount(int a, int b);

// Whether rename(2) by this process may replace the file with status
// `file` in the directory with status `dir`: in a sticky directory only
// the owner of either, or a process with CAP_FOWNER, may.
bool MayRenameOver(const struct stat& dir, const struct stat& file);

}  // namespace orva::io::file
