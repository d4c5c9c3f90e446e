// Opening under another run's lock, and the old layout kept before an
// upgrade.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>

#include "config/store/store.h"
#include "log/console.h"
#include "testing/support/files.h"
#include "testing/support/temp_dir.h"

namespace orva::config::store {
namespace {

namespace fs = std::filesystem;
namespace support = orva::testing::support;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Time passes only in Sleep, which hands the turn to the test: the other
// run's part is played there, on the waiting thread, with no real waiting.
class TurnClock final : public io::lock::Clock {
 public:
  std::function<void()> on_sleep;
  std::chrono::steady_clock::time_point Now() override { return now_; }
  void Sleep(std::chrono::nanoseconds d) override {
    now_ += d;
    if (on_sleep) on_sleep();
  }

 private:
  std::chrono::steady_clock::time_point now_{};
};

// The lock of another run: its own open file, locked exclusively.
class OtherRun {
 public:
  explicit OtherRun(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    EXPECT_GE(fd_, 0) << path;
    EXPECT_EQ(::flock(fd_, LOCK_EX | LOCK_NB), 0) << path;
  }
  ~OtherRun() { Release(); }
  bool holding() const { return fd_ >= 0; }
  void Release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

class StoreLockTest : public ::testing::Test {
 protected:
  OpenOptions Options(std::chrono::nanoseconds timeout) {
    return {timeout,
            log::New("")->WithOutput(log::NewConsoleWriter(stream_, log::Level::Info, false)),
            &clock_};
  }
  // The messages logged, with their levels.
  std::vector<std::string> Messages() const {
    std::vector<std::string> out;
    std::istringstream in(stream_->Contents());
    for (std::string line; std::getline(in, line);) {
      const auto level = line.find("level=");
      const auto msg = line.find("msg=\"");
      out.push_back(line.substr(level + 6, line.find(' ', level) - level - 6) + " " +
                    line.substr(msg + 5, line.find('"', msg + 5) - msg - 5));
    }
    return out;
  }

