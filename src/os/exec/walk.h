// Resolving a name by hand, one component at a time, from held directory
// descriptors: every entry on the way is opened (O_PATH, links not
// followed), examined on that descriptor and then used, so what was
// examined is what the resolution went through. Links are read and
// followed here, as the kernel would follow them.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>
#include <vector>

#include "errors/errors.h"
#include "os/fd/fd.h"
#include "os/user/principal.h"

namespace orva::os::exec {

// The most symbolic links one resolution follows, as the kernel allows.
inline constexpr int kMaxLinks = 40;

// An entry on the way that someone besides root may change.
struct Writable {
  // The entry as the walk named it ("/srv/bin", "bin/ffmpeg").
  std::string name;
  os::user::Controllers writers;
  // Whether it is the entry the walk ended on, not a directory or a link
  // on the way to it.
  bool last = false;
};

struct Walked {
  // The entry the name leads to (never a link), O_PATH; invalid when a
  // name on the way does not exist and `missing` was allowed.
  os::fd::Fd entry;
  struct stat st {};
  // The directory that holds it, O_PATH.
  os::fd::Fd dir;
  // Its name in `dir`, and its whole name as the walk spelled it.
  std::string leaf;
  std::string name;
  // The entries on the way (the start directory included) that another
  // principal may change, in the order they were met; empty unless the
  // walk was asked to collect them.
  std::vector<Writable> writable;
};

struct WalkOptions {
  // Asks os/user who may write each entry on the way.
  bool collect = false;
  // A name on the way that does not exist ends the walk without an error
  // (`entry` then stays invalid).
  bool allow_missing = false;
};

// Walks `path` from `base` (a directory descriptor), or from "/" when it
// is absolute. `base_name` names `base` in messages and before relative
// names ("" for the working directory, whose names are then spelled as
// given). Fails with "open <name>: <reason>", or "resolve <path>: too many
// levels of symbolic links".
errors::Result<Walked> Walk(int base, std::string_view base_name, std::string_view path,
                            const WalkOptions& options);

}  // namespace orva::os::exec

namespace orva::os::exec {

// The entry of `walked` opened for reading (non-blocking, so a FIFO does
// not hang), checked to be the same file as the one examined. Fails with
// the open's error ("open <name>: permission denied") or, when the name
// now leads elsewhere, "open <name>: the file changed while it was
// examined".
errors::Result<os::fd::Fd> OpenForReading(const Walked& walked);

}  // namespace orva::os::exec
