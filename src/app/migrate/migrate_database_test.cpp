/*
 * Runs the database migration against files in a scratch directory and checks what a run leaves
 * behind: its status, its log lines and the directory's contents. The fixture cuts time stamps and
 * masks durations, so a whole run can be compared as a list of lines. The options' hooks act as a
 * step begins, on that step's thread, to take a file name, swap the directory or stall the step
 * until it has been reported. Two plain tests at the function level check the naming of further
 * backups and the rewrite itself, the latter on data built in memory.
 */
#include "app/migrate/migrate_database.h"
#include "app/migrate/migration_plan.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "log/console.h"
#include "relay/store/store.h"
#include "testing/support/files.h"
#include "testing/support/temp_dir.h"

namespace orva::app::migrate {
namespace {

namespace support = orva::testing::support;

// What the store writes for a database that holds nothing but its version: `{"version":4}` comes
// back with the empty maps filled in, indented by four spaces and without a newline at the end.
// Cases compare it byte for byte.
constexpr char kEmptyDatabase[] = R"({
    "version": 4,
    "process": {},
    "metadata": {
        "system": {},
        "process": {}
    }
})";

// Gives each case a directory of its own and the two paths a migration works on there. `Run`
// replaces `lines_` each time, so a case checks the lines of one run before it starts the next.
class MigrateDatabaseTest : public ::testing::Test {
 protected:
  // The paths are worked out once: a case that points `dir_` elsewhere later leaves `db_` and
  // `backup_` in the scratch directory.
  void SetUp() override {
    dir_ = scratch_.path();
    db_ = dir_ + "/db.json";
    backup_ = dir_ + "/db_ff4.json";
  }
  // Before the scratch directory goes, which cannot remove a mount point.
  void TearDown() override {
    // `mounted_` is set only after a mount succeeded, so cases without one never call umount.
    if (mounted_) umount(dir_.c_str());
  }

  // The logger the driver uses, writing to `stream`.
  static log::LoggerPtr Logger(const std::shared_ptr<log::Stream>& stream) {
    // The level is Debug, so a debug line from the migration would show up in the exact
    // comparisons too. The fields "from" and "to" end up on each line, which is why the builders
    // of expected lines below add them.
    return log::New("Migration")
        ->WithOutput(log::NewConsoleWriter(stream, log::Level::Debug, false))
        ->WithFields({{"from", "ffmpeg4"}, {"to", "ffmpeg5"}});
  }

