// Running an outside program directly and collecting what it prints.
#pragma once

#include <string>
#include <vector>

#include "errors/errors.h"

namespace orva::os::exec {

// Which of the child's streams end up in Outcome::output. A stream that is
// not captured goes to /dev/null.
enum class Capture {
  kStdout,
  kStderr,
  // Standard output and standard error share one pipe, so the buffer holds
  // them in the order the child wrote them.
  kCombined,
};

struct Outcome {
  // Whatever was captured, also when the program failed.
  std::string output;
  // Empty on a zero exit status. Otherwise the start failure
  // ("fork/exec <path>: <reason>", or a LookPath error), "exit status <n>"
  // or "signal: <name>".
  errors::Status status;
};

// Runs `program` with `args` (argv[0] is `program` itself) without a shell,
// with an empty environment, stdin from /dev/null and no other descriptors
// inherited, and waits for it without a time limit. A `program` without "/"
// is looked up in PATH first.
Outcome Run(const std::string& program, const std::vector<std::string>& args,
            Capture capture);

}  // namespace orva::os::exec
