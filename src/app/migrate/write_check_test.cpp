/*
 * Runs CheckWrites against real mounts and permissions and compares the problems it returns with
 * the expected text. The cases on a small tmpfs cover space, a read-only file system and a taken
 * backup name; the other two tests cover a bind-mounted file and a directory without write
 * permission. The mounting tests need root and the permission test needs an ordinary user, so a
 * single run skips one kind or the other.
 */
#include "app/migrate/write_check.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "testing/support/files.h"
#include "testing/support/temp_dir.h"

namespace orva::app::migrate {
namespace {

namespace support = orva::testing::support;
using How = PlannedWrite::How;

// Each case on a fresh 64 KiB tmpfs: the database of 24 KiB, its backup
// and the store's temporary, as the migration writes them.
TEST(CheckWritesTest, FindsWhatStopsTheWrites) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  // These 24576 bytes leave 40960 of the 65536 free. The backup keeps another 24576; a temporary
  // of 8192 then brings the need to 32768 and fits, while one of 24576 brings it to 49152 and does
  // not, as the old db.json holds its blocks until the rename.
  const std::string db(24 * 1024, 'x');
  const struct {
    const char* what;
    std::function<void(const std::string& dir)> setup;
    std::uintmax_t stored;  // bytes of the new database
    const char* want;       // the problem's text after the directory; "" for none
    int code;
  } cases[] = {
      {"room for the backup and a smaller database", [](const std::string&) {}, 8 * 1024, "", 0},
      {"no room for the backup and the temporary at once", [](const std::string&) {},
       24 * 1024, ": 49152 bytes needed, 40960 available", ENOSPC},
      {"read-only file system",
       [](const std::string& dir) {
         ASSERT_EQ(::mount("tmpfs", dir.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=64k"), 0)
             << std::strerror(errno);
       },
       8 * 1024, ": read-only file system", EROFS},
      {"backup name taken",
       [](const std::string& dir) { support::WriteFile(dir + "/db_ff4.json", "x"); }, 8 * 1024,
       "/db_ff4.json: file exists", EEXIST},
      {"backup name taken by a link that leads nowhere",
       [](const std::string& dir) {
         // A lookup that follows the link would find nothing and take the name for free, yet the
         // link itself occupies it.
         ASSERT_EQ(::symlink("nowhere", (dir + "/db_ff4.json").c_str()), 0);
       },
       8 * 1024, "/db_ff4.json: file exists", EEXIST},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    support::ScopedTempDir scratch;
    const std::string dir = scratch.path();
    ASSERT_EQ(::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64k"), 0) << std::strerror(errno);
    support::WriteFile(dir + "/db.json", db);
    // Runs once db.json is there, because the read-only case could not create it afterwards.
    c.setup(dir);
    // The result is kept so that the mount can come down before the assertions, which may leave
    // the test early. Where the backup's name is taken, the refused copy reserves no room, so the
    // store still fits and one problem is expected.
    const auto problems =
        CheckWrites({{dir + "/db_ff4.json", How::kCopy, db.size(), dir + "/db.json"},
                     {dir + "/db.json", How::kReplace, c.stored, {}}});
    ::umount(dir.c_str());
    if (c.want[0] == '\0') {
      EXPECT_TRUE(problems.empty()) << problems.front().error.Message();
      continue;
    }
    // A read-only directory stops both files, each named.
    ASSERT_FALSE(problems.empty());
    for (const WriteProblem& p : problems) {
      EXPECT_NE(p.error.Message().find(dir + c.want), std::string::npos) << p.error.Message();
      EXPECT_TRUE(p.error.Is(c.code)) << p.error.Message();
    }
  }
}

// A configuration file that is a mount point of its own is written over in
// place: the file must open for writing, the directory take the temporary.
TEST(CheckWritesTest, AFileMountedReadOnlyCannotBeWrittenOver) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  support::ScopedTempDir scratch;
  const std::string file = scratch.Join("config.json");
  const std::string source = scratch.Join("source.json");
  support::WriteFile(file, "{}");
  support::WriteFile(source, "{}");
  ASSERT_EQ(::mount(source.c_str(), file.c_str(), nullptr, MS_BIND, nullptr), 0)
      << std::strerror(errno);
  // The same write passes while the mount is writable, so the problem found below comes from the
  // remount alone.
  EXPECT_TRUE(CheckWrites({{file, How::kReplace, 100, {}}}).empty());
  // MS_BIND limits the remount to this one mount: the directory still takes the temporary, and
  // only opening the file fails.
  ASSERT_EQ(::mount(nullptr, file.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr),
            0)
      << std::strerror(errno);
  const auto problems = CheckWrites({{file, How::kReplace, 100, {}}});
  ::umount(file.c_str());
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].file, file);
  EXPECT_EQ(problems[0].error.Message(), "open for writing " + file + ": read-only file system");
}

TEST(CheckWritesTest, ADirectoryThisUserMayNotWriteTo) {
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores permission bits (see the end-to-end test)";
  support::ScopedTempDir scratch;
  support::WriteFile(scratch.Join("db.json"), "{}");
  ASSERT_EQ(::chmod(scratch.path().c_str(), 0555), 0);
  const auto problems =
      CheckWrites({{scratch.Join("db_ff4.json"), How::kCopy, 2, scratch.Join("db.json")},
                   {scratch.Join("db.json"), How::kReplace, 2, {}}});
  // Both writes begin with a new file in the directory, so the store is refused as well, whatever
  // the mode of db.json itself. The message therefore names the directory.
  ASSERT_EQ(problems.size(), 2u);
  for (const WriteProblem& p : problems) {
    EXPECT_EQ(p.error.Message(), "create a file in " + scratch.path() + ": permission denied");
  }
}

}  // namespace
}  // namespace orva::app::migrate
