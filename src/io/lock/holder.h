// Who holds an flock lock: the process the kernel lists in /proc/locks,
// and, where that one has exited, the process that holds the lock now
// through a descriptor it inherited.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "io/lock/process.h"

namespace orva::io::lock {

// The process id that a text in the format of /proc/locks gives for the
// flock lock on the file with device `dev` and inode `ino`. Lines of
// waiters ("->") are skipped; a holder outside this process's pid
// namespace is shown with no usable id, and gives nothing.
std::optional<pid_t> FlockHolderIn(std::string_view proc_locks, dev_t dev, ino_t ino);

// The holder of a lock as far as /proc tells. The kernel keeps the id of
// the process that took the lock, which may have exited since, leaving the
// lock with a child that inherited the descriptor.
struct Holder {
  // The process that took the lock.
  Process taker;
  // Whether the taker no longer runs.
  bool exited = false;
  // Where the taker has exited: the running process that holds the lock
  // now, where one can be found.
  std::optional<Process> now;

  // The process that holds the lock now, where known.
  const Process* Current() const;
  // Whether the holder is taken for another run of this program: the taker
  // runs and is this program, or its command cannot be read (another
  // user's process under a restricted /proc, most likely a run started as
  // another user).
  bool AnotherRun() const;
  // How the lock is held, to follow "held" or "locked": "by process 12"
  // for another run, "by flock (pid 12)" for another program, "by sleep
  // (pid 13) through a descriptor inherited from pid 12, which has exited"
  // or, with no process found that holds it now, "through a descriptor
  // inherited from pid 12, which has exited".
  std::string How() const;
};

// The holder of the flock lock on the file open as `fd`; nothing where
// /proc/locks cannot be read or does not list the lock with a usable id.
std::optional<Holder> FindHolder(int fd);

// "by another process" without a holder, else holder->How().
std::string HeldBy(const std::optional<Holder>& holder);

}  // namespace orva::io::lock
