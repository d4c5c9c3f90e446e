#include "ffmpeg/skills/devices.h"

#include "ffmpeg/skills/lists.h"
#include "ffmpeg/skills/match.h"
#include "os/exec/lines.h"

namespace orva::ffmpeg::skills {
namespace {

// " DE alsa  ALSA audio output" gives D, E, the name and the description. Legend lines such as "
// D. = Demuxing supported" don't match, since a dot fits neither flag column.
const RE2& DeviceRe() {
  static const RE2 re(R"(^\s([D ])([E ]) ([0-9A-Za-z_,]+)\s+(.*?)$)", ProbeOptions());
  return re;
}

template <class T>
std::vector<HWDevice> OrEmpty(errors::Result<T> r) {
  // A failed lookup counts as no hardware, so it doesn't fail the whole list.
  return r ? std::move(*r) : std::vector<HWDevice>{};
}

std::vector<HWDevice> HardwareFor(std::string_view id, const os::exec::Program& binary,
                                  const Sources& sources) {
  if (id == "alsa") return OrEmpty(DevicesALSA(sources));
  if (id == "fbdev") return OrEmpty(DevicesFramebuffer(sources));
  if (id == "avfoundation") return OrEmpty(DevicesAvfoundation(binary));
  if (id == "video4linux2") return OrEmpty(DevicesV4L(sources));
  return {};
}

}  // namespace

errors::Result<ffDevices> devices(const os::exec::Program& binary, const Sources& sources) {
  return ParsedList(binary, "-devices", [&](std::string_view output) {
    return parseDevices(output, binary, sources);
  });
}

ffDevices parseDevices(std::string_view output, const os::exec::Program& binary,
                       const Sources& sources) {
  ffDevices devices;
  for (std::string_view line : os::exec::Lines(output)) {
    Groups<4> g;
    if (!Match(DeviceRe(), line, g)) continue;
    std::string id(FirstName(g[3]));
    Device device{id, std::string(g[4]), HardwareFor(id, binary, sources)};
    if (g[1] == "D") devices.Demuxers.push_back(device);
    if (g[2] == "E") devices.Muxers.push_back(device);
  }
  return devices;
}

}  // namespace orva::ffmpeg::skills