  // The log lines in `contents`, without their time stamps, and with the
  // values of durations shown as *.
  static std::vector<std::string> Lines(const std::string& contents) {
    // The quotes go with the value: `duration="1.5ms"` becomes `duration=*`, so an expected line
    // gives the bare `*`.
    static const RE2 kDuration(R"(\b(duration|elapsed)="[^"]*")");
    std::vector<std::string> lines;
    std::istringstream in(contents);
    for (std::string line; std::getline(in, line);) {
      EXPECT_TRUE(line.starts_with("ts=")) << line;
      // Cuts through the first space, so `ts=... level=INFO` starts at `level`. A line without a
      // space stays whole, since npos + 1 wraps to 0.
      line = line.substr(line.find(' ') + 1);
      RE2::GlobalReplace(&line, kDuration, R"(\1=*)");
      lines.push_back(line);
    }
    return lines;
  }
  static std::vector<std::string> Lines(const log::BufferStream& stream) {
    return Lines(stream.Contents());
  }

  // Runs the migration and keeps its log lines in `lines_`.
  errors::Status Run() {
    // A new stream for each run keeps the lines of earlier runs out. `lines_` is filled for a
    // failed run as well, so a case can check what was logged before the error.
    auto stream = std::make_shared<log::BufferStream>();
    auto st = MigrateDatabase(Logger(stream), dir_);
    lines_ = Lines(*stream);
    return st;
  }

  // Fields follow the message in the order of their names, so "backup" has to come before "from"
  // and "to". An empty `backup_field` leaves the field out.
  std::string Info(const std::string& msg, const std::string& backup_field = "") const {
    std::string line = "level=INFO component=\"Migration\" msg=\"" + msg + "\"";
    if (!backup_field.empty()) line += " backup=\"" + backup_field + "\"";
    return line + " from=\"ffmpeg4\" to=\"ffmpeg5\"";
  }
  // An INFO line with the driver's fields and `fields`, values as printed.
  static std::string Info(const std::string& msg, std::map<std::string, std::string> fields) {
    // emplace keeps an entry that is already there, so a case could give its own "from" or "to".
    fields.emplace("from", "\"ffmpeg4\"");
    fields.emplace("to", "\"ffmpeg5\"");
    std::string line = "level=INFO component=\"Migration\" msg=\"" + msg + "\"";
    // A std::map is walked in key order, which is the order the log prints. The fields of
    // `Created` thus come out as backup, duration, from, size, to.
    for (const auto& [key, value] : fields) line += " " + key + "=" + value;
    return line;
  }
  // The line for the first backup. `size` is the byte count of the whole database, since the copy
  // is complete when the line is written.
  std::string Created(std::size_t size) const {
    return Info("Backup created", {{"backup", Quoted(backup_)},
                                   {"duration", "*"},
                                   {"size", std::to_string(size)}});
  }
  // `processes` counts all processes in the database, `changed` only those in which an option was
  // rewritten.
  static std::string Done(std::size_t processes, std::size_t changed) {
    return Info("Migrating processes done", {{"duration", "*"},
                                             {"processes", std::to_string(processes)},
                                             {"processes_changed", std::to_string(changed)}});
  }
  static std::string Completed() { return Info("Completed", {{"duration", "*"}}); }
  static std::string Quoted(const std::string& text) { return "\"" + text + "\""; }
  std::string Error(const std::string& msg, const std::string& error,
                    const std::string& backup_field = "") const {
    std::string line = "level=ERROR component=\"Migration\" msg=\"" + msg + "\"";
    if (!backup_field.empty()) line += " backup=\"" + backup_field + "\"";
    return line + " error=\"" + error + "\" from=\"ffmpeg4\" to=\"ffmpeg5\"";
  }

  // Mounts a small tmpfs over the test directory.
  bool MountTmpfs(const std::string& options) {
    // On failure errno is left for the caller's message. The mount hides what the directory held
    // before, so cases write their files after this call.
    if (mount("tmpfs", dir_.c_str(), "tmpfs", 0, options.c_str()) != 0) return false;
    mounted_ = true;
    return true;
  }

  support::ScopedTempDir scratch_;
  std::string dir_, db_, backup_;
  std::vector<std::string> lines_;
  bool mounted_ = false;
};

TEST_F(MigrateDatabaseTest, RewritesRTSPInputsAndKeepsTheOldDatabase) {
  const std::string before = support::ReadFile("testdata/before.json");
  // Stops at once if the test data came back empty, instead of migrating an empty file and
  // comparing nothing with nothing.
  ASSERT_FALSE(before.empty());
  support::WriteFile(db_, before);
  auto st = Run();
  ASSERT_TRUE(st.has_value()) << st.error().Message();
  // The whole list is compared, so the order counts as well: the backup is reported before the
  // rewrite, and "Completed" comes last.
  EXPECT_EQ(lines_, (std::vector<std::string>{
                        Created(before.size()),
                        Info("Migrating processes ..."),
                        Done(4, 2),
                        Completed(),
                    }));
  EXPECT_EQ(support::ReadFile(backup_), before);
  EXPECT_EQ(support::ReadFile(db_), support::ReadFile("testdata/after.json"));
  // The exact listing also shows that the store left no temporary behind. "db.json" sorts first
  // because '.' comes before '_'.
  EXPECT_EQ(support::ListDir(dir_), (std::vector<std::string>{"db.json", "db_ff4.json"}));

  // The backup marks the migration as done.
  const std::string migrated = support::ReadFile(db_);
  ASSERT_TRUE(Run().has_value());
  // The database now differs from its backup and has no "-stimeout" left in an RTSP input, so the
  // run ends after this single line without a rewrite or a store.
  EXPECT_EQ(lines_, std::vector<std::string>{Info("Migration already done", backup_)});
  EXPECT_EQ(support::ReadFile(db_), migrated);
  EXPECT_EQ(support::ReadFile(backup_), before);
}

// A backup that differs from db.json stops the run unless db.json still
// has RTSP inputs with "-stimeout": the backup was put back and the FFmpeg
// 4 server wrote the database since. Then the backup is kept byte for byte,
// db.json goes to a further backup first, and is migrated.
TEST_F(MigrateDatabaseTest, ADatabaseThatNeedsTheMigrationAgainIsMigratedAgain) {
  const std::string plain = R"({"version": 4, "process": {"p": {"config": {"input": [
      {"address": "rtsp://x", "options": ["-stimeout", "1"]}]}}}})";
  // The option as a JSON escape spells it, and is found all the same.
  const std::string escaped = R"({"version": 4, "process": {"p": {"config": {"input": [
      {"address": "rtsp://x", "options": ["-\u0073timeout", "1"]}]}}}})";
  // Here the option belongs to an rtmp address. A search of the text for the word alone would
  // start a migration; the address has to be looked at too.
  const std::string no_rtsp = R"({"version": 4, "process": {"p": {"config": {"input": [
      {"address": "rtmp://x", "options": ["-stimeout", "1"]}]}}}})";
  const struct {
    const char* what;
    std::string db;
    bool again;
  } cases[] = {
      {"-stimeout left", plain, true},
      {"-stimeout escaped", escaped, true},
      {"only outside RTSP", no_rtsp, false},
      {"migrated", R"({"version": 4, "process": {}})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A further backup left by the case before would upset the count of three files below.
    for (const std::string& name : support::ListDir(dir_)) ::unlink((dir_ + "/" + name).c_str());
    // The two modes differ on purpose: 0640 on the further backup can then only have come from the
    // database, not from the old backup.
    support::WriteFile(db_, c.db, 0640);
    // Any text that differs from the database will do: equal contents would make the run resume
    // instead of migrating again.
    support::WriteFile(backup_, "the original", 0600);
    ASSERT_TRUE(Run().has_value());
    EXPECT_EQ(support::ReadFile(backup_), "the original");
    const std::vector<std::string> names = support::ListDir(dir_);
    if (!c.again) {
      EXPECT_EQ(lines_, std::vector<std::string>{Info("Migration already done", backup_)});
      EXPECT_EQ(support::ReadFile(db_), c.db);
      EXPECT_EQ(names, (std::vector<std::string>{"db.json", "db_ff4.json"}));
      continue;
    }
    ASSERT_EQ(names.size(), 3u);
    // '-' sorts before '.', so the further backup "db_ff4-..." stands between "db.json" and
    // "db_ff4.json".
    const std::string further = dir_ + "/" + names[1];
    // No clock is set here, so only the shape of the UTC stamp can be checked. The name has no
    // counter because the directory held no other further backup.
    EXPECT_TRUE(RE2::FullMatch(names[1], R"(db_ff4-\d{8}T\d{6}Z\.json)")) << names[1];
    EXPECT_EQ(names[2], "db_ff4.json");
    EXPECT_EQ(lines_, (std::vector<std::string>{
                          Info("Backup created", {{"backup", Quoted(further)},
                                                  {"duration", "*"},
                                                  {"size", std::to_string(c.db.size())}}),
                          Info("Migrating processes ..."),
                          Done(1, 1),
                          Completed(),
                      }));
    EXPECT_EQ(support::ReadFile(further), c.db);
    struct stat st {};
    ASSERT_EQ(::stat(further.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);  // the database's
    const std::string migrated = support::ReadFile(db_);
    EXPECT_NE(migrated.find("\"-timeout\""), std::string::npos) << migrated;
    EXPECT_EQ(migrated.find("stimeout"), std::string::npos) << migrated;

    // Now migrated, the database stays as it is.
    ASSERT_TRUE(Run().has_value());
    EXPECT_EQ(lines_, std::vector<std::string>{Info("Migration already done", backup_)});
    EXPECT_EQ(support::ReadFile(db_), migrated);
    // The same names as before: a run that finds the work done adds no further backup.
    EXPECT_EQ(support::ListDir(dir_), names);
  }
}

// Re-migrations within one second each get a further backup of their own:
// the plan takes the first free name (which the check reports), and a name
// taken between the plan and the copy gives way to the next one.
TEST_F(MigrateDatabaseTest, FurtherBackupsWithinOneSecondGetDistinctNames) {
  const std::string again = R"({"version": 4, "process": {"p": {"config": {"input": [
      {"address": "rtsp://x", "options": ["-stimeout", "1"]}]}}}})";
  const auto second = std::chrono::system_clock::from_time_t(1798513500);  // 20261229T030500Z
  const std::string stamp = "db_ff4-20261229T030500Z";
  MigrateOptions options;
  // The clock stands still, so each round gets the same stamp; the quarter second past the full
  // one must not show in the name.
  options.now = [&] { return second + std::chrono::milliseconds(250); };
  std::string taken_by_other;
  // The backup step is announced after the plan has chosen a name and before the copy creates the
  // file, which is the gap in which another run can take it. The hook does nothing while
  // `taken_by_other` is empty. When the copy is tried again under the next name the hook fires
  // once more and writes the same text again.
  options.step_started = [&](std::string_view step) {
    if (step == "backup" && !taken_by_other.empty()) support::WriteFile(taken_by_other, "other");
  };
  support::WriteFile(backup_, "the original");
  // Takes one round: puts "-stimeout" back into the database, which the round before had migrated,
  // checks that the plan is to migrate again, then runs the migration and expects its backup under
  // `expected`. An ASSERT in here leaves only the lambda, so the later rounds still run after a
  // failed one.
  const auto remigrate = [&](const std::string& expected) {
    support::WriteFile(db_, again);
    PlanHooks hooks;
    hooks.now = options.now;
    auto plan = PlanMigration(dir_, hooks);
    ASSERT_TRUE(plan.has_value());
    EXPECT_EQ(plan->action, DatabaseAction::kMigrateAgain);
    auto stream = std::make_shared<log::BufferStream>();
    auto st = MigrateDatabase(Logger(stream), dir_, options);
    ASSERT_TRUE(st.has_value()) << st.error().Message();
    lines_ = Lines(*stream);
    ASSERT_FALSE(lines_.empty());
    // The path is matched together with both quotes, so a name cannot pass as part of a longer
    // one.
    EXPECT_NE(lines_.front().find("backup=\"" + dir_ + "/" + expected + "\""), std::string::npos)
        << lines_.front();
    EXPECT_EQ(support::ReadFile(dir_ + "/" + expected), again);
  };
  // The stamp is free in the first round and taken in the second, so the second gets "-2": the
  // first backup counts as number one.
  remigrate(stamp + ".json");
  remigrate(stamp + "-2.json");
  // Another writer takes the name the plan chose just before the copy.
  taken_by_other = dir_ + "/" + stamp + "-3.json";
  // The plan picks "-3", the hook fills it, the copy fails with EEXIST and the run moves on to
  // "-4".
  remigrate(stamp + "-4.json");
  // The copy that lost the name must neither overwrite the other writer's file nor remove it
  // during its clean-up.
  EXPECT_EQ(support::ReadFile(taken_by_other), "other");
  EXPECT_EQ(support::ReadFile(backup_), "the original");
  // '-' sorts before '.', so the numbered names come before the plain stamp, which was made first.
  EXPECT_EQ(support::ListDir(dir_),
            (std::vector<std::string>{"db.json", stamp + "-2.json", stamp + "-3.json",
                                      stamp + "-4.json", stamp + ".json", "db_ff4.json"}));
}

