// What already holds the name under which an old layout is kept.
#pragma once

#include <string>

#include "errors/errors.h"

namespace orva::config::store {

struct KeptHolder {
  // Something holds the name.
  bool taken = false;
  // When that is not a regular file, why no copy can be kept there
  // ("<name> is a directory, not a copy of the old configuration"); empty
  // for a regular file, an earlier copy that is left as it is.
  std::string blocked;
};

// Examines `kept` in its directory, held open, the name's own link not
// followed. Fails with "open <dir>: ..." or "stat <kept>: ..." when the
// name cannot be examined.
errors::Result<KeptHolder> HolderOf(const std::string& kept);

}  // namespace orva::config::store
