/*
 * Checks the out-of-memory exit in two parts: the exact bytes of the line, plain and coloured, for
 * a fixed time, and the installed handler, run in a child process whose exit status, standard
 * error and leftover file are then examined.
 */
#include "app/migrate/out_of_memory.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <new>
#include <string>

#include "os/interrupt/interrupt.h"
#include "testing/support/child.h"
#include "testing/support/temp_dir.h"

namespace orva::app::migrate {
namespace {

namespace support = orva::testing::support;

TEST(OutOfMemoryTest, LineHasTheConsoleLayout) {
  char buf[kOutOfMemoryLineSize];
  const std::time_t at = 1797247195;  // 2026-12-14T11:19:55Z
  // The length comes from the return value, not from a terminating null. The copy lets `buf` be
  // reused for the coloured line.
  std::string plain(buf, OutOfMemoryLine(at, false, buf));
  EXPECT_EQ(plain,
            "ts=2026-12-14T11:19:55Z level=ERROR component=\"Migration\" msg=\"Out of memory\" "
            "from=\"ffmpeg4\" to=\"ffmpeg5\"\n");
  std::string colored(buf, OutOfMemoryLine(at, true, buf));
  EXPECT_EQ(colored,
            "\x1b[90mts=\x1b[0m2026-12-14T11:19:55Z \x1b[90mlevel=\x1b[0m\x1b[31m\x1b[5mERROR"
            "\x1b[0m \x1b[90mcomponent=\x1b[0m\"Migration\" \x1b[90mmsg=\x1b[0m\"Out of memory\" "
            "\x1b[90mfrom=\x1b[0m\"ffmpeg4\" \x1b[90mto=\x1b[0m\"ffmpeg5\"\n");
}

// What a failed allocation calls: the clean-up runs, the line goes to
// standard error and the process exits with 1.
TEST(OutOfMemoryTest, HandlerCleansUpLogsAndExitsWithOne) {
  support::ScopedTempDir dir;
  const std::string temp = dir.Join("db.json123");
  // The handler ends its process and is installed process-wide, so it must not run in the test's
  // own process.
  const support::ChildOutcome child = support::RunInChild([&temp] {
    ::close(::open(temp.c_str(), O_CREAT | O_WRONLY, 0600));
    // The handler leaves through _exit, which runs no destructors, so the file's removal has to
    // come from the interrupt clean-up, not from this guard going out of scope.
    os::interrupt::TempGuard guard(temp);
    InstallOutOfMemoryHandler();
    // Calls the handler directly, as a failing operator new would, without using up memory.
    std::get_new_handler()();
  });
  const int status = child.status;
  const std::string& out = child.err;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  // Leaves out the timestamp, which is the current time here.
  EXPECT_NE(out.find(" level=ERROR component=\"Migration\" msg=\"Out of memory\" "),
            std::string::npos)
      << out;
  EXPECT_EQ(out.back(), '\n');
  struct stat st;
  EXPECT_NE(::lstat(temp.c_str(), &st), 0) << "temporary left behind";
}

}  // namespace
}  // namespace orva::app::migrate