// The hyphen before the time stamp must not be taken for the start of a counter, as the first pair
// shows. The last pair, 19 to 20, shows that the counter is raised as a number and not digit by
// digit.
TEST(NextFurtherBackupName, CountsOnFromTheSecondName) {
  const struct {
    std::string_view name, next;
  } cases[] = {
      {"db_ff4-20261229T030500Z.json", "db_ff4-20261229T030500Z-2.json"},
      {"db_ff4-20261229T030500Z-2.json", "db_ff4-20261229T030500Z-3.json"},
      {"db_ff4-20261229T030500Z-19.json", "db_ff4-20261229T030500Z-20.json"},
  };
  for (const auto& c : cases) EXPECT_EQ(NextFurtherBackupName(c.name), c.next) << c.name;
}

// A run killed after the backup but before the store leaves db.json equal
// to db_ff4.json; the next run must finish the job, not call it done.
TEST_F(MigrateDatabaseTest, ABackupEqualToTheDatabaseResumesTheMigration) {
  const std::string before = support::ReadFile("testdata/before.json");
  support::WriteFile(db_, before);
  support::WriteFile(backup_, before);
  auto st = Run();
  ASSERT_TRUE(st.has_value()) << st.error().Message();
  // There is no "Backup created" line: the backup from the interrupted run is kept and named in
  // the first line instead.
  EXPECT_EQ(lines_, (std::vector<std::string>{
                        Info("Resuming interrupted migration", backup_),
                        Info("Migrating processes ..."),
                        Done(4, 2),
                        Completed(),
                    }));
  EXPECT_EQ(support::ReadFile(db_), support::ReadFile("testdata/after.json"));
  EXPECT_EQ(support::ReadFile(backup_), before);

  ASSERT_TRUE(Run().has_value());
  // The completed store made the two files differ, and that difference is what tells this run that
  // the work is done.
  EXPECT_EQ(lines_, std::vector<std::string>{Info("Migration already done", backup_)});
}

