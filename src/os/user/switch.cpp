#include <grp.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>

#include "os/user/user.h"

namespace orva::os::user {
namespace {

errors::Error CallError(std::string_view call) {
  const int code = errno;
  return errors::Error(std::string(call) + ": " + errors::ErrnoText(code), code);
}

// The switch only counts once the old identity is out of reach: a parent
// that set SECBIT_KEEP_CAPS or SECBIT_NO_SETUID_FIXUP would otherwise leave
// root's capabilities behind the new ids. A kernel that cannot tell the
// capabilities fails the check.
errors::Status CheckNoWayBack(const Identity& who) {
  uid_t ru, eu, su;
  gid_t rg, eg, sg;
  if (::getresuid(&ru, &eu, &su) != 0) return errors::Fail(CallError("getresuid"));
  if (::getresgid(&rg, &eg, &sg) != 0) return errors::Fail(CallError("getresgid"));
  if (ru != who.uid || eu != who.uid || su != who.uid || rg != who.gid || eg != who.gid ||
      sg != who.gid) {
    return errors::Fail("the user and group ids did not change");
  }
  if (who.uid != 0 && ::setuid(0) == 0) return errors::Fail("root can be regained after the switch");
  auto caps = Capabilities();
  if (!caps) return errors::Fail(caps.error());
  if (caps->permitted != 0 || caps->effective != 0) {
    return errors::Fail("capabilities are left after the switch");
  }
  return {};
}

}  // namespace

errors::Status SwitchTo(const Identity& who) {
  // Groups first: once the user id is gone, so is the right to change them.
  const gid_t groups[] = {who.gid};
  if (::setgroups(1, groups) != 0) return errors::Fail(CallError("setgroups"));
  if (::setresgid(who.gid, who.gid, who.gid) != 0) return errors::Fail(CallError("setresgid"));
  if (::setresuid(who.uid, who.uid, who.uid) != 0) return errors::Fail(CallError("setresuid"));
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
    return errors::Fail(CallError("prctl(PR_SET_NO_NEW_PRIVS)"));
  }
  return CheckNoWayBack(who);
}

}  // namespace orva::os::user
