#include "os/exec/start.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "os/fd/fd.h"

namespace orva::os::exec {
namespace {

// The steps of the child's set-up, as the report names them.
enum class Step : int {
  kGroup = 1,
  kStreams,
  kDescriptors,
  kDirectory,
  kNoNewPrivs,
  kSetgroups,
  kSetresgid,
  kSetresuid,
  kIdentity,
  kExec,
};

const char* StepName(Step step) {
  switch (step) {
    case Step::kGroup:
      return "setpgid";
    case Step::kStreams:
      return "standard streams";
    case Step::kDescriptors:
      return "closing descriptors";
    case Step::kDirectory:
      return "chdir /";
    case Step::kNoNewPrivs:
      return "prctl PR_SET_NO_NEW_PRIVS";
    case Step::kSetgroups:
      return "setgroups";
    case Step::kSetresgid:
      return "setresgid";
    case Step::kSetresuid:
      return "setresuid";
    case Step::kIdentity:
      return "the ids after the switch are not the principal's";
    case Step::kExec:
      return "exec";
  }
  return "start";
}

struct Report {
  int step = 0;
  int error = 0;
};

// Everything the child needs, computed before the fork: the child itself
// only makes system calls (it may be the copy of a process with other
// threads, so it must not allocate or take locks).
struct Plan {
  int exe = -1;
  bool keep_exe = false;
  ChildStreams streams;
  int report = -1;
  bool switch_ids = false;
  uid_t uid = 0;
  gid_t gid = 0;
  const gid_t* groups = nullptr;
  std::size_t ngroups = 0;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
};

[[noreturn]] void Fail(const Plan& plan, Step step, int error) {
  const Report r{static_cast<int>(step), error};
  (void)!::write(plan.report, &r, sizeof r);
  ::_exit(127);
}

// A copy of `fd` at 4 or above, closed on exec.
int Lift(const Plan& plan, int fd) {
  const int lifted = ::fcntl(fd, F_DUPFD_CLOEXEC, 4);
  if (lifted < 0) Fail(plan, Step::kStreams, errno);
  return lifted;
}

long Raw(long number, long a = 0, long b = 0, long c = 0) { return ::syscall(number, a, b, c); }

[[noreturn]] void Child(Plan plan) {
  // Handlers of the parent must not run here; the mask stays full until
  // just before the exec.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
  // A group of its own, which a stop signals as a whole (os/interrupt);
  // the parent sets it too, so that it holds whichever runs first.
  if (::setpgid(0, 0) != 0) Fail(plan, Step::kGroup, errno);

  // Out of the way of 0 to 3 first, whatever numbers they had.
  plan.report = Lift(plan, plan.report);
  const int exe = Lift(plan, plan.exe);
  const int out = plan.streams.out >= 0 ? Lift(plan, plan.streams.out) : -1;
  const int err = plan.streams.err >= 0 ? Lift(plan, plan.streams.err) : -1;
  const int in_null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int out_null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (in_null < 0 || out_null < 0) Fail(plan, Step::kStreams, errno);
  const int null_in = Lift(plan, in_null);
  const int null_out = Lift(plan, out_null);
  if (::dup2(null_in, 0) < 0 || ::dup2(out >= 0 ? out : null_out, 1) < 0 ||
      ::dup2(err >= 0 ? err : null_out, 2) < 0) {
    Fail(plan, Step::kStreams, errno);
  }
  int exec_fd = exe;
  unsigned first_closed = 3;
  if (plan.keep_exe) {
    if (::dup2(exe, 3) < 0) Fail(plan, Step::kDescriptors, errno);
    exec_fd = 3;
    first_closed = 4;
  }
  // Everything else goes at the exec; the report pipe lives until then.
  if (::close_range(first_closed, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    Fail(plan, Step::kDescriptors, errno);
  }
  if (::chdir("/") != 0) Fail(plan, Step::kDirectory, errno);
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) Fail(plan, Step::kNoNewPrivs, errno);

  if (plan.switch_ids) {
    // The raw calls: they change this thread, the only one there is, and
    // glibc's wrappers would try to reach threads that exist only in the
    // parent.
    if (Raw(SYS_setgroups, static_cast<long>(plan.ngroups), reinterpret_cast<long>(plan.groups)) !=
        0) {
      Fail(plan, Step::kSetgroups, errno);
    }
    if (Raw(SYS_setresgid, plan.gid, plan.gid, plan.gid) != 0) Fail(plan, Step::kSetresgid, errno);
    if (Raw(SYS_setresuid, plan.uid, plan.uid, plan.uid) != 0) Fail(plan, Step::kSetresuid, errno);
    uid_t ru = 0, eu = 0, su = 0;
    gid_t rg = 0, eg = 0, sg = 0;
    gid_t now[1024];
    const long count = Raw(SYS_getgroups, 0, 0);
    const long n =
        count >= 0 && count <= 1024 ? Raw(SYS_getgroups, count, reinterpret_cast<long>(now)) : -1;
    bool same = Raw(SYS_getresuid, reinterpret_cast<long>(&ru), reinterpret_cast<long>(&eu),
                    reinterpret_cast<long>(&su)) == 0 &&
                Raw(SYS_getresgid, reinterpret_cast<long>(&rg), reinterpret_cast<long>(&eg),
                    reinterpret_cast<long>(&sg)) == 0 &&
                ru == plan.uid && eu == plan.uid && su == plan.uid && rg == plan.gid &&
                eg == plan.gid && sg == plan.gid && count == static_cast<long>(plan.ngroups) &&
                (n == count || count > 1024);
    // The kernel keeps the groups sorted, as `plan.groups` is.
    for (long i = 0; same && i < n; ++i) same = now[i] == plan.groups[i];
    // Nor may the way back be open.
    if (same && plan.uid != 0) same = Raw(SYS_setresuid, 0, -1, -1) != 0;
    if (!same) Fail(plan, Step::kIdentity, 0);
  }

  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::syscall(SYS_execveat, exec_fd, "", plan.argv, plan.envp, AT_EMPTY_PATH);
  Fail(plan, Step::kExec, errno);
}

errors::Error StartError(const std::string& path, Step step, int code) {
  if (step == Step::kExec) return errors::SystemError("fork/exec", path, code);
  std::string text = "fork/exec " + path + ": " + StepName(step);
  if (code != 0) text += ": " + errors::ErrnoText(code);
  return errors::Error(std::move(text), code);
}

}  // namespace

errors::Result<pid_t> Start(const Program& program, const std::vector<std::string>& args,
                            const ChildStreams& streams) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return errors::Fail(errors::SystemError("pipe", "", errno));
  os::fd::Fd report_read(fds[0]);
  os::fd::Fd report_write(fds[1]);

  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.path.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  char* envp[] = {nullptr};

