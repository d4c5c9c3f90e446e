/*
 * Runs the file helpers against real files in a scratch directory and checks results, exact
 * messages and what is left in the directory. Its own versions of five system calls stand in front
 * of the C library's; flags make them refuse, so a loop can send one test body down both the
 * direct way and the fallback. Signals and changes of user are tried in forked children, whose
 * wait status or piped text comes back to the parent. Mount points and foreign owners need root,
 * and tests that need a file system feature skip those parts where it is lacking. The flags and
 * counters are shared by the whole binary, so tests clear flags by scope and compare counters
 * before and after.
 */
#include "io/file/file.h"

#include <acl/libacl.h>
#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/acl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "os/interrupt/interrupt.h"
#include "testing/support/files.h"
#include "testing/support/temp_dir.h"

// The test binary's own openat, renameat2, fallocate, fchown and
// copy_file_range take the place of the C library's, so that the ways
// around file systems without O_TMPFILE, RENAME_NOREPLACE, fallocate,
// owners or the kernel's copy run here too. Each
// counts its refusals, so that a test can tell that the fallback was taken;
// fchown also counts its calls.
namespace fake {
// With a flag off, its function goes straight to the kernel, so a test that sets none sees the
// real file system. They are atomic because the replacements may be called from whichever thread
// does the file work.
std::atomic<bool> no_tmpfile{false}, no_noreplace{false}, no_fallocate{false}, no_owners{false},
    no_copy_range{false};
// Both run on from test to test, so a test saves the value first and compares, or sets it to zero
// itself.
std::atomic<int> refused{0}, chowns{0};

// Sets the given flag for a scope.
class Without {
 public:
  // Takes the value to store, not just "on", so that a loop can declare one guard for both of its
  // rounds, for example with !mode.unnamed. The end of the scope stores false rather than the
  // earlier value: guards on the same flag must not be nested, or the inner one would switch the
  // refusal off for the outer one too.
  Without(std::atomic<bool>& flag, bool on) : flag_(flag) { flag_ = on; }
  // A copy would clear the flag when it is destroyed, while the first guard is still meant to hold
  // it.
  Without(const Without&) = delete;
  Without& operator=(const Without&) = delete;
  ~Without() { flag_ = false; }

 private:
  std::atomic<bool>& flag_;
};

// Fails as a C library call does, with -1 and errno. errno is set last, so nothing here can change
// it before the caller looks.
int Refuse(int err) {
  ++refused;
  errno = err;
  return -1;
}
}  // namespace fake

// A definition in the executable wins over the one in the C library, so the code under test gets
// this one without knowing. It has to behave like the real call for every other user of openat in
// the binary as well.
extern "C" int openat(int dirfd, const char* path, int flags, ...) {
  mode_t mode = 0;
  // The mode is passed only when a file may be created, and reading an argument that was not
  // passed is undefined. O_TMPFILE contains the bit of O_DIRECTORY, so it has to be compared as a
  // whole: a plain open of a directory would otherwise look like a request for an unnamed file.
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list ap;
    va_start(ap, flags);
    mode = va_arg(ap, mode_t);
    va_end(ap);
  }
  // EOPNOTSUPP is what Linux gives where the file system has no unnamed files. Opens without
  // O_TMPFILE still work, so the fallback can create its named temporary.
  if ((flags & O_TMPFILE) == O_TMPFILE && fake::no_tmpfile) return fake::Refuse(EOPNOTSUPP);
  // The raw system call, since calling openat here would call this function again. The other
  // replacements do the same.
  return static_cast<int>(::syscall(SYS_openat, dirfd, path, flags, mode));
}

extern "C" int renameat2(int olddirfd, const char* oldpath, int newdirfd, const char* newpath,
                         unsigned int flags) noexcept {
  // EINVAL is the kernel's answer for a flag the file system does not support. A rename without
  // the flag passes, as it would there.
  if ((flags & RENAME_NOREPLACE) != 0 && fake::no_noreplace) return fake::Refuse(EINVAL);
  return static_cast<int>(::syscall(SYS_renameat2, olddirfd, oldpath, newdirfd, newpath, flags));
}

extern "C" int fallocate(int fd, int mode, off_t offset, off_t len) {
  if (fake::no_fallocate) return fake::Refuse(EOPNOTSUPP);
  return static_cast<int>(::syscall(SYS_fallocate, fd, mode, offset, len));
}

extern "C" int fchown(int fd, uid_t owner, gid_t group) noexcept {
  // Counted before the refusal, so the number holds attempts, not successes. It covers fchown
  // alone: the tests change owners with chown, which is neither counted nor refused.
  ++fake::chowns;
  if (fake::no_owners) return fake::Refuse(ENOSYS);
  return static_cast<int>(::syscall(SYS_fchown, fd, owner, group));
}

extern "C" ssize_t copy_file_range(int in, off64_t* in_off, int out, off64_t* out_off, size_t len,
                                   unsigned int flags) {
  // EXDEV is how the kernel turns down a copy between two file systems it cannot copy across,
  // which sends the caller to reading and writing.
  if (fake::no_copy_range) return fake::Refuse(EXDEV);
  return ::syscall(SYS_copy_file_range, in, in_off, out, out_off, len, flags);
}

namespace orva::io::file {
namespace {

namespace support = orva::testing::support;

// Uses lstat, so a dangling link counts as existing: a check that a name is gone then means that
// nothing at all has it.
bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Follows links, unlike Exists, and keeps the setuid, setgid and sticky bits beside the
// permissions.
mode_t Mode(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Each test works in its own directory under the build tree, or under
// ORVA_TEST_SCRATCH_DIR when set (for runs as another user).
std::string ScratchRoot() {
  // A variable that is set but empty counts as not set, so that an empty root is never used.
  const char* dir = std::getenv("ORVA_TEST_SCRATCH_DIR");
  return dir != nullptr && *dir != '\0' ? dir : ORVA_TEST_SCRATCH;
}

class FileTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return scratch_.Join(name); }

  // Has to stay above dir_: members are initialised in the order of declaration, and dir_ is taken
  // from this one.
  support::ScopedTempDir scratch_{ScratchRoot()};
  const std::string dir_ = scratch_.path();
};

// The old content has 25 bytes and the new one 5. Without truncation the result would read "shorth
// longer old content". The mode stays 0640 because the existing file is written into, not swapped
// for another.
TEST_F(FileTest, CopyReplacesALongerDestinationExactlyAndKeepsItsMode) {
  support::WriteFile(Path("src"), "short");
  support::WriteFile(Path("dst"), "a much longer old content", 0640);
  ASSERT_TRUE(Copy(Path("src"), Path("dst")).has_value());
  EXPECT_EQ(support::ReadFile(Path("dst")), "short");
  EXPECT_EQ(Mode(Path("dst")), 0640u);
  EXPECT_EQ(support::ReadFile(Path("src")), "short");
}

TEST_F(FileTest, CopyMovesLargeFilesWhole) {
  // 3 MiB and 17 bytes is 3145745, which is no multiple of a usual buffer size, so the copy ends
  // on a partial piece. Random bytes make a piece that is lost, doubled or misplaced visible, and
  // the fixed seed gives the same file on each run.
  std::string big(3 * 1024 * 1024 + 17, '\0');
  std::mt19937 rng(7);
  for (char& c : big) c = static_cast<char>(rng());
  support::WriteFile(Path("big"), big);
  ASSERT_TRUE(Copy(Path("big"), Path("big.copy")).has_value());
  // Compared as a bool, since EXPECT_EQ would print megabytes of binary data on a failure. The
  // other large comparisons do it the same way.
  EXPECT_TRUE(support::ReadFile(Path("big.copy")) == big);
}

// Goes through the failures in the order of the steps: opening the source, then creating the
// destination. The errno has to survive the wrapping, or IsNotExist would no longer recognise the
// first one.
TEST_F(FileTest, CopyFailuresNameTheStepAndLeaveNoDestination) {
  auto st = Copy(Path("missing"), Path("dst"));
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Message(),
            "failed to open source file: open " + Path("missing") + ": no such file or directory");
  EXPECT_TRUE(errors::IsNotExist(st.error()));
  EXPECT_FALSE(Exists(Path("dst")));

  support::WriteFile(Path("src"), "data");
  st = Copy(Path("src"), Path("no/dir/dst"));
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Message(), "failed to create destination file: open " +
                                      Path("no/dir/dst") + ": no such file or directory");

  // Copying a file onto itself would truncate it to nothing.
  st = Copy(Path("src"), Path("./src"));
  // "./src" and "src" differ as text, so comparing the paths as strings would not notice that they
  // are one file. Only the start of the message is compared, but the content must be intact.
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Message().rfind("failed to create destination file: ", 0), 0u);
  EXPECT_EQ(support::ReadFile(Path("src")), "data");
}

TEST_F(FileTest, RenameWithinADirectoryMovesTheFileItself) {
  support::WriteFile(Path("a"), "content");
  struct stat before, after;
  ASSERT_EQ(::stat(Path("a").c_str(), &before), 0);
  ASSERT_TRUE(Rename(Path("a"), Path("b")).has_value());
  ASSERT_EQ(::stat(Path("b").c_str(), &after), 0);
  // A copy would have a new inode number, so an equal number proves that the fallback of copying
  // was not taken here.
  EXPECT_EQ(before.st_ino, after.st_ino);  // not a copy
  EXPECT_FALSE(Exists(Path("a")));
  EXPECT_EQ(support::ReadFile(Path("b")), "content");
}

