// Whether root may run a program without running whatever another user put
// in its place.
#pragma once

#include <string>

#include "errors/errors.h"

namespace orva::os::exec {

// Walks `path` (relative ones from the working directory) as the kernel
// resolves it, following symbolic links, and fails when a user other than
// root could change what it leads to: the file itself, or a directory on
// the way (an entry of which could be replaced), or a link, is owned by
// another user or may be written by its group or by everyone. A directory
// everyone may write that has the sticky bit (/tmp) is fine for entries
// that root owns, since nobody else may remove or rename them.
//
// A name on the way that does not exist passes: only root could create it
// there, and the start of the program reports it as usual.
//
// Fails with "refusing to run <path> as root: <name> is writable by uid
// 1000" (or "by gid 27", "by every user"), or with the failure to examine
// a name on the way ("refusing to run <path> as root: lstat <name>: ...").
errors::Status CheckTrustedByRoot(const std::string& path);

}  // namespace orva::os::exec
