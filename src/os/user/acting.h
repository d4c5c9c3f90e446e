// Asking the kernel what a principal may do, and who may change a file.
//
// The process itself stays what it was started as. A question about
// another principal is answered on a short-lived thread of its own whose
// file-system identity (fsuid, fsgid, supplementary groups) is that
// principal's: those are per-thread in Linux when set by the raw system
// calls, and a root thread with a non-zero fsuid loses the capabilities
// that override file permissions. So mode bits, ACLs, read-only mounts and
// the rest are decided by the kernel itself, never re-computed here.
#pragma once

#include <sys/stat.h>

#include <functional>

#include "errors/errors.h"
#include "os/user/principal.h"

namespace orva::os::user {

// Runs `body` on a thread whose file-system identity is `who`, and waits
// for it. Fails when the identity cannot be taken (no CAP_SETUID or
// CAP_SETGID): "taking the identity of uid 1000 (orva): setfsuid: ...";
// `body` then never runs.
errors::Status AsPrincipal(const Principal& who, const std::function<void()>& body);

// Whether the kernel lets `who` access `name` in the directory `dir` (an
// open descriptor; "" for `dir` itself) with `mode` (R_OK, W_OK, X_OK or a
// combination), the last link not followed. Fails only when the question
// cannot be asked (AsPrincipal), not when the answer is no.
errors::Result<bool> MayAccess(const Principal& who, int dir, const char* name, int mode);

// The first of `who` that the kernel does not let access `name` in `dir`
// with `mode`, or nullptr when all of them may.
errors::Result<const Principal*> FirstDenied(const Controllers& who, int dir, const char* name,
                                             int mode);

// Who besides root may change the file `fd` with status `st`: its owner
// unless root (an owner outside the user namespace's map as "an unmapped
// user", never one to run as), its group where it may write (unless that group is the
// owner's primary group, which counts as the owner), every user where the
// others may write, and the named users and groups of its access ACL that
// may write. A sticky directory's group and others count for nothing, as
// they cannot touch the entries of others. Links count as their owner.
// `fd` may be an O_PATH descriptor. Fails when the ACL cannot be read.
errors::Result<Controllers> WritersOf(int fd, const struct stat& st);

}  // namespace orva::os::user
