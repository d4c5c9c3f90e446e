/*
 * Checks against real files what opening the store reads, refuses, upgrades and writes back, and
 * that a forecast agrees with the opening it foretells. A test prepares a file in the fixture's
 * temporary directory, opens it with NewJSON or ForecastJSON and looks at both ends: the copy from
 * Get, and the bytes on disk, decoded without the store. Generated values are masked before texts
 * are compared. Because opening rewrites its file, a forecast has to be taken before the opening
 * it is compared with. Two tests change the process's working directory and put it back before any
 * check can end them.
 */
#include "config/store/store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <re2/re2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "encoding/json/json.h"
#include "io/file/file.h"
#include "testing/support/files.h"
#include "testing/support/temp_dir.h"

namespace orva::config::store {
namespace {

namespace fs = std::filesystem;
namespace support = orva::testing::support;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Generated and time-dependent values replaced, so a written file can be
// compared with a fixed text.
std::string Normalised(std::string text) {
  RE2::GlobalReplace(&text, R"re("created_at": "[^"]*")re", R"("created_at": "<time>")");
  // The line break and exactly four blanks tie the match to the top level, so an "id" nested
  // deeper stays visible in the comparison. The "+" leaves an empty "id": "" unmasked, which lets
  // a golden text tell an empty identity from a generated one. The next pattern treats "name" the
  // same way.
  RE2::GlobalReplace(&text, R"re(\n    "id": "[^"]+")re", "\n    \"id\": \"<id>\"");
  RE2::GlobalReplace(&text, R"re(\n    "name": "[^"]+")re", "\n    \"name\": \"<name>\"");
  // Matches at any depth. A secret may contain escaped characters, so a backslash is consumed
  // together with the character after it; stopping at the first quote would cut a value such as
  // a\"b in two and leave its tail in the text.
  RE2::GlobalReplace(&text, R"re("secret": "(?:[^"\\]|\\.)+")re", R"("secret": "<secret>")");
  RE2::GlobalReplace(&text, R"re("password": "[^"]+")re", R"("password": "<password>")");
  return text;
}

// GoogleTest builds a new fixture object for each test, so files made under dir_ in one test are
// not seen by the next.
class StoreTest : public ::testing::Test {
 protected:
  // A copy of a fixture in the temporary directory; the store rewrites it.
  std::string Fixture(const std::string& name) {
    const std::string path = dir_.Join(name);
    // Without copy options copy_file throws when the target exists, so a test can take a given
    // fixture only once.
    fs::copy_file(testdata_ / name, path);
    return path;
  }
  std::string Path(const std::string& name) const { return dir_.Join(name); }

  // Decodes the file directly rather than through NewJSON, which would rewrite the very file under
  // examination. A decoding failure is recorded but does not stop the calling test, which then
  // goes on with whatever was decoded.
  static Data Written(const std::string& path) {
    Data d;
    const std::string text = support::ReadFile(path);
    auto st = encoding::json::Decode(text, d);
    EXPECT_TRUE(st.has_value()) << st.error().Message();
    return d;
  }

  // Made absolute when the fixture is built, because some tests change the working directory
  // later. The test program itself has to start in the directory that holds "testdata".
  const fs::path testdata_ = fs::absolute("testdata");
  const support::ScopedTempDir dir_;
};

TEST_F(StoreTest, EmptyPathGivesDefaultsAndWritesNothing) {
  const std::string cwd = fs::current_path();
  // The working directory is moved to the empty temporary one so that a file written under an
  // empty or relative name would show up in the listing at the end.
  fs::current_path(dir_.path());
  const value::Time before = value::Now();
  auto store = NewJSON("", nullptr);
  // Restored before the first ASSERT: a failing ASSERT returns from the test at once and would
  // leave later tests of the same process in the wrong directory.
  fs::current_path(cwd);
  ASSERT_TRUE(store.has_value()) << store.error().Message();

  auto cfg = (*store)->Get();
  ASSERT_TRUE(cfg.has_value());
  EXPECT_EQ((*cfg)->data.Version, 3);
  EXPECT_EQ((*cfg)->data.Address, ":8080");
  // Compared in whole seconds and with "not before", since the opening usually falls in the same
  // second as the reading of the clock.
  EXPECT_GE((*cfg)->data.CreatedAt.unix, before.unix);
  // A zero load time marks a configuration that came from the defaults and not from a file;
  // VersionOnlyFileKeepsEverythingEmpty shows the opposite case.
  EXPECT_TRUE((*cfg)->data.LoadedAt.IsZero());
  EXPECT_TRUE(support::ListDir(dir_.path()).empty());
}

TEST_F(StoreTest, MissingFileIsCreatedOwnerOnly) {
  const std::string path = Path("config.json");
  auto store = NewJSON(path, nullptr);
  ASSERT_TRUE(store.has_value()) << store.error().Message();

  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The sole entry is the finished file, so no temporary file of the write remains beside it.
  EXPECT_THAT(support::ListDir(dir_.path()), ElementsAre("config.json"));

  auto cfg = (*store)->Get();
  ASSERT_TRUE(cfg.has_value());
  EXPECT_TRUE((*cfg)->data.LoadedAt.IsZero());
  const std::string text = support::ReadFile(path);
  EXPECT_EQ(Normalised(text), support::ReadFile((testdata_ / "default.golden.json").string()));
  // The file and the configuration carry the same identity and write time.
  const Data written = Written(path);
  EXPECT_EQ(written.ID, (*cfg)->data.ID);
  EXPECT_EQ(written.CreatedAt.unix, (*cfg)->data.CreatedAt.unix);
  // Nanoseconds are compared too: the time must survive the way through the JSON text without loss
  // of precision.
  EXPECT_EQ(written.CreatedAt.nanos, (*cfg)->data.CreatedAt.nanos);
}

TEST_F(StoreTest, VersionOnlyFileKeepsEverythingEmpty) {
  const std::string path = Path("config.json");
  // The file exists, so the defaults of a missing file do not apply: keys it lacks stay empty or
  // zero instead of becoming, for example, the address ":8080".
  support::WriteFile(path, R"({"version": 3})");
  auto store = NewJSON(path, nullptr);
  ASSERT_TRUE(store.has_value()) << store.error().Message();
  auto cfg = (*store)->Get();
  ASSERT_TRUE(cfg.has_value());
  const Data& d = (*cfg)->data;
  EXPECT_EQ(d.ID, "");
  EXPECT_EQ(d.Address, "");
  EXPECT_EQ(d.Log.MaxLines, 0);
  EXPECT_FALSE(d.LoadedAt.IsZero());
  EXPECT_EQ(d.LoadedAt, d.UpdatedAt);
  // Absent lists are written back as null, not as [].
  EXPECT_EQ(Normalised(support::ReadFile(path)),
            support::ReadFile((testdata_ / "version3_only.golden.json").string()));
}

TEST_F(StoreTest, Layout2IsUpgradedOnDisk) {
  const std::string path = Fixture("layout2.json");
  auto store = NewJSON(path, nullptr);
  ASSERT_TRUE(store.has_value()) << store.error().Message();
  const Data d = Written(path);
  EXPECT_EQ(d.Version, 3);
  EXPECT_EQ(d.Name, "old-two");
  // An upgrade does not generate an identity for a file that has none, although it does fill in
  // settings new to the layout, such as the TLS address below and the email.
  EXPECT_EQ(d.ID, "");
  EXPECT_EQ(d.TLS.Email, kDefaultTLSEmail);
  // Layout 2 has a plain array at "storage.disk.cache.types", while layout 3 has separate allow
  // and block lists. The old array becomes the allow list and the block list is filled in by the
  // upgrade.
  EXPECT_EQ(d.Storage.Disk.Cache.Types.Allow, std::vector<std::string>{".ts"});
  EXPECT_EQ(d.Storage.Disk.Cache.Types.Block, (std::vector<std::string>{".m3u8", ".mpd"}));
  EXPECT_EQ(d.Storage.Disk.Cache.TTL, 60);
  EXPECT_EQ(d.RTMP.AddressTLS, ":1999");
  EXPECT_EQ(d.RTMP.App, "live");
  EXPECT_EQ(d.Log.Topics, std::vector<std::string>{});  // [] after an upgrade
  const std::string text = support::ReadFile(path);
  EXPECT_THAT(text, HasSubstr("\"topics\": [],"));
  EXPECT_THAT(text, HasSubstr("\"routes\": {},"));
}

TEST_F(StoreTest, Layout1IsUpgradedThroughLayout2) {
  const std::string path = Fixture("layout1.json");
  auto store = NewJSON(path, nullptr);
  ASSERT_TRUE(store.has_value()) << store.error().Message();
  const Data d = Written(path);
  EXPECT_EQ(d.Version, 3);
  EXPECT_EQ(d.ID, "3f2a7c4e-0000-4000-8000-000000000001");
  EXPECT_TRUE(d.RTMP.Enable);
  // The upgrade from layout 1 can derive the TLS address from "rtmp.address", which is why an
  // address without a port is refused in UnreadableFilesAreRefusedAndLeftAlone when "enable_tls"
  // is set.
  EXPECT_EQ(d.RTMP.Address, ":1934");
  EXPECT_EQ(d.RTMP.AddressTLS, ":1935");
  EXPECT_EQ(d.RTMP.App, "/live");
  EXPECT_EQ(d.TLS.Email, kDefaultTLSEmail);
  EXPECT_EQ(d.Storage.Disk.Cache.Types.Allow, (std::vector<std::string>{".ts", ".m4s"}));
  // The tenant list may be absent altogether, which differs from being empty. These two checks are
  // ASSERTs because the line after them reads element 0.
  ASSERT_TRUE(d.API.Auth.Auth0.Tenants.has_value());
  ASSERT_EQ(d.API.Auth.Auth0.Tenants->size(), 1u);
  EXPECT_EQ((*d.API.Auth.Auth0.Tenants)[0].Users, std::vector<std::string>{});
  const std::string text = support::ReadFile(path);
  // Maps are written sorted by key.
  EXPECT_LT(text.find("\"/a\": \"/x\""), text.find("\"/b\": \"/y\""));
}

// Layout 1 has neither "tls.email" nor "rtmp.address_tls": such keys in an
// old file are not read, the newer layouts' defaults apply.
TEST_F(StoreTest, Layout1KeysOfNewerLayoutsAreIgnored) {
  const std::string path = Path("config.json");
  support::WriteFile(path, R"({"version": 1, "tls": {"email": "x@example.com"},
                  "rtmp": {"address": ":1940", "address_tls": ":7777"}})");
  ASSERT_TRUE(NewJSON(path, nullptr).has_value());
  const Data d = Written(path);
  EXPECT_EQ(d.TLS.Email, kDefaultTLSEmail);
  EXPECT_EQ(d.RTMP.Address, ":1940");
  // The value is the default, neither the file's ":7777" nor anything derived from ":1940",
  // because this file does not set "enable_tls".
  EXPECT_EQ(d.RTMP.AddressTLS, ":1936");
  EXPECT_FALSE(d.RTMP.Enable);
  EXPECT_EQ(d.RTMP.App, "/");
}

TEST_F(StoreTest, UnreadableFilesAreRefusedAndLeftAlone) {
  struct Case {
    const char* what;
    std::string content;
    std::string cause;  // after "failed to read JSON from '<path>': "
  };
  // A missing version counts as 0 and is refused just like the unknown 7, so such a file is not
  // mistaken for a current one and rewritten without its contents. The causes that give a position
  // end before the character number, which is left unchecked.
  const Case cases[] = {
      {"syntax error on line 5", support::ReadFile((testdata_ / "syntax_error.json").string()),
       "syntax error at line 5, character "},
      {"version as a string", "{\n    \"version\": \"3\"\n}",
       "expect type 'int64' for 'version' at line 2, character "},
      {"unknown version", "{\"version\": 7, \"id\": \"keep me\"}",
       "unsupported configuration layout version 7"},
      {"no version", "{\"id\": \"keep me\"}", "unsupported configuration layout version 0"},
      {"layout 1 with an RTMP address without port",
       R"({"version": 1, "rtmp": {"enable_tls": true, "address": "rtmp.example"}})",
       "migrating rtmp.address to rtmp.address_tls failed: address rtmp.example: "
       "missing port in address"},
      {"type error inside layout 2", R"({"version": 2, "storage": {"disk": {"cache": {"types": "x"}}}})",
       "expect type 'array' for 'storage.disk.cache.types' at line 1, character "},
  };
  for (const Case& c : cases) {
    const std::string path = Path("config.json");
    // The same path is overwritten for each case, so the checks of content and listing have to be
    // made inside the loop, before the next case replaces the file.
    support::WriteFile(path, c.content);
    auto store = NewJSON(path, nullptr);
    ASSERT_FALSE(store.has_value()) << c.what;
    EXPECT_THAT(store.error().Message(),
                StartsWith("failed to read JSON from '" + path + "': " + c.cause))
        << c.what;
    EXPECT_EQ(support::ReadFile(path), c.content) << c.what;
    EXPECT_THAT(support::ListDir(dir_.path()), ElementsAre("config.json")) << c.what;
  }
}

TEST_F(StoreTest, FilesThatAreNotRegularAreRefusedAndLeftAlone) {
  // A FIFO without a writer would block the open, /dev/zero never ends.
  ASSERT_EQ(::mkfifo(Path("fifo.json").c_str(), 0600), 0);
  // The link is followed when the kind of file is judged: what counts is the device it points to,
  // not the link.
  ASSERT_EQ(::symlink("/dev/zero", Path("zero.json").c_str()), 0);
  for (const char* name : {"fifo.json", "zero.json"}) {
    const std::string path = Path(name);
    auto store = NewJSON(path, nullptr);
    ASSERT_FALSE(store.has_value()) << name;
    EXPECT_EQ(store.error().Message(),
              "failed to read JSON from '" + path + "': open " + path + ": not a regular file");
  }
  struct stat st {};
  ASSERT_EQ(::stat(Path("fifo.json").c_str(), &st), 0);
  // Replacing the path by a rename would have left a regular file here, so the type shows that the
  // FIFO was not touched.
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_THAT(support::ListDir(dir_.path()), ElementsAre("fifo.json", "zero.json"));
}

TEST_F(StoreTest, UnknownKeysAreDropped) {
  const std::string path = Path("config.json");
  support::WriteFile(path,
                     R"({"version": 3, "id": "abc", "no_such_key": 1, "log": {"colour": true}})");
  ASSERT_TRUE(NewJSON(path, nullptr).has_value());
  const std::string text = support::ReadFile(path);
  EXPECT_THAT(text, HasSubstr("\"id\": \"abc\""));
  // One unknown key stands at the top level and the other inside "log", so dropping is checked at
  // both depths.
  EXPECT_THAT(text, Not(HasSubstr("no_such_key")));
  EXPECT_THAT(text, Not(HasSubstr("colour")));
}

TEST_F(StoreTest, ReopeningChangesOnlyTheWriteTime) {
  const std::string path = Fixture("layout2.json");
  // The first opening upgrades layout 2 and the second only rewrites layout 3, so equal texts show
  // that the upgrade's result is already in its final form.
  ASSERT_TRUE(NewJSON(path, nullptr).has_value());
  const std::string first = support::ReadFile(path);
  ASSERT_TRUE(NewJSON(path, nullptr).has_value());
  const std::string second = support::ReadFile(path);
  // Written reads the file as the second opening left it, while the lambda decodes the text saved
  // after the first, whose time is no longer on disk.
  EXPECT_NE(Written(path).CreatedAt, [&] {
    Data d;
    EXPECT_TRUE(encoding::json::Decode(first, d).has_value());
    return d.CreatedAt;
  }());
  EXPECT_EQ(Normalised(first), Normalised(second));
}

TEST_F(StoreTest, WrittenTextFormat) {
  const std::string path = Path("config.json");
  support::WriteFile(path,
                     "{\"version\": 3, \"name\": \"a<b>&c\xE2\x80\xA8\", "
                     "\"router\": {\"routes\": {\"z\": \"1\", \"a\": \"2\"}}}");
  ASSERT_TRUE(NewJSON(path, nullptr).has_value());
  const std::string text = support::ReadFile(path);
  EXPECT_THAT(text, HasSubstr(R"("name": "a\u003cb\u003e\u0026c\u2028")"));
  EXPECT_LT(text.find("\"a\": \"2\""), text.find("\"z\": \"1\""));
  ASSERT_FALSE(text.empty());
  // The text ends with the closing brace, without a line break after it.
  EXPECT_EQ(text.back(), '}');
  EXPECT_THAT(text, StartsWith("{\n    \"created_at\": \""));
  std::string stamp;
  ASSERT_TRUE(RE2::PartialMatch(text, R"re("created_at": "([^"]*)")re", &stamp));
  // The fraction has at most nine digits and may not end in zero: .120 has to appear as .12, and a
  // whole second has no fraction at all.
  EXPECT_TRUE(RE2::FullMatch(
      stamp, R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{0,8}[1-9])?(Z|[+-]\d\d:\d\d))"))
      << stamp;
}

// A name without a directory part leaves the store to work out where the file's directory is; it
// has to be the working directory at the time of opening.
TEST_F(StoreTest, BareFileNameIsReplacedInTheWorkingDirectory) {
  const std::string cwd = fs::current_path();
  fs::current_path(dir_.path());
  auto store = NewJSON("config.json", nullptr);
  fs::current_path(cwd);
  ASSERT_TRUE(store.has_value()) << store.error().Message();
  EXPECT_THAT(support::ListDir(dir_.path()), ElementsAre("config.json"));
  EXPECT_EQ(Written(Path("config.json")).Version, 3);
}

TEST_F(StoreTest, WriteFailureIsReported) {
  const std::string path = Path("missing-dir/config.json");
  // A file that cannot be found is not a read error, so opening proceeds to the write, and it is
  // the write that fails. The missing directory is not created on the way.
  auto store = NewJSON(path, nullptr);
  ASSERT_FALSE(store.has_value());
  EXPECT_THAT(store.error().Message(), StartsWith("failed to write JSON to '" + path + "': "));
  EXPECT_THAT(store.error().Message(), HasSubstr("no such file or directory"));
  EXPECT_TRUE(support::ListDir(dir_.path()).empty());
}

TEST_F(StoreTest, GetHandsOutIndependentCopies) {
  const std::string path = Fixture("layout1.json");
  auto store = NewJSON(path, nullptr);
  ASSERT_TRUE(store.has_value());
  auto a = (*store)->Get();
  ASSERT_TRUE(a.has_value());
  (*a)->data.Name = "changed";
  (*a)->data.API.Auth.Auth0.Tenants->clear();
  // Taken after the first copy was changed in a plain field and in a nested list. If the copies
  // shared the list, its size here would be 0 instead of 1.
  auto b = (*store)->Get();
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ((*b)->data.Name, "old-one");
  EXPECT_EQ((*b)->data.API.Auth.Auth0.Tenants->size(), 1u);
  EXPECT_EQ(Written(path).Name, "old-one");
}

// A listing of a directory with everything a write would change.
std::string Snapshot(const std::string& dir) {
  std::string out;
  for (const std::string& name : support::ListDir(dir)) {
    struct stat st {};
    const std::string path = dir + "/" + name;
    // lstat describes the link itself, so a dangling link can be listed without an error.
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    // The change time is included because a change of mode or a rewrite of equal length moves it
    // even if the modification time were set back. The access time is left out, since merely
    // reading a file may move it.
    out += name + " " + std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + " " +
           std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + " " +
           std::to_string(st.st_ctim.tv_sec) + "." + std::to_string(st.st_ctim.tv_nsec) + "\n";
    // Contents are read from regular files only: opening a FIFO for reading would block, and a
    // directory has no text.
    if (S_ISREG(st.st_mode)) out += support::ReadFile(path) + "\n";
  }
  return out;
}

// The configuration text without the write time, for comparing what two
// openings hold.
std::string Held(const Store& store) {
  // Get returns a copy, so clearing the write time below does not alter the store being compared.
  auto cfg = store.Get();
  EXPECT_TRUE(cfg.has_value());
  (*cfg)->data.CreatedAt = {};
  auto text = encoding::json::Encode((*cfg)->data);
  EXPECT_TRUE(text.has_value());
  return *text;
}

TEST_F(StoreTest, ForecastTellsWhatOpeningWouldDoAndWritesNothing) {
  ASSERT_TRUE(NewJSON(Path("written.json"), nullptr).has_value());  // this store's own text
  std::string changed = support::ReadFile(Path("written.json"));
  // The 9 characters of "name": " are replaced by the same text with a second blank after the
  // colon. The meaning stays the same but the bytes differ, which is enough for content_changes to
  // be true.
  changed.replace(changed.find("\"name\": \""), 9, "\"name\":  \"");  // one more blank
  support::WriteFile(Path("changed.json"), changed);
  support::WriteFile(Path("unknown-key.json"), R"({"version": 3, "no_such_key": 1})");
  fs::copy_file(testdata_ / "layout1.json", Path("layout1.json"));
  fs::copy_file(testdata_ / "layout2.json", Path("layout2.json"));
  // A link whose target does not exist counts as a missing file, so the forecast for it is kCreate
  // and not an error.
  ASSERT_EQ(::symlink("nowhere.json", Path("dangling.json").c_str()), 0);

  const struct {
    std::string path;
    FileAction file;
    int64_t layout;
    bool content_changes;
  } cases[] = {
      {"", FileAction::kNone, 0, false},
      {Path("missing.json"), FileAction::kCreate, 0, false},
      {Path("dangling.json"), FileAction::kCreate, 0, false},
      {Path("layout1.json"), FileAction::kUpgrade, 1, false},
      {Path("layout2.json"), FileAction::kUpgrade, 2, false},
      {Path("written.json"), FileAction::kRewrite, 3, false},
      {Path("changed.json"), FileAction::kRewrite, 3, true},
      {Path("unknown-key.json"), FileAction::kRewrite, 3, true},
  };
  // Taken once, after the last file is prepared; comparing with it after each case pins a stray
  // write to the case that made it.
  const std::string before = Snapshot(dir_.path());
  const value::Time start = value::Now();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto forecast = ForecastJSON(c.path);
    ASSERT_TRUE(forecast.has_value()) << forecast.error().Message();
    EXPECT_EQ(forecast->file, c.file);
    EXPECT_EQ(forecast->layout, c.layout);
    EXPECT_EQ(forecast->content_changes, c.content_changes);
    ASSERT_NE(forecast->store, nullptr);
    EXPECT_EQ(Snapshot(dir_.path()), before);
    // As after a write, the configuration carries the time of opening.
    auto cfg = forecast->store->Get();
    ASSERT_TRUE(cfg.has_value());
    EXPECT_GE((*cfg)->data.CreatedAt.unix, start.unix);
  }
  // The configuration handed out is the one that opening would hand out.
  for (const char* name : {"layout1.json", "layout2.json", "changed.json"}) {
    SCOPED_TRACE(name);
    auto forecast = ForecastJSON(Path(name));
    ASSERT_TRUE(forecast.has_value());
    const std::string predicted = Held(*forecast->store);
    // This opening writes, so it comes after the forecast of the same file; the other way round,
    // the forecast would already see layout 3. The read-only cases above also had to be finished
    // first.
    auto opened = NewJSON(Path(name), nullptr);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(predicted, Held(**opened));
  }
}

// What the write back would leave out, by dotted path, in the layout the
// file has; and about the size the written file then has.
TEST_F(StoreTest, ForecastListsTheKeysTheWriteWouldDrop) {
  ASSERT_TRUE(NewJSON(Path("written.json"), nullptr).has_value());
  std::string noted = support::ReadFile(Path("written.json"));
  // Both insertions put the unknown key directly after an opening brace, so "note" precedes
  // "rtmp.tokn" in the file and must do so in the list.
  noted.replace(noted.find('{'), 1, R"({"note": "set by hand",)");
  noted.replace(noted.find("\"rtmp\": {"), 9, R"("rtmp": {"tokn": "abc",)");
  support::WriteFile(Path("noted.json"), noted);
  // "Storage" is recognised despite its capital and reported in the layout's own spelling, so only
  // "typo" below it is unknown. The key "x" is listed even though its value is null.
  support::WriteFile(Path("layout2.json"),
                     R"({"version": 2, "Storage": {"disk": {"cache": {"typo": 1}}}, "x": null})");
  const struct {
    std::string name;
    std::vector<std::string> unknown;
  } cases[] = {
      {"written.json", {}},
      {"noted.json", {"note", "rtmp.tokn"}},
      {"layout2.json", {"storage.disk.cache.typo", "x"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto forecast = ForecastJSON(Path(c.name));
    ASSERT_TRUE(forecast.has_value()) << forecast.error().Message();
    EXPECT_EQ(forecast->unknown_keys, c.unknown);
    // The real write supplies the size to compare with. It also removes the unknown keys, so the
    // forecast has to come first.
    ASSERT_TRUE(NewJSON(Path(c.name), nullptr).has_value());
    // Times and generated names vary in length from one opening to the next.
    EXPECT_NEAR(static_cast<double>(forecast->text_size),
                static_cast<double>(fs::file_size(Path(c.name))), 64);
  }
}

TEST_F(StoreTest, ForecastFailsAsOpeningWould) {
  const std::string file = Path("config.json");
  const struct {
    const char* what;
    std::string path;
    // Called after the directory has been emptied, so it may assume that nothing exists at the
    // path.
    std::function<void()> setup;
  } cases[] = {
      {"syntax error", file, [&] { fs::copy_file(testdata_ / "syntax_error.json", file); }},
      {"unknown version", file, [&] { support::WriteFile(file, R"({"version": 7})"); }},
      {"layout 1 that cannot be upgraded", file,
       [&] {
         // Setting "enable_tls" makes the upgrade need a port, and "x" has none.
         support::WriteFile(file,
                            R"({"version": 1, "rtmp": {"enable_tls": true, "address": "x"}})");
       }},
      {"FIFO", file, [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }},
      {"directory", file, [&] { fs::create_directory(file); }},
      {"missing directory", Path("missing/config.json"), [] {}},
      {"directory that is a file", Path("plain/config.json"),
       [&] { support::WriteFile(Path("plain"), "x"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases put a file, a FIFO or a directory at the same path, and what one leaves would
    // stand in the way of the next.
    fs::remove_all(dir_.path());
    fs::create_directory(dir_.path());
    c.setup();
    const std::string before = Snapshot(dir_.path());
    auto forecast = ForecastJSON(c.path);
    ASSERT_FALSE(forecast.has_value());
    EXPECT_EQ(Snapshot(dir_.path()), before);
    // Runs on the same state that the forecast saw, which the snapshot has just confirmed, so the
    // two messages can be compared.
    auto opened = NewJSON(c.path, nullptr);
    ASSERT_FALSE(opened.has_value());
    // A write error names the temporary file, which the forecast never made.
    const std::string want = opened.error().Message();
    const std::string got = forecast.error().Message();
    if (want.starts_with("failed to write JSON to")) {
      // Takes the text from the last ": " on, separator included, for example ": no such file or
      // directory". Appended to the forecast's own "open <dir>", it gives the expected message
      // without the temporary name.
      const std::string reason = want.substr(want.rfind(": "));
      EXPECT_EQ(got, "failed to write JSON to '" + c.path + "': open " + io::file::Dir(c.path) +
                         reason);
    } else {
      // Errors from reading and upgrading name no temporary file, so they have to agree word for
      // word.
      EXPECT_EQ(got, want);
    }
  }
}

}  // namespace
}  // namespace orva::config::store
