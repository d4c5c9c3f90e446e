// Running an outside program directly and collecting what it prints.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "errors/errors.h"
#include "os/exec/program.h"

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

// The most one run may print into the captured streams, far above any
// listing a real program prints: past it the program is stopped.
inline constexpr std::size_t kMaxOutput = std::size_t{64} << 20;

// How long the output is still read once the program itself has exited. A
// process it left behind may hold the pipe open; it is not waited for.
inline constexpr std::chrono::milliseconds kExitGrace{2000};

struct Outcome {
  // Whatever was captured, also when the program failed; at most
  // kMaxOutput bytes.
  std::string output;
  // Empty on a zero exit status. Otherwise the start failure
  // ("fork/exec <path>: <reason>"), "exit status <n>", "signal: <name>",
  // or "output of <path> exceeds 64 MiB".
  errors::Status status;
  // The program printed more than kMaxOutput and was stopped; `status`
  // says so and `output` holds the first kMaxOutput bytes.
  bool output_exceeded = false;
};

// Runs `program` with `args` (argv[0] is its path) without a shell and
// waits for it without a time limit. The child starts with an empty
// environment, the working directory "/", stdin from /dev/null, default
// signal handling, no descriptor from 3 up but a script's own (its
// interpreter reads it as /dev/fd/3), and PR_SET_NO_NEW_PRIVS. When the
// program runs as another principal the child takes its groups, gid and
// uid and checks them before the exec; the file executed is the
// descriptor Prepare examined. Any failure before the exec is the start
// failure "fork/exec <path>: <reason>" ("... : setresuid: operation not
// permitted"), and the program never ran.
//
// While it runs the child is registered with os/interrupt, so a
// terminating signal to this process stops and reaps it. When it prints
// more than kMaxOutput it is sent SIGTERM (SIGKILL after a grace) and
// reaped. Once it has exited, reading goes on for at most kExitGrace.
Outcome Run(const Program& program, const std::vector<std::string>& args, Capture capture);

// Prepares `program` as a setting of the invoking user (root alone
// controls it) for the identity of this process, and runs it: a Prepare
// failure is the outcome's status.
Outcome Run(const std::string& program, const std::vector<std::string>& args,
            Capture capture);

}  // namespace orva::os::exec
