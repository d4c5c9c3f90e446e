// What a power cut or a full disk would show: the order of syncs, mode
// changes and renames of a replacement, and the space a failed reservation
// leaves taken. The test binary's own fsync, fdatasync, fchmod, rename,
// renameat, renameat2 and fallocate take the place of the C library's: the
// syncs, mode changes and renames are noted while a Journal is open, and
// fallocate can be made to reserve part of what it is asked for and then
// fail as a full disk does.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "io/file/file.h"
#include "testing/support/files.h"
#include "testing/support/temp_dir.h"

namespace fake {

// A sync of a file or directory, a file's mode change, or a rename onto a
// name.
struct Event {
  enum Kind { kSync, kChmod, kRename } kind;
  bool directory = false;  // kSync, kChmod: of what
  dev_t dev = 0;
  ino_t ino = 0;
  std::string to;  // kRename: the new name's last component
};

std::mutex mu;
std::vector<Event>* journal = nullptr;
std::atomic<bool> partial_fallocate{false};

void Note(Event::Kind kind, int fd) {
  std::lock_guard<std::mutex> lock(mu);
  if (journal == nullptr) return;
  struct stat st;
  if (::fstat(fd, &st) != 0) return;
  journal->push_back({kind, S_ISDIR(st.st_mode), st.st_dev, st.st_ino, {}});
}

void NoteRename(const char* to) {
  std::lock_guard<std::mutex> lock(mu);
  if (journal == nullptr) return;
  std::string name(to);
  if (auto slash = name.rfind('/'); slash != std::string::npos) name.erase(0, slash + 1);
  journal->push_back({Event::kRename, false, 0, 0, name});
}

// Collects the events of its lifetime.
class Journal {
 public:
  Journal() {
    std::lock_guard<std::mutex> lock(mu);
    journal = &events_;
  }
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;
  ~Journal() {
    std::lock_guard<std::mutex> lock(mu);
    journal = nullptr;
  }
  std::vector<Event> Events() const {
    std::lock_guard<std::mutex> lock(mu);
    return events_;
  }

 private:
  std::vector<Event> events_;
};

}  // namespace fake

extern "C" int fsync(int fd) {
  fake::Note(fake::Event::kSync, fd);
  return static_cast<int>(::syscall(SYS_fsync, fd));
}

extern "C" int fdatasync(int fd) {
  fake::Note(fake::Event::kSync, fd);
  return static_cast<int>(::syscall(SYS_fdatasync, fd));
}

extern "C" int fchmod(int fd, mode_t mode) noexcept {
  fake::Note(fake::Event::kChmod, fd);
  return static_cast<int>(::syscall(SYS_fchmod, fd, mode));
}

extern "C" int renameat2(int olddirfd, const char* oldpath, int newdirfd, const char* newpath,
                         unsigned int flags) noexcept {
  const int r =
      static_cast<int>(::syscall(SYS_renameat2, olddirfd, oldpath, newdirfd, newpath, flags));
  if (r == 0) fake::NoteRename(newpath);
  return r;
}

extern "C" int renameat(int olddirfd, const char* oldpath, int newdirfd,
                        const char* newpath) noexcept {
  return renameat2(olddirfd, oldpath, newdirfd, newpath, 0);
}

extern "C" int rename(const char* oldpath, const char* newpath) noexcept {
  return renameat2(AT_FDCWD, oldpath, AT_FDCWD, newpath, 0);
}

// With partial_fallocate on, the first half of the range is really
// reserved before the call fails: a file system that runs out part-way.
extern "C" int fallocate(int fd, int mode, off_t offset, off_t len) {
  if (!fake::partial_fallocate) {
    return static_cast<int>(::syscall(SYS_fallocate, fd, mode, offset, len));
  }
  if (::syscall(SYS_fallocate, fd, mode, offset, len / 2) != 0) return -1;
  errno = ENOSPC;
  return -1;
}

