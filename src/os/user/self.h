// What the process itself is: a root run, or a user's.
#pragma once

#include <sys/types.h>

namespace orva::os::user {

// How the process was started, asked once at start and passed on as a
// value (never asked again by the components).
struct Self {
  // Root of the host: effective uid 0 in a user namespace that maps uid 0
  // to the host's uid 0. Root of a namespace that maps only uid 0 onto a
  // user (`unshare -U -r` by uid 1000) is that user's run: its files show
  // as the namespace's root, and the kernel grants it nothing more than
  // the user has.
  bool root = false;
  // The effective uid and gid as the process sees them.
  uid_t uid = 0;
  gid_t gid = 0;
};

// Reads the identity of the calling process (/proc/self/uid_map decides
// the namespace case; an unreadable map counts as the host's).
Self Current();

// Whether `uid` is one the process's user namespace maps: an owner outside
// it shows as the overflow uid and is an unknown user, never trusted.
bool Mapped(uid_t uid);

// Whether the process is in group `gid` (its effective group or one of its
// supplementary groups): a group it may give its own files without
// CAP_CHOWN.
bool InOwnGroups(gid_t gid);

}  // namespace orva::os::user
