#include "ffmpeg/skills/lists.h"

#include "ffmpeg/skills/match.h"
#include "os/exec/lines.h"
#include "os/exec/run.h"
#include "text/space.h"

namespace orva::ffmpeg::skills {
namespace {

using os::exec::Lines;

// The uncaptured middle part is the "A->A" column. Legend lines start with two blanks, so their
// second character is no flag and they do not match.
const RE2& FilterRe() {
  static const RE2 re(R"(^\s[TSC.]{3} ([0-9A-Za-z_]+)\s+(?:.*?)\s+(.*)?$)", ProbeOptions());
  return re;
}
const RE2& HWAccelRe() {
  static const RE2 re(R"(^[A-Za-z0-9]+$)", ProbeOptions());
  return re;
}
// Captures three of the six flag columns. [VAS] leaves out data and attachment codecs. The
// description is lazy so that the coder lists are split off it, but the pattern must reach the end
// of the line: more than one blank after a final decoder list leaves that list in the description.
const RE2& CodecRe() {
  static const RE2 re(
      R"(^\s([D.])([E.])([VAS]).{3} ([0-9A-Za-z_]+)\s+(.*?)(?:\(decoders:([^\)]+)\))?\s?(?:\(encoders:([^\)]+)\))?$)",
      ProbeOptions());
  return re;
}
const RE2& FormatRe() {
  static const RE2 re(R"(^\s([D ])([E ]) ([0-9A-Za-z_,]+)\s+(.*?)$)", ProbeOptions());
  return re;
}

// A codec list such as " h264 h264_qsv " split at every single blank, as
// the listing prints it.
std::vector<std::string> SplitCoders(std::string_view list) {
  std::vector<std::string> names;
  list = text::TrimASCIISpace(list);
  for (std::size_t start = 0;;) {
    std::size_t blank = list.find(' ', start);
    // For the last name `blank` is npos, and substr cuts the oversized count down to the end of
    // the text. Two blanks in a row give an empty name between them.
    names.emplace_back(list.substr(start, blank - start));
    if (blank == std::string_view::npos) break;
    start = blank + 1;
  }
  return names;
}

}  // namespace

errors::Result<std::string> ListOutput(const os::exec::Program& binary, const std::string& option) {
  os::exec::Outcome run = os::exec::Run(binary, {option}, os::exec::Capture::kStdout);
  if (run.output_exceeded) {
    return errors::Fail(run.status.error().Wrap("listing " + option + " failed"));
  }
  return std::move(run.output);
}

std::string_view FirstName(std::string_view names) {
  // Without a comma, find returns npos and the whole text is the name.
  return names.substr(0, names.find(','));
}

errors::Result<std::vector<Filter>> filters(const os::exec::Program& binary) {
  return ParsedList(binary, "-filters", parseFilters);
}
errors::Result<std::vector<HWAccel>> hwaccels(const os::exec::Program& binary) {
  return ParsedList(binary, "-hwaccels", parseHWAccels);
}
errors::Result<ffCodecs> codecs(const os::exec::Program& binary) {
  return ParsedList(binary, "-codecs", parseCodecs);
}
errors::Result<ffFormats> formats(const os::exec::Program& binary) {
  return ParsedList(binary, "-formats", parseFormats);
}
errors::Result<ffProtocols> protocols(const os::exec::Program& binary) {
  return ParsedList(binary, "-protocols", parseProtocols);
}

std::vector<Filter> parseFilters(std::string_view output) {
  std::vector<Filter> list;
  for (std::string_view line : Lines(output)) {
    if (Groups<2> g; Match(FilterRe(), line, g)) {
      list.push_back({std::string(g[1]), std::string(g[2])});
    }
  }
  return list;
}

std::vector<HWAccel> parseHWAccels(std::string_view output) {
  std::vector<HWAccel> list;
  bool collecting = false;
  for (std::string_view line : Lines(output)) {
    if (line == "Hardware acceleration methods:") {
      collecting = true;
      continue;
    }
    if (!collecting) continue;
    if (Groups<0> g; Match(HWAccelRe(), line, g)) {
      std::string id(text::TrimASCIISpace(line));
      list.push_back({id, id});
    }
  }
  return list;
}

ffCodecs parseCodecs(std::string_view output) {
  ffCodecs codecs;
  for (std::string_view line : Lines(output)) {
    Groups<7> g;
    if (!Match(CodecRe(), line, g)) continue;
    Codec codec{std::string(g[4]), std::string(text::TrimASCIISpace(g[5])), {}, {}};
    if (g[1] == "D") {
      // With the flag set but no list printed, the codec's own name stands in: " D.A.L. atrac3"
      // gets the decoder "atrac3" and no encoders.
      codec.Decoders = g[6].empty() ? std::vector<std::string>{codec.Id} : SplitCoders(g[6]);
    }
    if (g[2] == "E") {
      codec.Encoders = g[7].empty() ? std::vector<std::string>{codec.Id} : SplitCoders(g[7]);
    }
    if (g[3] == "A") {
      codecs.Audio.push_back(std::move(codec));
    } else if (g[3] == "S") {
      codecs.Subtitle.push_back(std::move(codec));
    } else {
      codecs.Video.push_back(std::move(codec));
    }
  }
  return codecs;
}

ffFormats parseFormats(std::string_view output) {
  ffFormats formats;
  for (std::string_view line : Lines(output)) {
    Groups<4> g;
    if (!Match(FormatRe(), line, g)) continue;
    Format format{std::string(FirstName(g[3])), std::string(g[4])};
    // A " DE" line goes into both lists, so the entry is copied and not moved.
    if (g[1] == "D") formats.Demuxers.push_back(format);
    if (g[2] == "E") formats.Muxers.push_back(format);
  }
  return formats;
}

ffProtocols parseProtocols(std::string_view output) {
  enum class Section { kNone, kInput, kOutput };
  ffProtocols protocols;
  Section section = Section::kNone;
  for (std::string_view line : Lines(output)) {
    if (line == "Input:") {
      section = Section::kInput;
    } else if (line == "Output:") {
      section = Section::kOutput;
    } else if (section != Section::kNone) {
      // After a header each other line becomes an entry, even an empty one. Headers are compared
      // before trimming, so "Output: " with a trailing blank does not switch sections but is
      // stored as "Output:".
      std::string id(text::TrimASCIISpace(line));
      auto& list = section == Section::kInput ? protocols.Input : protocols.Output;
      list.push_back({id, id});
    }
  }
  return protocols;
}

}  // namespace orva::ffmpeg::skills