  const fs::path testdata_ = fs::absolute("testdata");
  const support::ScopedTempDir dir_;
  const std::string path_ = dir_.Join("config.json");
  std::shared_ptr<log::BufferStream> stream_ = std::make_shared<log::BufferStream>();
  TurnClock clock_;
};

// The first run holds the lock on the directory (an ordinary file,
// replaced by rename) or on the file alone (a file mounted on its own into
// each run's directory, rewritten in place): the second run waits and
// reads what the first wrote, never the file from before.
TEST_F(StoreLockTest, ASecondRunWaitsAndReadsWhatTheFirstWrote) {
  for (const bool on_file : {false, true}) {
    SCOPED_TRACE(on_file ? "file" : "directory");
    stream_ = std::make_shared<log::BufferStream>();
    support::WriteFile(path_, R"({"version": 3, "name": "before"})", 0600);
    OtherRun first(on_file ? path_ : dir_.path());
    clock_.on_sleep = [&] {
      if (!first.holding()) return;
      const std::string written = R"({"version": 3, "name": "written by the first run"})";
      if (on_file) {
        support::WriteFile(path_, written, 0600);  // in place: same inode
      } else {
        support::WriteFile(path_ + ".tmp", written, 0600);
        ASSERT_EQ(::rename((path_ + ".tmp").c_str(), path_.c_str()), 0);
      }
      first.Release();
    };
    auto store = NewJSON(path_, nullptr, Options(std::chrono::seconds(30)));
    ASSERT_TRUE(store.has_value()) << store.error().Message();
    EXPECT_FALSE(first.holding()) << "the store did not wait";
    auto cfg = (*store)->Get();
    ASSERT_TRUE(cfg.has_value());
    EXPECT_EQ((*cfg)->data.Name, "written by the first run");
    EXPECT_THAT(support::ReadFile(path_), HasSubstr("\"name\": \"written by the first run\""));
    EXPECT_THAT(Messages(), ElementsAre("INFO Waiting for another run to finish"));
    EXPECT_THAT(stream_->Contents(), HasSubstr(on_file ? "file=\"" + path_ : "dir=\"" + dir_.path()));
  }
}

TEST_F(StoreLockTest, AWaitPastTheTimeoutFailsAndChangesNothing) {
  const std::string before = R"({"version": 3, "name": "before"})";
  support::WriteFile(path_, before, 0600);
  OtherRun first(dir_.path());
  auto store = NewJSON(path_, nullptr, Options(std::chrono::seconds(7)));
  ASSERT_FALSE(store.has_value());
  EXPECT_EQ(store.error().Message(),
            "failed to lock '" + path_ + "': timed out after 7s waiting for the lock on directory " +
                dir_.path() + ", held by process " + std::to_string(::getpid()));
  EXPECT_EQ(support::ReadFile(path_), before);
  EXPECT_THAT(support::ListDir(dir_.path()), ElementsAre("config.json"));
  EXPECT_THAT(Messages(), ElementsAre("INFO Waiting for another run to finish",
                                      "INFO Still waiting for another run to finish",
                                      "ERROR Timed out waiting for another run to finish"));
}

TEST_F(StoreLockTest, AnOpenedStoreHoldsNoLock) {
  ASSERT_TRUE(NewJSON(path_, nullptr, Options(std::chrono::seconds(1))).has_value());
  for (const std::string& path : {dir_.path(), path_}) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0) << path;
    ::close(fd);
  }
}

TEST_F(StoreLockTest, EnsureUnlockedNamesTheLockHeld) {
  support::WriteFile(path_, "{}", 0600);
  EXPECT_TRUE(EnsureUnlocked("", nullptr).has_value());
  EXPECT_TRUE(EnsureUnlocked(path_, nullptr).has_value());
  for (const std::string& held : {dir_.path(), path_}) {
    OtherRun other(held);
    auto st = EnsureUnlocked(path_, nullptr);
    ASSERT_FALSE(st.has_value()) << held;
    EXPECT_THAT(st.error().Message(), HasSubstr(held + " is locked by process "));
  }
}

// Before a layout 1 or 2 file is upgraded, it is kept byte for byte beside
// it, with its mode; a layout-3 file is only written back.
TEST_F(StoreLockTest, AnUpgradeKeepsTheOldFileOnce) {
  const struct {
    const char* fixture;
    const char* kept;  // nullptr: none
  } cases[] = {{"layout1.json", "config.json.v1"},
               {"layout2.json", "config.json.v2"},
               {nullptr, nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture ? c.fixture : "layout 3");
    stream_ = std::make_shared<log::BufferStream>();
    fs::remove_all(dir_.path());
    fs::create_directory(dir_.path());
    const std::string original = c.fixture != nullptr
                                     ? support::ReadFile((testdata_ / c.fixture).string())
                                     : std::string(R"({"version": 3, "name": "three"})");
    support::WriteFile(path_, original, 0640);
    ASSERT_TRUE(NewJSON(path_, nullptr, Options(std::chrono::seconds(1))).has_value());
    if (c.kept == nullptr) {
      EXPECT_THAT(support::ListDir(dir_.path()), ElementsAre("config.json"));
      EXPECT_THAT(Messages(), IsEmpty());
      continue;
    }
    EXPECT_THAT(support::ListDir(dir_.path()), ElementsAre("config.json", c.kept));
    const std::string kept = dir_.Join(c.kept);
    EXPECT_EQ(support::ReadFile(kept), original);
    struct stat st {};
    ASSERT_EQ(::stat(kept.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_uid, ::getuid());
    EXPECT_THAT(Messages(), ElementsAre("INFO Old configuration kept"));
    EXPECT_THAT(stream_->Contents(), HasSubstr("file=\"" + kept + "\""));

    // Opened again (now layout 3): nothing more is kept or replaced.
    ASSERT_TRUE(NewJSON(path_, nullptr).has_value());
    EXPECT_THAT(support::ListDir(dir_.path()), ElementsAre("config.json", c.kept));
    EXPECT_EQ(support::ReadFile(kept), original);
  }
}

TEST_F(StoreLockTest, AnExistingKeptFileIsNeverReplaced) {
  const std::string earlier = "the file kept by an earlier upgrade";
  support::WriteFile(dir_.Join("config.json.v2"), earlier, 0600);
  fs::copy_file(testdata_ / "layout2.json", path_);
  auto store = NewJSON(path_, nullptr, Options(std::chrono::seconds(1)));
  ASSERT_TRUE(store.has_value()) << store.error().Message();
  EXPECT_EQ(support::ReadFile(dir_.Join("config.json.v2")), earlier);
  EXPECT_THAT(support::ReadFile(path_), HasSubstr("\"version\": 3"));
  EXPECT_THAT(Messages(), ElementsAre("INFO Old configuration kept before, not replaced"));

  auto forecast = ForecastJSON(dir_.Join("config.json.v2"));  // not JSON: refused
  EXPECT_FALSE(forecast.has_value());
  fs::copy_file(testdata_ / "layout2.json", path_, fs::copy_options::overwrite_existing);
  forecast = ForecastJSON(path_);
  ASSERT_TRUE(forecast.has_value());
  EXPECT_EQ(forecast->kept, dir_.Join("config.json.v2"));
  EXPECT_TRUE(forecast->kept_exists);
  EXPECT_EQ(forecast->kept_fails, "");
}

// A name held by anything but a regular file keeps no old layout: the copy
// fails with a WARN line naming what is there, and the upgrade goes on.
TEST_F(StoreLockTest, AKeptNameHeldByAnythingElseIsWarnedAbout) {
  const std::string kept = dir_.Join("config.json.v2");
  const struct {
    const char* holder;
    std::function<int()> make;
    std::string what;
  } cases[] = {
      {"directory", [&] { return ::mkdir(kept.c_str(), 0755); }, "a directory"},
      {"FIFO", [&] { return ::mkfifo(kept.c_str(), 0644); }, "a FIFO"},
      {"dangling link", [&] { return ::symlink("gone", kept.c_str()); },
       "a symbolic link to gone"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.holder);
    stream_ = std::make_shared<log::BufferStream>();
    fs::remove_all(dir_.path());
    fs::create_directory(dir_.path());
    ASSERT_EQ(c.make(), 0) << std::strerror(errno);
    fs::copy_file(testdata_ / "layout2.json", path_);
    const std::string why = kept + " is " + c.what + ", not a copy of the old configuration";

    auto forecast = ForecastJSON(path_);
    ASSERT_TRUE(forecast.has_value()) << forecast.error().Message();
    EXPECT_EQ(forecast->kept, kept);
    EXPECT_FALSE(forecast->kept_exists);
    EXPECT_EQ(forecast->kept_fails, why);

    auto store = NewJSON(path_, nullptr, Options(std::chrono::seconds(1)));
    ASSERT_TRUE(store.has_value()) << store.error().Message();
    EXPECT_THAT(Messages(), ElementsAre("WARN Keeping the old configuration failed"));
    EXPECT_THAT(stream_->Contents(), HasSubstr("error=\"" + why + "\""));
    EXPECT_THAT(support::ReadFile(path_), HasSubstr("\"version\": 3"));
    struct stat st {};
    ASSERT_EQ(::lstat(kept.c_str(), &st), 0);
    EXPECT_FALSE(S_ISREG(st.st_mode)) << "the name's holder was replaced";
  }
}

// A file system with room for the new file but not for a copy of the old
// one: the copy is given up with a WARN line and the upgrade goes on.
TEST_F(StoreLockTest, AKeptFileThatCannotBeWrittenIsWarnedAbout) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  const std::string mnt = dir_.Join("small");
  fs::create_directory(mnt);
  if (::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=256k") != 0) {
    GTEST_SKIP() << "cannot mount tmpfs: " << std::strerror(errno);
  }
  struct Unmount {
    std::string at;
    ~Unmount() { ::umount(at.c_str()); }
  } unmount{mnt};
  // A layout-2 file of 160 KiB (blank padding), whose upgrade is a few KiB.
  std::string text = support::ReadFile((testdata_ / "layout2.json").string());
  text.insert(text.rfind('}'), std::string(160 * 1024, ' '));
  const std::string path = mnt + "/config.json";
  support::WriteFile(path, text, 0600);

  auto store = NewJSON(path, nullptr, Options(std::chrono::seconds(1)));
  ASSERT_TRUE(store.has_value()) << store.error().Message();
  EXPECT_THAT(Messages(), ElementsAre("WARN Keeping the old configuration failed"));
  EXPECT_THAT(stream_->Contents(), HasSubstr("no space left on device"));
  EXPECT_THAT(support::ListDir(mnt), ElementsAre("config.json"));
  EXPECT_THAT(support::ReadFile(path), HasSubstr("\"version\": 3"));
}

}  // namespace
}  // namespace orva::config::store
