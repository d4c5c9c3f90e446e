#include "app/migrate/keep_owner.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <unistd.h>

#include "io/file/file.h"
#include "os/user/self.h"
#include "os/user/user.h"

namespace orva::app::migrate {

errors::Status CheckOwnerKept(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  if (st.st_uid == ::geteuid() && os::user::InOwnGroups(st.st_gid)) return {};
  // A user's run that may not write the file's directory at all fails
  // with that, the plainer reason, at the write.
  const std::string dir = io::file::Dir(path);
  if (::geteuid() != 0 && ::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    return {};
  }
  if (os::user::HasEffectiveCapability(CAP_CHOWN)) return {};
  return errors::Fail(path + " belongs to uid " + os::user::Describe(st.st_uid) + ", gid " +
                      std::to_string(st.st_gid) +
                      ": keeping that owner needs CAP_CHOWN, which this process lacks");
}

}  // namespace orva::app::migrate
