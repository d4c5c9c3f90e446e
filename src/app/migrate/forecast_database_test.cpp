/*
 * Holds the read-only forecast against the real migration on the same files. Each case of the main
 * test fills an emptied directory, takes its snapshot, forecasts, checks that nothing moved, and
 * only then lets the migration run and compares results, errors, log lines and counts. The order
 * matters, because the migration may rewrite what the forecast has to judge. A second test pins
 * the exact text of the forecast's lines.
 */
#include "app/migrate/forecast_database.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "app/migrate/migrate_database.h"
#include "log/console.h"
#include "testing/support/files.h"
#include "testing/support/temp_dir.h"

namespace orva::app::migrate {
namespace {

namespace fs = std::filesystem;
namespace support = orva::testing::support;

// Names, kinds, sizes, modes, times and bytes of a directory's entries.
std::string Snapshot(const std::string& dir) {
  std::ostringstream out;
  for (const std::string& name : support::ListDir(dir)) {
    const std::string path = dir + "/" + name;
    struct stat st {};
    // lstat describes a link itself, so links that dangle or loop can be recorded too.
    EXPECT_EQ(::lstat(path.c_str(), &st), 0);
    // The change time is included because a write that restores the bytes and the modification
    // time still moves it.
    out << name << ' ' << st.st_mode << ' ' << st.st_size << ' ' << st.st_uid << ' '
        << st.st_mtim.tv_sec << '.' << st.st_mtim.tv_nsec << ' ' << st.st_ctim.tv_sec << '.'
        << st.st_ctim.tv_nsec << '\n';
    // Only regular files are read: opening a FIFO that has no writer would block the test.
    if (S_ISREG(st.st_mode)) out << support::ReadFile(path) << '\n';
  }
  // The directory's own time gives away a file that was created and removed again, which the list
  // of names would miss.
  struct stat st {};
  EXPECT_EQ(::stat(dir.c_str(), &st), 0);
  out << "dir " << st.st_mtim.tv_sec << '.' << st.st_mtim.tv_nsec << '\n';
  return out.str();
}

// The names and bytes of a directory's files, times aside.
std::string Files(const std::string& dir) {
  std::string out;
  for (const std::string& name : support::ListDir(dir)) {
    struct stat st {};
    out += name + '\n';
    // 0400 is the owner's read bit: a file of mode 0 contributes its name but no bytes.
    if (::lstat((dir + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0400)) {
      out += support::ReadFile(dir + "/" + name) + '\n';
    }
  }
  return out;
}

// Log lines without their time stamps, as the driver's logger writes them.
class Captured {
  // Declared before `logger`, whose initializer uses it: members are initialized in the order of
  // their declaration.
  std::shared_ptr<log::BufferStream> stream_ = std::make_shared<log::BufferStream>();

 public:
  log::LoggerPtr logger = log::New("Migration")->WithOutput(
      log::NewConsoleWriter(stream_, log::Level::Debug, false));

  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    std::istringstream in(stream_->Contents());
    // Cuts through the first space, so "ts=... level=INFO ..." becomes "level=INFO ...". The time
    // stamps of two runs may differ, and the rest can then be compared as text. A line without a
    // space stays whole, since npos + 1 wraps to 0.
    for (std::string line; std::getline(in, line);) lines.push_back(line.substr(line.find(' ') + 1));
    return lines;
  }
};

// The decision and counts of a DatabaseForecast.
struct Counts {
  // The defaults serve the failing cases, which pass {}: the loop moves on before it would compare
  // these.
  DatabaseAction action = DatabaseAction::kAlreadyDone;
  std::size_t processes = 0;
  std::size_t processes_changed = 0;
  std::size_t options_changed = 0;
};

class ForecastDatabaseTest : public ::testing::Test {
 protected:
  // Must stay the first member, as the paths below are built from it.
  support::ScopedTempDir scratch_;
  const std::string dir_ = scratch_.path();
  const std::string db_ = dir_ + "/db.json";
  const std::string backup_ = dir_ + "/db_ff4.json";
};

// Each situation forecast, then run for real on the same directory: the
// forecast names what the run then does, with the run's counts, and fails
// where it fails, with the same ERROR line and error. Neither leaves a file
// behind after a failure.
TEST_F(ForecastDatabaseTest, ForecastMatchesTheRunAndChangesNothing) {
  // Four processes, two of which change, with three options replaced between them: the 4, 2, 3 of
  // the cases below.
  const std::string before = support::ReadFile("testdata/before.json");
  const std::string after = support::ReadFile("testdata/after.json");
  // The fixtures are found relative to the working directory; an empty text stops the test here
  // instead of in a puzzling case.
  ASSERT_FALSE(before.empty());
  ASSERT_FALSE(after.empty());
  using enum DatabaseAction;
  // Start of the errors for a db_ff4.json that is refused as a backup; each case appends the
  // reason.
  const std::string planted = "creating backup file failed: " + backup_ + " exists but ";
  // For a db.json with no backup beside it, where the copy is the first to open it. With a backup
  // in place the same kind of file fails later, as "loading database failed".
  const std::string not_regular =
      "creating backup file failed: failed to open source file: open " + db_ +
      ": not a regular file";
  const struct {
    const char* what;
    // Called once dir_ is empty. A failed ASSERT in it leaves only the setup, not the test.
    std::function<void()> setup;
    const char* run_says;  // the run's first message; nullptr: the run fails
    Counts want;
    std::string error = "";  // the start of the error when the run fails
    bool needs_permissions = false;  // root would read the file anyway
    bool needs_root = false;         // to give a file another owner
  } cases[] = {
      {"fresh database", [&] { support::WriteFile(db_, before); }, "Backup created",
       {kMigrate, 4, 2, 3}},
      {"no processes", [&] { support::WriteFile(db_, "{\"version\": 4}"); }, "Backup created",
       {kMigrate, 0, 0, 0}},
      {"backup differs",
       [&] { support::WriteFile(db_, after); support::WriteFile(backup_, before); },
       "Migration already done", {kAlreadyDone, 0, 0, 0}},
      {"backup put back, then written by FFmpeg 4",
       [&] { support::WriteFile(db_, before + " "); support::WriteFile(backup_, before); },
       "Backup created", {kMigrateAgain, 4, 2, 3}},
      {"backup and no database", [&] { support::WriteFile(backup_, before); },
       "Migration already done",
       {kAlreadyDone, 0, 0, 0}},
      // Beside the backup, only a db.json that is not there is done with;
      // any other may still hold "-stimeout".
      {"backup and a database that is a directory",
       [&] { support::WriteFile(backup_, before); fs::create_directory(db_); },
       nullptr, {}, "loading database failed: open " + db_ + ": not a regular file"},
      {"backup and a database that is a FIFO",
       [&] { support::WriteFile(backup_, before); ASSERT_EQ(::mkfifo(db_.c_str(), 0600), 0); },
       nullptr, {}, "loading database failed: open " + db_ + ": not a regular file"},
      {"backup and a database that links to a device",
       [&] { support::WriteFile(backup_, before); fs::create_symlink("/dev/null", db_); },
       nullptr, {}, "loading database failed: open " + db_ + ": not a regular file"},
      {"backup and an unreadable database",
       [&] {
         support::WriteFile(backup_, before);
         support::WriteFile(db_, before);
         // Mode 0 shuts out even the owner, but not root, hence the `true` that ends this case.
         ASSERT_EQ(::chmod(db_.c_str(), 0), 0);
       },
       nullptr, {}, "loading database failed: open " + db_ + ": permission denied", true},
      {"backup and a database that links nowhere",
       [&] { support::WriteFile(backup_, before); fs::create_symlink("nowhere.json", db_); },
       "Migration already done", {kAlreadyDone, 0, 0, 0}},
      {"interrupted", [&] { support::WriteFile(db_, before); support::WriteFile(backup_, before); },
       "Resuming interrupted migration", {kResume, 4, 2, 3}},
      {"interrupted store of a database without changes",
       [&] {
         // Nothing to replace, yet the action is kResume with counts of 0. The after.json pair in
         // the next case is equal as well but done with, so equality alone does not decide.
         support::WriteFile(db_, "{\"version\":4}");
         support::WriteFile(backup_, "{\"version\":4}");
       },
       "Resuming interrupted migration", {kResume, 0, 0, 0}},
      {"stored without changes, equal to its backup",
       [&] { support::WriteFile(db_, after); support::WriteFile(backup_, after); },
       "Migration already done",
       {kAlreadyDone, 0, 0, 0}},
      {"no database", [] {}, "No database to migrate", {kNoDatabase, 0, 0, 0}},
      {"database links nowhere", [&] { fs::create_symlink("nowhere.json", db_); },
       "No database to migrate", {kNoDatabase, 0, 0, 0}},
      {"database is a directory", [&] { fs::create_directory(db_); }, nullptr, {}, not_regular},
      {"broken database",
       [&] { support::WriteFile(db_, "{\"version\": 4, \"process\": {,}}"); }, nullptr,
       {}, "loading database failed: syntax error at line 1, character "},
      {"other version", [&] { support::WriteFile(db_, R"({"version": 3, "process": {}})"); },
       nullptr, {}, "loading database failed: unsupported version of the DB file (want: 4, have: 3)"},
      {"broken and equal to its backup",
       [&] {
         // Cut off after the version. The two files are equal, as an interrupted run leaves them,
         // but the database still has to parse before anything is resumed.
         support::WriteFile(db_, "{\"version\": 4,");
         support::WriteFile(backup_, "{\"version\": 4,");
       },
       nullptr, {}, "loading database failed: syntax error at line 1, character "},
      {"database is a FIFO", [&] { ASSERT_EQ(::mkfifo(db_.c_str(), 0600), 0); }, nullptr, {},
       not_regular},
      {"database links to a device", [&] { fs::create_symlink("/dev/null", db_); }, nullptr, {},
       not_regular},
      // The run must not pass it for a database to look at, nor block on it.
      {"database is a link loop", [&] { fs::create_symlink("db.json", db_); }, nullptr, {},
       "creating backup file failed: failed to open source file: open " + db_ +
           ": too many levels of symbolic links"},
      // Only a regular file with one link passes for the backup a run made:
      // not one equal to the database, not one beside a database done with.
      {"backup is a directory",
       [&] { support::WriteFile(db_, before); fs::create_directory(backup_); },
       nullptr, {}, planted + "is not a regular file"},
      {"backup is a FIFO",
       [&] { support::WriteFile(db_, after); ASSERT_EQ(::mkfifo(backup_.c_str(), 0600), 0); },
       nullptr, {}, planted + "is not a regular file"},
      {"backup links to a copy of the database",
       [&] {
         support::WriteFile(db_, before);
         support::WriteFile(dir_ + "/copy.json", before);
         // The target is a regular file with the right bytes, so the link itself is the only
         // ground for refusal.
         fs::create_symlink("copy.json", backup_);
       },
       nullptr, {}, planted + "is not a regular file"},
      {"backup links nowhere",
       [&] { support::WriteFile(db_, before); fs::create_symlink("x", backup_); },
       nullptr, {}, planted + "is not a regular file"},
      {"backup and no database, the backup a link", [&] { fs::create_symlink("x", backup_); },
       nullptr, {}, planted + "is not a regular file"},
      {"backup is a second name of the database",
       [&] {
         support::WriteFile(db_, before);
         // A hard link is a regular file with equal bytes, and just its link count of 2 gives it
         // away. It is no copy: a write through one name shows under the other.
         ASSERT_EQ(::link(db_.c_str(), backup_.c_str()), 0);
       },
       nullptr, {}, planted + "has 2 links, not one"},
      {"backup is a second name of another file, the database done with",
       [&] {
         support::WriteFile(db_, after);
         support::WriteFile(dir_ + "/other.json", before);
         // Here the second name belongs to a file other than the database, and the database needs
         // no change. The link count is refused all the same.
         ASSERT_EQ(::link((dir_ + "/other.json").c_str(), backup_.c_str()), 0);
       },
       nullptr, {}, planted + "has 2 links, not one"},
      {"unreadable database",
       [&] {
         support::WriteFile(db_, "{\"version\": 4}");
         // Without a backup the copy opens db.json first, so the error speaks of creating the
         // backup. The unreadable database beside a backup, further up, fails in loading instead.
         ASSERT_EQ(::chmod(db_.c_str(), 0), 0);
       },
       nullptr, {}, "creating backup file failed: failed to open source file: open " + db_ +
                        ": permission denied", true},
      // Whose the files are: the backup is the database's owner's.
      {"backup of another user beside root's database",
       [&] {
         support::WriteFile(db_, before);
         support::WriteFile(backup_, before);
         // The case runs as root, so db_ stays with uid 0. With one owner this equal pair would be
         // resumed, as in the "interrupted" case.
         ASSERT_EQ(::chown(backup_.c_str(), 1000, 1000), 0);
       },
       nullptr, {}, planted + "belongs to uid 1000",
       false, true},
      {"root's backup beside another user's database, done with",
       [&] {
         support::WriteFile(db_, after);
         support::WriteFile(backup_, before);
         // The same contents as "backup differs", which is done with; the owners alone turn it
         // into a failure.
         ASSERT_EQ(::chown(db_.c_str(), 1000, 1000), 0);
       },
       nullptr, {}, planted + "belongs to uid 0",
       false, true},
      {"backup and database of one other user",
       [&] {
         support::WriteFile(db_, after);
         support::WriteFile(backup_, before);
         // Both files go to uid 1000 while the test runs as root: the backup's owner is held
         // against the database's, not against the user running the migration.
         ASSERT_EQ(::chown(db_.c_str(), 1000, 1000), 0);
         ASSERT_EQ(::chown(backup_.c_str(), 1000, 1000), 0);
       },
       "Migration already done", {kAlreadyDone, 0, 0, 0}, "", false, true},
  };
  // Fields are logged in key order, so processes= stands directly before processes_changed=, and
  // ".*" skips whatever sorts ahead of them.
  static const RE2 kCounts(R"(msg="Migrating processes done" .*processes=(\d+) processes_changed=(\d+))");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Root can read a file of mode 0, so the expected failure would not come.
    if (c.needs_permissions && ::geteuid() == 0) continue;
    if (c.needs_root && ::geteuid() != 0) {
      std::cout << "skipped without root: " << c.what << '\n';
      continue;
    }
    // Removing the whole directory also clears the odd entries of the case before: links, FIFOs,
    // files of mode 0 or of another owner.
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    c.setup();
    // Two records of the same state: the strict one for the forecast, the one without times for a
    // run that fails.
    const std::string snapshot = Snapshot(dir_);
    const std::string files = Files(dir_);

    Captured check;
    auto forecast = ForecastDatabase(check.logger, dir_);
    EXPECT_EQ(Snapshot(dir_), snapshot);

    Captured run;
    auto ran = MigrateDatabase(run.logger, dir_);
    // ASSERT rather than EXPECT, because the code below calls error() or dereferences the results,
    // which is valid only in the matching state.
    ASSERT_EQ(ran.has_value(), c.run_says != nullptr);
    ASSERT_EQ(forecast.has_value(), ran.has_value());
    if (!ran) {
      // Compared by its start, since the syntax errors go on with a character position that the
      // table leaves out.
      EXPECT_TRUE(ran.error().Message().starts_with(c.error)) << ran.error().Message();
      EXPECT_EQ(forecast.error().Message(), ran.error().Message());
      // The run's own ERROR line, and nothing else.
      std::vector<std::string> errors;
      // The run's lines are filtered down to its errors, the forecast's are not: it may log that
      // one ERROR line and nothing else.
      for (const std::string& line : run.Lines()) {
        if (line.starts_with("level=ERROR")) errors.push_back(line);
      }
      EXPECT_EQ(errors.size(), 1u);
      EXPECT_EQ(check.Lines(), errors);
      // Names and bytes only, because a failing run may create a file and remove it again, which
      // moves the directory's times.
      EXPECT_EQ(Files(dir_), files);
      continue;
    }
    EXPECT_EQ(forecast->action, c.want.action);
    EXPECT_EQ(forecast->processes, c.want.processes);
    EXPECT_EQ(forecast->processes_changed, c.want.processes_changed);
    EXPECT_EQ(forecast->options_changed, c.want.options_changed);
    // `snapshot` is from before both calls, so Changes() must be true exactly when the run altered
    // something, be it only a time.
    EXPECT_EQ(forecast->Changes(), Snapshot(dir_) != snapshot);
    ASSERT_EQ(check.Lines().size(), 1u);
    // front() below needs at least one line.
    ASSERT_FALSE(run.Lines().empty());
    EXPECT_NE(run.Lines().front().find("msg=\"" + std::string(c.run_says) + "\""),
              std::string::npos)
        << run.Lines().front();
    // A run that rewrites counts what the check counted.
    std::size_t processes = 0, changed = 0;
    bool counted = false;
    for (const std::string& line : run.Lines()) {
      // Once a line has matched, || skips the later ones, so the counts are those of the first
      // match.
      counted = counted || RE2::PartialMatch(line, kCounts, &processes, &changed);
    }
    // The summary line is due for a resume as well as for a migration, and must be missing where
    // the run changes nothing.
    EXPECT_EQ(counted, forecast->Changes());
    if (counted) {
      EXPECT_EQ(processes, forecast->processes);
      EXPECT_EQ(changed, forecast->processes_changed);
    }
  }
}

// Compares whole lines, so a field added, renamed or moved fails here. One directory is taken
// through three states: database alone, equal backup beside it, both gone.
TEST_F(ForecastDatabaseTest, ForecastLines) {
  support::WriteFile(db_, support::ReadFile("testdata/before.json"));
  Captured migrate;
  ASSERT_TRUE(ForecastDatabase(migrate.logger, dir_).has_value());
  EXPECT_EQ(migrate.Lines(), std::vector<std::string>{
      "level=INFO component=\"Migration\" msg=\"Database would be migrated\" backup=\"" +
      backup_ + "\" database=\"" + db_ +
      "\" ids=\"cam1,cam2\" options_changed=3 processes=4 processes_changed=2"});

  // A backup equal to a database that still has options to replace is what an interrupted
  // migration leaves behind.
  support::WriteFile(backup_, support::ReadFile(db_));
  Captured resume;
  ASSERT_TRUE(ForecastDatabase(resume.logger, dir_).has_value());
  // The counts are those of the first line, but a resume names the backup alone and has no
  // database field.
  EXPECT_EQ(resume.Lines(), std::vector<std::string>{
      "level=INFO component=\"Migration\" msg=\"Interrupted migration would be resumed\" "
      "backup=\"" + backup_ +
      "\" ids=\"cam1,cam2\" options_changed=3 processes=4 processes_changed=2"});

  // Both have to go: a backup left without its database would count as a migration already done.
  fs::remove(backup_);
  fs::remove(db_);
  Captured none;
  auto forecast = ForecastDatabase(none.logger, dir_);
  ASSERT_TRUE(forecast.has_value());
  EXPECT_EQ(forecast->action, DatabaseAction::kNoDatabase);
  // With no database there is nothing to count, so the line carries its path and neither counts
  // nor ids.
  EXPECT_EQ(none.Lines(), std::vector<std::string>{
      "level=INFO component=\"Migration\" msg=\"No database to migrate\" database=\"" + db_ +
      "\""});
}

}  // namespace
}  // namespace orva::app::migrate
