/*
 * Kills the process with SIGKILL when ORVA_CRASH_AT equals the step, a colon and the last
 * component of the path; that signal cannot be caught, so no destructor runs.
 */
#include "testing/crashpoint/crashpoint.h"

#ifdef ORVA_CRASH_POINTS
#include <csignal>
#include <cstdlib>
#include <string>

namespace orva::testing::crashpoint {

void Hit(std::string_view step, std::string_view path) {
  const char* want = std::getenv("ORVA_CRASH_AT");
  if (want == nullptr) return;
  std::string_view base = path;
  if (auto slash = base.rfind('/'); slash != std::string_view::npos) {
    base.remove_prefix(slash + 1);
  }
  std::string point(step);
  point.append(":").append(base);
  if (point == want) std::raise(SIGKILL);
}

}  // namespace orva::testing::crashpoint
#endif
