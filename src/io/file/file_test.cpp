#include "io/file/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <set>
#include <sstream>

namespace orva::io::file {
namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteText(const std::string& path, const std::string& text, mode_t mode = 0644) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(fd);
  ::chmod(path.c_str(), mode);
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

mode_t Mode(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

std::set<std::string> List(const std::string& dir) {
  std::set<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.insert(n);
    }
    ::closedir(d);
  }
  return names;
}

void RemoveTree(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    ::chmod(path.c_str(), 0700);
    for (const std::string& n : List(path)) RemoveTree(path + "/" + n);
    ::rmdir(path.c_str());
  } else {
    ::unlink(path.c_str());
  }
}

std::string MakeTempDir(const std::string& parent) {
  std::string t = parent + "/file_test.XXXXXX";
  EXPECT_NE(::mkdtemp(t.data()), nullptr) << parent;
  return t;
}

// Each test works in its own directory under the build tree, or under
// ORVA_TEST_SCRATCH_DIR when set (for runs as another user).
std::string ScratchRoot() {
  const char* dir = std::getenv("ORVA_TEST_SCRATCH_DIR");
  return dir != nullptr && *dir != '\0' ? dir : ORVA_TEST_SCRATCH;
}

class FileTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = MakeTempDir(ScratchRoot()); }
  void TearDown() override { RemoveTree(dir_); }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  std::string dir_;
};

TEST_F(FileTest, CopyReplacesALongerDestinationExactlyAndKeepsItsMode) {
  WriteText(Path("src"), "short");
  WriteText(Path("dst"), "a much longer old content", 0640);
  ASSERT_TRUE(Copy(Path("src"), Path("dst")).has_value());
  EXPECT_EQ(ReadAll(Path("dst")), "short");
  EXPECT_EQ(Mode(Path("dst")), 0640u);
  EXPECT_EQ(ReadAll(Path("src")), "short");
}

TEST_F(FileTest, CopyMovesLargeAndSpecialFilesWhole) {
  std::string big(3 * 1024 * 1024 + 17, '\0');
  std::mt19937 rng(7);
  for (char& c : big) c = static_cast<char>(rng());
  WriteText(Path("big"), big);
  ASSERT_TRUE(Copy(Path("big"), Path("big.copy")).has_value());
  EXPECT_TRUE(ReadAll(Path("big.copy")) == big);

  // procfs files report no size; their content still has to arrive.
  const std::string proc = "/proc/self/cmdline";
  if (Exists(proc)) {
    ASSERT_TRUE(Copy(proc, Path("cmdline")).has_value());
    EXPECT_FALSE(ReadAll(Path("cmdline")).empty());
    EXPECT_EQ(ReadAll(Path("cmdline")), ReadAll(proc));
  }
}

TEST_F(FileTest, CopyFailuresNameTheStepAndLeaveNoDestination) {
  auto st = Copy(Path("missing"), Path("dst"));
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Message(),
            "failed to open source file: open " + Path("missing") + ": no such file or directory");
  EXPECT_TRUE(errors::IsNotExist(st.error()));
  EXPECT_FALSE(Exists(Path("dst")));

  WriteText(Path("src"), "data");
  st = Copy(Path("src"), Path("no/dir/dst"));
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Message(), "failed to create destination file: open " +
                                      Path("no/dir/dst") + ": no such file or directory");

  // Copying a file onto itself would truncate it to nothing.
  st = Copy(Path("src"), Path("./src"));
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Message().rfind("failed to create destination file: ", 0), 0u);
  EXPECT_EQ(ReadAll(Path("src")), "data");
}