// A database that needed no change is stored back byte for byte, so it
// equals its backup after a finished run too: that is still "done".
TEST_F(MigrateDatabaseTest, AnUnchangedStoredDatabaseEqualToItsBackupIsDone) {
  // Equal files alone do not mean an interrupted run. If they did, a database with nothing to
  // change would be resumed at every start, because storing it gives the same bytes again.
  support::WriteFile(db_, kEmptyDatabase);
  support::WriteFile(backup_, kEmptyDatabase);
  ASSERT_TRUE(Run().has_value());
  EXPECT_EQ(lines_, std::vector<std::string>{Info("Migration already done", backup_)});
  EXPECT_EQ(support::ReadFile(db_), kEmptyDatabase);

  // Not yet in the stored form: the interrupted store is completed.
  const std::string compact = "{\"version\":4}";
  support::WriteFile(db_, compact);
  support::WriteFile(backup_, compact);
  ASSERT_TRUE(Run().has_value());
  EXPECT_EQ(lines_.front(), Info("Resuming interrupted migration", backup_));
  EXPECT_EQ(support::ReadFile(db_), kEmptyDatabase);
  // The backup keeps the compact text, so from now on it differs from the database.
  EXPECT_EQ(support::ReadFile(backup_), compact);
}

TEST_F(MigrateDatabaseTest, DatabaseWithoutProcesses) {
  const std::string db = "{\"version\":4}";
  support::WriteFile(db_, db);
  ASSERT_TRUE(Run().has_value());
  // Backup created, the start and the end of the rewrite, and "Completed": a database without
  // processes goes through the same steps as any other.
  EXPECT_EQ(lines_.size(), 4u);
  EXPECT_EQ(support::ReadFile(db_), kEmptyDatabase);
  EXPECT_EQ(support::ReadFile(backup_), db);
}

// A fresh install has no database yet; the server must be able to start.
TEST_F(MigrateDatabaseTest, MissingDatabaseIsNothingToMigrate) {
  // Builds the line for a path, which names the database file even when its directory does not
  // exist.
  const auto nothing = [](const std::string& database) {
    return "level=INFO component=\"Migration\" msg=\"No database to migrate\" database=\"" +
           database + "\" from=\"ffmpeg4\" to=\"ffmpeg5\"";
  };
  auto st = Run();
  ASSERT_TRUE(st.has_value()) << st.error().Message();
  EXPECT_EQ(lines_, std::vector<std::string>{nothing(db_)});
  EXPECT_TRUE(support::ListDir(dir_).empty());

  // A dangling link is no database either, and stays as it is.
  ASSERT_EQ(symlink("elsewhere/db.json", db_.c_str()), 0);
  ASSERT_TRUE(Run().has_value());
  EXPECT_EQ(lines_, std::vector<std::string>{nothing(db_)});
  EXPECT_EQ(support::ListDir(dir_), std::vector<std::string>{"db.json"});
  // Removed so that the last check can expect an empty scratch directory.
  unlink(db_.c_str());

  // Nor is a database directory that is not there.
  const std::string absent = dir_ + "/absent";
  dir_ = absent;
  st = Run();
  // Cuts "/absent" off again to get the scratch directory back, before the ASSERT below can leave
  // the case with `dir_` pointing at a missing one.
  dir_ = absent.substr(0, absent.rfind('/'));
  ASSERT_TRUE(st.has_value()) << st.error().Message();
  EXPECT_EQ(lines_, std::vector<std::string>{nothing(absent + "/db.json")});
  // The run must not have created the missing directory.
  EXPECT_TRUE(support::ListDir(dir_).empty());
}

