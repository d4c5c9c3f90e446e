// The device probe: the device kinds of "<ffmpeg> -devices" and, for ALSA,
// the framebuffer, AVFoundation and Video4Linux, the hardware found for
// them. Nothing here reaches the caller as a failure but a "-devices"
// listing longer than a run may print (as for the other lists); a source
// that cannot be read gives an empty list.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "errors/errors.h"
#include "ffmpeg/skills/skills.h"
#include "ffmpeg/skills/sources.h"
#include "os/exec/program.h"

namespace orva::ffmpeg::skills {

errors::Result<ffDevices> devices(const os::exec::Program& binary, const Sources& sources = {});
// Consults the hardware source of a kind once per listing line naming it.
ffDevices parseDevices(std::string_view output, const os::exec::Program& binary,
                       const Sources& sources = {});

struct alsaCard {
  std::string id;    // card number
  std::string name;  // description
  bool operator==(const alsaCard&) const = default;
};

// Capture devices from "/proc/asound/cards" and "/proc/asound/devices"; the
// only source that reports a failure (a file that cannot be read).
errors::Result<std::vector<HWDevice>> DevicesALSA(const Sources& sources = {});
std::vector<alsaCard> parseALSACards(std::string_view data);
std::vector<HWDevice> parseALSADevices(std::string_view data,
                                       const std::vector<alsaCard>& cards);

// Asks FFmpeg itself to list AVFoundation devices (from standard error).
errors::Result<std::vector<HWDevice>> DevicesAvfoundation(const os::exec::Program& binary);
std::vector<HWDevice> parseAvfoundationDevices(std::string_view output);

struct fbformat {
  int bpp;
  int red;
  int green;
  int blue;
  int alpha;  // not part of the lookup
  std::string_view name;
};

// Framebuffer pixel formats in lookup order.
extern const std::array<fbformat, 8> fbformats;

// "/dev/fb0", "/dev/fb1", ... up to the first missing node, each described
// by "fbset -s -fb <node>". The device tools come from this process's PATH:
// they are prepared as settings root alone controls, and a tool that may
// not run (or is not there) is not run, its description staying empty.
errors::Result<std::vector<HWDevice>> DevicesFramebuffer(const Sources& sources = {});
// "<mode> <pixel format>" from fbset's output, or "" when either is unknown.
std::string parseFramebufferDevice(std::string_view output);
// The offset of a "<length>/<offset>" text; 0 unless both read and the
// length is not 0.
int parseFramebufferDeviceOffset(std::string_view text);

// Video nodes grouped under their card by "v4l2-ctl --list-devices".
errors::Result<std::vector<HWDevice>> DevicesV4L(const Sources& sources = {});
std::vector<HWDevice> parseV4LDevices(std::string_view output);

}  // namespace orva::ffmpeg::skills
