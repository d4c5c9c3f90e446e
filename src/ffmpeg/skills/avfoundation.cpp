#include "ffmpeg/skills/devices.h"
#include "ffmpeg/skills/match.h"
#include "os/exec/lines.h"
#include "os/exec/run.h"

namespace orva::ffmpeg::skills {
namespace {

const RE2& DeviceRe() {
  static const RE2 re(R"(^\s*\[.*?\] \[([0-9]+)\] (.*?)$)", ProbeOptions());
  return re;
}

}  // namespace

errors::Result<std::vector<HWDevice>> DevicesAvfoundation(const os::exec::Program& binary) {
  // FFmpeg prints the list as log lines and then fails for lack of an
  // input; the failure says nothing about the list.
  os::exec::Outcome run =
      os::exec::Run(binary, {"-f", "avfoundation", "-list_devices", "true", "-i", ""},
                    os::exec::Capture::kStderr);
  return parseAvfoundationDevices(run.output);
}

std::vector<HWDevice> parseAvfoundationDevices(std::string_view output) {
  std::vector<HWDevice> list;
  std::string media;
  for (std::string_view line : os::exec::Lines(output)) {
    if (line.find("AVFoundation video devices") != std::string_view::npos) {
      media = "video";
    } else if (line.find("AVFoundation audio devices") != std::string_view::npos) {
      media = "audio";
    } else if (Groups<2> g; !media.empty() && Match(DeviceRe(), line, g)) {
      list.push_back({std::string(g[1]), std::string(g[2]), "", media});
    }
  }
  return list;
}

}  // namespace orva::ffmpeg::skills