// Two runs at once: the second waits for the first, then finds the
// migration done instead of backing up the migrated database.
TEST_F(MigrateDatabaseTest, ASecondRunWaitsForTheFirstAndFindsItDone) {
  const std::string before = support::ReadFile("testdata/before.json");
  const std::string after = support::ReadFile("testdata/after.json");
  support::WriteFile(db_, before);
  // The first run, played by the test, holds the lock.
  const int first = open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(first, 0);
  // A flock lock belongs to the open file description, not to the process, so this one holds off
  // the run below although both are in the same process. With LOCK_NB the case fails instead of
  // hanging if the lock cannot be had.
  ASSERT_EQ(flock(first, LOCK_EX | LOCK_NB), 0);

  auto stream = std::make_shared<log::BufferStream>();
  // Written by the thread and read only after join, so it needs no lock.
  errors::Status second;
  std::thread run([&] { second = MigrateDatabase(Logger(stream), dir_); });
  const std::string waiting = "msg=\"Waiting for another run to finish\" dir=\"" + dir_ + "\"";
  // Polls for the waiting line, with a limit so that a run that never waits fails the case instead
  // of hanging it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (stream->Contents().find(waiting) == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const bool blocked = stream->Contents().find(waiting) != std::string::npos;
  // EXPECT and not ASSERT: returning here would destroy a joinable std::thread, which ends the
  // whole test program.
  EXPECT_TRUE(blocked) << stream->Contents();
  // While it waits, the second run must not have made a backup: the look for one comes after the
  // lock.
  EXPECT_EQ(support::ListDir(dir_), std::vector<std::string>{"db.json"});

  // The first run backs up and stores, then lets go.
  support::WriteFile(backup_, before);
  support::WriteFile(db_, after);
  // Closing the only descriptor of this open file releases the lock.
  close(first);
  run.join();
  ASSERT_TRUE(second.has_value()) << second.error().Message();
  // The test holding the lock and the run waiting for it share one process, so the pid is the
  // test's own either way.
  EXPECT_EQ(Lines(*stream), (std::vector<std::string>{
                                "level=INFO component=\"Migration\" msg=\"Waiting for another "
                                "run to finish\" dir=\"" + dir_ + "\" from=\"ffmpeg4\" pid=" +
                                    std::to_string(getpid()) + " to=\"ffmpeg5\"",
                                Info("Migration already done", backup_),
                            }));
  EXPECT_EQ(support::ReadFile(backup_), before);
  EXPECT_EQ(support::ReadFile(db_), after);

  // A finished run leaves the directory unlocked, and an uncontended run
  // says nothing about the lock.
  const int later = open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(later, 0);
  // Succeeds only if the finished run let go of its lock. The descriptor is closed before the next
  // run, which would otherwise wait for the test itself.
  EXPECT_EQ(flock(later, LOCK_EX | LOCK_NB), 0);
  close(later);
  ASSERT_TRUE(Run().has_value());
  EXPECT_EQ(lines_, std::vector<std::string>{Info("Migration already done", backup_)});
}

// The first backup is copied beside the load, so it can be complete when the load fails. It has to
// go again, or the next run would take it for the mark of an earlier migration.
TEST_F(MigrateDatabaseTest, UnloadableDatabaseRemovesTheBackupSoTheNextRunRetries) {
  struct Case {
    std::string db;
    std::string error;
  };
  const Case cases[] = {
      {"{\n  \"version\": 4,\n  \"process\": {,}\n}", "syntax error at line 3, character "},
      {R"({"version": 3, "process": {}})", "unsupported version of the DB file (want: 4, have: 3)"},
  };
  for (const auto& c : cases) {
    support::WriteFile(db_, c.db);
    auto st = Run();
    ASSERT_FALSE(st.has_value()) << c.db;
    const std::string msg = st.error().Message();
    // The returned error starts with the logged message, its first letter lowered, followed by the
    // cause.
    EXPECT_TRUE(msg.starts_with("loading database failed: " + c.error)) << msg;
    // The copy succeeded, so its line comes first even though the load failed; then the error,
    // then the removal.
    ASSERT_EQ(lines_.size(), 3u);
    EXPECT_EQ(lines_[0], Created(c.db.size()));
    EXPECT_TRUE(lines_[1].starts_with("level=ERROR component=\"Migration\" msg=\"Loading database "
                                      "failed\" database=\"" + db_ + "\" error=\"" + c.error))
        << lines_[1];
    EXPECT_EQ(lines_[2], Info("Backup removed", backup_));
    // With no backup left, the next text in the loop is treated as a first migration again.
    EXPECT_EQ(support::ListDir(dir_), std::vector<std::string>{"db.json"});
    EXPECT_EQ(support::ReadFile(db_), c.db);
  }
  // Mended by hand, the database migrates on the next run.
  support::WriteFile(db_, "{\"version\": 4}");
  ASSERT_TRUE(Run().has_value());
  EXPECT_EQ(lines_.back(), Completed());
  EXPECT_EQ(support::ReadFile(db_), kEmptyDatabase);
}

TEST_F(MigrateDatabaseTest, PermissionProblemsStopBeforeTheBackup) {
  if (geteuid() == 0) GTEST_SKIP() << "root ignores permission bits";
  support::WriteFile(db_, "{\"version\": 4}");
  ASSERT_EQ(chmod(db_.c_str(), 0), 0);
  auto unreadable = Run();
  // Put back before any ASSERT can leave the case; the second half needs a readable database.
  chmod(db_.c_str(), 0600);
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_TRUE(unreadable.error().Message().ends_with(": permission denied"));
  // One line only: no backup was made, so there is none to report as created or removed.
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_TRUE(lines_[0].starts_with("level=ERROR component=\"Migration\" msg=\"Creating backup"));

  // Mode 0500 still allows listing and opening files, so reading the database works and creating
  // the backup is the first thing to fail.
  ASSERT_EQ(chmod(dir_.c_str(), 0500), 0);
  auto read_only = Run();
  // Restored before the checks, or an early return would leave a directory whose files the
  // clean-up could not remove.
  chmod(dir_.c_str(), 0700);
  ASSERT_FALSE(read_only.has_value());
  EXPECT_TRUE(read_only.error().Message().starts_with(
      "creating backup file failed: failed to create destination file: "))
      << read_only.error().Message();
  EXPECT_EQ(support::ListDir(dir_), std::vector<std::string>{"db.json"});
}