TEST_F(FileTest, RenameWithinADirectoryMovesTheFileItself) {
  WriteText(Path("a"), "content");
  struct stat before, after;
  ASSERT_EQ(::stat(Path("a").c_str(), &before), 0);
  ASSERT_TRUE(Rename(Path("a"), Path("b")).has_value());
  ASSERT_EQ(::stat(Path("b").c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);  // not a copy
  EXPECT_FALSE(Exists(Path("a")));
  EXPECT_EQ(ReadAll(Path("b")), "content");
}

TEST_F(FileTest, RenameAcrossFileSystemsCopies) {
  struct stat shm, here;
  if (::stat("/dev/shm", &shm) != 0 || ::stat(dir_.c_str(), &here) != 0 ||
      shm.st_dev == here.st_dev) {
    GTEST_SKIP() << "/dev/shm is missing or on the same file system as " << dir_;
  }
  std::string shm_dir = MakeTempDir("/dev/shm");
  std::string src = shm_dir + "/db.json";
  WriteText(src, "{\"version\": 4}");
  WriteText(Path("db.json"), "old and longer content");
  auto st = Rename(src, Path("db.json"));
  EXPECT_TRUE(st.has_value()) << st.error().Message();
  EXPECT_FALSE(Exists(src));
  EXPECT_EQ(ReadAll(Path("db.json")), "{\"version\": 4}");
  RemoveTree(shm_dir);
}

TEST_F(FileTest, RenameWhoseCopyCannotCreateTheDestinationKeepsTheSource) {
  WriteText(Path("a"), "content");
  auto st = Rename(Path("a"), Path("missing/b"));
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Message(), "failed to create destination file: open " + Path("missing/b") +
                                      ": no such file or directory");
  EXPECT_EQ(ReadAll(Path("a")), "content");
}

TEST_F(FileTest, RenameThatCannotRemoveTheSourceKeepsTheCompleteCopy) {
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores directory permissions";
  ASSERT_EQ(::mkdir(Path("locked").c_str(), 0700), 0);
  WriteText(Path("locked/a"), "content");
  WriteText(Path("b"), "old content that the copy replaces");
  ASSERT_EQ(::chmod(Path("locked").c_str(), 0500), 0);  // rename and remove fail, read works
  auto st = Rename(Path("locked/a"), Path("b"));
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Message(), "failed to remove source file: remove " + Path("locked/a") +
                                      ": permission denied");
  // The complete copy stays: the old destination content is already gone.
  EXPECT_EQ(ReadAll(Path("b")), "content");
  EXPECT_EQ(ReadAll(Path("locked/a")), "content");
}

TEST_F(FileTest, ReplaceFileWritesOwnerOnlyContentAndLeavesNoTemporary) {
  WriteText(Path("db.json"), "previous, longer content", 0644);
  std::string data = "{\n    \"version\": 4\n}";
  ASSERT_TRUE(ReplaceFile(Path("db.json"), data).has_value());
  EXPECT_EQ(ReadAll(Path("db.json")), data);
  EXPECT_EQ(Mode(Path("db.json")), 0600u);
  EXPECT_EQ(List(dir_), std::set<std::string>{"db.json"});

  // A new file, and content produced by a writer.
  auto st = ReplaceFileWith(Path("new.json"), [](int fd, const std::string& temp) {
    EXPECT_EQ(temp.rfind(Dir(temp) + "/new.json", 0), 0u) << temp;
    return WriteAll(fd, "{}", temp);
  });
  ASSERT_TRUE(st.has_value()) << st.error().Message();
  EXPECT_EQ(ReadAll(Path("new.json")), "{}");
  EXPECT_EQ(List(dir_), (std::set<std::string>{"db.json", "new.json"}));
}

