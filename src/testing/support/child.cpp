/*
 * Runs a function in a forked child, gathers its standard error through a pipe until end of file,
 * then reaps the child for its wait status.
 */
#include "testing/support/child.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace orva::testing::support {

ChildOutcome RunInChild(const std::function<void()>& body) {
  ChildOutcome outcome;
  int err[2];
  if (::pipe(err) != 0) return outcome;
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(err[0]);
    ::close(err[1]);
    return outcome;
  }
  if (pid == 0) {
    ::dup2(err[1], 2);
    ::close(err[0]);
    ::close(err[1]);
    body();
    ::_exit(0);
  }
  ::close(err[1]);
  char buf[512];
  // Reads to the end before waitpid: a child blocked on a full pipe would never exit.
  for (ssize_t n; (n = ::read(err[0], buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    outcome.err.append(buf, static_cast<std::size_t>(n));
  }
  ::close(err[0]);
  while (::waitpid(pid, &outcome.status, 0) < 0 && errno == EINTR) {
  }
  return outcome;
}

}  // namespace orva::testing::support
