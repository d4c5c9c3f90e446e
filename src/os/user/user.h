// Users as the user database names them, and the capabilities of the process.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

#include "errors/errors.h"

namespace orva::os::user {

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
