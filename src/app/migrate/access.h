// Who controls what a root run reads, writes and runs, and whether each of
// its steps is one the kernel would allow to every one of them.
//
// A root run acts alone only where every controller of what it touches is
// root. A setting from the command line or the process environment is the
// invoking user's; one from a file is also controlled by every writer of
// that file, and by whoever controls the setting that named the file. A
// place a setting names is further controlled by the writers of every
// directory and link on its way (io/file Place). Where those are not all
// root, a read, a new file or a replacement is made only when the kernel
// would let each of them make it, asked with their own credentials
// (os/user acting.h); all of that is decided before the run writes
// anything. Root's own one-link files in a user's directory (the root
// server's configuration or database in the host user's volume) are read
// as root.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "errors/errors.h"
#include "io/file/place.h"
#include "log/logger.h"
#include "os/user/principal.h"
#include "os/user/self.h"

namespace orva::app::migrate {

// Where the run's settings came from.
struct Origins {
  os::user::Self self;
  // The names that .env set, and who controls them.
  std::vector<std::string> dotenv_keys;
  os::user::Controllers dotenv;

  // Who controls the variables `names` (one setting's environment names):
  // those of .env where it set one, root alone for the process's own
  // environment.
  os::user::Controllers OfEnv(const std::vector<std::string>& names) const;
};

// Whether the file open as `fd` (status `st`) at `place`, named by a
// setting that `named` controls, may be read for all who control it, and
// who then controls what it says: `named` for root's own file in a user's
// directory (io/file RootsOwn), read as root; otherwise `named`, the
// writers of the way and of the file, each of whom must be allowed to read
// it. Fails with "uid 1000 (orva) may not read <path>" (EACCES), or when
// the kernel cannot be asked.
errors::Result<os::user::Controllers> DecideRead(const io::file::Place& place,
                                                 const os::user::Controllers& named, int fd,
                                                 const struct stat& st);

// The configuration file named by ORVA_CONFIGFILE, as far as it is decided.
struct ConfigAccess {
  // Who controls what it says (root alone for no file, or root's own).
  os::user::Controllers settings;
};

// Decides whether the configuration file at `path` may be read and written
// back (or made) for its controllers, and who controls its settings. A
// refusal is logged as one ERROR line naming the setting, the file, the
// controllers and the remedy. Not a root run: nothing to decide.
errors::Result<ConfigAccess> DecideConfiguration(const log::LoggerPtr& logger,
                                                 const Origins& origins, const std::string& path);

// Who controls the configuration setting `name` ("db.dir"): whoever gave
// it through the environment, or else the controllers of the file.
os::user::Controllers SettingControllers(const Origins& origins, const config::Config& cfg,
                                         const ConfigAccess& file, std::string_view name);

// Decides whether the database directory `dir`, named by a setting that
// `named` controls, may have its db.json read and new files made in it
// (the backups, the replaced database) for every controller. A directory
// that does not exist is left to the migration, which reports it. A
// refusal is logged as for the configuration. Not a root run (`self`):
// nothing to decide.
errors::Status DecideDatabase(const log::LoggerPtr& logger, const os::user::Self& self,
                              const os::user::Controllers& named, const std::string& dir,
                              std::string_view env_name);

}  // namespace orva::app::migrate
