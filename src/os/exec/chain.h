// Everything the kernel and the loader bring in when a file is executed,
// and who besides root may change any of it: the "#!" interpreters, the ELF
// interpreter, the run path directories and the binfmt_misc handlers.
#pragma once

#include <string>
#include <vector>

#include "errors/errors.h"
#include "os/exec/walk.h"
#include "os/user/principal.h"

namespace orva::os::exec {

// One thing on the chain that someone besides root may change.
struct Finding {
  // "/srv/bin", "its interpreter /home/u/sh", "/home/u on the way to its
  // ELF interpreter /home/u/ld.so".
  std::string what;
  os::user::Controllers writers;
};

struct Chain {
  std::vector<Finding> findings;
  // Why the chain may not run as root at all, whoever wrote it ("its
  // interpreter /usr/bin/env finds python3 through PATH"); empty if no
  // such reason.
  std::string not_as_root;
};

// Adds the entries of `walked` that others may write, `role` naming what
// the walk led to ("" for the program itself, "its interpreter /bin/sh").
void AddWritable(const Walked& walked, const std::string& role, const std::string& target,
                 Chain& chain);

// Examines what executing `file` (readable, the entry of `walked`) brings
// in and adds its writers to `chain`. A "#!" interpreter is resolved from
// "/" (the child's working directory), as the kernel does, and examined in
// turn, up to the kernel's depth. Names that do not exist are passed over:
// the start reports them, and only the writers of the directories already
// checked could make them appear.
errors::Status ExamineChain(int file, const Walked& walked, Chain& chain);

}  // namespace orva::os::exec
