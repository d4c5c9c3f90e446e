#include "app/migrate/dir_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <utility>

namespace orva::app::migrate {

errors::Result<DirLock> LockDir(const std::string& dir, const std::function<void()>& on_wait) {
  io::file::Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return errors::Fail(errors::SystemError("open", dir, errno));
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return DirLock(std::move(fd));
  if (errno == EWOULDBLOCK) {
    if (on_wait) on_wait();
    int rc;
    while ((rc = ::flock(fd.get(), LOCK_EX)) != 0 && errno == EINTR) {
    }
    if (rc == 0) return DirLock(std::move(fd));
  }
  // EOPNOTSUPP, ENOLCK, EINVAL, or EBADF where flock is emulated with
  // record locks that want a descriptor open for writing: no lock here.
  return DirLock();
}

}  // namespace orva::app::migrate
