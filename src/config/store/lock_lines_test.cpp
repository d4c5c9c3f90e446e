// The lines about another run's lock, as a wait on a real lock gives them.
#include "config/store/lock_lines.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "io/file/file.h"
#include "log/console.h"
#include "io/lock/lock_testing.h"
#include "testing/support/files.h"
#include "testing/support/temp_dir.h"

namespace orva::config::store {

using io::lock::Clock;
using io::lock::EnsureFree;
using io::lock::LockDir;
using io::lock::WaitOptions;
namespace {

namespace support = orva::testing::support;
using std::chrono::seconds;

using io::lock::testing::FakeClock;
using io::lock::testing::Locked;
using io::lock::testing::OtherRun;

// A lock held by other processes, as the kernel sees it: `taker` took it,
// `holder` holds it now (the same process unless the taker has exited,
// leaving the lock to a child that inherited the descriptor). Both run
// sleep(1) by the time the constructor returns; the holder is killed when
// this goes.
struct HeldElsewhere {
  // `inherited`: the taker forks the holder and exits; `reaped`: the test
  // collects the exited taker at once, else it stays a zombie meanwhile.
  HeldElsewhere(const std::string& path, bool inherited, bool reaped) : path_(path) {
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return;
    taker = ::fork();
    if (taker == 0) {
      // Without O_CLOEXEC: the descriptor, and the lock with it, outlives
      // the exec.
      const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY);
      if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) ::_exit(1);
      pid_t child = 0;
      if (inherited && (child = ::fork()) < 0) ::_exit(1);
      if (child > 0) {
        (void)!::write(ready[1], &child, sizeof child);
        ::_exit(0);
      }
      ::execl("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(ready[1]);
    holder = taker;
    pid_t child = 0;
    if (::read(ready[0], &child, sizeof child) == sizeof child) holder = child;
    // The pipe ends at the last exec (or exit): both processes are in place.
    char byte;
    while (::read(ready[0], &byte, 1) > 0) {
    }
    ::close(ready[0]);
    if (reaped && inherited) Reap(taker);
  }
  ~HeldElsewhere() {
    if (holder > 0) ::kill(holder, SIGKILL);
    Reap(taker);
    if (holder != taker) {
      // The orphan is its new parent's to collect; its lock goes as it dies.
      for (int i = 0; i < 500 && Locked(path_); ++i) ::usleep(10000);
    }
  }
  static void Reap(pid_t pid) {
    if (pid > 0) ::waitpid(pid, nullptr, 0);
  }

  pid_t taker = -1;
  pid_t holder = -1;

 private:
  std::string path_;
};

class LockLinesTest : public ::testing::Test {
 protected:
  WaitOptions Options(std::chrono::nanoseconds timeout) {
    WaitOptions options;
    options.timeout = timeout;
    options.observer =
        LockLines(log::New("")->WithOutput(log::NewConsoleWriter(stream_, log::Level::Info, false)));
    options.clock = &clock_;
    return options;
  }

  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    std::istringstream in(stream_->Contents());
    for (std::string line; std::getline(in, line);) lines.push_back(line.substr(line.find(' ') + 1));
    return lines;
  }

  std::string Line(const std::string& level, const std::string& msg, const std::string& field,
                   const std::string& path, const std::string& waited = "",
                   const std::string& error = "") const {
    // The console writer sorts the fields by key.
    std::map<std::string, std::string> fields{{field, '"' + path + '"'},
                                              {"pid", std::to_string(::getpid())}};
    if (!waited.empty()) fields["waited"] = '"' + waited + '"';
    if (!error.empty()) fields["error"] = '"' + error + '"';
    std::string line = "level=" + level + " component=\"\" msg=\"" + msg + "\"";
    for (const auto& [key, value] : fields) line += " " + key + "=" + value;
    return line;
  }

  // A line with the given fields; the console writer sorts them by key.
  static std::string LineWith(const std::string& level, const std::string& msg,
                              const std::map<std::string, std::string>& fields) {
    std::string line = "level=" + level + " component=\"\" msg=\"" + msg + "\"";
    for (const auto& [key, value] : fields) line += " " + key + "=" + value;
    return line;
  }