TEST_F(FileTest, ReplaceFileFailuresKeepTheOldFileAndRemoveTheTemporary) {
  // A missing directory: the creation error, unchanged, and nothing made.
  auto st = ReplaceFile(Path("missing/db.json"), "x");
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Message().rfind("open " + Path("missing/db.json"), 0), 0u)
      << st.error().Message();
  EXPECT_TRUE(errors::IsNotExist(st.error()));
  EXPECT_EQ(List(dir_), std::set<std::string>{});

  // A writer that fails: its error, the old content, no temporary.
  WriteText(Path("db.json"), "old");
  st = ReplaceFileWith(Path("db.json"), [](int fd, const std::string& temp) {
    EXPECT_TRUE(WriteAll(fd, "partial", temp).has_value());
    return errors::Status(errors::Fail("encoder gave up"));
  });
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Message(), "encoder gave up");
  EXPECT_EQ(ReadAll(Path("db.json")), "old");
  EXPECT_EQ(List(dir_), std::set<std::string>{"db.json"});

  if (::geteuid() != 0) {
    ASSERT_EQ(::chmod(dir_.c_str(), 0500), 0);
    st = ReplaceFile(Path("db.json"), "new");
    ::chmod(dir_.c_str(), 0700);
    ASSERT_FALSE(st.has_value());
    EXPECT_NE(st.error().Message().find("permission denied"), std::string::npos);
    EXPECT_EQ(ReadAll(Path("db.json")), "old");
    EXPECT_EQ(List(dir_), std::set<std::string>{"db.json"});
  }
}

TEST_F(FileTest, ReplaceFileCanStageInAnotherDirectory) {
  std::string staging = MakeTempDir(dir_);
  ReplaceOptions options;
  options.temp_dir = staging;
  options.temp_pattern = "config.*.tmp";
  ASSERT_TRUE(ReplaceFile(Path("config.json"), "{\"version\": 3}", options).has_value());
  EXPECT_EQ(ReadAll(Path("config.json")), "{\"version\": 3}");
  EXPECT_TRUE(List(staging).empty());
}

TEST_F(FileTest, ReplaceFileThroughALinkKeepsTheLink) {
  ASSERT_EQ(::mkdir(Path("volume").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(Path("etc").c_str(), 0700), 0);
  WriteText(Path("volume/db.json"), "old");
  // etc/db.json -> ../volume/link.json -> db.json (relative, from volume/)
  ASSERT_EQ(::symlink("../volume/link.json", Path("etc/db.json").c_str()), 0);
  ASSERT_EQ(::symlink("db.json", Path("volume/link.json").c_str()), 0);
  ASSERT_TRUE(ReplaceFile(Path("etc/db.json"), "new").has_value());
  EXPECT_EQ(ReadAll(Path("volume/db.json")), "new");
  char buf[64] = {};
  ASSERT_GT(::readlink(Path("etc/db.json").c_str(), buf, sizeof buf - 1), 0);
  EXPECT_STREQ(buf, "../volume/link.json");
  EXPECT_EQ(List(Path("etc")), std::set<std::string>{"db.json"});
  EXPECT_EQ(List(Path("volume")), (std::set<std::string>{"db.json", "link.json"}));

  // Through a linked directory and "..": the temporary still goes beside
  // the real file, so the rename never leaves its directory.
  ASSERT_EQ(::mkdir(Path("volume/sub").c_str(), 0700), 0);
  ASSERT_EQ(::symlink("volume/sub", Path("lsub").c_str()), 0);
  ASSERT_EQ(::symlink("../lsub/../db.json", Path("etc/up.json").c_str()), 0);
  auto st = ReplaceFileWith(Path("etc/up.json"), [&](int fd, const std::string& temp) {
    EXPECT_EQ(Dir(temp), Dir(Path("volume/db.json"))) << temp;
    return WriteAll(fd, "newer", temp);
  });
  ASSERT_TRUE(st.has_value()) << st.error().Message();
  EXPECT_EQ(ReadAll(Path("volume/db.json")), "newer");

  // A link that dangles is replaced; nothing is created where it points.
  ASSERT_EQ(::symlink(Path("volume/new.json").c_str(), Path("etc/new.json").c_str()), 0);
  ASSERT_TRUE(ReplaceFile(Path("etc/new.json"), "{}").has_value());
  EXPECT_EQ(ReadAll(Path("etc/new.json")), "{}");
  EXPECT_FALSE(Exists(Path("volume/new.json")));
  EXPECT_EQ(Mode(Path("etc/new.json")), 0600u);

  // A loop is refused and nothing is written.
  ASSERT_EQ(::symlink("b", Path("etc/a").c_str()), 0);
  ASSERT_EQ(::symlink("a", Path("etc/b").c_str()), 0);
  st = ReplaceFile(Path("etc/a"), "x");
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Message(), "open " + Path("etc/a") + ": too many levels of symbolic links");
  EXPECT_EQ(List(Path("etc")), (std::set<std::string>{"a", "b", "db.json", "new.json", "up.json"}));
}

