// Opening the .env file, and who controls what it sets.
#pragma once

#include <string>

#include "errors/errors.h"
#include "io/file/file.h"
#include "os/user/principal.h"
#include "os/user/self.h"

namespace orva::app::migrate {

// A .env file open for reading, and who controls the variables it sets:
// root alone for a run that is not root's, or for root's own file.
struct DotEnvFile {
  io::file::DataFile file;
  os::user::Controllers controllers;
};

// Opens the .env file at `path` for reading as a data file (io/file's
// CheckDataFile); only a regular file is used, and a FIFO never blocks.
// A root run does not follow a link at the name, which could lead it to a
// file never meant to be read as a .env, and reads the file only when
// every user who controls it may read it (DecideRead): the writers of the
// working directory and of the file. Root's own file there is read as
// root. Fails with the open error ("open <path>: ...", ENOENT when it is
// missing) or why the file is not to be used.
errors::Result<DotEnvFile> OpenDotEnv(const std::string& path, const os::user::Self& self);

}  // namespace orva::app::migrate
