/*
 * Turns the listing of v4l2-ctl into video devices, one per device node. The parser carries the
 * latest card heading forward to the nodes below it, so line order matters.
 */
#include "ffmpeg/skills/devices.h"
#include "ffmpeg/skills/match.h"
#include "os/exec/lines.h"
#include "os/exec/run.h"
#include "text/space.h"

namespace orva::ffmpeg::skills {
namespace {

const RE2& NodeRe() {
  static const RE2 re(R"(/dev/video[0-9]+)", ProbeOptions());
  return re;
}
const RE2& CardRe() {
  // The first group is greedy, so only the last parentheses count as the bus: "Cam (A) (usb-1):"
  // gives "Cam (A)" and "usb-1".
  static const RE2 re(R"(^(.*)\((.*?)\):$)", ProbeOptions());
  return re;
}

}  // namespace

errors::Result<std::vector<HWDevice>> DevicesV4L(const Sources& sources) {
  auto tool = os::exec::Prepare("v4l2-ctl", os::user::Controllers(), sources.self);
  // A host without the tool reports no devices rather than an error.
  if (!tool) return std::vector<HWDevice>{};
  os::exec::Outcome run = os::exec::Run(*tool, {"--list-devices"}, os::exec::Capture::kStdout);
  return parseV4LDevices(run.output);
}

std::vector<HWDevice> parseV4LDevices(std::string_view output) {
  std::vector<HWDevice> list;
  std::string card;
  std::string bus;
  for (std::string_view line : os::exec::Lines(output)) {
    if (Groups<0> node; Match(NodeRe(), line, node)) {
      // Nodes printed before a named card are dropped.
      if (!card.empty()) list.push_back({std::string(node[0]), card, bus, "video"});
    } else if (Groups<2> g; Match(CardRe(), line, g)) {
      card = text::TrimASCIISpace(g[1]);
      bus = g[2];
    }
  }
  return list;
}

}  // namespace orva::ffmpeg::skills