TEST_F(FileTest, CopyDurableRefusesWhatIsNotARegularFile) {
  // A FIFO without a writer would block, /dev/zero would never end.
  ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("/dev/zero", Path("zero").c_str()), 0);
  for (const char* name : {"fifo", "zero"}) {
    auto st = CopyDurable(Path(name), Path("backup"));
    ASSERT_FALSE(st.has_value()) << name;
    EXPECT_EQ(st.error().Message(),
              "failed to open source file: open " + Path(name) + ": not a regular file");
  }
  EXPECT_EQ(List(dir_), (std::set<std::string>{"fifo", "zero"}));
}

TEST_F(FileTest, CreateTempMakesNewOwnerOnlyFilesFromThePattern) {
  std::set<std::string> names;
  for (int i = 0; i < 20; ++i) {
    auto t = CreateTemp(dir_, "db.json");
    ASSERT_TRUE(t.has_value()) << t.error().Message();
    ::close(t->fd);
    ASSERT_EQ(t->path.rfind(dir_ + "/db.json", 0), 0u);
    std::string digits = t->path.substr(dir_.size() + 8);
    ASSERT_FALSE(digits.empty());
    EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos) << t->path;
    EXPECT_EQ(Mode(t->path), 0600u);
    names.insert(t->path);
  }
  EXPECT_EQ(names.size(), 20u);
  auto t = CreateTemp(dir_, "pre*.json");
  ASSERT_TRUE(t.has_value());
  ::close(t->fd);
  EXPECT_EQ(t->path.rfind(dir_ + "/pre", 0), 0u);
  EXPECT_EQ(t->path.substr(t->path.size() - 5), ".json");
  EXPECT_FALSE(CreateTemp(dir_, "a/b").has_value());
}

TEST_F(FileTest, CopyDurableNeverLeavesAPartialDestination) {
  WriteText(Path("db.json"), "{\"process\": {}}");
  WriteText(Path("db_ff4.json"), "stale");
  ASSERT_TRUE(CopyDurable(Path("db.json"), Path("db_ff4.json")).has_value());
  EXPECT_EQ(ReadAll(Path("db_ff4.json")), "{\"process\": {}}");
  EXPECT_EQ(Mode(Path("db_ff4.json")), 0600u);
  EXPECT_EQ(List(dir_), (std::set<std::string>{"db.json", "db_ff4.json"}));

  auto st = CopyDurable(Path("missing.json"), Path("backup.json"));
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Message(), "failed to open source file: open " + Path("missing.json") +
                                      ": no such file or directory");
  st = CopyDurable(Path("db.json"), Path("missing/backup.json"));
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Message().rfind("failed to create destination file: open " +
                                           Path("missing/backup.json"),
                                       0),
            0u)
      << st.error().Message();
  // A directory as source opens but cannot be read: the temporary goes.
  ASSERT_EQ(::mkdir(Path("sub").c_str(), 0700), 0);
  st = CopyDurable(Path("sub"), Path("backup.json"));
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Message().rfind("failed to copy data from source to destination: ", 0), 0u)
      << st.error().Message();
  EXPECT_EQ(List(dir_), (std::set<std::string>{"db.json", "db_ff4.json", "sub"}));
}

TEST(Path, DirAndBase) {
  struct Case {
    const char* path;
    const char* dir;
    const char* base;
  };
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

}  // namespace
}  // namespace orva::io::file
