#include "io/file/place.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "io/file/file.h"
#include "os/user/principal.h"
#include "testing/support/files.h"
#include "testing/support/temp_dir.h"

namespace orva::io::file {
namespace {

namespace support = orva::testing::support;
using ::testing::HasSubstr;

// A variable that is set but empty counts as unset and gives way to the directory built in.
std::string ScratchRoot() {
  const char* dir = std::getenv("ORVA_TEST_SCRATCH_DIR");
  return dir != nullptr && *dir != '\0' ? dir : ORVA_TEST_SCRATCH;
}

// Builds the tree by names relative to the scratch directory. A failed ASSERT in a helper leaves
// only the helper, so the test itself runs on and fails further down.
class PlaceTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return scratch_.Join(name); }
  void Dir(const std::string& name, uid_t uid) {
    ASSERT_EQ(::mkdir(Path(name).c_str(), 0755), 0) << name;
    ASSERT_EQ(::lchown(Path(name).c_str(), uid, uid), 0) << name;
  }
  void File(const std::string& name, uid_t uid, const std::string& text) {
    support::WriteFile(Path(name), text, 0644);
    ASSERT_EQ(::lchown(Path(name).c_str(), uid, uid), 0) << name;
  }
  void Link(const std::string& target, const std::string& name, uid_t uid) {
    ASSERT_EQ(::symlink(target.c_str(), Path(name).c_str()), 0) << name;
    // lchown changes the link itself; chown would hand over the file it points to and leave the
    // link root's.
    ASSERT_EQ(::lchown(Path(name).c_str(), uid, uid), 0) << name;
  }

  support::ScopedTempDir scratch_{ScratchRoot()};
};

TEST_F(PlaceTest, LinksAreFollowedOnceToTheFileTheyName) {
  ASSERT_EQ(::mkdir(Path("volume").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(Path("etc").c_str(), 0700), 0);
  support::WriteFile(Path("volume/db.json"), "{}");
  ASSERT_EQ(::symlink("../volume/db.json", Path("etc/rel.json").c_str()), 0);
  // A chain of two: abs.json leads to etc/rel.json, whose relative target is read from etc, not
  // from the directory of abs.json.
  ASSERT_EQ(::symlink(Path("etc/rel.json").c_str(), Path("abs.json").c_str()), 0);
  ASSERT_EQ(::symlink("volume/missing.json", Path("dangling.json").c_str()), 0);

  for (const char* name : {"etc/rel.json", "abs.json"}) {
    auto p = Place::Resolve(Path(name));
    ASSERT_TRUE(p.has_value()) << name << ": " << p.error().Message();
    EXPECT_EQ(p->name(), "db.json");
    // After a link the directory's path comes from /proc, so this compares the scratch path with
    // the system's name for it.
    EXPECT_EQ(p->dir_path(), Path("volume"));
    EXPECT_EQ(p->path(), Path("volume/db.json"));
    EXPECT_EQ(p->given(), Path(name));
    EXPECT_FALSE(p->dangling());
  }
  // Not followed where asked, nor where it leads nowhere.
  auto kept = Place::Resolve(Path("abs.json"), LastLink::kKeep);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->path(), Path("abs.json"));
  auto dangling = Place::Resolve(Path("dangling.json"));
  ASSERT_TRUE(dangling.has_value());
  EXPECT_TRUE(dangling->dangling());
  // The path is the link's own, not volume/missing.json, so a writer would not create a file in
  // volume.
  EXPECT_EQ(dangling->path(), Path("dangling.json"));
  auto read = ReadAll(Path("dangling.json"));
  ASSERT_FALSE(read.has_value());
  EXPECT_TRUE(errors::IsNotExist(read.error()));

  // A file on the way is no directory.
  auto through = Place::Resolve(Path("volume/db.json/x"));
  // db.json opens well but is not the last component, so its type is checked and gives ENOTDIR.
  ASSERT_FALSE(through.has_value());
  EXPECT_EQ(through.error().Message(), "open " + Path("volume/db.json/x") + ": not a directory");
}

