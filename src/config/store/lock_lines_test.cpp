// The lines about another run's lock, as a wait on a real lock gives them.
#include "config/store/lock_lines.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "log/console.h"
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

// Time that passes only in Sleep, which also gives the test its turn (to
// let go of a lock at a chosen moment) without any real waiting.
class FakeClock final : public Clock {
 public:
  std::function<void(seconds)> on_sleep;
  void Reset() { now_ = {}; }
  std::chrono::steady_clock::time_point Now() override { return now_; }
  void Sleep(std::chrono::nanoseconds d) override {
    now_ += d;
    if (on_sleep) on_sleep(std::chrono::duration_cast<seconds>(now_ - start_));
  }

 private:
  const std::chrono::steady_clock::time_point start_{};
  std::chrono::steady_clock::time_point now_{};
};

// A lock taken the way another run takes it: its own open file.
struct OtherRun {
  explicit OtherRun(const std::string& path)
      : fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    EXPECT_GE(fd, 0) << path;
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0) << path;
  }
  ~OtherRun() { Release(); }
  void Release() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  int fd;
};

bool Locked(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const bool busy = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return busy;
}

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


}  // namespace
}  // namespace orva::config::store
