// Whether a run may replace a file without taking it from its owner.
#pragma once

#include <string>

#include "errors/errors.h"
#include "io/file/place.h"

namespace orva::app::migrate {

// The files a run replaces get the owner and group of the file they
// replace (io/file ReplaceFile), and a backup that of its source; only
// CAP_CHOWN gives a file away, and without it the replacement would fail
// only once the new content is written out, after other files may have
// changed already. So a process without CAP_CHOWN in its effective set
// (root under --cap-drop CHOWN, or any other user) fails first for an
// existing `path` whose owner is not the process's effective user or
// whose group is not one of its own: "<path> belongs to uid 1000 (orva),
// gid 1000: keeping that owner needs CAP_CHOWN, which this process lacks".
// Everything else passes: a missing file (which gets no owner to keep),
// one that cannot be examined (whose read reports it), and for a process
// other than root one in a directory it may not write (whose write
// reports that).
errors::Status CheckOwnerKept(const std::string& path);
// The same for the file the walk found at `file` (its path as given in the
// message); the directory looked at is the one that holds it.
errors::Status CheckOwnerKept(const io::file::Place& file);

}  // namespace orva::app::migrate
