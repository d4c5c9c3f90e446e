/*
 * Reads build information by running the executable once and searching its combined output with
 * separate expressions. Version, compiler and configuration take their first match; libraries are
 * collected in a loop.
 */
#include "ffmpeg/skills/version.h"

#include "ffmpeg/skills/match.h"
#include "os/exec/run.h"

namespace orva::ffmpeg::skills {
namespace {

const RE2& VersionRe() {
  // Without (?m), "^" matches only at the start of the output, unlike in the expressions below.
  static const RE2 re(R"(^ffmpeg version ([0-9]+\.[0-9]+(\.[0-9]+)?))", ProbeOptions());
  return re;
}
const RE2& CompilerRe() {
  static const RE2 re(R"((?m)^\s*built with (.*)$)", ProbeOptions());
  return re;
}
const RE2& ConfigurationRe() {
  static const RE2 re(R"((?m)^\s*configuration: (.*)$)", ProbeOptions());
  return re;
}
const RE2& LibraryRe() {
  static const RE2 re(
      R"((?m)^\s*(lib(?:[a-z]+))\s+([0-9]+\.\s*[0-9]+\.\s*[0-9]+) /\s+([0-9]+\.\s*[0-9]+\.\s*[0-9]+))",
      ProbeOptions());
  return re;
}

}  // namespace

errors::Result<ffmpeg> version(const os::exec::Program& binary) {
  os::exec::Outcome run = os::exec::Run(binary, {"-version"}, os::exec::Capture::kCombined);
  ORVA_TRY(run.status);
  return parseVersion(run.output);
}

ffmpeg parseVersion(std::string_view output) {
  ffmpeg info;
  if (Groups<2> g; Match(VersionRe(), output, g)) {
    info.Version = g[1];
    // An absent third number leaves the group empty, so "5.1" becomes "5.1.0".
    if (g[2].empty()) info.Version += ".0";
  }
  if (Groups<1> g; Match(CompilerRe(), output, g)) info.Compiler = g[1];
  if (Groups<1> g; Match(ConfigurationRe(), output, g)) info.Configuration = g[1];

  Groups<3> g;
  for (std::size_t pos = 0; Match(LibraryRe(), output, g, pos);) {
    info.Libraries.push_back({std::string(g[1]), std::string(g[2]), std::string(g[3])});
    // Resuming at the end of the match, which is never empty, moves forward each time and so ends
    // the loop.
    pos = static_cast<std::size_t>(g[0].data() + g[0].size() - output.data());
  }
  return info;
}

}  // namespace orva::ffmpeg::skills