TEST_F(FileTest, RenameAcrossFileSystemsCopies) {
  struct stat shm, here;
  // The copy runs only if the rename really crosses file systems. Were both directories on one
  // device, the plain rename would succeed and the test would prove nothing.
  if (::stat("/dev/shm", &shm) != 0 || ::stat(dir_.c_str(), &here) != 0 ||
      shm.st_dev == here.st_dev) {
    GTEST_SKIP() << "/dev/shm is missing or on the same file system as " << dir_;
  }
  support::ScopedTempDir shm_dir("/dev/shm");
  std::string src = shm_dir.Join("db.json");
  support::WriteFile(src, "{\"version\": 4}");
  // 22 bytes, against 14 in the new content, so the rewrite in place also has to cut the file to
  // its new length.
  support::WriteFile(Path("db.json"), "old and longer content");
  auto st = Rename(src, Path("db.json"));
  EXPECT_TRUE(st.has_value()) << st.error().Message();
  EXPECT_FALSE(Exists(src));
  EXPECT_EQ(support::ReadFile(Path("db.json")), "{\"version\": 4}");
}

// The error is that of the copy, not of a rename: the rename fails first for want of the
// directory, then the fallback fails to create its file there. Since that comes before the source
// is removed, the source must still hold its content.
TEST_F(FileTest, RenameWhoseCopyCannotCreateTheDestinationKeepsTheSource) {
  support::WriteFile(Path("a"), "content");
  auto st = Rename(Path("a"), Path("missing/b"));
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Message(), "failed to create destination file: open " + Path("missing/b") +
                                      ": no such file or directory");
  EXPECT_EQ(support::ReadFile(Path("a")), "content");
}

TEST_F(FileTest, RenameThatCannotRemoveTheSourceKeepsTheCompleteCopy) {
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores directory permissions";
  ASSERT_EQ(::mkdir(Path("locked").c_str(), 0700), 0);
  support::WriteFile(Path("locked/a"), "content");
  support::WriteFile(Path("b"), "old content that the copy replaces");
  // Only after the file has been put in. Taking a name out of a directory needs write permission
  // on it, while opening a file inside needs just search permission.
  ASSERT_EQ(::chmod(Path("locked").c_str(), 0500), 0);  // rename and remove fail, read works
  // The refused rename leads to the copy into b, and only then does the removal of the source
  // fail. So this is an error after which both names hold the data.
  auto st = Rename(Path("locked/a"), Path("b"));
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Message(), "failed to remove source file: remove " + Path("locked/a") +
                                      ": permission denied");
  // The complete copy stays: the old destination content is already gone.
  EXPECT_EQ(support::ReadFile(Path("b")), "content");
  EXPECT_EQ(support::ReadFile(Path("locked/a")), "content");
}

TEST_F(FileTest, ReplaceFileWritesTheContentKeepsTheModeAndLeavesNoTemporary) {
  support::WriteFile(Path("db.json"), "previous, longer content", 0644);
  std::string data = "{\n    \"version\": 4\n}";
  ASSERT_TRUE(ReplaceFile(Path("db.json"), data).has_value());
  EXPECT_EQ(support::ReadFile(Path("db.json")), data);
  EXPECT_EQ(Mode(Path("db.json")), 0644u);
  // The list has to match exactly, so a temporary left behind fails the test whatever digits its
  // name ended in. Later tests rely on the same check.
  EXPECT_EQ(support::ListDir(dir_), std::vector<std::string>{"db.json"});

  // A new file, and content produced by a writer.
  auto st = ReplaceFileWith(Path("new.json"), [](int fd, const std::string& temp) {
    // The pattern defaults to the target's name with the digits after it, so a prefix is as much
    // as can be compared. Dir(temp) comes from the name itself, so this checks the file name, not
    // which directory was chosen.
    EXPECT_EQ(temp.rfind(Dir(temp) + "/new.json", 0), 0u) << temp;
    return WriteAll(fd, "{}", temp);
  });
  ASSERT_TRUE(st.has_value()) << st.error().Message();
  EXPECT_EQ(support::ReadFile(Path("new.json")), "{}");
  EXPECT_EQ(support::ListDir(dir_), (std::vector<std::string>{"db.json", "new.json"}));
}

TEST_F(FileTest, ReplaceFileFailuresKeepTheOldFileAndRemoveTheTemporary) {
  // A missing directory: the creation error, unchanged, and nothing made.
  auto st = ReplaceFile(Path("missing/db.json"), "x");
  ASSERT_FALSE(st.has_value());
  // Only the beginning is fixed, because the message names the temporary, which can carry random
  // digits after the target's name.
  EXPECT_EQ(st.error().Message().rfind("open " + Path("missing/db.json"), 0), 0u)
      << st.error().Message();
  EXPECT_TRUE(errors::IsNotExist(st.error()));
  EXPECT_EQ(support::ListDir(dir_), std::vector<std::string>{});

  // A writer that fails: its error, the old content, no temporary.
  support::WriteFile(Path("db.json"), "old");
  // Part of the content is already written when the writer gives up, so there is something to
  // throw away. Its error must come back without a word added, as callers wrap it themselves.
  st = ReplaceFileWith(Path("db.json"), [](int fd, const std::string& temp) {
    EXPECT_TRUE(WriteAll(fd, "partial", temp).has_value());
    return errors::Status(errors::Fail("encoder gave up"));
  });
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Message(), "encoder gave up");
  EXPECT_EQ(support::ReadFile(Path("db.json")), "old");
  EXPECT_EQ(support::ListDir(dir_), std::vector<std::string>{"db.json"});

  // Root ignores the directory's mode, so for root the replace would succeed and the checks below
  // would fail.
  if (::geteuid() != 0) {
    ASSERT_EQ(::chmod(dir_.c_str(), 0500), 0);
    // The file itself could be written, yet the replace must not fall back to that when no
    // temporary can be made. The mode is put back before the checks, since a failed ASSERT returns
    // at once and would leave the directory at 0500.
    st = ReplaceFile(Path("db.json"), "new");
    ::chmod(dir_.c_str(), 0700);
    ASSERT_FALSE(st.has_value());
    EXPECT_NE(st.error().Message().find("permission denied"), std::string::npos);
    EXPECT_EQ(support::ReadFile(Path("db.json")), "old");
    EXPECT_EQ(support::ListDir(dir_), std::vector<std::string>{"db.json"});
  }
}

TEST_F(FileTest, ReplaceFileCanStageInAnotherDirectory) {
  // Lies inside dir_ and so on the same file system, which lets the staged file be renamed
  // straight onto the target.
  support::ScopedTempDir staging(dir_);
  ReplaceOptions options;
  options.temp_dir = staging.path();
  // Holds a '*', so the random digits go in its place and the name keeps its ".tmp" ending.
  options.temp_pattern = "config.*.tmp";
  ASSERT_TRUE(ReplaceFile(Path("config.json"), "{\"version\": 3}", options).has_value());
  EXPECT_EQ(support::ReadFile(Path("config.json")), "{\"version\": 3}");
  EXPECT_TRUE(support::ListDir(staging.path()).empty());
}

TEST_F(FileTest, ReplaceFileThroughALinkKeepsTheLink) {
  ASSERT_EQ(::mkdir(Path("volume").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(Path("etc").c_str(), 0700), 0);
  support::WriteFile(Path("volume/db.json"), "old");
  // etc/db.json -> ../volume/link.json -> db.json (relative, from volume/)
  ASSERT_EQ(::symlink("../volume/link.json", Path("etc/db.json").c_str()), 0);
  ASSERT_EQ(::symlink("db.json", Path("volume/link.json").c_str()), 0);
  ASSERT_TRUE(ReplaceFile(Path("etc/db.json"), "new").has_value());
  EXPECT_EQ(support::ReadFile(Path("volume/db.json")), "new");
  char buf[64] = {};
  // readlink writes no terminating zero. The buffer starts out zeroed and its last byte is held
  // back, so the result is always a proper string.
  ASSERT_GT(::readlink(Path("etc/db.json").c_str(), buf, sizeof buf - 1), 0);
  EXPECT_STREQ(buf, "../volume/link.json");
  EXPECT_EQ(support::ListDir(Path("etc")), std::vector<std::string>{"db.json"});
  EXPECT_EQ(support::ListDir(Path("volume")), (std::vector<std::string>{"db.json", "link.json"}));

  // Through a linked directory and "..": the temporary still goes beside
  // the real file, so the rename never leaves its directory.
  ASSERT_EQ(::mkdir(Path("volume/sub").c_str(), 0700), 0);
  ASSERT_EQ(::symlink("volume/sub", Path("lsub").c_str()), 0);
  // Read from etc/, this goes to lsub, which is volume/sub, then up to volume and to
  // volume/db.json. Dropping "lsub/.." as text would give db.json in the scratch directory
  // instead, which is a different place.
  ASSERT_EQ(::symlink("../lsub/../db.json", Path("etc/up.json").c_str()), 0);
  auto st = ReplaceFileWith(Path("etc/up.json"), [&](int fd, const std::string& temp) {
    // Checked inside the writer, the one moment when the test is told the temporary's path.
    EXPECT_EQ(Dir(temp), Dir(Path("volume/db.json"))) << temp;
    return WriteAll(fd, "newer", temp);
  });
  ASSERT_TRUE(st.has_value()) << st.error().Message();
  EXPECT_EQ(support::ReadFile(Path("volume/db.json")), "newer");

  // A link that dangles is replaced; nothing is created where it points.
  ASSERT_EQ(::symlink(Path("volume/new.json").c_str(), Path("etc/new.json").c_str()), 0);
  ASSERT_TRUE(ReplaceFile(Path("etc/new.json"), "{}").has_value());
  EXPECT_EQ(support::ReadFile(Path("etc/new.json")), "{}");
  EXPECT_FALSE(Exists(Path("volume/new.json")));
  // With the link dangling there is no old file to take a mode from, and etc is 0700, not
  // group-writable, so the owner-only mode of the temporary stays.
  EXPECT_EQ(Mode(Path("etc/new.json")), 0600u);

  // A loop is refused and nothing is written.
  ASSERT_EQ(::symlink("b", Path("etc/a").c_str()), 0);
  ASSERT_EQ(::symlink("a", Path("etc/b").c_str()), 0);
  // a leads to b and b back to a. The walk has to end with ELOOP, and both links must still be
  // there in the list below.
  st = ReplaceFile(Path("etc/a"), "x");
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Message(), "open " + Path("etc/a") + ": too many levels of symbolic links");
  EXPECT_EQ(support::ListDir(Path("etc")),
            (std::vector<std::string>{"a", "b", "db.json", "new.json", "up.json"}));
}