TEST_F(MigrateDatabaseTest, ReadOnlyFileSystemStopsBeforeTheBackup) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  ASSERT_TRUE(MountTmpfs("size=64k")) << "mount: " << std::strerror(errno);
  support::WriteFile(db_, "{\"version\": 4}");
  // The database has to be written first; the remount then turns the same mount read-only. Unlike
  // permission bits, this stops root as well.
  ASSERT_EQ(mount("tmpfs", dir_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=64k"), 0)
      << std::strerror(errno);
  auto st = Run();
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(st.error().Message().starts_with(
      "creating backup file failed: failed to create destination file: "))
      << st.error().Message();
  EXPECT_TRUE(st.error().Message().ends_with("read-only file system")) << st.error().Message();
  // Only the error is logged: nothing was created, so nothing is removed.
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_EQ(support::ListDir(dir_), std::vector<std::string>{"db.json"});
}

TEST_F(MigrateDatabaseTest, FullDiskWhileStoringRemovesTheBackup) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  ASSERT_TRUE(MountTmpfs("size=64k")) << "mount: " << std::strerror(errno);
  // Room for the database and its backup, not for a third copy.
  std::string db = R"({"version": 4, "metadata": {"system": {"pad": ")";
  // With just over 24 KiB for each copy, the database and its backup take a little more than 48 of
  // the 64 KiB. The store's temporary needs another 24 and does not fit.
  db.append(24 * 1024, 'x');
  db.append("\"}}}");
  support::WriteFile(db_, db);
  auto st = Run();
  ASSERT_FALSE(st.has_value());
  const std::string msg = st.error().Message();
  EXPECT_TRUE(msg.starts_with("storing database failed: failed to store data: ")) << msg;
  EXPECT_TRUE(msg.ends_with("no space left on device")) << msg;
  ASSERT_EQ(lines_.size(), 5u);
  // The rewrite happens in memory, so it is reported as done before the store runs out of room.
  // This database has no processes, hence the zeros.
  EXPECT_EQ(lines_[2], Done(0, 0));
  EXPECT_TRUE(lines_[3].starts_with(
      "level=ERROR component=\"Migration\" msg=\"Storing database failed\" error=\"failed to "
      "store data: "))
      << lines_[3];
  EXPECT_EQ(lines_[4], Info("Backup removed", backup_));
  // The store failed before it replaced anything, so the database still equals its backup, which
  // is the condition for removing the backup.
  EXPECT_EQ(support::ReadFile(db_), db);
  EXPECT_EQ(support::ListDir(dir_), std::vector<std::string>{"db.json"});
}

// A failing start over and over (a full disk) must not pile up copies.
TEST_F(MigrateDatabaseTest, FullDiskWhileMigratingAgainRemovesTheFurtherBackup) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  ASSERT_TRUE(MountTmpfs("size=64k")) << "mount: " << std::strerror(errno);
  std::string db = R"({"version": 4, "process": {"p": {"config": {"input": [
      {"address": "rtsp://x", "options": ["-stimeout", "1"]}]}}},
      "metadata": {"system": {"pad": ")";
  db.append(24 * 1024, 'x');
  db.append("\"}}}");
  support::WriteFile(db_, db);
  support::WriteFile(backup_, "the original");
  // The second attempt is the real test. A further backup left by the first would take the room
  // its own copy needs, and the run would fail at the backup with fewer lines.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto st = Run();
    ASSERT_FALSE(st.has_value());
    EXPECT_TRUE(st.error().Message().ends_with("no space left on device"))
        << st.error().Message();
    ASSERT_EQ(lines_.size(), 5u);
    // The prefix ends before the time stamp, which comes from the system's clock here.
    EXPECT_TRUE(lines_[0].starts_with(
        "level=INFO component=\"Migration\" msg=\"Backup created\" backup=\"" + dir_ +
        "/db_ff4-"))
        << lines_[0];
    EXPECT_TRUE(lines_[3].starts_with(
        "level=ERROR component=\"Migration\" msg=\"Storing database failed\""))
        << lines_[3];
    EXPECT_TRUE(lines_[4].starts_with("level=INFO component=\"Migration\" msg=\"Backup removed\""))
        << lines_[4];
    EXPECT_EQ(support::ReadFile(db_), db);
    // Only the further backup made by the failed run may go; the one from the first migration
    // stays, with its contents.
    EXPECT_EQ(support::ReadFile(backup_), "the original");
    EXPECT_EQ(support::ListDir(dir_), (std::vector<std::string>{"db.json", "db_ff4.json"}));
  }
}

// A log stream that a stalled step can wait on.
class WatchedStream final : public log::Stream {
 public:
  // The run's threads and the heartbeat's thread all write here, so the text is guarded. Each
  // write wakes the waiting steps, which then test their condition again.
  errors::Status Write(std::string_view bytes) override {
    std::lock_guard<std::mutex> lock(mu_);
    contents_.append(bytes);
    changed_.notify_all();
    return {};
  }
  // Waits until `done` holds for what was written; false when it does not
  // within 20 seconds, which only a missing report takes.
  bool WaitFor(const std::function<bool(const std::string&)>& done) {
    std::unique_lock<std::mutex> lock(mu_);
    // The condition is tested before the first wait, so text that is already there counts, and its
    // last result is returned when the time is up. `done` runs with `mu_` held: it must look only
    // at the text it is given, since a call back into the stream would deadlock.
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return done(contents_); });
  }
  std::string Contents() {
    std::lock_guard<std::mutex> lock(mu_);
    return contents_;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::string contents_;
};

