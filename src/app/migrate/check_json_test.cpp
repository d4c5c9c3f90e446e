/*
 * Compares the predicted ownership with real directories, files and links in a temporary
 * directory, and the encoded document with a complete expected text. The second test sends entries
 * through a real logger into the recorder and fills the report by hand, so it needs no
 * configuration or database.
 */
#include "app/migrate/check_json.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "encoding/json/json.h"
#include "testing/support/temp_dir.h"

namespace orva::app::migrate {
namespace {

using testing::support::ScopedTempDir;

TEST(CheckJsonTest, OwnershipAfterTheRun) {
  ScopedTempDir tmp;
  // A new file: owner-only, group read and write only where the directory
  // is writable by its group.
  for (const auto& [dir_mode, want] : {std::pair{0755, 0600}, {0775, 0660}, {02770, 0660},
                                       {0700, 0600}}) {
    SCOPED_TRACE(dir_mode);
    // std::to_string gives the mode in decimal, so 0755 makes the directory "d493"; the name only
    // has to differ in each round.
    const std::string dir = tmp.Join("d" + std::to_string(dir_mode));
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    // mkdir's mode is reduced by the umask, chmod's is not. With umask 022, asking mkdir for 0775
    // would give 0755 and the group case would be lost.
    ASSERT_EQ(::chmod(dir.c_str(), static_cast<mode_t>(dir_mode)), 0);
    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    const auto after = NewFileOwnership(dir + "/config.json");
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->mode, static_cast<mode_t>(want));
    EXPECT_EQ(after->owner, ::geteuid() == 0 ? st.st_uid : ::geteuid());
    // Compared with the directory's own status and not with getegid(), since a setgid parent can
    // pass another group on to the new directory.
    EXPECT_EQ(after->group, st.st_gid);
  }
  EXPECT_FALSE(NewFileOwnership(tmp.Join("missing/config.json")).has_value());

  // A kept file: its bits and the sticky bit, never setuid or setgid; a
  // link's target.
  const std::string file = tmp.Join("db.json");
  std::ofstream(file) << "{}";
  ASSERT_EQ(::symlink("db.json", tmp.Join("link").c_str()), 0);
  for (const auto& [mode, want] : {std::pair{0640, 0640}, {06755, 0755}, {01604, 01604}}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(::chmod(file.c_str(), static_cast<mode_t>(mode)), 0);
    // Both paths must give the same answer. On Linux a link's own mode is 0777, so looking at the
    // link itself would fail the comparison.
    for (const std::string& path : {file, tmp.Join("link")}) {
      const auto after = KeptOwnership(path);
      ASSERT_TRUE(after.has_value());
      EXPECT_EQ(after->mode, static_cast<mode_t>(want));
      EXPECT_EQ(after->owner, ::geteuid());
    }
  }
  EXPECT_FALSE(KeptOwnership(tmp.Join("missing.json")).has_value());
}

TEST(CheckJsonTest, MessagesKeepWarningsAndErrorsWithTheirFields) {
  auto recorder = std::make_shared<MessageRecorder>();
  const log::LoggerPtr root = log::New("Migration")->WithOutput(recorder);
  root->Info()->Log("not kept");
  root->Warn()
      ->WithFields({{"key", "rtmp.tokn"}, {"count", 3u}, {"ids", log::Value::List{"a", "b"}}})
      ->Log("Unknown key");
  root->Error()->WithError(errors::Error("no space"))->Log("Cannot write file");
  CheckReport report;
  report.changes = true;
  report.files.push_back({"./config/db.json", "migrate", FileOwnership{1000, 100, 0640}});
  // An entry without ownership, which must come out with null for owner, group and mode.
  report.files.push_back({"/x/config.json", "write back", std::nullopt});
  DatabaseForecast db;
  db.processes = 3;
  db.ids = {"p1"};
  report.database = db;
  const auto text = EncodeCheckReport(false, report, recorder->Messages());
  ASSERT_TRUE(text.has_value()) << text.error().Message();
  // Checked on the raw text, because decoding drops the final newline.
  EXPECT_EQ(text->back(), '\n');
  encoding::json::Value doc;
  ASSERT_TRUE(encoding::json::Decode(*text, doc).has_value());
  // Decoding and encoding again in compact style takes the indentation out of the comparison. The
  // keys come back sorted, so "version", written first, stands last here. The counts not set above
  // appear as 0, and the Info entry must be absent.
  EXPECT_EQ(encoding::json::Encode(doc, encoding::json::Style::kCompact).value(),
            R"({"changes":true,"database":{"ids":["p1"],"options_changed":0,"processes":3,)"
            R"("processes_changed":0},"files":[{"action":"migrate","group":100,"mode":"0640",)"
            R"("owner":1000,"path":"./config/db.json"},{"action":"write back","group":null,)"
            R"("mode":null,"owner":null,"path":"/x/config.json"}],"messages":[{"fields":)"
            R"({"count":3,"ids":["a","b"],"key":"rtmp.tokn"},"level":"WARN","msg":"Unknown key"},)"
            R"({"fields":{"error":"no space"},"level":"ERROR","msg":"Cannot write file"}],)"
            R"("passed":false,"version":1})");
}

}  // namespace
}  // namespace orva::app::migrate
