// Whether a run may replace a file without taking it from its owner.
#pragma once

#include <string>

#include "errors/errors.h"

namespace orva::app::migrate {

// The files a run replaces get the owner and group of the file they
// replace (io/file ReplaceFile), and a backup that of its source; root
// gives files away only with CAP_CHOWN. Without it the replacement would
// fail only once the new content is written out, after other files may
// have changed already. So a root process without CAP_CHOWN in its
// effective set fails first for an existing `path` whose owner is not root
// or whose group is not one of its own: "<path> belongs to uid 1000 (orva), gid 1000: keeping
// that owner needs CAP_CHOWN, which this process lacks". Everything else
// passes: a process that is not root, a missing file (which gets no owner
// to keep), one that cannot be examined (whose read reports it).
errors::Status CheckOwnerKept(const std::string& path);

}  // namespace orva::app::migrate
