#include "app/migrate/keep_owner.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <unistd.h>

#include "io/file/place.h"
#include "os/user/self.h"
#include "os/user/user.h"

namespace orva::app::migrate {

errors::Status CheckOwnerKept(const std::string& path) {
  auto file = io::file::Place::Resolve(path);
  if (!file) return {};
  return CheckOwnerKept(*file);
}

errors::Status CheckOwnerKept(const io::file::Place& file) {
  auto found = file.Stat();
  if (!found || !*found || file.dangling()) return {};
  const struct stat& st = **found;
  if (st.st_uid == ::geteuid() && os::user::InOwnGroups(st.st_gid)) return {};
  // A user's run that may not write the file's directory at all fails
  // with that, the plainer reason, at the write.
  if (::geteuid() != 0 && ::faccessat(file.dir(), ".", W_OK | X_OK, AT_EACCESS) != 0) {
    return {};
  }
  if (os::user::HasEffectiveCapability(CAP_CHOWN)) return {};
  return errors::Fail(file.given() + " belongs to uid " + os::user::Describe(st.st_uid) +
                      ", gid " + std::to_string(st.st_gid) +
                      ": keeping that owner needs CAP_CHOWN, which this process lacks");
}

}  // namespace orva::app::migrate
