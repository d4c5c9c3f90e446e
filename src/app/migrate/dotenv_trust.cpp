/*
 * Opens a .env file and returns its descriptor and stat data with who controls it. A user's run
 * opens the path directly and follows links; a root run resolves the place first and asks
 * DecideRead. Both then pass the same checks.
 */
#include "app/migrate/dotenv_trust.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "app/migrate/access.h"
#include "io/file/place.h"

namespace orva::app::migrate {

errors::Result<DotEnvFile> OpenDotEnv(const std::string& path, const os::user::Self& self) {
  DotEnvFile out;
  if (!self.root) {
    // Without O_NONBLOCK, opening a FIFO that has no writer would wait for one.
    out.file.fd.Reset(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!out.file.fd.valid()) return errors::Fail(errors::SystemError("open", path, errno));
    // The checks go to the file that was opened, so that swapping names
    // afterwards changes nothing.
    if (::fstat(out.file.fd.get(), &out.file.st) != 0) {
      return errors::Fail(errors::SystemError("stat", path, errno));
    }
  } else {
    const auto place = ORVA_TRY(io::file::Place::Resolve(path, io::file::LastLink::kKeep));
    out.file = ORVA_TRY(io::file::OpenData(place));
    // Anything else skips DecideRead and is refused below.
    if (S_ISREG(out.file.st.st_mode)) {
      out.controllers = ORVA_TRY(DecideRead(place, {}, out.file.fd.get(), out.file.st));
    }
  }
  ORVA_TRY(io::file::CheckDataFile(out.file.fd.get(), out.file.st, path));
  if (!S_ISREG(out.file.st.st_mode)) return errors::Fail("open " + path + ": not a regular file");
  return out;
}

}  // namespace orva::app::migrate
