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
               // link names), renamed over the file, or written over it in
               // place where the rename cannot be made
  };
  std::string file;
  How how = How::kReplace;
  std::uintmax_t bytes = 0;  // the new content
  std::string source;        // for a copy: the file copied, whose metadata it takes
};

struct WriteProblem {
  std::string file;    // PlannedWrite::file
  errors::Error error;  // what is wrong, naming the directory or file at fault
};

// For each planned write, as io/file says it would make it (io/file/plan.h):
// the directory of the temporary takes a new file (not on a read-only file
// system, writable and searchable for this user), a copy's name is free, a
// file that would be written over in place (a mount point, or one this
// user may not rename over in a sticky directory) opens for writing, and
// each file system has room for what the writes before and this one hold
// at that moment (a replaced file's old blocks are free again once the
// temporary took its name). Every problem found is returned; none means
// the writes would go through as far as can be told before writing.
std::vector<WriteProblem> CheckWrites(const std::vector<PlannedWrite>& writes);

}  // namespace orva::app::migrate
