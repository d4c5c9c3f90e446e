/*
 * Opens a .env file and judges it by the status of the open descriptor; the effective uid, read
 * once, picks both the open flags and the rule for owner and mode.
 */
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

errors::Result<io::file::DataFile> OpenTrustedDotEnv(const std::string& path) {
  const uid_t euid = ::geteuid();
  // Without O_NONBLOCK, opening a FIFO that has no writer would wait here, before its type could
  // be checked.
  int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
  if (euid == 0) flags |= O_NOFOLLOW;
  io::file::DataFile file;
  file.fd.Reset(::open(path.c_str(), flags));
  if (!file.fd.valid()) return errors::Fail(errors::SystemError("open", path, errno));
  // The checks go to the file that was opened, so that swapping names
  // afterwards changes nothing.
  if (::fstat(file.fd.get(), &file.st) != 0) {
    return errors::Fail(errors::SystemError("stat", path, errno));
  }
  ORVA_TRY(io::file::CheckDataFile(file.fd.get(), file.st, path));
  if (!S_ISREG(file.st.st_mode)) return errors::Fail("open " + path + ": not a regular file");
  if (!TrustedDotEnv(file.st, euid)) {
    // Only root gets here, with a regular file, so a file that root owns must have failed on its
    // write bits. Where both are wrong, the owner is reported.
    const std::string why = file.st.st_uid != 0 ? "owned by uid " + std::to_string(file.st.st_uid)
                                                : std::string("writable by its group or others");
    return errors::Fail("open " + path + ": " + why + ", which root does not trust");
  }
  return file;
}

}  // namespace orva::app::migrate
