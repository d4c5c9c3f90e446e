/*
 * Tries the locks on real files in a temporary directory, with a fake clock in place of real
 * pauses. Options() gives a wait that clock and an observer that writes each Sighting into seen_
 * as text, to be compared with the expected sequence. OtherRun is the competing holder within this
 * same process: flock locks belong to the open file description, so descriptors opened apart
 * conflict as those of two processes do, and the pid expected is the test's own. The tests at the
 * end give the /proc parsers fixed text.
 */
#include "io/lock/lock.h"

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

#include "io/file/place.h"
#include "io/file/file.h"
#include "io/lock/duration.h"
#include "io/lock/holder.h"
#include "io/lock/lock_testing.h"
#include "testing/support/files.h"
#include "testing/support/temp_dir.h"

namespace orva::io::lock {
namespace {

namespace support = orva::testing::support;
using std::chrono::seconds;

using testing::FakeClock;
using testing::Locked;
using testing::OtherRun;

class LockTest : public ::testing::Test {
 protected:
  // The options point to clock_ and their observer to the fixture, so they must not outlive it.
  WaitOptions Options(std::chrono::nanoseconds timeout) {
    WaitOptions options;
    options.timeout = timeout;
    // Turned into text at once, because the sighting's path and error are valid during the call
    // only.
    options.observer = [this](const Sighting& seen) { seen_.push_back(Describe(seen)); };
    options.clock = &clock_;
    return options;
  }

  // What the observer saw, one word per kind, with the target, the
  // holder, the time waited and the error.
  static std::string Describe(const Sighting& seen) {
    // Indexed by the value of Sighting::Kind, so the words must keep the order of that enum.
    static const char* const kKinds[] = {"waiting", "still", "timed out", "busy"};
    std::string text = kKinds[static_cast<int>(seen.kind)];
    text += seen.target == Sighting::Target::kDir ? " dir " : " file ";
    text += std::string(seen.path);
    if (seen.holder) text += " pid " + std::to_string(seen.holder->taker.pid);
    // A zero time is left out, as for the start of a wait and for a busy lock; parts below a
    // second are dropped.
    if (seen.waited != std::chrono::nanoseconds::zero()) text += " " + FormatDuration(seen.waited);
    if (seen.error != nullptr) text += ": " + seen.error->Message();
    return text;
  }
  std::string Pid() const { return " pid " + std::to_string(::getpid()); }

