#include "io/lock/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string>
#include <vector>

#include "io/file/file.h"
#include "os/fd/fd.h"

namespace orva::io::lock {
namespace {

// The scan for a descriptor holder looks at no more than these many
// descriptors in all: a host with a huge number of open files gets a
// holder left unnamed rather than a long pause before the first line.
constexpr int kMaxDescriptors = 1 << 16;

std::string ProcPath(pid_t pid, std::string_view what) {
  return "/proc/" + std::to_string(pid) + "/" + std::string(what);
}

std::optional<pid_t> PidOf(std::string_view name) {
  pid_t pid = 0;
  const char* end = name.data() + name.size();
  auto [ptr, ec] = std::from_chars(name.data(), end, pid, 10);
  if (ec != std::errc() || ptr != end || pid <= 0) return std::nullopt;
  return pid;
}

// The names in the directory open as `dir`, without "." and "..".
std::vector<std::string> Names(int dir) {
  std::vector<std::string> names;
  const int copy = ::dup(dir);
  if (copy < 0) return names;
  DIR* list = ::fdopendir(copy);
  if (list == nullptr) {
    ::close(copy);
    return names;
  }
  while (const dirent* e = ::readdir(list)) {
    const std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(list);
  return names;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

Process DescribeProcess(pid_t pid) {
  Process p;
  p.pid = pid;
  if (auto comm = io::file::ReadSystemFile(ProcPath(pid, "comm"))) {
    p.command = std::move(*comm);
    while (!p.command.empty() && p.command.back() == '\n') p.command.pop_back();
  }
  if (p.command == kProgramName) {
    p.this_program = true;
    return p;
  }
  // Another user's /proc/PID/exe cannot be followed without privilege: the
  // command alone tells then.
  const os::fd::Fd proc(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat theirs {};
  struct stat mine {};
  p.this_program = proc.valid() &&
                   ::fstatat(proc.get(), (std::to_string(pid) + "/exe").c_str(), &theirs, 0) == 0 &&
                   ::fstatat(proc.get(), "self/exe", &mine, 0) == 0 && SameFile(theirs, mine);
  return p;
}

bool RunsIn(std::string_view proc_stat) {
  // "1234 (some command) S 1 ...": the command may hold spaces and
  // parentheses, so the state follows the last ')'.
  const auto close = proc_stat.rfind(')');
  if (close == std::string_view::npos || close + 2 >= proc_stat.size()) return true;
  const char state = proc_stat[close + 2];
  return state != 'Z' && state != 'X' && state != 'x';
}

bool Runs(pid_t pid) {
  auto stat = io::file::ReadSystemFile(ProcPath(pid, "stat"));
  if (!stat) return !(stat.error().Is(ENOENT) || stat.error().Is(ESRCH));
  return RunsIn(*stat);
}

bool HoldsFlockIn(std::string_view fdinfo) {
  // "lock:\t1: FLOCK  ADVISORY  WRITE 1234 fd:01:5678 0 EOF", one line for
  // each lock held through this very open file; "->" marks a waiter.
  while (!fdinfo.empty()) {
    const auto eol = fdinfo.find('\n');
    const std::string_view line = fdinfo.substr(0, eol);
    fdinfo = eol == std::string_view::npos ? "" : fdinfo.substr(eol + 1);
    if (line.starts_with("lock:") && line.find(" FLOCK ") != std::string_view::npos &&
        line.find("->") == std::string_view::npos) {
      return true;
    }
  }
  return false;
}

std::optional<pid_t> DescriptorHolder(dev_t dev, ino_t ino) {
  const os::fd::Fd proc(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!proc.valid()) return std::nullopt;
  const pid_t self = ::getpid();
  struct stat locked {};
  locked.st_dev = dev;
  locked.st_ino = ino;
  std::optional<pid_t> opener;
  int budget = kMaxDescriptors;
  for (const std::string& name : Names(proc.get())) {
    const auto pid = PidOf(name);
    if (!pid || *pid == self) continue;
    const os::fd::Fd fds(::openat(proc.get(), (name + "/fd").c_str(),
                                  O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fds.valid()) continue;
    bool unread = false;
    for (const std::string& fd : Names(fds.get())) {
      if (--budget < 0) return opener;
      struct stat st {};
      // Follows the descriptor's link to the open file itself, whatever
      // its path names now.
      if (::fstatat(fds.get(), fd.c_str(), &st, 0) != 0 || !SameFile(st, locked)) continue;
      auto info = io::file::ReadSystemFile(ProcPath(*pid, "fdinfo/" + fd));
      if (!info) {
        unread = true;
      } else if (HoldsFlockIn(*info)) {
        return pid;
      }
    }
    // A waiter opens the file too, without holding the lock, and its
    // fdinfo says so; a descriptor whose fdinfo cannot be read may be
    // either, and is named only where nothing better is found.
    if (unread && !opener && Runs(*pid)) opener = pid;
  }
  return opener;
}

}  // namespace orva::io::lock
