// Running an outside program directly and collecting what it prints.
#pragma once

#include <chrono>
#include <cstddef>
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
  // ("fork/exec <path>: <reason>", a LookPath error, or "refusing to run
  // <path> as root: ..."), "exit status <n>", "signal: <name>", or "output
  // of <program> exceeds 64 MiB".
  errors::Status status;
  // The program printed more than kMaxOutput and was stopped; `status`
  // says so and `output` holds the first kMaxOutput bytes.
  bool output_exceeded = false;
};

// Runs `program` with `args` (argv[0] is `program` itself) without a shell,
// with an empty environment, default signal handling, stdin from /dev/null
// and no other descriptors inherited, and waits for it without a time
// limit. A `program` without "/" is looked up in PATH first. Root runs
// only a program that no other user could have put or changed there
// (CheckTrustedByRoot, trusted_path.h); otherwise `status` says why.
//
// While it runs the child is registered with os/interrupt, so a
// terminating signal to this process stops and reaps it. When it prints
// more than kMaxOutput it is sent SIGTERM (SIGKILL after a grace) and
// reaped. Once it has exited, reading goes on for at most kExitGrace.
Outcome Run(const std::string& program, const std::vector<std::string>& args,
            Capture capture);

}  // namespace orva::os::exec
