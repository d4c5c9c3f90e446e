/*
 * Gathers the whole capability record, with the version run gating the listings. A step that
 * returns an error ends the probe without a partial result.
 */
#include "ffmpeg/skills/probe.h"

#include "ffmpeg/skills/devices.h"
#include "ffmpeg/skills/lists.h"
#include "ffmpeg/skills/version.h"

namespace orva::ffmpeg::skills {

errors::Result<Skills> New(const os::exec::Program& binary, const Sources& sources) {
  auto info = ORVA_TRY_WRAP(version(binary), "can't parse ffmpeg version info");
  // A run can exit successfully yet print no leading version line; this check stops such an
  // executable here.
  if (info.Version.empty()) return errors::Fail("can't parse ffmpeg version info");

  Skills skills;
  skills.FFmpeg = std::move(info);
  skills.Filters = ORVA_TRY(filters(binary));
  skills.HWAccels = ORVA_TRY(hwaccels(binary));
  skills.Codecs = ORVA_TRY(codecs(binary));
  skills.Formats = ORVA_TRY(formats(binary));
  skills.Devices = ORVA_TRY(devices(binary, sources));
  skills.Protocols = ORVA_TRY(protocols(binary));
  return skills;
}

}  // namespace orva::ffmpeg::skills
