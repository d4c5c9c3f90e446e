#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "os/user/user.h"

namespace orva::os::user {

errors::Result<CapabilitySets> Capabilities() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  // The C library has no wrapper for capget, and the raw call is all that
  // is needed to read the own sets.
  if (::syscall(SYS_capget, &header, data) != 0) {
    return errors::Fail(errors::SystemError("capget", "", errno));
  }
  CapabilitySets sets;
  for (int i = _LINUX_CAPABILITY_U32S_3 - 1; i >= 0; --i) {
    sets.permitted = (sets.permitted << 32) | data[i].permitted;
    sets.effective = (sets.effective << 32) | data[i].effective;
  }
  return sets;
}

bool HasEffectiveCapability(int cap) {
  if (cap < 0 || cap >= 64) return false;
  auto sets = Capabilities();
  return sets && (sets->effective >> cap & 1) != 0;
}

}  // namespace orva::os::user