// A name ending in "/" or "/." names a directory, never a file: resolving a
// file there fails, and a write there neither creates a file nor rewrites
// the one the name would have without the slash.
TEST_F(PlaceTest, ATrailingSlashNamesADirectory) {
  support::WriteFile(Path("cfg"), "the file");
  ASSERT_EQ(::mkdir(Path("dir").c_str(), 0700), 0);
  ASSERT_EQ(::symlink("cfg", Path("cfg-link").c_str()), 0);
  ASSERT_EQ(::symlink("dir", Path("dir-link").c_str()), 0);
  ASSERT_EQ(::symlink("missing", Path("dangling").c_str()), 0);
  const std::vector<std::string> listed = support::ListDir(scratch_.path());
  const struct {
    const char* path;
    int error;  // 0: resolves
  } cases[] = {
      {"missing/", ENOENT},  {"missing/.", ENOENT},  {"dangling/", ENOENT},
      {"cfg/", ENOTDIR},     {"cfg/.", ENOTDIR},     {"cfg-link/", ENOTDIR},
      {"dir/", EISDIR},      {"dir/.", EISDIR},      {"dir//", EISDIR},
      {"dir-link/", EISDIR}, {"dir/../dir/", EISDIR},
      // Without the slash, the names are files' places as before.
      {"missing", 0},        {"cfg", 0},             {"dir/cfg", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto p = Place::Resolve(Path(c.path));
    if (c.error == 0) {
      EXPECT_TRUE(p.has_value()) << p.error().Message();
      continue;
    }
    ASSERT_FALSE(p.has_value()) << p->path();
    EXPECT_TRUE(p.error().Is(c.error)) << p.error().Message();
    EXPECT_EQ(p.error().Message(), errors::SystemError("open", Path(c.path), c.error).Message());
    EXPECT_FALSE(ReplaceFile(Path(c.path), "written").has_value());
    EXPECT_EQ(support::ListDir(scratch_.path()), listed);
    EXPECT_EQ(support::ListDir(Path("dir")), std::vector<std::string>{});
    EXPECT_EQ(support::ReadFile(Path("cfg")), "the file");
  }
}

// A root run over files that a user controls: where a way that user laid
// leads to a file of somebody else's, the path is refused, so that neither
// a read nor a write reaches that file.
TEST_F(PlaceTest, AsRootAWayThroughAUsersFilesMustEndAtTheirs) {
  if (::geteuid() != 0) GTEST_SKIP() << "the rule applies to root only; needs root";
  const uid_t user = 1000, other = 1001;
  File("root.json", 0, "root's");
  File("users.json", user, "user's, in root's directory");
  Dir("user", user);
  Dir("user/vol", user);
  File("user/vol/db.json", user, "user's");
  Dir("other", other);
  File("other/db.json", other, "other's");
  Link("vol/db.json", "user/rel.json", user);
  Link(Path("user/vol/db.json"), "user/abs.json", user);
  Link(Path("root.json"), "user/root.json", user);
  Link(Path("other/db.json"), "user/other.json", user);
  Link(scratch_.path(), "user/up", user);
  ASSERT_EQ(::link(Path("root.json").c_str(), Path("user/hard.json").c_str()), 0);
  Link(Path("root.json"), "user-link.json", user);  // the user's link in root's directory
  // Root's own files in the user's directory: the root server's.
  support::WriteFile(Path("user/own.json"), "root's own", 0600);
  support::WriteFile(Path("user/shared.json"), "root's, others may write", 0666);
  File("alone.json", 0, "root's, one link");

  struct Case {
    const char* path;
    bool allowed;
  };
  const Case cases[] = {
      {"user/vol/db.json", true},  {"user/rel.json", true},    {"user/abs.json", true},
      {"user/missing.json", true}, {"root.json", true},        {"user/root.json", false},
      {"user/other.json", false},  {"user/hard.json", false},  {"user/up/root.json", false},
      {"user/../root.json", false}, {"user-link.json", false},
      {"user/own.json", true},     {"user/shared.json", false}, {"user/../alone.json", true},
      // Into root's directory, where a file would be made or replaced.
      {"user/up/new.json", false},  {"user/up/users.json", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto p = Place::Resolve(Path(c.path));
    ASSERT_EQ(p.has_value(), c.allowed) << (p ? p->path() : p.error().Message());
    // The walk from the directory held decides as the walk of the whole
    // path; a directory that cannot be held is no way to the file either.
    const std::string whole = c.path;
    const std::size_t slash = whole.rfind('/');
    const std::string dir = slash == std::string::npos ? scratch_.path() : Path(whole.substr(0, slash));
    if (auto held = Place::ResolveDir(dir)) {
      auto in = Place::In(*held, whole.substr(slash + 1));
      ASSERT_EQ(in.has_value(), c.allowed) << (in ? in->path() : in.error().Message());
      if (!c.allowed) {
        EXPECT_EQ(in.error().Message(), p.error().Message());
      }
    } else {
      EXPECT_FALSE(c.allowed) << held.error().Message();
    }
    if (c.allowed) continue;
    EXPECT_THAT(p.error().Message(),
                ::testing::StartsWith("open " + Path(c.path) + ": unsafe path for root: "));
    EXPECT_TRUE(p.error().Is(EPERM));
    EXPECT_FALSE(ReadAll(Path(c.path)).has_value());
    auto st = ReplaceFile(Path(c.path), "written by root");
    ASSERT_FALSE(st.has_value());
    EXPECT_THAT(st.error().Message(), HasSubstr("unsafe path for root"));
  }
  EXPECT_EQ(support::ReadFile(Path("root.json")), "root's");
  EXPECT_EQ(support::ReadFile(Path("other/db.json")), "other's");
  // Who could have steered each way.
  auto own = Place::Resolve(Path("user/own.json"));
  ASSERT_TRUE(own.has_value());
  EXPECT_EQ(own->writers().Describe(), os::user::Describe(os::user::UserOf(user, user)));
  EXPECT_FALSE(own->through_user_link());
  auto abs = Place::Resolve(Path("user/abs.json"));
  ASSERT_TRUE(abs.has_value());
  EXPECT_TRUE(abs->through_user_link());
  EXPECT_TRUE(Place::Resolve(Path("root.json"))->writers().RootAlone());

  auto p = Place::Resolve(Path("user/root.json"));
  ASSERT_FALSE(p.has_value());
  EXPECT_EQ(p.error().Message(), "open " + Path("user/root.json") +
                                     ": unsafe path for root: root.json (uid 0) is reached "
                                     "through uid 1000's directory or link");
}

}  // namespace
}  // namespace orva::io::file
