// Who holds an flock lock, as the kernel lists it in /proc/locks.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string_view>

namespace orva::io::lock {

// The process id that /proc/locks gives for the flock lock on the file
// open as `fd`. Nothing where /proc/locks cannot be read, the file is not
// listed, or the holder lies outside this process's pid namespace (the
// kernel then shows no usable id).
std::optional<pid_t> FlockHolder(int fd);

// The same for a text in the format of /proc/locks and the file with
// device `dev` and inode `ino`. Lines of waiters ("->") are skipped.
std::optional<pid_t> FlockHolderIn(std::string_view proc_locks, dev_t dev, ino_t ino);

}  // namespace orva::io::lock
