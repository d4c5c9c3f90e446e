// What /proc tells of the process that holds a lock: its command, whether
// it still runs, whether it is this program, and, once the process that
// took a lock has exited, which running process holds the locked file now.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace orva::io::lock {

// The command name this program runs under (its /proc/PID/comm).
inline constexpr std::string_view kProgramName = "orva-migrate";

struct Process {
  pid_t pid = 0;
  // Its /proc/PID/comm; empty where that cannot be read.
  std::string command;
  // Whether it runs this program: its command is kProgramName, or its
  // /proc/PID/exe is the same file as this process's.
  bool this_program = false;
};

// What /proc/PID tells of `pid`.
Process DescribeProcess(pid_t pid);

// Whether `pid` still runs: false once it is gone or a zombie (whose
// descriptors are all closed), true where that cannot be told.
bool Runs(pid_t pid);

// Whether a /proc/PID/stat text is that of a running process: its state,
// after the command in parentheses, is neither zombie nor dead.
bool RunsIn(std::string_view proc_stat);

// A running process other than this one that holds a descriptor of the
// file with device `dev` and inode `ino` through which an flock lock is
// held (its /proc/PID/fdinfo lists the lock), or failing that, one that
// holds a descriptor of the file whose fdinfo cannot be read. Processes
// and descriptors that cannot be read are skipped, and the scan stops
// after a bounded number of descriptors.
std::optional<pid_t> DescriptorHolder(dev_t dev, ino_t ino);

// Whether a /proc/PID/fdinfo text lists an flock lock held (not waited
// for) through that descriptor.
bool HoldsFlockIn(std::string_view fdinfo);

}  // namespace orva::io::lock