// The "Still running" lines whose step names `step`.
std::size_t Reports(const std::string& contents, std::string_view step) {
  // The raw string needs the delimiter `re` because the pattern itself contains `)"`, which would
  // end a plain one.
  static const RE2 kReport(R"re(msg="Still running" .*step="([^"]*)")re");
  std::size_t n = 0;
  std::istringstream in(contents);
  for (std::string line, named; std::getline(in, line);) {
    // A search within the name, since a report can cover two steps: "backup, load" counts for
    // "backup" and for "load".
    if (RE2::PartialMatch(line, kReport, &named) && named.find(step) != std::string::npos) ++n;
  }
  return n;
}

// Each step stands still where it begins until the heartbeat has reported
// it twice; the reports stop with their step.
TEST_F(MigrateDatabaseTest, LongStepsAreReportedWhileTheyRun) {
  const std::string before = support::ReadFile("testdata/before.json");
  support::WriteFile(db_, before);
  auto stream = std::make_shared<WatchedStream>();
  MigrateOptions options;
  // Short enough for two reports to come quickly; at the default of five seconds each step would
  // stall for ten.
  options.heartbeat = std::chrono::milliseconds(10);
  std::mutex mu;
  std::vector<std::string> stalled;
  options.step_started = [&](std::string_view step) {
    // Waits before taking `mu`. The backup and the load can stall at the same time, and a step
    // that waited with the mutex held would keep the other from recording itself.
    const bool reported =
        stream->WaitFor([&](const std::string& text) { return Reports(text, step) >= 2; });
    std::lock_guard<std::mutex> lock(mu);
    // A step whose reports never came is marked, so the comparison below fails and names it.
    stalled.push_back(std::string(step) + (reported ? "" : " (not reported)"));
  };
  auto st = MigrateDatabase(Logger(stream), dir_, options);
  ASSERT_TRUE(st.has_value()) << st.error().Message();
  // The backup and the load run side by side and may finish their stalls in either order.
  std::sort(stalled.begin(), stalled.end());
  EXPECT_EQ(stalled, (std::vector<std::string>{"backup", "load", "store"}));

  // The copy's reports count its bytes of the database's size; those of
  // the stall, before its first byte, say 0.
  const RE2 copy_report("copied=(\\d+) elapsed=\\* from=\"ffmpeg4\" size=" +
                        std::to_string(before.size()) + " step=\"backup");
  std::size_t before_first_byte = 0;
  std::vector<std::string> steps;
  // Counts the lines of the run itself. Each report becomes "report after N", with N the number of
  // such lines before it, which ties it to a place in the run however many reports came.
  std::size_t run_lines = 0;
  for (const std::string& line : Lines(stream->Contents())) {
    if (line.find("msg=\"Still running\"") == std::string::npos) {
      steps.push_back(line);
      ++run_lines;
      continue;
    }
    if (std::size_t copied = 0; line.find("step=\"backup") != std::string::npos) {
      EXPECT_TRUE(RE2::PartialMatch(line, copy_report, &copied)) << line;
      EXPECT_LE(copied, before.size()) << line;
      if (copied == 0) ++before_first_byte;
    } else {
      EXPECT_NE(line.find("elapsed=*"), std::string::npos) << line;
    }
    // Which step the reports came in, told by the lines before them.
    steps.push_back("report after " + std::to_string(run_lines));
  }
  // The copy starts only when the hook returns, and the hook waits for two reports that name the
  // backup, so at least two of them show no bytes copied.
  EXPECT_GE(before_first_byte, 2u);
  // Collapse the reports between two lines of the run into one entry.
  steps.erase(std::unique(steps.begin(), steps.end()), steps.end());
  // The backup and the load are over before "Backup created" is logged, so their reports come
  // after 0 lines; those of the store come after three. An entry after 1, 2 or 4 lines would mean
  // a heartbeat that outlived its step.
  EXPECT_EQ(steps, (std::vector<std::string>{
                       "report after 0",
                       Created(before.size()),
                       Info("Migrating processes ..."),
                       Done(4, 2),
                       "report after 3",
                       Completed(),
                   }));
  EXPECT_EQ(support::ReadFile(db_), support::ReadFile("testdata/after.json"));
}

// The database directory's path names another directory from some step
// on (the directory renamed and a new one put in its place): the backup,
// the load and the store all happen in the directory the run resolved
// first, and the one that took its path is never touched.
TEST_F(MigrateDatabaseTest, EverythingHappensInTheDirectoryFirstResolved) {
  const std::string before = support::ReadFile("testdata/before.json");
  ASSERT_FALSE(before.empty());
  const std::string again = R"({"version": 4, "process": {"p": {"config": {"input": [
      {"address": "rtsp://x", "options": ["-stimeout", "1"]}]}}}})";
  const struct {
    const char* name;
    const char* swap_at;
    bool has_backup;  // a db_ff4.json from an earlier migration
  } cases[] = {
      {"first migration, swapped as the backup begins", "backup", false},
      {"first migration, swapped as the load begins", "load", false},
      {"first migration, swapped as the store begins", "store", false},
      {"migrated again, swapped as the further backup begins", "backup", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = dir_ + "/db", moved = dir_ + "/db.moved";
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    support::WriteFile(dir + "/db.json", c.has_backup ? again : before);
    if (c.has_backup) support::WriteFile(dir + "/db_ff4.json", before);
    bool swapped = false;
    MigrateOptions options;
    // The backup and the load may run side by side.
    std::mutex mu;
    // Swaps the directory once, at the first start of the chosen step. The lock covers `swapped`,
    // which the threads of the backup and the load both look at.
    options.step_started = [&](std::string_view step) {
      std::lock_guard<std::mutex> lock(mu);
      if (swapped || step != c.swap_at) return;
      // The new directory is made only if the old one was moved away, so `swapped` is true only
      // when the path really names another directory.
      swapped = ::rename(dir.c_str(), moved.c_str()) == 0 && ::mkdir(dir.c_str(), 0700) == 0;
      // Not a database, and under the very name the run uses: a step that went by the path would
      // fail on this text or replace it.
      support::WriteFile(dir + "/db.json", "the directory that took the path");
    };
    auto stream = std::make_shared<log::BufferStream>();
    auto st = MigrateDatabase(Logger(stream), dir, options);
    ASSERT_TRUE(st.has_value()) << st.error().Message();
    ASSERT_TRUE(swapped);
    // A backup, a temporary or a further backup here would mean that some step followed the path
    // to the new directory.
    EXPECT_EQ(support::ListDir(dir), std::vector<std::string>{"db.json"});
    EXPECT_EQ(support::ReadFile(dir + "/db.json"), "the directory that took the path");
    const std::vector<std::string> files = support::ListDir(moved);
    if (c.has_backup) {
      // The database, the old backup and the further one, which sorts between them.
      ASSERT_EQ(files.size(), 3u);
      EXPECT_EQ(support::ReadFile(moved + "/db_ff4.json"), before);
      EXPECT_TRUE(files[1].starts_with("db_ff4-")) << files[1];
      EXPECT_EQ(support::ReadFile(moved + "/" + files[1]), again);
      EXPECT_EQ(support::ReadFile(moved + "/db.json").find("-stimeout"), std::string::npos);
    } else {
      EXPECT_EQ(files, (std::vector<std::string>{"db.json", "db_ff4.json"}));
      EXPECT_EQ(support::ReadFile(moved + "/db_ff4.json"), before);
      EXPECT_EQ(support::ReadFile(moved + "/db.json"), support::ReadFile("testdata/after.json"));
    }
    // The lines name the path as configured, as ever.
    EXPECT_EQ(Lines(*stream).back(), Completed());
    // Both go, so that the next case can create and rename directories under the same names.
    std::filesystem::remove_all(dir);
    std::filesystem::remove_all(moved);
  }
}