TEST_F(FileTest, CopyDurableRefusesWhatIsNotARegularFile) {
  // A FIFO without a writer would block, /dev/zero would never end.
  ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
  // The link is followed and the device behind it is refused, while the message names the path as
  // it was given.
  ASSERT_EQ(::symlink("/dev/zero", Path("zero").c_str()), 0);
  for (const char* name : {"fifo", "zero"}) {
    auto st = CopyDurable(Path(name), Path("backup"));
    ASSERT_FALSE(st.has_value()) << name;
    EXPECT_EQ(st.error().Message(),
              "failed to open source file: open " + Path(name) + ": not a regular file");
  }
  EXPECT_EQ(support::ListDir(dir_), (std::vector<std::string>{"fifo", "zero"}));
}

// The counter a progress report reads, by the kernel's copy and by the
// read and write loop (where the kernel cannot copy between the two).
TEST_F(FileTest, CopyDurableCountsTheBytesItCopies) {
  const std::string content(3 * 1024 * 1024 + 17, 'x');
  support::WriteFile(Path("big"), content);
  // Both rounds copy the same file to a name of their own, so neither finds a destination in its
  // way.
  for (bool kernel : {true, false}) {
    SCOPED_TRACE(kernel ? "kernel copy" : "read and write");
    // Set to zero because the check below wants exact counts, not just a rise.
    fake::refused = 0;
    const fake::Without without(fake::no_copy_range, !kernel);
    const std::string copy = Path(kernel ? "kernel.copy" : "loop.copy");
    std::atomic<std::uint64_t> copied{0};
    ASSERT_TRUE(CopyDurable(Path("big"), copy, &copied).has_value());
    // Exactly one refusal: once the kernel has said no, the copy goes on by reading and writing
    // and does not ask again. A refusal by the kernel itself is not counted, so the first round
    // proves only that the fake stayed out of it.
    EXPECT_EQ(fake::refused.load(), kernel ? 0 : 1);
    EXPECT_EQ(support::ReadFile(copy), content);
    // Equal, not merely at least: bytes must not be counted twice when the copy changes its
    // method.
    EXPECT_EQ(copied.load(), content.size());
  }
}

TEST_F(FileTest, CreateTempMakesNewOwnerOnlyFilesFromThePattern) {
  std::set<std::string> names;
  for (int i = 0; i < 20; ++i) {
    // Dropping t at the end of a round closes the file but leaves it on disk. So all earlier names
    // stay taken, and each new file has to find a free one.
    auto t = CreateTemp(dir_, "db.json");
    ASSERT_TRUE(t.has_value()) << t.error().Message();
    ASSERT_EQ(t->path.rfind(dir_ + "/db.json", 0), 0u);
    // The 8 is the length of "/db.json"; what follows it must be digits to the end.
    std::string digits = t->path.substr(dir_.size() + 8);
    ASSERT_FALSE(digits.empty());
    EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos) << t->path;
    EXPECT_EQ(Mode(t->path), 0600u);
    names.insert(t->path);
  }
  EXPECT_EQ(names.size(), 20u);
  auto t = CreateTemp(dir_, "pre*.json");
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->path.rfind(dir_ + "/pre", 0), 0u);
  EXPECT_EQ(t->path.substr(t->path.size() - 5), ".json");
  // A slash in the pattern would name a file in some other directory than the one given, so it is
  // refused.
  EXPECT_FALSE(CreateTemp(dir_, "a/b").has_value());
}

TEST_F(FileTest, CopyDurableNeverLeavesAPartialDestination) {
  support::WriteFile(Path("db.json"), "{\"process\": {}}");
  ASSERT_TRUE(CopyDurable(Path("db.json"), Path("db_ff4.json")).has_value());
  EXPECT_EQ(support::ReadFile(Path("db_ff4.json")), "{\"process\": {}}");
  EXPECT_EQ(Mode(Path("db_ff4.json")), 0644u);  // the source's
  EXPECT_EQ(support::ListDir(dir_), (std::vector<std::string>{"db.json", "db_ff4.json"}));

  auto st = CopyDurable(Path("missing.json"), Path("backup.json"));
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Message(), "failed to open source file: open " + Path("missing.json") +
                                      ": no such file or directory");
  // The directory for the backup is missing, so the error comes from creating the temporary, which
  // is already named after the destination. The random digits leave only the start to compare.
  st = CopyDurable(Path("db.json"), Path("missing/backup.json"));
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Message().rfind("failed to create destination file: open " +
                                           Path("missing/backup.json"),
                                       0),
            0u)
      << st.error().Message();
  // A directory as source opens but cannot be read: the temporary goes.
  ASSERT_EQ(::mkdir(Path("sub").c_str(), 0700), 0);
  // Opening succeeds and the first read fails, so this error comes at the copy step, when a
  // temporary has already been made. The list afterwards must show neither it nor backup.json.
  st = CopyDurable(Path("sub"), Path("backup.json"));
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Message().rfind("failed to copy data from source to destination: ", 0), 0u)
      << st.error().Message();
  EXPECT_EQ(support::ListDir(dir_), (std::vector<std::string>{"db.json", "db_ff4.json", "sub"}));
}

// Whether `dir` is on a file system with unnamed files (O_TMPFILE).
bool HasUnnamedFiles(const std::string& dir) {
  // Asks the kernel directly, past the openat above, so the answer does not depend on no_tmpfile.
  // The probe leaves nothing behind, since an unnamed file is gone once it is closed. Any failure
  // counts as "no".
  const int fd =
      static_cast<int>(::syscall(SYS_openat, AT_FDCWD, dir.c_str(), O_TMPFILE | O_RDWR, 0600));
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// One way of making the temporary. Tests loop over both, so the named way runs even where the file
// system would allow the unnamed one.
struct TempMode {
  const char* name;
  bool unnamed;  // O_TMPFILE used, or refused by the fake
};
const TempMode kTempModes[] = {{"unnamed temporary", true}, {"named temporary", false}};

TEST_F(FileTest, TheTemporaryHasANameOnlyForTheRenameWhereTheFileSystemAllows) {
  for (const TempMode& mode : kTempModes) {
    SCOPED_TRACE(mode.name);
    if (mode.unnamed && !HasUnnamedFiles(dir_)) {
      std::cout << "no O_TMPFILE on the file system of " << dir_ << "\n";
      continue;
    }
    fake::Without no_tmpfile(fake::no_tmpfile, !mode.unnamed);
    support::WriteFile(Path("db.json"), "old");
    std::vector<std::string> during;
    auto st = ReplaceFileWith(Path("db.json"), [&](int fd, const std::string& temp) {
      // Has to be listed from inside the writer: before it the temporary need not exist, and after
      // it the rename may have used up the name.
      during = support::ListDir(dir_);
      EXPECT_EQ(temp.rfind(Path("db.json"), 0), 0u) << temp;
      return WriteAll(fd, "new", temp);
    });
    ASSERT_TRUE(st.has_value()) << st.error().Message();
    // One entry is db.json alone, two are db.json and the named temporary beside it.
    EXPECT_EQ(during.size(), mode.unnamed ? 1u : 2u);
    EXPECT_EQ(support::ReadFile(Path("db.json")), "new");
    EXPECT_EQ(Mode(Path("db.json")), 0644u);

    // Makes room for the second half, whose directory must end up with just the source and its
    // copy, so that the same check catches a temporary of CopyDurable.
    ASSERT_EQ(::unlink(Path("db.json").c_str()), 0);
    support::WriteFile(Path("source"), "data");
    ASSERT_TRUE(CopyDurable(Path("source"), Path("db_ff4.json")).has_value());
    EXPECT_EQ(support::ReadFile(Path("db_ff4.json")), "data");
    EXPECT_EQ(Mode(Path("db_ff4.json")), 0644u);
    EXPECT_EQ(support::ListDir(dir_), (std::vector<std::string>{"db_ff4.json", "source"}));
    ::unlink(Path("db_ff4.json").c_str());
    ::unlink(Path("source").c_str());
  }
}

// Runs `body` in a child process that has the interrupt handlers
// installed; returns the child's wait status.
int RunInChild(const std::function<void()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Installed after the fork, so the test process keeps its own signal handling.
    os::interrupt::InstallHandlers();
    // A body that returns is followed by _exit, which skips destructors and exit handlers: the
    // child must not tidy away objects the parent still uses. A failed EXPECT in the body is
    // recorded only in the child's memory, so the parent has to judge by the wait status or by
    // files.
    body();
    ::_exit(0);
  }
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  return status;
}

