#include "ffmpeg/skills/probe.h"

#include "ffmpeg/skills/devices.h"
#include "ffmpeg/skills/lists.h"
#include "ffmpeg/skills/version.h"

namespace orva::ffmpeg::skills {
namespace {

template <class T>
errors::Status Store(errors::Result<T> listed, T& field) {
  if (!listed) return errors::Fail(listed.error());
  field = std::move(*listed);
  return {};
}

}  // namespace

errors::Result<Skills> New(const os::exec::Program& binary, const Sources& sources) {
  auto info = version(binary);
  if (!info) return errors::Fail(info.error().Wrap("can't parse ffmpeg version info"));
  if (info->Version.empty()) return errors::Fail("can't parse ffmpeg version info");

  Skills skills;
  skills.FFmpeg = std::move(*info);
  errors::Status listed = Store(filters(binary), skills.Filters);
  if (listed) listed = Store(hwaccels(binary), skills.HWAccels);
  if (listed) listed = Store(codecs(binary), skills.Codecs);
  if (listed) listed = Store(formats(binary), skills.Formats);
  if (listed) listed = Store(devices(binary, sources), skills.Devices);
  if (listed) listed = Store(protocols(binary), skills.Protocols);
  if (!listed) return errors::Fail(listed.error());
  return skills;
}

}  // namespace orva::ffmpeg::skills
