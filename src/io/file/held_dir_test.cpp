// A directory held once: the content comparison, the removal of a file
// made, and the copy and the lookups that stay in the directory first
// resolved after its path names another.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "io/file/content.h"
#include "io/file/file.h"
#include "io/file/place.h"
#include "testing/support/files.h"
#include "testing/support/temp_dir.h"

namespace orva::io::file {
namespace {

namespace support = orva::testing::support;

std::string ScratchRoot() {
  const char* dir = std::getenv("ORVA_TEST_SCRATCH_DIR");
  return dir != nullptr && *dir != '\0' ? dir : ORVA_TEST_SCRATCH;
}

FileId IdOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return FileId::Of(st);
}

class HeldDirTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return scratch_.Join(name); }
  Place Held(const std::string& name) {
    auto dir = Place::ResolveDir(Path(name));
    EXPECT_TRUE(dir.has_value()) << dir.error().Message();
    return std::move(*dir);
  }

  support::ScopedTempDir scratch_{ScratchRoot()};
};

// Bytes fed in pieces of every size around the comparison's own chunk
// (64 KiB) against files that differ from them in every way they can.
TEST_F(HeldDirTest, ContentMatchTellsWhetherThePiecesAreTheWholeFile) {
  std::string text(150 * 1024, '\0');
  std::mt19937 rng(7);
  for (char& c : text) c = static_cast<char>(rng());
  std::string first = text, last = text;
  first.front() = static_cast<char>(first.front() ^ 1);
  last.back() = static_cast<char>(last.back() ^ 1);
  support::WriteFile(Path("file"), text);
  support::WriteFile(Path("empty"), "");
  ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
  ASSERT_EQ(::mkdir(Path("dir").c_str(), 0700), 0);
  const struct {
    const char* name;
    const char* file;
    std::string bytes;
    bool matches;
  } cases[] = {
      {"equal", "file", text, true},
      {"shorter", "file", text.substr(0, text.size() - 1), false},
      {"longer", "file", text + "x", false},
      {"first byte differs", "file", first, false},
      {"last byte differs", "file", last, false},
      {"nothing against an empty file", "empty", "", true},
      {"nothing against a file", "file", "", false},
      {"a byte against an empty file", "empty", "x", false},
      {"missing", "missing", "", false},
      {"fifo", "fifo", "", false},
      {"directory", "dir", "", false},
  };
  const std::size_t sizes[] = {1, 4093, 65535, 65536, 65537, 150 * 1024 + 1};
  for (const auto& c : cases) {
    for (const std::size_t size : sizes) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(size));
      auto place = Place::Resolve(Path(c.file));
      ASSERT_TRUE(place.has_value());
      ContentMatch match(*place);
      bool still = true;
      for (std::size_t at = 0; at < c.bytes.size() && still; at += size) {
        still = match.Add(std::string_view(c.bytes).substr(at, size));
      }
      EXPECT_EQ(still && match.Matches(), c.matches);
      // Once it differs it stays so.
      if (!still) {
        EXPECT_FALSE(match.Add("") && match.Matches());
      }
    }
  }
  // Two files, through the same comparison.
  support::WriteFile(Path("copy"), text);
  support::WriteFile(Path("last"), last);
  EXPECT_TRUE(SameContent(Path("file"), Path("copy")));
  EXPECT_FALSE(SameContent(Path("file"), Path("last")));
}

// What happens to the file made before it is to be removed.
enum class Meanwhile { kNothing, kReplaced, kRemoved, kUnknown };

