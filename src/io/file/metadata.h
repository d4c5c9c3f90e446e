// What a file that takes the place of another (a replacement, a backup)
// carries over from it: owner, group, permission bits and access ACL. The
// server beside this tool reads and writes its files as its own user or
// group, so a new file that had only the temporary's owner-only mode, or
// root as its owner, would lock it out.
#pragma once

#include <sys/stat.h>

#include <string_view>

#include "errors/errors.h"

namespace orva::io::file {

// Gives the file open as `to` (`to_path` in messages) the owner, group,
// permission bits (the 0777 bits and the sticky bit; never setuid or
// setgid, which do not belong on a data file) and POSIX access ACL of the
// file open as `from` with status `from_st` (`from_path`). In that order:
// an ACL rewrites the group bits through its mask, so mode and ACL then
// agree with the source's. A source without an ACL, or on a file system
// without extended attributes, has none to keep, and one the new file got
// from its directory's default ACL is removed.
//
// A step is skipped where the file has what it should already. Anything
// that cannot be set is an error ("chown <to_path>: ...", "chmod ...",
// "set ACL ...", "get ACL <from_path>: ..."), also the lack of privilege
// to give the file away: a file that silently stayed the caller's would
// lock its owner out. Only a file system without owners (FAT: ENOSYS,
// EOPNOTSUPP from fchown) passes.
errors::Status KeepMetadata(int from, const struct stat& from_st, std::string_view from_path,
                            int to, std::string_view to_path);

// Gives a new file (open as `to`, created owner-only), which replaces
// nothing, the owner and group of its directory (status `dir`), and group
// read and write (0660) where that directory is writable by its group and
// the file has its group. A process that is not root cannot give a file
// away: in another user's directory it may write, the file stays its own,
// with the directory's group where it belongs to it, as a file it created
// any other way would. Root is refused nothing, so there a failure is an
// error ("chown <to_path>: ...", "chmod ..."), as for KeepMetadata.
errors::Status NewFileMetadata(const struct stat& dir, int to, std::string_view to_path);

}  // namespace orva::io::file