namespace orva::io::file {
namespace {

namespace support = orva::testing::support;

// Under the build tree, or under ORVA_TEST_SCRATCH_DIR when set.
std::string ScratchRoot() {
  const char* dir = std::getenv("ORVA_TEST_SCRATCH_DIR");
  return dir != nullptr && *dir != '\0' ? dir : ORVA_TEST_SCRATCH;
}

struct stat Stat(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st;
}

// The new file's mode is part of what is synced before the rename: after
// a power cut the name never holds the new content owner-only.
TEST(Durability, TheFileIsSyncedWithItsModeBeforeItsRenameAndTheDirectoryAfter) {
  struct Case {
    const char* what;
    const char* target;
    std::function<errors::Status(const std::string& dir)> write;
  };
  const Case cases[] = {
      {"replace", "db.json",
       [](const std::string& dir) { return ReplaceFile(dir + "/db.json", "new"); }},
      {"backup", "db_ff4.json",
       [](const std::string& dir) { return CopyDurable(dir + "/db.json", dir + "/db_ff4.json"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    support::ScopedTempDir scratch(ScratchRoot());
    support::WriteFile(scratch.Join("db.json"), "old", 0640);
    std::vector<fake::Event> events;
    {
      fake::Journal journal;
      auto st = c.write(scratch.path());
      ASSERT_TRUE(st.has_value()) << st.error().Message();
      events = journal.Events();
    }
    const struct stat file = Stat(scratch.Join(c.target));
    const struct stat dir = Stat(scratch.path());
    auto is = [&](const fake::Event& e, fake::Event::Kind kind, const struct stat& of) {
      return e.kind == kind && e.dev == of.st_dev && e.ino == of.st_ino;
    };
    size_t renames = 0, at = 0;
    for (size_t i = 0; i < events.size(); ++i) {
      if (events[i].kind == fake::Event::kRename && events[i].to == c.target) {
        ++renames;
        at = i;
      }
    }
    ASSERT_EQ(renames, 1u);
    bool file_before = false, dir_after = false, mode_synced = false;
    for (size_t i = 0; i < events.size(); ++i) {
      file_before = file_before || (i < at && is(events[i], fake::Event::kSync, file));
      dir_after = dir_after || (i > at && is(events[i], fake::Event::kSync, dir));
      if (is(events[i], fake::Event::kChmod, file)) mode_synced = false;
      if (i < at && is(events[i], fake::Event::kSync, file)) mode_synced = true;
    }
    EXPECT_TRUE(file_before) << "the content was not synced before the rename";
    EXPECT_TRUE(mode_synced) << "the mode was not synced before the rename";
    EXPECT_TRUE(dir_after) << "the directory was not synced after the rename";
    EXPECT_EQ(Stat(scratch.Join(c.target)).st_mode & 07777, 0640u);
  }
}

// A small tmpfs holding db.json as a mount point of its own, as a
// container's single-file volume is: renaming onto it fails with EBUSY, so
// it is rewritten in place.
class MountedFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  }
  void TearDown() override {
    for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
  }
  // `dir`/db.json holding `content` on a `size_kib` tmpfs at `dir`, all of
  // whose space but `leave` bytes is taken.
  std::string MountedFile(const std::string& dir, size_t size_kib, const std::string& content,
                          size_t leave) {
    EXPECT_EQ(::mkdir(dir.c_str(), 0700), 0);
    const std::string options = "size=" + std::to_string(size_kib) + "k";
    EXPECT_EQ(::mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()), 0) << dir;
    mounts_.push_back(dir);
    const std::string file = dir + "/db.json";
    support::WriteFile(file, content);
    EXPECT_EQ(::mount(file.c_str(), file.c_str(), nullptr, MS_BIND, nullptr), 0) << file;
    mounts_.push_back(file);
    support::WriteFile(dir + "/filler", std::string(Free(dir) - leave, 'f'));
    return file;
  }
  static size_t Free(const std::string& path) {
    struct statvfs vfs;
    EXPECT_EQ(::statvfs(path.c_str(), &vfs), 0);
    return vfs.f_bfree * vfs.f_frsize;
  }

  support::ScopedTempDir scratch_{ScratchRoot()};
  std::vector<std::string> mounts_;
};

TEST_F(MountedFileTest, AReservationThatFailsPartWayGivesBackWhatItTook) {
  const std::string old_content(16 * 1024, 'o');
  const std::string dst = MountedFile(scratch_.Join("vol"), 256, old_content, 32 * 1024);
  const size_t free = Free(dst);
  support::WriteFile(scratch_.Join("new"), std::string(64 * 1024, 'n'));
  fake::partial_fallocate = true;
  const errors::Status st = Rename(scratch_.Join("new"), dst);
  fake::partial_fallocate = false;
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Message(),
            "failed to reserve space for destination file, which is unchanged: reserve " + dst +
                ": no space left on device");
  EXPECT_TRUE(support::ReadFile(dst) == old_content);
  EXPECT_EQ(Free(dst), free) << "the part reserved before the failure is still taken";
}

}  // namespace
}  // namespace orva::io::file
