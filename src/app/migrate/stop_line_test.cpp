/*
 * Pins the stop line at two levels: StopLine is called directly for its exact text and its time
 * stamp, then a child process really dies of each signal so that the handler's own output can be
 * read. The direct calls need no installed handler, as time, colour, signal and stage are all
 * arguments.
 */
#include "app/migrate/stop_line.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <string>

#include "os/interrupt/interrupt.h"
#include "testing/support/child.h"

namespace orva::app::migrate {
namespace {

namespace support = orva::testing::support;

TEST(StopLineTest, LineHasTheConsoleLayoutWithTheFieldsInKeyOrder) {
  char buf[kFixedLineSize];
  const std::time_t at = 1797247195;  // 2026-12-14T11:19:55Z
  EXPECT_EQ(std::string(buf, StopLine(at, false, SIGTERM, stage::kBackupRemoved, buf)),
            "ts=2026-12-14T11:19:55Z level=ERROR component=\"Migration\" "
            "msg=\"Stopped by signal\" from=\"ffmpeg4\" "
            "left=\"db.json unchanged; the backup removed\" signal=\"SIGTERM\" to=\"ffmpeg5\"\n");
  // Without a stage the line still carries "left", as "unknown". Colour wraps the keys and the
  // level in escapes; the other values stay plain.
  EXPECT_EQ(std::string(buf, StopLine(at, true, SIGHUP, nullptr, buf)),
            "\x1b[90mts=\x1b[0m2026-12-14T11:19:55Z \x1b[90mlevel=\x1b[0m\x1b[31m\x1b[5mERROR"
            "\x1b[0m \x1b[90mcomponent=\x1b[0m\"Migration\" \x1b[90mmsg=\x1b[0m\"Stopped by "
            "signal\" \x1b[90mfrom=\x1b[0m\"ffmpeg4\" \x1b[90mleft=\x1b[0m\"unknown\" "
            "\x1b[90msignal=\x1b[0m\"SIGHUP\" \x1b[90mto=\x1b[0m\"ffmpeg5\"\n");
}

// The time is counted without gmtime_r; it must agree with it, across
// leap days, century years and the ends of years.
TEST(StopLineTest, TimeAgreesWithGmtime) {
  // 951868799 and 1709251199 are the last seconds of 29 February in 2000 and 2024, and 1798761599
  // is the last of 2026. -86401 is 1969-12-30T23:59:59Z: division that rounds towards zero would
  // give day -1 and second -1, where day -2 and second 86399 are needed.
  for (const std::time_t at : {std::time_t{0}, std::time_t{951782400} /* 2000-02-29 */,
                               std::time_t{951868799}, std::time_t{1709251199},
                               std::time_t{4107542400} /* 2100-03-01 */, std::time_t{1798761599},
                               std::time_t{-86401}}) {
    std::tm tm{};
    gmtime_r(&at, &tm);
    char want[32];
    const std::size_t n = std::strftime(want, sizeof want, "ts=%Y-%m-%dT%H:%M:%SZ ", &tm);
    char buf[kFixedLineSize];
    const std::string line(buf, StopLine(at, false, SIGINT, nullptr, buf));
    EXPECT_EQ(line.substr(0, n), std::string(want, n)) << at;
  }
}

// The handler writes the line with the stage of the moment, after the
// clean-up, and the process still dies of the signal.
TEST(StopLineTest, HandlerWritesTheLineAndEndsByTheSignal) {
  for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
    // The signal has to kill a child, as it would otherwise end the test binary itself.
    const support::ChildOutcome child = support::RunInChild([sig] {
      os::interrupt::InstallHandlers();
      InstallStopReport();
      // Set after InstallStopReport, which puts the stage back to "nothing written".
      os::interrupt::SetStage(stage::kStoring);
      ::raise(sig);
    });
    const int status = child.status;
    const std::string& out = child.err;
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), sig);
    const std::string name = sig == SIGTERM ? "SIGTERM" : sig == SIGINT ? "SIGINT" : "SIGHUP";
    EXPECT_NE(out.find(" level=ERROR component=\"Migration\" msg=\"Stopped by signal\" "
                       "from=\"ffmpeg4\" left=\"db.json being stored; the backup holds the old "
                       "one\" signal=\"" + name + "\" to=\"ffmpeg5\"\n"),
              std::string::npos)
        << out;
    // A second newline would mean that the line was written twice or that something else reached
    // stderr.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
  }
}

}  // namespace
}  // namespace orva::app::migrate
