/*
 * Reads processor counts and cumulative processor times from sysconf and from files in the style
 * of /proc/cpuinfo and /proc/stat. The file readers take the path as an argument, split the text
 * into trimmed lines and pick out the ones they know by prefix. A file that cannot be read, or
 * that lacks the expected lines, gives an error rather than a zero.
 */
#include "psutil/host.h"

#include <unistd.h>

#include <charconv>
#include <set>
#include <string_view>
#include <utility>

#include "io/file/file.h"
#include "psutil/lines.h"

namespace orva::psutil::host {
namespace {

// "key<tab>: value" lines of /proc/cpuinfo.
bool Field(std::string_view line, std::string_view key, std::string* value) {
  if (!line.starts_with(key)) return false;
  std::string_view rest = line.substr(key.size());
  std::size_t colon = rest.find(':');
  if (colon == std::string_view::npos) return false;
  // Only blanks may stand between key and colon, so "core id" does not match a line such as "core
  // idx : 4".
  for (char c : rest.substr(0, colon)) {
    if (c != ' ' && c != '\t') return false;
  }
  std::string_view v = rest.substr(colon + 1);
  while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
  *value = std::string(v);
  return true;
}

}  // namespace

errors::Result<int> LogicalCount() {
  long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  if (n < 1) return errors::Fail("logical processor count unknown");
  return static_cast<int>(n);
}

errors::Result<int> PhysicalCount(const std::string& cpuinfo_path) {
  const std::string text = ORVA_TRY(io::file::ReadSystemFile(cpuinfo_path));
  // A core is one (physical id, core id) pair; systems that list neither
  // (many ARM kernels) count every listed processor as a core.
  std::set<std::pair<std::string, std::string>> cores;
  int processors = 0;
  std::string physical;
  std::string value;
  for (const std::string& line : SplitTrimmed(text)) {
    if (Field(line, "processor", &value)) {
      ++processors;
      // A new processor block starts here; without the reset, a block that lists no physical id
      // would inherit the one before it.
      physical.clear();
    } else if (Field(line, "physical id", &value)) {
      physical = value;
    } else if (Field(line, "core id", &value)) {
      // Hardware threads of one core insert the same pair: four processors with (0,0), (0,0),
      // (0,1), (0,1) give two cores. The physical id has to come before the core id in its block.
      cores.emplace(physical, value);
    }
  }
  if (!cores.empty()) return static_cast<int>(cores.size());
  if (processors > 0) return processors;
  return errors::Fail("no processors listed in " + cpuinfo_path);
}

errors::Result<Times> CPUTimes(const std::string& stat_path) {
  const std::string text = ORVA_TRY(io::file::ReadSystemFile(stat_path));
  // The columns count clock ticks: at 100 ticks a second, 250 becomes 2.5 seconds.
  long ticks = ::sysconf(_SC_CLK_TCK);
  if (ticks < 1) return errors::Fail("clock tick rate unknown");
  for (const std::string& line : SplitTrimmed(text)) {
    std::string_view rest = line;
    // The blank after "cpu" leaves out the lines of single processors, such as "cpu0".
    if (!rest.starts_with("cpu ")) continue;
    rest.remove_prefix(4);
    Times t;
    double* fields[] = {&t.user,    &t.nice,  &t.system,  &t.idle,
                        &t.iowait,  &t.irq,   &t.softirq, &t.steal,
                        &t.guest,   &t.guest_nice};
    // Older kernels print fewer columns; the missing ones stay 0.
    for (double* f : fields) {
      while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
      if (rest.empty()) break;
      unsigned long long n = 0;
      auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), n);
      if (ec != std::errc()) {
        return errors::Fail("malformed cpu line in " + stat_path);
      }
      *f = static_cast<double>(n) / static_cast<double>(ticks);
      // Goes on right behind the digits just read; the blanks before the next column are skipped
      // at the top of the loop.
      rest.remove_prefix(static_cast<std::size_t>(end - rest.data()));
    }
    return t;
  }
  return errors::Fail("no cpu line in " + stat_path);
}

}  // namespace orva::psutil::host
