// Where the device probe looks on the host. Production reads the real
// places; tests point `root` at a directory that mimics them.
#pragma once

#include <string>
#include <string_view>

namespace orva::ffmpeg::skills {

struct Sources {
  // Prefix for every file the device probe reads or checks ("/proc/asound/
  // cards", "/dev/fb0", ...). Empty means the host's own file system.
  std::string root;

  std::string Path(std::string_view path) const { return root + std::string(path); }
};

}  // namespace orva::ffmpeg::skills
