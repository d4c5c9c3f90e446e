#include "os/exec/child.h"

#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace orva::os::exec {
namespace {

// "exit status 1", "signal: killed"; a shell's wording, lower-cased.
errors::Status WaitStatusError(int status) {
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) return {};
    return errors::Fail("exit status " + std::to_string(WEXITSTATUS(status)));
  }
  if (WIFSIGNALED(status)) {
    const char* name = strsignal(WTERMSIG(status));
    std::string text = name != nullptr ? name : "unknown signal";
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') {
      text[0] = static_cast<char>(text[0] - 'A' + 'a');
    }
    return errors::Fail("signal: " + text);
  }
  return errors::Fail("wait status " + std::to_string(status));
}

}  // namespace

Child::~Child() {
  if (reaped_) return;
  Stop();
  (void)Reap();
}

bool Child::Exited() const { return interrupt::HasExited(pid_, false); }

void Child::Stop() const { interrupt::StopChild(pid_); }

errors::Status Child::Reap() {
  interrupt::HasExited(pid_, true);
  // The child is a zombie now: its pid is still ours, so no signal sent
  // through the registration can reach another process, and after the
  // release nothing refers to the pid any more when it is freed.
  guard_.Release();
  reaped_ = true;
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0) {
    if (errno != EINTR) return errors::Fail(errors::SystemError("wait", "", errno));
  }
  return WaitStatusError(status);
}

}  // namespace orva::os::exec
