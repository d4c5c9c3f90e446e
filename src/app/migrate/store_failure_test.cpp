// A store that breaks off while it rewrites a mounted db.json in place
// leaves the database neither old nor new: the backup is then the only
// intact copy and must stay. The test binary's own fallocate, write and
// copy_file_range take the place of the C library's: once space was
// reserved in a file, the data written to it stops with EIO after half of
// the first write, as a failing disk would stop it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/migrate/migrate_database.h"
#include "log/console.h"
#include "testing/support/files.h"
#include "testing/support/temp_dir.h"

namespace fake {
std::atomic<bool> armed{false};
// The file that space was reserved in, and whether its first write went.
std::atomic<int> reserved_fd{-1};
std::atomic<bool> wrote_once{false};

// How much of a write of `len` bytes to `fd` to let through; -1 to fail it.
ssize_t Allowed(int fd, size_t len) {
  if (!armed || fd != reserved_fd) return static_cast<ssize_t>(len);
  if (wrote_once.exchange(true)) return -1;
  return static_cast<ssize_t>(len / 2);
}
}  // namespace fake

extern "C" int fallocate(int fd, int mode, off_t offset, off_t len) {
  const int r = static_cast<int>(::syscall(SYS_fallocate, fd, mode, offset, len));
  if (r == 0 && fake::armed) fake::reserved_fd = fd;
  return r;
}

extern "C" ssize_t write(int fd, const void* buf, size_t len) {
  const ssize_t allowed = fake::Allowed(fd, len);
  if (allowed < 0) {
    errno = EIO;
    return -1;
  }
  return ::syscall(SYS_write, fd, buf, static_cast<size_t>(allowed));
}

extern "C" ssize_t copy_file_range(int in, off64_t* in_off, int out, off64_t* out_off, size_t len,
                                   unsigned int flags) {
  const ssize_t allowed = fake::Allowed(out, len);
  if (allowed < 0) {
    errno = EIO;
    return -1;
  }
  return ::syscall(SYS_copy_file_range, in, in_off, out, out_off, static_cast<size_t>(allowed),
                   flags);
}

namespace orva::app::migrate {
namespace {

namespace support = orva::testing::support;

// db.json bound onto itself, as a container's single-file volume is:
// renaming onto it fails with EBUSY, so the store rewrites it in place.
class MountedDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "binding a file onto itself needs root";
  }
  void TearDown() override {
    if (mounted_) ::umount2(db_.c_str(), MNT_DETACH);
  }

  support::ScopedTempDir scratch_;
  const std::string dir_ = scratch_.path();
  const std::string db_ = dir_ + "/db.json";
  const std::string backup_ = dir_ + "/db_ff4.json";
  bool mounted_ = false;
};

TEST_F(MountedDatabaseTest, AStoreThatBreaksOffInPlaceKeepsTheBackup) {
  const std::string before = support::ReadFile("testdata/before.json");
  ASSERT_FALSE(before.empty());
  support::WriteFile(db_, before);
  ASSERT_EQ(::mount(db_.c_str(), db_.c_str(), nullptr, MS_BIND, nullptr), 0)
      << "mount: " << std::strerror(errno);
  mounted_ = true;

  auto stream = std::make_shared<log::BufferStream>();
  fake::armed = true;
  const errors::Status st =
      MigrateDatabase(log::New("Migration")->WithOutput(
                          log::NewConsoleWriter(stream, log::Level::Debug, false)),
                      dir_);
  fake::armed = false;
  ASSERT_TRUE(fake::wrote_once) << "the store never wrote over db.json in place";
  ASSERT_FALSE(st.has_value());
  const std::string& msg = st.error().Message();
  EXPECT_TRUE(msg.starts_with("storing database failed: ")) << msg;
  EXPECT_NE(msg.find("input/output error"), std::string::npos) << msg;

  const std::string after = support::ReadFile(db_);
  EXPECT_NE(after, before) << "the broken rewrite left db.json as it was";
  EXPECT_EQ(support::ReadFile(backup_), before) << "the intact copy is gone";
  const std::string log = stream->Contents();
  EXPECT_NE(log.find("msg=\"Storing database failed\""), std::string::npos) << log;
  EXPECT_EQ(log.find("msg=\"Backup removed\""), std::string::npos) << log;
}

}  // namespace
}  // namespace orva::app::migrate
