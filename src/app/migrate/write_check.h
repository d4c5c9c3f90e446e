// Whether the files a run would write can be written, found out without
// writing anything: by the user this process runs as, on the file systems
// they are on now.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "errors/errors.h"

namespace orva::app::migrate {

// One file a run writes, in the order the run writes them.
struct PlannedWrite {
  enum class How {
    kCopy,     // a new file (the backup): a temporary in its directory, moved
               // to a name that must not exist
    kReplace,  // a temporary in its directory (that of the file a symbolic
               // link names), renamed over the file; a file that is a mount
               // point is written over in place instead
  };
  std::string file;
  How how = How::kReplace;
  std::uintmax_t bytes = 0;  // the new content
};

struct WriteProblem {
  std::string file;    // PlannedWrite::file
  errors::Error error;  // what is wrong, naming the directory or file at fault
};

// For each planned write: the directory takes a new file (not on a
// read-only file system, writable and searchable for this user, and for a
// replace in a sticky directory the file is this user's), a file written
// over in place opens for writing, and each file system has room for what
// the writes before and this one hold at that moment (a replaced file's old
// blocks are free again once the temporary took its name). Every problem
// found is returned; none means the writes would go through as far as can
// be told before writing.
std::vector<WriteProblem> CheckWrites(const std::vector<PlannedWrite>& writes);

}  // namespace orva::app::migrate