TEST_F(FileTest, ASignalWhileTheTemporaryExistsRemovesIt) {
  struct Case {
    const char* signal_name;
    int sig;
    const char* at;  // "write": raised by the writer, else a crash point
  };
  std::vector<Case> cases;
  // The first pair is written out so that the element type can be deduced; the bare braces after
  // it are converted to that type.
  for (auto [name, sig] : {std::pair{"TERM", SIGTERM}, {"INT", SIGINT}, {"HUP", SIGHUP}}) {
    cases.push_back({name, sig, "write"});
#ifdef ORVA_CRASH_POINTS
    cases.push_back({name, sig, "after-write"});
    cases.push_back({name, sig, "before-rename"});
#endif
  }
  // SIGKILL cannot be handled: only an unnamed temporary leaves nothing.
  cases.push_back({"KILL", SIGKILL, "write"});
  for (const TempMode& mode : kTempModes) {
    if (mode.unnamed && !HasUnnamedFiles(dir_)) continue;
    fake::Without no_tmpfile(fake::no_tmpfile, !mode.unnamed);
    for (const Case& c : cases) {
      for (const char* target : {"db.json", "db_ff4.json"}) {
        // CopyDurable takes no writer, so there is nowhere to raise the signal from at this point.
        if (std::string(c.at) == "write" && std::string(target) == "db_ff4.json") continue;
        SCOPED_TRACE(std::string(mode.name) + ", SIG" + c.signal_name + " at " + c.at + ":" +
                     target);
        support::WriteFile(Path("db.json"), "old");
        // Forked anew for each case, so that the signal ends just the child and the environment
        // variables set in it do not reach the next case.
        const int status = RunInChild([&] {
          if (std::string(c.at) != "write") {
            ::setenv("ORVA_CRASH_AT", (std::string(c.at) + ":" + target).c_str(), 1);
            ::setenv("ORVA_CRASH_SIGNAL", c.signal_name, 1);
          }
          if (std::string(target) == "db_ff4.json") {
            (void)CopyDurable(Path("db.json"), Path("db_ff4.json"));
          } else {
            (void)ReplaceFileWith(Path("db.json"), [&](int fd, const std::string& temp) {
              auto st = WriteAll(fd, "partial", temp);
              // Raised after "partial" is written, so the temporary already holds data when the
              // process dies.
              if (std::string(c.at) == "write") ::raise(c.sig);
              return st;
            });
          }
        });
        ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
        // The child has to die of the very signal it got: a handler that cleaned up and then
        // exited normally would hide from the parent that it was interrupted.
        EXPECT_EQ(WTERMSIG(status), c.sig);
        EXPECT_EQ(support::ReadFile(Path("db.json")), "old");
        // One file is left only for SIGKILL with a named temporary. An unnamed one is freed by the
        // kernel as the process ends, and the other signals give the handler time to remove the
        // name.
        const size_t left = c.sig == SIGKILL && !mode.unnamed ? 1 : 0;
        EXPECT_EQ(support::ListDir(dir_).size(), 1 + left);
        // Takes away what SIGKILL left, or the count in the next case would be one too high.
        for (const std::string& n : support::ListDir(dir_)) {
          if (n != "db.json") ::unlink(Path(n).c_str());
        }
      }
    }
  }
}

TEST_F(FileTest, CopyDurableNeverReplacesAnExistingFile) {
  // With RENAME_NOREPLACE, and with the link and unlink that stand in for
  // it where the file system lacks the flag.
  for (bool noreplace : {true, false}) {
    SCOPED_TRACE(noreplace ? "RENAME_NOREPLACE" : "link and unlink");
    fake::Without no_noreplace(fake::no_noreplace, !noreplace);
    // Taken anew in each round, so the comparison further down covers just the two copies of this
    // round.
    const int refused = fake::refused;
    support::WriteFile(Path("db.json"), "{\"version\": 4}");
    support::WriteFile(Path("db_ff4.json"), "the original database");
    auto st = CopyDurable(Path("db.json"), Path("db_ff4.json"));
    ASSERT_FALSE(st.has_value());
    // "rename <temporary> <destination>: file exists"
    const std::string& msg = st.error().Message();
    const std::string prefix = "failed to rename destination file: rename " + Path("db_ff4.json");
    const std::string suffix = " " + Path("db_ff4.json") + ": file exists";
    EXPECT_EQ(msg.rfind(prefix, 0), 0u) << msg;
    // Longer than both parts together means that digits stand between them, so it is the temporary
    // that is named first. It also keeps the substr below within the string.
    ASSERT_GT(msg.size(), prefix.size() + suffix.size()) << msg;
    EXPECT_EQ(msg.substr(msg.size() - suffix.size()), suffix) << msg;
    // The errno must survive the wrapping, so that a caller can tell "already there" from other
    // failures without reading the text.
    EXPECT_TRUE(st.error().Is(EEXIST));
    EXPECT_EQ(support::ReadFile(Path("db_ff4.json")), "the original database");
    EXPECT_EQ(support::ListDir(dir_), (std::vector<std::string>{"db.json", "db_ff4.json"}));

    ASSERT_EQ(::unlink(Path("db_ff4.json").c_str()), 0);
    st = CopyDurable(Path("db.json"), Path("db_ff4.json"));
    ASSERT_TRUE(st.has_value()) << st.error().Message();
    EXPECT_EQ(support::ReadFile(Path("db_ff4.json")), "{\"version\": 4}");
    EXPECT_EQ(support::ListDir(dir_), (std::vector<std::string>{"db.json", "db_ff4.json"}));
    // Holds both ways: the fallback was really taken in the second round, and nothing was refused
    // in the first.
    EXPECT_EQ(fake::refused > refused, !noreplace);
    ASSERT_EQ(::unlink(Path("db_ff4.json").c_str()), 0);
  }
}

// The access ACL of `path` in short text with numeric ids ("u::rw-,..."),
// or "" when it has none beyond its permission bits.
std::string AclText(const std::string& path) {
  // Gives 0 when the list says no more than the permission bits and -1 on an error. Both become
  // "", so files without ACL support compare equal to files without a list.
  if (::acl_extended_file_nofollow(path.c_str()) <= 0) return "";
  const acl_t acl = ::acl_get_file(path.c_str(), ACL_TYPE_ACCESS);
  EXPECT_NE(acl, nullptr) << path;
  if (acl == nullptr) return "";
  // Short tags and numeric ids give the same text as the literals in the tests, and keep user
  // names of the machine out of it.
  char* text = ::acl_to_any_text(acl, nullptr, ',', TEXT_ABBREVIATE | TEXT_NUMERIC_IDS);
  std::string out = text != nullptr ? text : "";
  ::acl_free(text);
  ::acl_free(acl);
  return out;
}

// Sets the ACL of `type` given as text on `path`; errno, or 0.
int SetAcl(const std::string& path, const char* text, acl_type_t type = ACL_TYPE_ACCESS) {
  const acl_t acl = ::acl_from_text(text);
  if (acl == nullptr) return EINVAL;
  const int r = ::acl_set_file(path.c_str(), type, acl);
  // Saved before acl_free, which may change errno.
  const int e = errno;
  ::acl_free(acl);
  return r == 0 ? 0 : e;
}

// An ASSERT in a helper ends only the helper, not the test that called it. A caller that must not
// go on has to ask HasFatalFailure, as the loop over the rows does after prepare.
void Chown(const std::string& path, uid_t uid, gid_t gid) {
  ASSERT_EQ(::chown(path.c_str(), uid, gid), 0) << path;
}

