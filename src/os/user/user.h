// The identity the process works as, and giving up root for another one.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

#include "errors/errors.h"

namespace orva::os::user {

// A user and the one group it works with.
struct Identity {
  uid_t uid = 0;
  gid_t gid = 0;
};

// The owner and group of `path`, links followed: "stat <path>: ..." on
// failure.
errors::Result<Identity> OwnerOf(const std::string& path);

// A user's entry in the user database: its name and primary group.
struct Entry {
  std::string name;
  gid_t gid = 0;
};
// The entry of `uid`, or nothing when it has none (a uid that only exists
// inside a container image, say).
std::optional<Entry> EntryOf(uid_t uid);

// The user's name from the user database, or "" when it has none.
std::string NameOf(uid_t uid);

// "1000 (orva)" for messages, or "1000" for a uid without a name.
std::string Describe(uid_t uid);

// Becomes `who` for good: the supplementary groups are replaced by
// `who.gid` alone, then the real, effective and saved group and user ids
// are set, and no program started later can gain privileges (setuid bits,
// file capabilities). Afterwards it checks that the way back is closed: the
// ids are `who`'s, setuid(0) is refused and no capability is left. Fails
// with the step that failed ("setresuid: operation not permitted", "root
// can be regained after the switch"); the process may then be half-way and
// must not go on.
errors::Status SwitchTo(const Identity& who);

// The permitted and effective capability sets of this process, bit n for
// capability n (CAP_CHOWN is 0).
struct CapabilitySets {
  std::uint64_t permitted = 0;
  std::uint64_t effective = 0;
};
// Fails with "capget: ..." when the kernel cannot say.
errors::Result<CapabilitySets> Capabilities();

// Whether the capability `cap` (CAP_CHOWN, ...) is in the effective set of
// this process. A kernel that cannot say counts as "no".
bool HasEffectiveCapability(int cap);

}  // namespace orva::os::user
