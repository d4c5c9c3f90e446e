#include "ffmpeg/skills/probe.h"

#include "ffmpeg/skills/devices.h"
#include "ffmpeg/skills/lists.h"
#include "ffmpeg/skills/version.h"

namespace orva::ffmpeg::skills {

errors::Result<Skills> New(const std::string& binary, const Sources& sources) {
  auto info = version(binary);
  if (!info) return errors::Fail(info.error().Wrap("can't parse ffmpeg version info"));
  if (info->Version.empty()) return errors::Fail("can't parse ffmpeg version info");

  Skills skills;
  skills.FFmpeg = std::move(*info);
  skills.Filters = filters(binary);
  skills.HWAccels = hwaccels(binary);
  skills.Codecs = codecs(binary);
  skills.Formats = formats(binary);
  skills.Devices = devices(binary, sources);
  skills.Protocols = protocols(binary);
  return skills;
}

}  // namespace orva::ffmpeg::skills