// What a replace or a backup leaves behind, as root (files of another
// owner) or as anyone else (the caller's own ids).
TEST_F(FileTest, ReplacedFilesAndBackupsKeepOwnerModeAndAccessList) {
  const bool root = ::geteuid() == 0;
  if (!root) std::cout << "not root: the files are the caller's, no other owner is tried\n";
  // As root, the user and the group get different numbers, so that a mix-up of the two would show.
  const uid_t uid = root ? 1000 : ::getuid();
  const gid_t gid = root ? 1001 : ::getgid();
  support::WriteFile(Path("probe"), "");
  // A trial on a throwaway file shows whether the file system has access lists. Lack of support
  // skips the rows that need them; another error fails the test rather than passing for lack of
  // support.
  const int acl_error = SetAcl(Path("probe"), "u::rw-,u:1002:r--,g::r--,m::r--,o::---");
  ASSERT_TRUE(acl_error == 0 || acl_error == ENOTSUP || acl_error == EOPNOTSUPP) << acl_error;
  ASSERT_EQ(::unlink(Path("probe").c_str()), 0);
  // With an access list the group bits of the mode show the mask, not the group's own entry. So
  // m::rw- makes the mode 0660 although g::r-- lets the owning group only read; the rows using
  // this list expect 0660.
  const char* acl = "u::rw-,u:1002:r--,g::r--,g:1003:rw-,m::rw-,o::---";
  struct Row {
    const char* name;
    bool needs_acl;
    // In dir_, made 0700 and the caller's, holding db.json (0640, uid and
    // gid).
    std::function<void()> prepare;
    std::function<errors::Status()> act;
    const char* result;  // the file looked at afterwards
    uid_t uid;
    gid_t gid;
    mode_t mode;
    std::string acl;  // "" for none
  };
  const auto replace = [&] { return ReplaceFile(Path("db.json"), "new"); };
  const auto create = [&] { return ReplaceFile(Path("new.json"), "{}"); };
  // In the first row 07754 without setuid and setgid (06000) leaves 01754. The two rows for new
  // files differ in the directory's mode alone: 0700 gives 0600, and 0770 lets the group in and
  // gives 0660.
  const Row rows[] = {
      // setuid and setgid do not come along; the sticky bit does.
      {"replace an existing file", false,
       [&] { ASSERT_EQ(::chmod(Path("db.json").c_str(), 07754), 0); }, replace, "db.json", uid,
       gid, 01754, ""},
      {"replace a file with an access list", true,
       [&] { ASSERT_EQ(SetAcl(Path("db.json"), acl), 0); }, replace, "db.json", uid, gid, 0660,
       acl},
      // The temporary gets one from the default list; the file had none.
      {"replace a file without one where the directory has a default", true,
       [&] {
         // A file made in this directory starts with an entry for user 1002 that the old db.json
         // never had. Leaving the temporary's list alone would therefore widen access, so it has
         // to be taken off and the mode brought to 0640.
         ASSERT_EQ(SetAcl(dir_, "u::rwx,u:1002:rwx,g::r-x,m::rwx,o::---", ACL_TYPE_DEFAULT), 0);
       },
       replace, "db.json", uid, gid, 0640, ""},
      {"new file in a directory of its own", false, [&] { Chown(dir_, uid, gid); }, create,
       "new.json", uid, gid, 0600, ""},
      {"new file in a group-writable directory", false,
       [&] {
         Chown(dir_, uid, gid);
         ASSERT_EQ(::chmod(dir_.c_str(), 0770), 0);
       },
       create, "new.json", uid, gid, 0660, ""},
      {"backup of a file with an access list", true,
       [&] { ASSERT_EQ(SetAcl(Path("db.json"), acl), 0); },
       [&] { return CopyDurable(Path("db.json"), Path("db_ff4.json")); }, "db_ff4.json", uid,
       gid, 0660, acl},
  };
  for (const TempMode& mode : kTempModes) {
    if (mode.unnamed && !HasUnnamedFiles(dir_)) continue;
    fake::Without no_tmpfile(fake::no_tmpfile, !mode.unnamed);
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(mode.name) + ": " + row.name);
      if (row.needs_acl && acl_error != 0) {
        std::cout << "no ACLs on the file system of " << dir_ << ": " << row.name << " skipped\n";
        continue;
      }
      // Each row starts from an empty directory, so neither files nor the ending of the other
      // temporary mode carry over.
      for (const std::string& n : support::ListDir(dir_)) ASSERT_EQ(::unlink(Path(n).c_str()), 0);
      if (acl_error == 0) {
        // Takes off the default list an earlier row may have set, before db.json is created, or
        // the new file would inherit from it.
        ASSERT_EQ(::acl_delete_def_file(dir_.c_str()), 0);
      }
      Chown(dir_, ::getuid(), ::getgid());
      ASSERT_EQ(::chmod(dir_.c_str(), 0700), 0);
      support::WriteFile(Path("db.json"), "old", 0640);
      // Before prepare, since a change of owner can clear setuid and setgid, which the first row
      // sets on purpose.
      Chown(Path("db.json"), uid, gid);
      row.prepare();
      // Stops if the set-up failed inside a helper, as the checks below would then compare against
      // a state that never came about.
      if (HasFatalFailure()) return;
      // Listed after prepare and before the action, so that it holds just what the row started
      // with.
      const std::vector<std::string> before = support::ListDir(dir_);
      const errors::Status st = row.act();
      ASSERT_TRUE(st.has_value()) << st.error().Message();
      struct stat after {};
      ASSERT_EQ(::stat(Path(row.result).c_str(), &after), 0);
      EXPECT_EQ(after.st_uid, row.uid);
      EXPECT_EQ(after.st_gid, row.gid);
      EXPECT_EQ(after.st_mode & 07777, row.mode);
      EXPECT_EQ(AclText(Path(row.result)), row.acl);
      std::set<std::string> names(before.begin(), before.end());
      // A set takes both kinds of row: a replace adds a name that is already there, while a new
      // file or a backup adds one. Anything beyond that is a temporary left behind.
      names.insert(row.result);
      const std::vector<std::string> now = support::ListDir(dir_);
      EXPECT_EQ(std::set<std::string>(now.begin(), now.end()), names);
    }
  }
}

// Runs `body` in a child process as the user and group `id`; what it
// returns comes back, "" when the child could not run it.
std::string RunAs(uid_t id, const std::function<std::string()>& body) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  // The parent waits for the child to end before it reads, so what the body returns must fit into
  // the pipe's buffer. A longer text would block the child in write and the parent in waitpid.
  const int status = RunInChild([&] {
    ::close(fds[0]);
    // The order matters: once the user id is given up, the process may no longer change its
    // groups. The supplementary groups go first, or the child would keep root's and with them
    // access the plain user lacks.
    if (::setgroups(0, nullptr) != 0 || ::setgid(id) != 0 || ::setuid(id) != 0) ::_exit(2);
    const std::string out = body();
    if (::write(fds[1], out.data(), out.size()) != static_cast<ssize_t>(out.size())) ::_exit(3);
    ::_exit(0);
  });
  ::close(fds[1]);
  std::string out;
  char buf[512];
  // The parent has closed its own writing end by now. While that was open, read would wait for
  // more instead of reporting the end.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  return out;
}

// A user who may write the directory but cannot give a file away: the
// file of another user's stays as it is, owner and all, rather than become
// that user's, and no temporary is left; the same for a backup of it.
TEST_F(FileTest, AnOwnerThatCannotBeKeptStopsTheReplaceBeforeTheRename) {
  if (::geteuid() != 0) GTEST_SKIP() << "files of another user and a drop to nobody need root";
  const uid_t nobody = 65534;
  ASSERT_EQ(::chmod(dir_.c_str(), 0777), 0);  // not sticky: any user may rename over
  for (const TempMode& mode : kTempModes) {
    if (mode.unnamed && !HasUnnamedFiles(dir_)) continue;
    SCOPED_TRACE(mode.name);
    fake::Without no_tmpfile(fake::no_tmpfile, !mode.unnamed);
    // Open to all users for reading and writing, so that what stops the replace is the change of
    // owner, not access to the old file.
    support::WriteFile(Path("config.json"), "old", 0666);
    Chown(Path("config.json"), 1000, 1000);
    const std::string message = RunAs(nobody, [&] {
      auto replaced = ReplaceFile(Path("config.json"), "new");
      auto copied = CopyDurable(Path("config.json"), Path("config.json.v2"));
      // Only one string comes back through the pipe, so both outcomes share it, divided by a line
      // break.
      return (replaced ? std::string("replaced") : replaced.error().Message()) + "\n" +
             (copied ? std::string("copied") : copied.error().Message());
    });
    // "chown <dir>/config.json<digits>: operation not permitted"
    const std::string prefix = "chown " + Path("config.json");
    const std::string suffix = ": operation not permitted";
    const size_t newline = message.find('\n');
    ASSERT_NE(newline, std::string::npos) << message;
    const std::string replaced = message.substr(0, newline);
    const std::string copied = message.substr(newline + 1);
    EXPECT_EQ(replaced.rfind(prefix, 0), 0u) << replaced;
    EXPECT_TRUE(replaced.ends_with(suffix)) << replaced;
    // The backup wraps the same chown error in its message for the copy step, because giving the
    // owner counts as part of copying. The replace above passes it on bare.
    EXPECT_EQ(copied.rfind("failed to copy data from source to destination: " + prefix, 0), 0u)
        << copied;
    EXPECT_TRUE(copied.ends_with(suffix)) << copied;
    struct stat st {};
    ASSERT_EQ(::stat(Path("config.json").c_str(), &st), 0);
    // The owner is the point here: had the rename gone ahead anyway, the file would now belong to
    // the user who ran it.
    EXPECT_EQ(st.st_uid, 1000u);
    EXPECT_EQ(st.st_mode & 07777, 0666u);
    EXPECT_EQ(support::ReadFile(Path("config.json")), "old");
    EXPECT_EQ(support::ListDir(dir_), std::vector<std::string>{"config.json"});
  }
}

