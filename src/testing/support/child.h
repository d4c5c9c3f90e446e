// A function run in a forked child whose standard error the test reads.
#pragma once

#include <functional>
#include <string>

namespace orva::testing::support {

struct ChildOutcome {
  int status = -1;  // as waitpid gives it; -1 where the fork failed
  std::string err;  // all the child wrote to standard error
};

// Forks; the child runs `body` with its standard error on a pipe and then
// _exits with 0 (a body meant to end the process some other way never
// gets there). Returns once the child is gone.
ChildOutcome RunInChild(const std::function<void()>& body);

}  // namespace orva::testing::support