// Gives the same options to an input, an output and the process itself, so each case also shows
// that only the input's are rewritten.
TEST(RewriteRTSPTimeouts, OnlyWholeOptionWordsOfRTSPInputs) {
  struct Case {
    std::string address;
    std::vector<std::string> in;
    std::vector<std::string> want;
  };
  const std::vector<std::string> opts = {"-stimeout", "5000000"};
  const std::vector<std::string> replaced = {"-timeout", "5000000"};
  const Case cases[] = {
      {"rtsp://cam/live", opts, replaced},
      {"rtsps://cam/live", opts, replaced},
      {"rtmp://cam/live", opts, opts},
      {"RTSP://cam/live", opts, opts},
      {"rtsp:/cam", opts, opts},
      {"http://x/?u=rtsp://cam", opts, opts},
      {"rtsp://cam", {"-stimeout=5", "-Stimeout", "1", "-stimeout "}, {"-stimeout=5", "-Stimeout", "1", "-stimeout "}},
      {"rtsp://cam", {"-stimeout", "1", "-stimeout", "-stimeout"}, {"-timeout", "1", "-timeout", "-timeout"}},
      {"rtsp://cam", {"-timeout", "1", "-stimeout", "2"}, {"-timeout", "1", "-timeout", "2"}},
  };
  for (const auto& c : cases) {
    relay::store::StoreData data = relay::store::NewStoreData();
    auto p = std::make_unique<relay::app::Process>();
    p->Config = std::make_unique<relay::app::Config>();
    p->Config->Input.emplace().push_back({.ID = "in", .Address = c.address, .Options = c.in, .Cleanup = {}});
    p->Config->Output.emplace().push_back({.ID = "out", .Address = c.address, .Options = c.in, .Cleanup = {}});
    p->Config->Options = c.in;
    (*data.Process)["p"] = std::move(p);
    // A null process, and below it one without a config: the rewrite has to step over both without
    // counting them.
    data.Process->emplace("null", nullptr);
    auto no_config = std::make_unique<relay::app::Process>();
    data.Process->emplace("no-config", std::move(no_config));
    const RewriteCount count = RewriteRTSPTimeouts(data);
    std::size_t replaced = 0;
    // Counts the places where the expected list differs from the given one. For "-stimeout", "1",
    // "-stimeout", "-stimeout" these are positions 0, 2 and 3, so three options. The name hides
    // the vector `replaced` from here on.
    for (std::size_t i = 0; i < c.in.size(); ++i) replaced += c.in[i] != c.want[i];
    EXPECT_EQ(count.options, replaced) << c.address;
    // A process counts once, however many of its options changed: three options in one process
    // still give 1.
    EXPECT_EQ(count.processes, replaced > 0 ? 1u : 0u) << c.address;
    const auto& cfg = *data.Process->at("p")->Config;
    EXPECT_EQ(*cfg.Input->at(0).Options, c.want) << c.address;
    EXPECT_EQ(*cfg.Output->at(0).Options, c.in) << "outputs stay, " << c.address;
    EXPECT_EQ(*cfg.Options, c.in) << "process options stay, " << c.address;
    EXPECT_EQ(data.Process->at("null"), nullptr);
    EXPECT_EQ(data.Process->at("no-config")->Config, nullptr);
  }
}

}  // namespace
}  // namespace orva::app::migrate
