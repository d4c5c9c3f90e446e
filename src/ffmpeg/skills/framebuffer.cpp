#include <sys/stat.h>

#include <charconv>
#include <optional>

#include "ffmpeg/skills/devices.h"
#include "ffmpeg/skills/match.h"
#include "os/exec/lines.h"
#include "os/exec/run.h"

namespace orva::ffmpeg::skills {
namespace {

// At most this many nodes are looked at, from /dev/fb0 on.
constexpr int kMaxFramebuffers = 32;

const RE2& GeometryRe() {
  static const RE2 re(R"(geometry ([0-9]+) ([0-9]+) ([0-9]+) ([0-9]+) ([0-9]+))", ProbeOptions());
  return re;
}
const RE2& RgbaRe() {
  static const RE2 re(R"(rgba ([0-9]+/[0-9]+),([0-9]+/[0-9]+),([0-9]+/[0-9]+),([0-9]+/[0-9]+))",
                      ProbeOptions());
  return re;
}

// Succeeds when the whole text is one number that fits an int. On failure, such as an empty text
// or an overflow, from_chars leaves `value` as it was.
bool ParseInt(std::string_view text, int& value) {
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  return ec == std::errc() && ptr == end && !text.empty();
}

}  // namespace

// Keep the rows exactly as they are: the "abgr" row (red 3, green 2) looks
// like a slip but is what existing configurations were matched against.
const std::array<fbformat, 8> fbformats = {{
    {32, 0, 8, 16, 24, "rgba"},
    {32, 16, 8, 0, 24, "bgra"},
    {32, 8, 16, 24, 0, "argb"},
    {32, 3, 2, 8, 0, "abgr"},
    {24, 0, 8, 16, 0, "rgb24"},
    {24, 16, 8, 0, 0, "bgr24"},
    {16, 11, 5, 0, 0, "rgb565le"},
    {16, 0, 5, 11, 0, "rgb565be"},
}};

errors::Result<std::vector<HWDevice>> DevicesFramebuffer(const Sources& sources) {
  std::vector<HWDevice> list;
  std::optional<errors::Result<os::exec::Program>> tool;
  for (int n = 0; n < kMaxFramebuffers; ++n) {
    std::string node = "/dev/fb" + std::to_string(n);
    struct stat st;
    if (::stat(sources.Path(node).c_str(), &st) != 0) break;
    // Looked up once, at the first node.
    if (!tool) tool = os::exec::Prepare("fbset", os::user::Controllers(), sources.self);
    std::string output;
    if (*tool)
      output = os::exec::Run(**tool, {"-s", "-fb", node}, os::exec::Capture::kStdout).output;
    list.push_back({node, node, parseFramebufferDevice(output), "video"});
  }
  return list;
}

std::string parseFramebufferDevice(std::string_view output) {
  std::string mode;
  int bpp = 0;
  int red = 0;
  int green = 0;
  int blue = 0;
  for (std::string_view line : os::exec::Lines(output)) {
    if (Groups<5> g; Match(GeometryRe(), line, g)) {
      mode = std::string(g[1]) + "x" + std::string(g[2]);
      // The second pair is added when it differs from the first: "1920 1080 1920 2160" gives
      // "1920x1080 (1920x2160)".
      if (g[1] != g[3] || g[2] != g[4]) {
        mode += " (" + std::string(g[3]) + "x" + std::string(g[4]) + ")";
      }
      // A depth too large for an int keeps the earlier one, or the initial 0 that gives an empty
      // description below.
      if (int v; ParseInt(g[5], v)) bpp = v;
    }
    if (Groups<4> g; Match(RgbaRe(), line, g)) {
      red = parseFramebufferDeviceOffset(g[1]);
      green = parseFramebufferDeviceOffset(g[2]);
      blue = parseFramebufferDeviceOffset(g[3]);
    }
  }
  if (mode.empty() || bpp == 0) return "";
  for (const fbformat& f : fbformats) {
    if (f.bpp == bpp && f.red == red && f.green == green && f.blue == blue) {
      return mode + " " + std::string(f.name);
    }
  }
  return "";
}

int parseFramebufferDeviceOffset(std::string_view text) {
  std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) return 0;
  int length = 0;
  int offset = 0;
  if (!ParseInt(text.substr(0, slash), length) || !ParseInt(text.substr(slash + 1), offset)) {
    return 0;
  }
  // A channel of length 0 is absent, so its offset is dropped: "0/24" gives 0, "5/11" gives 11.
  return length != 0 ? offset : 0;
}

}  // namespace orva::ffmpeg::skills