TEST_F(HeldDirTest, RemoveMadeRemovesOnlyTheFileThatWasMade) {
  ASSERT_EQ(::mkdir(Path("d").c_str(), 0700), 0);
  const Place dir = Held("d");
  const struct {
    const char* name;
    Meanwhile meanwhile;
    Removal outcome;
    bool left;  // whether the name still holds a file afterwards
  } cases[] = {
      {"still ours", Meanwhile::kNothing, Removal::kRemoved, false},
      {"replaced meanwhile", Meanwhile::kReplaced, Removal::kReplaced, true},
      {"gone", Meanwhile::kRemoved, Removal::kGone, false},
      {"made nothing known", Meanwhile::kUnknown, Removal::kReplaced, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Path("d/backup");
    support::WriteFile(path, "made");
    FileId made = IdOf(path);
    switch (c.meanwhile) {
      case Meanwhile::kNothing: break;
      case Meanwhile::kReplaced:
        support::WriteFile(Path("d/other"), "another run's");
        ASSERT_EQ(::rename(Path("d/other").c_str(), path.c_str()), 0);
        break;
      case Meanwhile::kRemoved: ASSERT_EQ(::unlink(path.c_str()), 0); break;
      case Meanwhile::kUnknown: made = FileId{}; break;
    }
    auto removed = RemoveMade(dir, "backup", made);
    ASSERT_TRUE(removed.has_value()) << removed.error().Message();
    EXPECT_EQ(*removed, c.outcome);
    EXPECT_EQ(::access(path.c_str(), F_OK) == 0, c.left);
    ::unlink(path.c_str());
  }
}

// The directory's path names another directory after it was resolved: the
// lookups, the copy, the comparison and the removal all stay in the one
// resolved first, and messages still name the path as given.
TEST_F(HeldDirTest, AHeldDirectoryStaysTheOneResolvedWhenItsPathIsSwapped) {
  ASSERT_EQ(::mkdir(Path("d").c_str(), 0700), 0);
  support::WriteFile(Path("d/db.json"), "first");
  const Place dir = Held("d");
  ASSERT_EQ(::rename(Path("d").c_str(), Path("d.old").c_str()), 0);
  ASSERT_EQ(::mkdir(Path("d").c_str(), 0700), 0);
  support::WriteFile(Path("d/db.json"), "second");

  auto db = Place::In(dir, "db.json");
  ASSERT_TRUE(db.has_value()) << db.error().Message();
  EXPECT_EQ(db->given(), Path("d") + "/db.json");
  EXPECT_EQ(support::ReadFile(Path("d.old/db.json")), "first");
  auto read = ReadData(*db);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->bytes, "first");

  FileId made;
  ASSERT_TRUE(CopyDurable(dir, "db.json", "db_ff4.json", nullptr, &made).has_value());
  EXPECT_EQ(support::ReadFile(Path("d.old/db_ff4.json")), "first");
  EXPECT_EQ(made, IdOf(Path("d.old/db_ff4.json")));
  EXPECT_EQ(support::ListDir(Path("d")), std::vector<std::string>{"db.json"});
  auto backup = Place::In(dir, "db_ff4.json", LastLink::kKeep);
  ASSERT_TRUE(backup.has_value());
  EXPECT_TRUE(SameContent(*db, *backup));
  // A second copy never replaces the first.
  auto again = CopyDurable(dir, "db.json", "db_ff4.json");
  ASSERT_FALSE(again.has_value());
  EXPECT_TRUE(again.error().Is(EEXIST));

  auto opened = OpenDir(dir);
  ASSERT_TRUE(opened.has_value());
  struct stat held {}, old {};
  ASSERT_EQ(::fstat(opened->get(), &held), 0);
  ASSERT_EQ(::stat(Path("d.old").c_str(), &old), 0);
  EXPECT_EQ(FileId::Of(held), FileId::Of(old));

  auto removed = RemoveMade(dir, "db_ff4.json", made);
  ASSERT_TRUE(removed.has_value());
  EXPECT_EQ(*removed, Removal::kRemoved);
  EXPECT_EQ(support::ListDir(Path("d.old")), std::vector<std::string>{"db.json"});

  auto missing = Place::In(dir, "missing/db.json");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Message(),
            "open " + Path("d") + "/missing/db.json: no such file or directory");
  // A directory that cannot be resolved fails in the name asked for.
  auto gone = Place::ResolveDir(Path("nowhere"), Path("nowhere") + "/db.json");
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().Message(),
            "open " + Path("nowhere") + "/db.json: no such file or directory");
}

}  // namespace
}  // namespace orva::io::file