  std::vector<gid_t> groups;
  Plan plan;
  plan.exe = program.file.get();
  plan.keep_exe = program.script;
  plan.streams = streams;
  plan.report = report_write.get();
  plan.argv = argv.data();
  plan.envp = envp;
  if (program.as) {
    plan.switch_ids = true;
    plan.uid = program.as->uid;
    plan.gid = program.as->gid;
    groups = program.as->groups;
    std::sort(groups.begin(), groups.end());
    plan.groups = groups.data();
    plan.ngroups = groups.size();
  }

  // Every signal stays blocked across the fork, so none reaches the child
  // before it has dropped the parent's handlers.
  sigset_t all, old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  const pid_t pid = ::fork();
  if (pid == 0) Child(plan);
  const int fork_errno = errno;
  // The child makes its group itself before the exec; made here as well,
  // the group exists once fork returns, whichever of the two ran first
  // (after the exec the call fails, the group being made).
  if (pid > 0) (void)::setpgid(pid, pid);
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (pid < 0) return errors::Fail(errors::SystemError("fork/exec", program.path, fork_errno));

  report_write.Reset();
  Report r;
  ssize_t n;
  do {
    n = ::read(report_read.get(), &r, sizeof r);
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(sizeof r)) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return errors::Fail(StartError(program.path, static_cast<Step>(r.step), r.error));
  }
  return pid;
}

}  // namespace orva::os::exec