// A small tmpfs and a file in it that is a mount point of its own, as a
// container's single-file volume is: renaming onto it fails with EBUSY.
class MountPointTest : public FileTest {
 protected:
  void SetUp() override {
    FileTest::SetUp();
    // A skip in SetUp keeps the test body from running, but TearDown still follows and finds no
    // mounts to undo.
    if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  }
  void TearDown() override {
    // Last mounted, first unmounted: the bind mount lies inside the tmpfs. MNT_DETACH takes a
    // mount away even while something still uses it. This has to happen here, before the fixture
    // and its scratch directory are destroyed.
    for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
    FileTest::TearDown();
  }
  // A `size_kib` tmpfs at `name` holding the mount point `name`/db.json
  // with `content`; the rest of the space but `leave` bytes is taken.
  std::string MountedFile(const std::string& name, size_t size_kib, const std::string& content,
                          size_t leave) {
    const std::string dir = Path(name);
    EXPECT_EQ(::mkdir(dir.c_str(), 0700), 0);
    const std::string options = "size=" + std::to_string(size_kib) + "k";
    EXPECT_EQ(::mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()), 0) << dir;
    mounts_.push_back(dir);
    const std::string file = dir + "/db.json";
    support::WriteFile(file, content, 0640);
    // Binding the file onto itself changes neither its content nor its inode but makes the name a
    // mount point, which a rename cannot replace.
    EXPECT_EQ(::mount(file.c_str(), file.c_str(), nullptr, MS_BIND, nullptr), 0) << file;
    mounts_.push_back(file);
    struct statvfs vfs;
    EXPECT_EQ(::statvfs(dir.c_str(), &vfs), 0);
    // What an ordinary user may still take. With a tmpfs of 256 KiB, 16 KiB of content and 32 KiB
    // to leave, the filler comes to about 208 KiB. `leave` must not be larger than this, as the
    // difference is unsigned.
    const size_t free = vfs.f_bavail * vfs.f_frsize;
    EXPECT_GE(free, leave);
    support::WriteFile(dir + "/filler", std::string(free - leave, 'f'));
    return file;
  }
  // Meant for comparing before and after on one file system, where equal values show that reserved
  // blocks were given back.
  static size_t Free(const std::string& path) {
    struct statvfs vfs;
    EXPECT_EQ(::statvfs(path.c_str(), &vfs), 0);
    return vfs.f_bfree * vfs.f_frsize;
  }

  std::vector<std::string> mounts_;
};

TEST_F(MountPointTest, RenameOntoAMountPointRewritesItInPlaceOnlyWithSpaceForIt) {
  // The file holds 16 KiB and 32 KiB are free. 64 KiB would need another 48 KiB and cannot fit,
  // while 4 KiB fit into the blocks the file already has.
  const std::string old_content(16 * 1024, 'o');
  const std::string longer(64 * 1024, 'L');
  const std::string shorter(4 * 1024, 's');
  for (bool with_fallocate : {true, false}) {
    SCOPED_TRACE(with_fallocate ? "fallocate" : "zeros past the end");
    fake::Without no_fallocate(fake::no_fallocate, !with_fallocate);
    const int refused = fake::refused;
    const std::string name = with_fallocate ? "fallocate" : "zeros";
    // A mount of its own for each round, since the first round leaves its tmpfs changed and still
    // mounted.
    const std::string dst = MountedFile(name, 256, old_content, 32 * 1024);
    struct stat before;
    ASSERT_EQ(::stat(dst.c_str(), &before), 0);
    ASSERT_NE(::rename(Path("missing").c_str(), dst.c_str()), 0);

    // Too little room: nothing of the old file changes, nothing is kept.
    const size_t free = Free(dst);
    support::WriteFile(Path("new"), longer);
    auto st = Rename(Path("new"), dst);
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().Message(),
              "failed to reserve space for destination file, which is unchanged: reserve " + dst +
                  ": no space left on device");
    EXPECT_TRUE(support::ReadFile(dst) == old_content);
    EXPECT_EQ(Free(dst), free);
    EXPECT_TRUE(support::ReadFile(Path("new")) == longer);
    // The failed attempt must already have met the fake in the second round, which shows that the
    // space was then reserved by writing zeros.
    EXPECT_EQ(fake::refused > refused, !with_fallocate);

    // Shorter content needs no new room, so it fits even now.
    support::WriteFile(Path("new"), shorter);
    st = Rename(Path("new"), dst);
    ASSERT_TRUE(st.has_value()) << st.error().Message();
    EXPECT_TRUE(support::ReadFile(dst) == shorter);
    EXPECT_FALSE(Exists(Path("new")));

    // With room again, the longer content goes in; the file stays itself.
    ASSERT_EQ(::unlink((Path(name) + "/filler").c_str()), 0);
    support::WriteFile(Path("new"), longer);
    st = Rename(Path("new"), dst);
    ASSERT_TRUE(st.has_value()) << st.error().Message();
    EXPECT_TRUE(support::ReadFile(dst) == longer);
    struct stat after;
    ASSERT_EQ(::stat(dst.c_str(), &after), 0);
    // Same inode and mode as before both rewrites: the content changed, the file did not, which is
    // what keeps the mount intact.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(after.st_size, static_cast<off_t>(longer.size()));
  }
}

TEST_F(MountPointTest, ReplaceFileOfAMountPointOnAFullDiskKeepsTheOldContent) {
  const std::string old_content = "{\"version\": 3}";
  // The temporary is made in the tmpfs beside the mount point, so here the rename meets EBUSY
  // rather than another file system. With 4 KiB pages, 20 KiB are free and the temporary takes 16,
  // which leaves 4. The target owns one page and needs three more, so the reservation fails.
  const std::string dst = MountedFile("etc", 128, old_content, 20 * 1024);
  const std::string data(16 * 1024, 'x');  // the temporary fits, the rewrite does not
  auto st = ReplaceFile(dst, data);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Message(),
            "failed to reserve space for destination file, which is unchanged: reserve " + dst +
                ": no space left on device");
  EXPECT_EQ(support::ReadFile(dst), old_content);
  // The temporary must be gone even though its bytes never arrived, or it would go on filling a
  // disk that is already full.
  EXPECT_EQ(support::ListDir(Path("etc")), (std::vector<std::string>{"db.json", "filler"}));
  ASSERT_EQ(::unlink(Path("etc/filler").c_str()), 0);
  st = ReplaceFile(dst, data);
  ASSERT_TRUE(st.has_value()) << st.error().Message();
  EXPECT_TRUE(support::ReadFile(dst) == data);
  EXPECT_EQ(support::ListDir(Path("etc")), std::vector<std::string>{"db.json"});
}

TEST_F(FileTest, ReadAllReadsWholeFilesAndRefusesWhatMayNeverEnd) {
  std::string big(3 * 1024 * 1024 + 17, '\0');
  std::mt19937 rng(11);
  for (char& c : big) c = static_cast<char>(rng());
  support::WriteFile(Path("big"), big);
  support::WriteFile(Path("empty"), "");
  auto text = ReadAll(Path("big"));
  ASSERT_TRUE(text.has_value()) << text.error().Message();
  EXPECT_TRUE(*text == big);
  text = ReadAll(Path("empty"));
  ASSERT_TRUE(text.has_value()) << text.error().Message();
  EXPECT_EQ(*text, "");

  // Without a FIFO's writer the open would block; /dev/zero would never end.
  ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("/dev/zero", Path("zero").c_str()), 0);
  ASSERT_EQ(::mkdir(Path("dir").c_str(), 0700), 0);
  // The prefix tells the step: the first three never get past the open, while a directory opens
  // and fails at the read.
  const std::pair<std::string, std::string> failures[] = {
      {"missing", "open " + Path("missing") + ": no such file or directory"},
      {"fifo", "open " + Path("fifo") + ": not a regular file"},
      {"zero", "open " + Path("zero") + ": not a regular file"},
      {"dir", "read " + Path("dir") + ": is a directory"},
  };
  for (const auto& [name, message] : failures) {
    text = ReadAll(Path(name));
    ASSERT_FALSE(text.has_value()) << name;
    EXPECT_EQ(text.error().Message(), message);
  }
}

TEST(ReadSystemFile, ReadsAFileThatReportsNoLengthToItsEnd) {
  // A /proc file has length 0 and here holds far more than one read of
  // the first buffer: the command line of a shell with long arguments,
  // which says on a pipe that it runs.
  std::vector<std::string> args = {"sh", "-c", "echo; while :; do /bin/sleep 1; done", "sh"};
  // Three times 100000 bytes is more than four chunks of 65536, so one read cannot return it all.
  for (char c : {'a', 'b', 'c'}) args.emplace_back(100000, c);
  std::vector<char*> argv;
  std::string expected;
  for (std::string& a : args) {
    argv.push_back(a.data());
    // The kernel lists the arguments one after another, each ended by a zero byte, the last one
    // included.
    expected += a + '\0';
  }
  argv.push_back(nullptr);
  char* envp[] = {nullptr};
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  posix_spawn_file_actions_t actions;
  ASSERT_EQ(::posix_spawn_file_actions_init(&actions), 0);
  ASSERT_EQ(::posix_spawn_file_actions_adddup2(&actions, out[1], 1), 0);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, "/bin/sh", &actions, nullptr, argv.data(), envp);
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  char ready = 0;
  // Waits for the line break of the echo. The parent's copy of the writing end is closed, so a
  // shell that dies early gives an end of file and runs stays false, instead of a wait without
  // end.
  const bool runs = rc == 0 && ::read(out[0], &ready, 1) == 1;
  ::close(out[0]);
  const std::string cmdline = "/proc/" + std::to_string(pid) + "/cmdline";
  auto text = ReadSystemFile(cmdline);
  // In reads of an odd size, as the sampler reads control-group files.
  auto in_steps = ReadSystemFile(cmdline, 4097);
  // Before the first ASSERT, which would return and leave the endless shell running.
  if (rc == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  ASSERT_TRUE(runs) << rc;
  ASSERT_TRUE(text.has_value()) << text.error().Message();
  EXPECT_EQ(text->size(), expected.size());
  EXPECT_TRUE(*text == expected);
  ASSERT_TRUE(in_steps.has_value()) << in_steps.error().Message();
  EXPECT_TRUE(*in_steps == expected);
}