  const support::ScopedTempDir dir_;
  std::vector<std::string> seen_;
  FakeClock clock_;
};

TEST_F(LockTest, AFreeLockIsTakenSilentlyAndLetGoWithTheObject) {
  {
    auto lock = LockDir(dir_.path(), Options(seconds(30)));
    ASSERT_TRUE(lock.has_value()) << lock.error().Message();
    EXPECT_TRUE(lock->held());
    EXPECT_TRUE(Locked(dir_.path()));
  }
  EXPECT_FALSE(Locked(dir_.path()));
  EXPECT_TRUE(seen_.empty());
}

// LockFile first gets the lock on the old inode, sees that the path now names another, and takes a
// second round to lock the new one.
TEST_F(LockTest, AFileReplacedDuringTheWaitIsLockedUnderItsNewInode) {
  const std::string path = dir_.Join("config.json");
  support::WriteFile(path, "old");
  OtherRun other(path);
  // The other run renames its new file into place and then lets go.
  clock_.on_sleep = [&](seconds at) {
    // Waits until a second has passed, so that the wait is well begun; the descriptor check keeps
    // later pauses from replacing the file again.
    if (at.count() < 1 || other.fd < 0) return;
    // Written under another name and renamed, since writing to `path` itself would keep the inode
    // and leave nothing to notice.
    support::WriteFile(path + ".tmp", "new");
    ASSERT_EQ(::rename((path + ".tmp").c_str(), path.c_str()), 0);
    other.Release();
  };
  auto lock = LockFile(path, Options(seconds(30)));
  ASSERT_TRUE(lock.has_value()) << lock.error().Message();
  EXPECT_TRUE(lock->held());
  EXPECT_TRUE(Locked(path)) << "the lock is on the replaced file, not the one the path names";
}

// A missing file or a FIFO gives a Lock that holds nothing, while a missing directory is an error.
// The FIFO has no writer, so a blocking open for reading would hang here.
TEST_F(LockTest, NothingToLockIsNoError) {
  const std::string fifo = dir_.Join("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {dir_.Join("missing"), fifo}) {
    auto lock = LockFile(path, Options(seconds(1)));
    ASSERT_TRUE(lock.has_value()) << path;
    EXPECT_FALSE(lock->held()) << path;
  }
  auto lock = LockDir(dir_.Join("missing"), Options(seconds(1)));
  ASSERT_FALSE(lock.has_value());
  EXPECT_TRUE(lock.error().Is(ENOENT));
}

// The wait as the caller is told of it, on a directory it opened itself:
// the lock is on that very directory, whatever its path names meanwhile.
TEST_F(LockTest, TheCallerIsToldOfTheWaitOnTheDirectoryItHolds) {
  const std::string dir = dir_.Join("db");
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  // Reports are due 5 s into the wait and every 10 s after. A release at 17 s therefore leaves two
  // of them, and the timeout at 30 s three, as the next would come at 35 s.
  const struct {
    const char* name;
    int release_at;  // seconds into the wait; -1: never
    std::vector<std::string> seen;
  } cases[] = {
      {"free", 0, {}},
      {"released", 17, {"waiting dir " + dir + Pid(), "still dir " + dir + Pid() + " 5s",
                        "still dir " + dir + Pid() + " 15s"}},
      {"timed out", -1,
       {"waiting dir " + dir + Pid(), "still dir " + dir + Pid() + " 5s",
        "still dir " + dir + Pid() + " 15s", "still dir " + dir + Pid() + " 25s",
        "timed out dir " + dir + Pid() + " 30s: timed out after 30s waiting for the lock on "
        "directory " + dir + ", held by process " + std::to_string(::getpid())}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    seen_.clear();
    // The hook below compares the clock's time with release_at, so the count must begin anew for
    // each case.
    clock_.Reset();
    // Resolved before the rename, so that OpenDir later opens this directory and not the new one
    // made under its name.
    auto held = file::Place::ResolveDir(dir);
    ASSERT_TRUE(held.has_value());
    // The path names another directory by the time the lock is taken.
    ASSERT_EQ(::rename(dir.c_str(), (dir + ".old").c_str()), 0);
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    std::optional<OtherRun> other;
    // The other run locks the directory under its new name; in the "free" case there is none.
    if (c.release_at != 0) other.emplace(dir + ".old");
    clock_.on_sleep = [&](seconds at) {
      if (c.release_at > 0 && at.count() >= c.release_at) other->Release();
    };
    auto fd = file::OpenDir(*held);
    ASSERT_TRUE(fd.has_value());
    auto lock = LockOpenDir(std::move(*fd), dir, Options(seconds(30)));
    EXPECT_EQ(seen_, c.seen);
    if (c.release_at < 0) {
      ASSERT_FALSE(lock.has_value());
      EXPECT_TRUE(lock.error().Is(ETIMEDOUT));
    } else {
      ASSERT_TRUE(lock.has_value()) << lock.error().Message();
      // The pair shows which inode is locked: the one opened, now named ".old", and not the one
      // the path names.
      EXPECT_TRUE(Locked(dir + ".old"));
      EXPECT_FALSE(Locked(dir));
    }
    other.reset();
    lock = {};
    // Puts the names back, so that the next case starts with `dir` naming the original directory.
    ASSERT_EQ(::rmdir(dir.c_str()), 0);
    ASSERT_EQ(::rename((dir + ".old").c_str(), dir.c_str()), 0);
  }
}

TEST_F(LockTest, EnsureFreeTellsOfAHeldLockAndKeepsNone) {
  const std::string file = dir_.Join("config.json");
  support::WriteFile(file, "{}");
  for (const auto& [path, target] : {std::pair{dir_.path(), "dir"}, std::pair{file, "file"}}) {
    SCOPED_TRACE(path);
    seen_.clear();
    // Only the observer is used; EnsureFree does not wait, so the timeout has no effect.
    ASSERT_TRUE(EnsureFree(path, Options(seconds(0)).observer).has_value());
    EXPECT_FALSE(Locked(path)) << "the check kept its lock";
    EXPECT_TRUE(seen_.empty());

    OtherRun other(path);
    auto st = EnsureFree(path, Options(seconds(0)).observer);
    ASSERT_FALSE(st.has_value());
    // The holder is this very process, which counts as another run of the program, hence the
    // opening words and the bare pid without a command.
    const std::string error = "another run is in progress: " + path + " is locked by process " +
                              std::to_string(::getpid());
    EXPECT_EQ(st.error().Message(), error);
    EXPECT_EQ(seen_, std::vector<std::string>{"busy " + std::string(target) + " " + path + Pid() +
                                              ": " + error});
  }
}

// Around the one right line for inode 4242 stand three that must not match: a POSIX lock on the
// same file, an flock on another inode, and a waiter for the same lock.
TEST(FlockHolderTest, FindsTheHolderOfTheFileInTheKernelsList) {
  const dev_t dev = makedev(0xfd, 0x1);
  const std::string text =
      "1: POSIX  ADVISORY  WRITE 111 fd:01:4242 0 EOF\n"
      "2: FLOCK  ADVISORY  WRITE 222 fd:01:999 0 EOF\n"
      "3: FLOCK  ADVISORY  WRITE 333 fd:01:4242 0 EOF\n"
      "3: -> FLOCK  ADVISORY  WRITE 444 fd:01:4242 0 EOF\n";
  EXPECT_EQ(FlockHolderIn(text, dev, 4242), 333);
  EXPECT_EQ(FlockHolderIn(text, dev, 999), 222);
  // An inode number is unique only within its file system, so the same number on device 8:1 is
  // another file.
  EXPECT_EQ(FlockHolderIn(text, makedev(0x8, 0x1), 4242), std::nullopt);
  EXPECT_EQ(FlockHolderIn("1: FLOCK  ADVISORY  WRITE -1 fd:01:4242 0 EOF\n", dev, 4242),
            std::nullopt);
  EXPECT_EQ(FlockHolderIn("", dev, 4242), std::nullopt);
}

TEST(ProcessTest, ReadsTheStateAndTheLocksOfAProcess) {
  // The state is the letter after the last closing parenthesis. Z (a zombie) and X (dead) count as
  // no longer running.
  const struct {
    const char* stat;
    bool runs;
  } states[] = {
      {"12 (sleep) S 1 12 12 0 -1", true},
      {"12 (sleep) Z 1 12 12 0 -1", false},
      {"12 (sleep) X 1 12 12 0 -1", false},
      // A command may hold spaces and parentheses of its own.
      {"12 (a) Z (b) R 1 12", true},
      {"12 (a) R (b) Z 1 12", false},
      // Unreadable: taken as running, so that nothing is said wrongly.
      {"", true},
  };
  for (const auto& c : states) EXPECT_EQ(RunsIn(c.stat), c.runs) << c.stat;

  // Text in the form of /proc/<pid>/fdinfo, where a "lock:" line appears for a lock held through
  // the descriptor. Neither a POSIX lock nor a waiter's entry may count as a held flock.
  const std::string head = "pos:\t0\nflags:\t02100000\nmnt_id:\t29\nino:\t4242\n";
  EXPECT_TRUE(HoldsFlockIn(head + "lock:\t1: FLOCK  ADVISORY  WRITE 333 fd:01:4242 0 EOF\n"));
  EXPECT_FALSE(HoldsFlockIn(head));
  EXPECT_FALSE(HoldsFlockIn(head + "lock:\t1: POSIX  ADVISORY  WRITE 333 fd:01:4242 0 EOF\n"));
  EXPECT_FALSE(HoldsFlockIn(head + "lock:\t1: -> FLOCK  ADVISORY  WRITE 333 fd:01:4242 0 EOF\n"));

  // The test's own process is sure to be running and to have a readable command.
  const Process self = DescribeProcess(::getpid());
  EXPECT_TRUE(self.this_program) << "the same executable";
  EXPECT_FALSE(self.command.empty());
  EXPECT_TRUE(Runs(::getpid()));
}

}  // namespace
}  // namespace orva::io::lock
