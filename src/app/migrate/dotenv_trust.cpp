#include "app/migrate/dotenv_trust.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace orva::app::migrate {

bool TrustedDotEnv(const struct stat& st, uid_t euid) {
  if (!S_ISREG(st.st_mode)) return false;
  if (euid != 0) return true;
  return st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

errors::Result<io::file::Fd> OpenTrustedDotEnv(const std::string& path) {
  const uid_t euid = ::geteuid();
  int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
  if (euid == 0) flags |= O_NOFOLLOW;
  io::file::Fd fd(::open(path.c_str(), flags));
  if (!fd.valid()) return errors::Fail(errors::SystemError("open", path, errno));
  // The checks go to the file that was opened, so that swapping names
  // afterwards changes nothing.
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return errors::Fail(errors::SystemError("stat", path, errno));
  if (!S_ISREG(st.st_mode)) return errors::Fail("open " + path + ": not a regular file");
  if (!TrustedDotEnv(st, euid)) {
    const std::string why = st.st_uid != 0 ? "owned by uid " + std::to_string(st.st_uid)
                                           : std::string("writable by its group or others");
    return errors::Fail("open " + path + ": " + why + ", which root does not trust");
  }
  return fd;
}

}  // namespace orva::app::migrate
