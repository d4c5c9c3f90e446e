// Forking the child and making it what Run promises before the exec.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "errors/errors.h"
#include "os/exec/program.h"

namespace orva::os::exec {

// Where the child's standard output and error go: the pipe's write end,
// or /dev/null where it is -1.
struct ChildStreams {
  int out = -1;
  int err = -1;
};

// Forks a child that sets itself up (a process group of its own, streams,
// descriptors, "/", no new privileges, the principal of `program`, default
// signals) and executes `program.file`. Returns its pid once the exec has
// happened; a failure in the child before it is reported and the child
// reaped, so nothing ran: "fork/exec <path>: <reason>". Call it with the
// terminating signals deferred, so that the pid is registered before one
// is handled.
errors::Result<pid_t> Start(const Program& program, const std::vector<std::string>& args,
                            const ChildStreams& streams);

}  // namespace orva::os::exec