TEST_F(FileTest, SameContentOnlyForTwoRegularFilesWithTheSameBytes) {
  // Longer than one chunk of the comparison, so that a difference at the
  // end is found after equal chunks.
  std::string big(200 * 1024, '\0');
  std::mt19937 rng(3);
  for (char& c : big) c = static_cast<char>(rng());
  std::string last_differs = big;
  // Flips one bit of the last byte: same length, equal up to the very end, so neither comparing
  // sizes nor looking at the first chunk is enough.
  last_differs.back() = static_cast<char>(last_differs.back() ^ 1);
  support::WriteFile(Path("big"), big);
  support::WriteFile(Path("big.copy"), big);
  support::WriteFile(Path("last.differs"), last_differs);
  support::WriteFile(Path("shorter"), big.substr(0, big.size() - 1));
  support::WriteFile(Path("empty"), "");
  support::WriteFile(Path("empty.too"), "");
  ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
  ASSERT_EQ(::mkdir(Path("dir").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(Path("dir.too").c_str(), 0700), 0);
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  // A name compared with itself is "same" only when it is a readable regular file: a missing file
  // and a FIFO are not, even against themselves. An empty file against a directory keeps "nothing
  // could be read" apart from "there is nothing in it".
  const Case cases[] = {
      {"big", "big.copy", true},      {"big", "big", true},
      {"empty", "empty.too", true},   {"big", "last.differs", false},
      {"big", "shorter", false},      {"shorter", "big", false},
      {"big", "missing", false},      {"missing", "big", false},
      {"missing", "missing", false},  {"fifo", "fifo", false},
      {"dir", "dir.too", false},      {"empty", "dir", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SameContent(Path(c.a), Path(c.b)), c.same) << c.a << " " << c.b;
  }
}

TEST_F(FileTest, SyncDirNamesTheStepThatFails) {
  EXPECT_TRUE(SyncDir(dir_).has_value());
  support::WriteFile(Path("file"), "x");
  auto st = SyncDir(Path("missing"));
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Message(), "open " + Path("missing") + ": no such file or directory");
  // A regular file could be opened and synced, so the refusal has to come from the open insisting
  // on a directory.
  st = SyncDir(Path("file"));
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Message(), "open " + Path("file") + ": not a directory");
}

TEST(Path, DirAndBase) {
  struct Case {
    const char* path;
    const char* dir;
    const char* base;
  };
  // Dir also tidies the text: "./config//db.json" gives "config", and "/a/b/../c/db.json" gives
  // "/a/c", while a leading ".." has nothing to cancel and stays. None of these paths needs to
  // exist.
  const Case cases[] = {
      {"db.json", ".", "db.json"},
      {"config/db.json", "config", "db.json"},
      {"./config//db.json", "config", "db.json"},
      {"/db.json", "/", "db.json"},
      {"/a/b/../c/db.json", "/a/c", "db.json"},
      {"../x/db.json", "../x", "db.json"},
      {"dir/", "dir", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Dir(c.path), c.dir) << c.path;
    EXPECT_EQ(Base(c.path), c.base) << c.path;
  }
}

TEST_F(FileTest, OwnersAreGivenOnlyWhereNeededAndFileSystemsWithoutOwnersAreNoError) {
  // The caller's own file: its temporaries are the caller's already.
  support::WriteFile(Path("db.json"), "old");
  const int chowns = fake::chowns;
  ASSERT_TRUE(ReplaceFile(Path("db.json"), "new").has_value());
  ASSERT_TRUE(CopyDurable(Path("db.json"), Path("db_ff4.json")).has_value());
  // Not one call, rather than calls that succeed: where the owner already fits, fchown is not
  // tried at all.
  EXPECT_EQ(fake::chowns, chowns);
  if (::geteuid() != 0) GTEST_SKIP() << "another owner than the caller's needs root";

  // A file of another user's on a file system without owners (FAT says
  // ENOSYS): the write goes on, and the file is the caller's.
  ASSERT_EQ(::unlink(Path("db_ff4.json").c_str()), 0);
  ASSERT_EQ(::chown(Path("db.json").c_str(), 1000, 1000), 0);
  // Set after the chown above has given the file away. From here on fchown answers ENOSYS.
  fake::Without no_owners(fake::no_owners, true);
  const int refused = fake::refused;
  auto st = ReplaceFile(Path("db.json"), "newer");
  ASSERT_TRUE(st.has_value()) << st.error().Message();
  st = CopyDurable(Path("db.json"), Path("db_ff4.json"));
  ASSERT_TRUE(st.has_value()) << st.error().Message();
  // Shows that a change of owner was really tried and refused, so the success above is not owed to
  // the call being left out.
  EXPECT_GT(fake::refused, refused);
  EXPECT_EQ(support::ReadFile(Path("db.json")), "newer");
  EXPECT_EQ(support::ReadFile(Path("db_ff4.json")), "newer");
  EXPECT_EQ(support::ListDir(dir_), (std::vector<std::string>{"db.json", "db_ff4.json"}));
}

TEST_F(FileTest, TemporariesOfLongNamesStayWithinNameMax) {
  // The random part of the name is up to ten digits, so the longer names
  // failed now and then, the longest always.
  for (const TempMode& mode : kTempModes) {
    if (mode.unnamed && !HasUnnamedFiles(dir_)) continue;
    fake::Without no_tmpfile(fake::no_tmpfile, !mode.unnamed);
    // NAME_MAX is 255. With ten digits, 246 bytes become 256, the first length that can be too
    // long, while 245 would still fit. 255 leaves no room even for one digit.
    for (size_t length : {246, 250, 254, 255}) {
      SCOPED_TRACE(std::string(mode.name) + ", " + std::to_string(length) + " bytes");
      const std::string name = std::string(length - 5, 'c') + ".json";
      const std::string backup = std::string(length - 5, 'b') + ".json";
      // The digits are random and can be fewer than ten, so a single try near the limit could pass
      // by luck.
      for (int i = 0; i < 8; ++i) {
        auto st = ReplaceFileWith(Path(name), [](int fd, const std::string& temp) {
          // Holds for an unnamed temporary too: the writer is told the name it will get, and
          // giving it that name later would fail if it were too long.
          EXPECT_LE(Base(temp).size(), size_t{NAME_MAX}) << temp;
          return WriteAll(fd, "{}", temp);
        });
        ASSERT_TRUE(st.has_value()) << st.error().Message();
        st = CopyDurable(Path(name), Path(backup));
        ASSERT_TRUE(st.has_value()) << st.error().Message();
        ASSERT_EQ(::unlink(Path(backup).c_str()), 0);
      }
      EXPECT_EQ(support::ListDir(dir_), std::vector<std::string>{name});
      ASSERT_EQ(::unlink(Path(name).c_str()), 0);
    }
  }
  auto t = CreateTemp(dir_, std::string(NAME_MAX, 'x'));
  ASSERT_TRUE(t.has_value()) << t.error().Message();
  EXPECT_LE(Base(t->path).size(), size_t{NAME_MAX});
}

TEST_F(FileTest, FilesOfProcfsAndSysfsAreNoData) {
  // /proc/self/pagemap claims to be a regular file of hundreds of GiB.
  std::vector<std::pair<std::string, std::string>> files = {
      {"/proc/self/pagemap", "procfs"}, {Path("db.json"), "procfs"}};
  ASSERT_EQ(::symlink("/proc/self/pagemap", Path("db.json").c_str()), 0);
  // The file may be absent, for example in a container, so it is tried only where it exists.
  if (Exists("/sys/kernel/uevent_seqnum")) files.emplace_back("/sys/kernel/uevent_seqnum", "sysfs");
  for (const auto& [path, kind] : files) {
    SCOPED_TRACE(path);
    const std::string refusal = "open " + path + ": not a data file (" + kind + ")";
    auto text = ReadAll(path);
    ASSERT_FALSE(text.has_value());
    EXPECT_EQ(text.error().Message(), refusal);
    auto st = CopyDurable(path, Path("db_ff4.json"));
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().Message(), "failed to open source file: " + refusal);
    st = Copy(path, Path("copy.json"));
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().Message(), "failed to open source file: " + refusal);
    // The same readable file on both sides, yet "no": a file that is not data never counts as an
    // intact original.
    EXPECT_FALSE(SameContent(path, path));
  }
  EXPECT_EQ(support::ListDir(dir_), std::vector<std::string>{"db.json"});
}