  const support::ScopedTempDir dir_;
  std::shared_ptr<log::BufferStream> stream_ = std::make_shared<log::BufferStream>();
  FakeClock clock_;
};

TEST_F(LockLinesTest, WaitsReportingProgressUntilReleasedOrTimedOut) {
  const std::string dir = dir_.path();
  const std::string waiting = Line("INFO", "Waiting for another run to finish", "dir", dir);
  auto still = [&](const std::string& waited) {
    return Line("INFO", "Still waiting for another run to finish", "dir", dir, waited);
  };
  const struct {
    const char* name;
    seconds timeout;
    int release_at;  // seconds into the wait; -1: never
    std::vector<std::string> lines;
  } cases[] = {
      {"released before the first report", seconds(30), 3, {waiting}},
      {"released after two reports", seconds(30), 17, {waiting, still("5s"), still("15s")}},
      // Past the default timeout: zero means no limit.
      {"zero waits for ever", seconds(0), 700, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stream_ = std::make_shared<log::BufferStream>();
    clock_.Reset();
    OtherRun other(dir);
    clock_.on_sleep = [&](seconds at) {
      if (at.count() >= c.release_at) other.Release();
    };
    auto lock = LockDir(dir, Options(c.timeout));
    ASSERT_TRUE(lock.has_value()) << lock.error().Message();
    EXPECT_TRUE(lock->held());
    const auto lines = Lines();
    if (!c.lines.empty()) {
      EXPECT_EQ(lines, c.lines);
    } else {
      // A report at 5 s and then every 10 s, up to 695 s.
      ASSERT_EQ(lines.size(), 2u + 69u);
      EXPECT_EQ(lines.back(), still("11m35s"));
    }
  }
}

TEST_F(LockLinesTest, TimeoutNamesTheLockAndItsHolder) {
  const std::string dir = dir_.path();
  OtherRun other(dir);
  auto lock = LockDir(dir, Options(seconds(30)));
  ASSERT_FALSE(lock.has_value());
  const std::string error = "timed out after 30s waiting for the lock on directory " + dir +
                            ", held by process " + std::to_string(::getpid());
  EXPECT_EQ(lock.error().Message(), error);
  EXPECT_TRUE(lock.error().Is(ETIMEDOUT));
  EXPECT_EQ(Lines(), (std::vector<std::string>{
                         Line("INFO", "Waiting for another run to finish", "dir", dir),
                         Line("INFO", "Still waiting for another run to finish", "dir", dir, "5s"),
                         Line("INFO", "Still waiting for another run to finish", "dir", dir, "15s"),
                         Line("INFO", "Still waiting for another run to finish", "dir", dir, "25s"),
                         Line("ERROR", "Timed out waiting for another run to finish", "dir", dir,
                              "30s", error),
                     }));
  EXPECT_EQ(clock_.Now() - std::chrono::steady_clock::time_point{}, seconds(30));
}

TEST_F(LockLinesTest, EnsureFreeReportsAHeldLockAndKeepsNone) {
  const std::string file = dir_.Join("config.json");
  support::WriteFile(file, "{}");
  for (const auto& [path, field] : {std::pair{dir_.path(), "dir"}, std::pair{file, "file"}}) {
    SCOPED_TRACE(path);
    stream_ = std::make_shared<log::BufferStream>();
    ASSERT_TRUE(EnsureFree(path, Options(seconds(0)).observer).has_value());
    EXPECT_FALSE(Locked(path)) << "the check kept its lock";
    EXPECT_TRUE(Lines().empty());

    OtherRun other(path);
    auto st = EnsureFree(path, Options(seconds(0)).observer);
    ASSERT_FALSE(st.has_value());
    const std::string error = "another run is in progress: " + path + " is locked by process " +
                              std::to_string(::getpid());
    EXPECT_EQ(st.error().Message(), error);
    EXPECT_EQ(Lines(), std::vector<std::string>{
                           Line("ERROR", "Another run is in progress", field, path, "", error)});
  }
}

// Who holds the lock, as a waiting run and the check name it: another run
// keeps the lines it always had; another program, or a child left holding
// a lock its exited parent took, is named as such.
TEST_F(LockLinesTest, TheLinesNameTheProcessThatHoldsTheLock) {
  if (!io::file::Opens("/proc/locks")) GTEST_SKIP() << "no /proc/locks";
  const std::string dir = dir_.path();
  const std::string self = std::to_string(::getpid());
  const struct {
    const char* name;
    bool elsewhere;  // false: this process holds it, as another run would
    bool inherited;
    bool reaped;
  } cases[] = {
      {"another run", false, false, false},
      {"another program", true, false, false},
      {"inherited from a process that exited", true, true, true},
      {"inherited from a process not yet reaped", true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<OtherRun> run;
    std::optional<HeldElsewhere> other;
    std::string pid = self;
    std::string how = "by process " + self;
    std::map<std::string, std::string> fields{{"dir", '"' + dir + '"'}, {"pid", self}};
    std::string waiting = "Waiting for another run to finish";
    std::string still = "Still waiting for another run to finish";
    std::string timed_out = "Timed out waiting for another run to finish";
    std::string busy = "Another run is in progress";
    std::string busy_error = "another run is in progress: " + dir + " is locked " + how;
    if (!c.elsewhere) {
      run.emplace(dir);
    } else {
      other.emplace(dir, c.inherited, c.reaped);
      ASSERT_TRUE(Locked(dir)) << "the other process took no lock";
      pid = std::to_string(other->holder);
      how = "by sleep (pid " + pid + ")";
      fields["pid"] = pid;
      fields["holder"] = "\"sleep\"";
      if (c.inherited) {
        ASSERT_NE(other->holder, other->taker);
        how += " through a descriptor inherited from pid " + std::to_string(other->taker) +
               ", which has exited";
        fields["holder_exited"] = std::to_string(other->taker);
      }
      waiting = "Waiting for the lock held " + how;
      still = "Still waiting for the lock held " + how;
      timed_out = "Timed out waiting for the lock held " + how;
      busy = "The lock is held " + how;
      busy_error = dir + " is locked " + how;
    }

    stream_ = std::make_shared<log::BufferStream>();
    clock_.Reset();
    auto lock = LockDir(dir, Options(seconds(6)));
    ASSERT_FALSE(lock.has_value());
    const std::string error =
        "timed out after 6s waiting for the lock on directory " + dir + ", held " + how;
    EXPECT_EQ(lock.error().Message(), error);
    auto with = [&](std::map<std::string, std::string> extra) {
      extra.insert(fields.begin(), fields.end());
      return extra;
    };
    EXPECT_EQ(Lines(), (std::vector<std::string>{
                           LineWith("INFO", waiting, fields),
                           LineWith("INFO", still, with({{"waited", "\"5s\""}})),
                           LineWith("ERROR", timed_out,
                                    with({{"waited", "\"6s\""}, {"error", '"' + error + '"'}})),
                       }));

    stream_ = std::make_shared<log::BufferStream>();
    auto st = EnsureFree(dir, Options(seconds(0)).observer);
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().Message(), busy_error);
    EXPECT_EQ(Lines(), std::vector<std::string>{
                           LineWith("ERROR", busy, with({{"error", '"' + busy_error + '"'}}))});
  }
}

}  // namespace
}  // namespace orva::config::store
