// Where the device probe looks on the host. Production reads the real
// places; tests point `root` at a directory that mimics them.
#pragma once

#include <string>
#include <string_view>

#include "os/user/self.h"

namespace orva::ffmpeg::skills {

struct Sources {
  // Prefix for every file the device probe reads or checks ("/proc/asound/
  // cards", "/dev/fb0", ...). Empty means the host's own file system.
  std::string root;
  // The identity the device tools (found in this process's PATH, so the
  // invoking user's choice) are prepared for.
  os::user::Self self = os::user::Current();

  std::string Path(std::string_view path) const { return root + std::string(path); }
};

}  // namespace orva::ffmpeg::skills
