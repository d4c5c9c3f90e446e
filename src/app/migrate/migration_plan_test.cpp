#include "app/migrate/migration_plan.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <string>

#include "testing/support/files.h"
#include "testing/support/temp_dir.h"

namespace orva::app::migrate {
namespace {

namespace support = orva::testing::support;

// The bytes this process has read so far (read and pread of every thread,
// the threads that have ended included); nothing where the kernel keeps no
// count.
std::optional<std::uint64_t> BytesRead() {
  std::ifstream io("/proc/self/io");
  for (std::string key; io >> key;) {
    std::uint64_t value = 0;
    if (!(io >> value)) break;
    if (key == "rchar:") return value;
  }
  return std::nullopt;
}

// A database of `processes` RTSP inputs, each with `option` and its value.
std::string Database(int processes, const std::string& option) {
  std::string text = R"({"version": 4, "process": {)";
  for (int i = 0; i < processes; ++i) {
    if (i > 0) text += ',';
    const std::string id = "cam" + std::to_string(i);
    text += "\"" + id + R"(": {"id": ")" + id + R"(", "config": {"id": ")" + id +
            R"(", "input": [{"id": "in", "address": "rtsp://)" + id +
            R"(.local/live", "options": [")" + option +
            R"(", "5000000", "-rtsp_transport", "tcp"]}], "output": []}})";
  }
  return text + "}}";
}

// The plan reads db.json once, whatever it then does with the bytes
// (compare them with the backup, skim them, load them); only the backup is
// read besides, where its length says it may be equal. Two exceptions
// read db.json again for the load: a db.json equal to its backup (read
// whole in the comparison first), and one the skim gives up on (read up
// to where it gave up, here in its first piece).
TEST(PlanMigration, ReadsTheDatabaseOnce) {
  if (!BytesRead()) GTEST_SKIP() << "no /proc/self/io";
  constexpr int kProcesses = 20000;
  const std::string old_db = Database(kProcesses, "-stimeout");
  const std::string migrated = Database(kProcesses, "-timeout");
  support::ScopedTempDir scratch;
  const DatabasePaths paths = PathsIn(scratch.path());
  const struct {
    const char* what;
    std::string db;
    const char* backup;  // nullptr: none
    DatabaseAction action;
    int files_read;  // whole files read: db.json, and the backup when compared
  } cases[] = {
      {"first migration", old_db, nullptr, DatabaseAction::kMigrate, 1},
      {"resume", old_db, "same", DatabaseAction::kResume, 3},
      {"migrate again", old_db, "the original", DatabaseAction::kMigrateAgain, 1},
      {"done", migrated, "the original", DatabaseAction::kAlreadyDone, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ::unlink(paths.backup.c_str());
    support::WriteFile(paths.database, c.db);
    if (c.backup) support::WriteFile(paths.backup, c.backup == std::string("same") ? c.db : c.backup);
    const std::uint64_t before = *BytesRead();
    auto plan = PlanMigration(scratch.path(), {});
    const std::uint64_t read = *BytesRead() - before;
    ASSERT_TRUE(plan.has_value()) << plan.error().error.Message();
    EXPECT_EQ(plan->action, c.action);
    // Room for the few small reads around it and the skim's first piece,
    // far less than another copy.
    EXPECT_LE(read, c.files_read * c.db.size() + (std::uint64_t{320} << 10));
    if (c.action == DatabaseAction::kAlreadyDone) {
      EXPECT_FALSE(plan->data.has_value()) << "the data goes with a plan that needs none";
      continue;
    }
    ASSERT_TRUE(plan->data.has_value());
    ASSERT_NE(plan->store, nullptr);
    EXPECT_EQ(plan->processes, static_cast<std::size_t>(kProcesses));
    EXPECT_EQ(plan->rewrite.options, static_cast<std::size_t>(kProcesses));
    EXPECT_EQ(plan->rewrite.first_ids.size(), kIdsNamed);
    EXPECT_EQ(plan->database_bytes, c.db.size());
    // Counted, not yet rewritten.
    EXPECT_EQ(CountRTSPTimeouts(*plan->data).options, static_cast<std::size_t>(kProcesses));
  }
}

}  // namespace
}  // namespace orva::app::migrate
