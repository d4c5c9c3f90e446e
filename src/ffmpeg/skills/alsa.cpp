/*
 * Lists ALSA capture devices by joining two kernel tables: one gives card names by number, the
 * other the capture entries. If either can't be read, the whole call fails.
 */
#include "ffmpeg/skills/devices.h"
#include "ffmpeg/skills/match.h"
#include "io/file/file.h"
#include "os/exec/lines.h"

namespace orva::ffmpeg::skills {
namespace {

const RE2& CardRe() {
  static const RE2 re(R"(^\s*([0-9]+) \[([^\]]+)\]: (.*)$)", ProbeOptions());
  return re;
}
// " 24: [ 0- 1]: digital audio capture" gives card 0 and device 1; lines without such a pair don't
// match.
const RE2& DeviceRe() {
  static const RE2 re(R"(^\s*[0-9]+: \[\s?([0-9]+)-\s?([0-9]+)\]: (.*)$)", ProbeOptions());
  return re;
}


}  // namespace

errors::Result<std::vector<HWDevice>> DevicesALSA(const Sources& sources) {
  const std::string cards = ORVA_TRY(io::file::ReadSystemFile(sources.Path("/proc/asound/cards")));
  const std::string devices =
      ORVA_TRY(io::file::ReadSystemFile(sources.Path("/proc/asound/devices")));
  return parseALSADevices(devices, parseALSACards(cards));
}

std::vector<alsaCard> parseALSACards(std::string_view data) {
  std::vector<alsaCard> cards;
  for (std::string_view line : os::exec::Lines(data)) {
    if (Groups<3> g; Match(CardRe(), line, g)) {
      cards.push_back({std::string(g[1]), std::string(g[3])});
    }
  }
  return cards;
}

std::vector<HWDevice> parseALSADevices(std::string_view data,
                                       const std::vector<alsaCard>& cards) {
  std::vector<HWDevice> list;
  for (std::string_view line : os::exec::Lines(data)) {
    Groups<3> g;
    if (!Match(DeviceRe(), line, g) || g[3] != "digital audio capture") continue;
    // Card numbers are compared as text. A capture entry whose card is not in the list is dropped;
    // card 0, device 1 becomes "hw:0,1".
    for (const alsaCard& card : cards) {
      if (card.id != g[1]) continue;
      list.push_back({"hw:" + std::string(g[1]) + "," + std::string(g[2]), card.name, "",
                      "audio"});
      break;
    }
  }
  return list;
}

}  // namespace orva::ffmpeg::skills