TEST_F(FileTest, ADataFileIsReadNoFurtherThanItsLengthWhenOpened) {
  support::WriteFile(Path("db.json"), "0123456789");
  // Both reads of a whole file: into a string and into a buffer of its own.
  struct Read {
    // A common shape for both results, so that one loop can check the string and the buffer alike.
    FileId id;
    std::string bytes;
  };
  const std::vector<std::pair<const char*, std::function<errors::Result<Read>(const DataFile&)>>>
      readers = {
          {"string",
           [this](const DataFile& f) -> errors::Result<Read> {
             auto r = ORVA_TRY(ReadData(f, Path("db.json")));
             return Read{r.id, std::move(r.bytes)};
           }},
          {"buffer",
           [this](const DataFile& f) -> errors::Result<Read> {
             auto r = ORVA_TRY(ReadDataToBuffer(f, Path("db.json")));
             return Read{r.id, std::string(r.bytes.view())};
           }},
      };
  for (const auto& [reader, read_with] : readers) {
    for (bool grows : {true, false}) {
      SCOPED_TRACE(std::string(reader) + (grows ? " grows" : " shrinks"));
      auto place = Place::Resolve(Path("db.json"));
      ASSERT_TRUE(place.has_value());
      auto file = OpenData(*place);
      ASSERT_TRUE(file.has_value()) << file.error().Message();
      // Changed between the open and the read. The status taken at the open says 10 bytes: a file
      // grown to 19 is still read as 10, and one cut to 5 ends early and is an error rather than a
      // short result.
      support::WriteFile(Path("db.json"), grows ? "0123456789 and more" : "01234");
      auto read = read_with(*file);
      if (grows) {
        ASSERT_TRUE(read.has_value()) << read.error().Message();
        EXPECT_EQ(read->id, FileId::Of(file->st));
        EXPECT_EQ(read->bytes, "0123456789");
      } else {
        ASSERT_FALSE(read.has_value());
        EXPECT_EQ(read.error().Message(),
                  "read " + Path("db.json") + ": file cut short while it was read (5 of 10 bytes)");
      }
      // Back to ten bytes, since the next round takes its length when it opens the file.
      support::WriteFile(Path("db.json"), "0123456789");
    }
  }
}

// The buffer's length is rounded up to pages (huge ones from 2 MiB on) and
// a large file is read in parts: every byte lands where it belongs and the
// buffer says exactly the file's length, also at the edges of each.
TEST_F(FileTest, AFileReadIntoABufferHoldsExactlyItsBytes) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  // One byte below and above a page of 4096, then just under and over the 2 MiB where huge pages
  // begin, and an odd length large enough to be read in parts. Zero has to give an empty buffer,
  // not an error.
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{4095}, std::size_t{4097},
                           2 * kMiB - 1, 2 * kMiB + 4097, 17 * kMiB + 3}) {
    SCOPED_TRACE(size);
    std::string text(size, '\0');
    // Neighbouring pages start with different letters: page 0 with 'a' and page 1 with 'v', as
    // (4096 * 7 + 1) % 26 is 21. A plain run of letters would make pages harder to tell apart, and
    // one read to the wrong place could pass.
    for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
    support::WriteFile(Path("db.json"), text);
    auto place = Place::Resolve(Path("db.json"));
    ASSERT_TRUE(place.has_value());
    auto file = OpenData(*place);
    ASSERT_TRUE(file.has_value()) << file.error().Message();
    auto read = ReadDataToBuffer(*file, Path("db.json"));
    ASSERT_TRUE(read.has_value()) << read.error().Message();
    ASSERT_EQ(read->bytes.size(), size);
    EXPECT_TRUE(read->bytes.view() == text);
    // Moved, the buffer keeps its bytes and the one moved from is empty.
    ReadBuffer moved = std::move(read->bytes);
    EXPECT_TRUE(moved.view() == text);
    EXPECT_EQ(read->bytes.size(), 0u);
  }
  ASSERT_EQ(::mkdir(Path("dir").c_str(), 0700), 0);
  auto dir = Place::Resolve(Path("dir"));
  ASSERT_TRUE(dir.has_value());
  auto opened = OpenData(*dir);
  ASSERT_TRUE(opened.has_value()) << opened.error().Message();
  // The open has succeeded, so the buffer's reader has to turn the directory away itself, in the
  // same words as ReadData.
  auto is_dir = ReadDataToBuffer(*opened, Path("dir"));
  ASSERT_FALSE(is_dir.has_value());
  EXPECT_EQ(is_dir.error().Message(), "read " + Path("dir") + ": is a directory");
}

TEST_F(FileTest, ReadDataTellsWhichFileItReadAndWhenThereWasNone) {
  support::WriteFile(Path("db.json"), "{}");
  ASSERT_EQ(::symlink(Path("nowhere").c_str(), Path("dangling.json").c_str()), 0);
  ASSERT_EQ(::mkdir(Path("dir").c_str(), 0700), 0);
  auto place = Place::Resolve(Path("db.json"));
  ASSERT_TRUE(place.has_value());
  auto read = ReadData(*place);
  ASSERT_TRUE(read.has_value()) << read.error().Message();
  EXPECT_EQ(read->bytes, "{}");
  // The id of what was opened and the id the place finds under the name agree, which a later
  // ReplaceOptions::expect depends on.
  EXPECT_EQ(read->id, *place->Id());

  // A missing file and a dangling link are "not there" to the caller, which
  // then creates the file.
  for (const char* name : {"missing.json", "dangling.json"}) {
    SCOPED_TRACE(name);
    auto at = Place::Resolve(Path(name));
    // Resolving succeeds for a name that has no file, as a place is also needed for creating one.
    // The absence shows only at the read.
    ASSERT_TRUE(at.has_value());
    auto none = ReadData(*at);
    ASSERT_FALSE(none.has_value());
    EXPECT_TRUE(errors::IsNotExist(none.error()));
  }
  auto dir = Place::Resolve(Path("dir"));
  ASSERT_TRUE(dir.has_value());
  auto is_dir = ReadData(*dir);
  ASSERT_FALSE(is_dir.has_value());
  EXPECT_EQ(is_dir.error().Message(), "read " + Path("dir") + ": is a directory");
}

TEST_F(FileTest, OpensProbesWithoutWaitingForAFifosWriter) {
  ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
  support::WriteFile(Path("file"), "x");
  EXPECT_TRUE(Opens(dir_));
  EXPECT_TRUE(Opens(Path("file")));
  // A plain open for reading would wait here until somebody opened the FIFO for writing, and the
  // test would hang.
  EXPECT_TRUE(Opens(Path("fifo")));
  EXPECT_FALSE(Opens(Path("missing")));
}

TEST_F(FileTest, AReplaceChangesNothingWhenTheNameNoLongerHoldsTheFileRead) {
  support::WriteFile(Path("db.json"), "old");
  support::WriteFile(Path("elsewhere.json"), "not to be written");
  auto place = Place::Resolve(Path("db.json"));
  ASSERT_TRUE(place.has_value());
  auto file = OpenData(*place);
  ASSERT_TRUE(file.has_value());
  ReplaceOptions read_it;
  // Taken from the open file, not looked up by name again, so it stands for what was actually
  // read.
  read_it.expect = FileId::Of(file->st);
  const std::string replaced = Path("db.json") + " was replaced while it was being read";

  // Swapped for a link to another file, then for another file.
  ASSERT_EQ(::rename(Path("db.json").c_str(), Path("db.json.read").c_str()), 0);
  ASSERT_EQ(::symlink(Path("elsewhere.json").c_str(), Path("db.json").c_str()), 0);
  // The place was resolved before the swap and is not resolved again. Following the new link would
  // overwrite elsewhere.json, a file the caller never read.
  auto st = ReplaceFile(*place, "new", read_it);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Message(), replaced);
  EXPECT_EQ(support::ReadFile(Path("elsewhere.json")), "not to be written");
  char target[256] = {};
  // Succeeds only for a link, so the foreign link itself was left in place too.
  EXPECT_GT(::readlink(Path("db.json").c_str(), target, sizeof target - 1), 0);
  ASSERT_EQ(::unlink(Path("db.json").c_str()), 0);
  support::WriteFile(Path("db.json"), "another");
  st = ReplaceFile(*place, "new", read_it);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Message(), replaced);
  EXPECT_EQ(support::ReadFile(Path("db.json")), "another");
  EXPECT_EQ(support::ListDir(dir_),
            (std::vector<std::string>{"db.json", "db.json.read", "elsewhere.json"}));

  // The file read, back under its name, is replaced.
  ASSERT_EQ(::rename(Path("db.json.read").c_str(), Path("db.json").c_str()), 0);
  // The same options now pass: what counts is which file holds the name at the rename, not whether
  // it was away in between.
  st = ReplaceFile(*place, "new", read_it);
  ASSERT_TRUE(st.has_value()) << st.error().Message();
  EXPECT_EQ(support::ReadFile(Path("db.json")), "new");

  // A file that was not there when read must still be missing.
  auto absent = Place::Resolve(Path("new.json"));
  ASSERT_TRUE(absent.has_value());
  ReplaceOptions none;
  // An id that stands for no file differs from leaving expect unset: unset means no check, while
  // this demands that the name is still free. Otherwise a file somebody else created in the
  // meantime would be overwritten.
  none.expect = FileId{};
  support::WriteFile(Path("new.json"), "theirs");
  st = ReplaceFile(*absent, "ours", none);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Message(), Path("new.json") + " was replaced while it was being read");
  EXPECT_EQ(support::ReadFile(Path("new.json")), "theirs");
}

}  // namespace
}  // namespace orva::io::file
