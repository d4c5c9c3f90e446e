// Which .env file a run may take its variables from.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "errors/errors.h"
#include "io/file/file.h"

namespace orva::app::migrate {

// Whether a .env file with the status `st` may be used by a process whose
// effective uid is `euid`. Only regular files count. A process that is not
// root takes any; root only a file that root owns and that neither its
// group nor others may write (as sshd's StrictModes): whoever else could
// change the file could set the variables that decide which files root
// reads and writes and which programs it runs.
bool TrustedDotEnv(const struct stat& st, uid_t euid);

// Opens the .env file at `path` for reading when TrustedDotEnv accepts it
// for this process, as a data file (io/file's CheckDataFile). Fails with the open error ("open <path>: ...", ENOENT
// when it is missing) or with why the file is not to be used.
// Root does not follow a symbolic link as the last component, which could
// lead it to a file that was never meant to be read as a .env. Never
// blocks on a FIFO.
errors::Result<io::file::DataFile> OpenTrustedDotEnv(const std::string& path);

}  // namespace orva::app::migrate
