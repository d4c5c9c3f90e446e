/*
 * Drives doMigration from end to end in a temporary server directory, with settings given through
 * environment variables and a small script in place of FFmpeg. SetUp lays out the directory. A
 * test then writes the script for the version it wants, adjusts the environment if need be, and
 * only after that starts the migration. The outcome is judged by the returned status, the log text
 * gathered in out_ and the files left in the directory.
 */
#include "app/migrate/run.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <vector>

#include "testing/support/env.h"
#include "testing/support/files.h"
#include "testing/support/temp_dir.h"

namespace orva::app::migrate {
namespace {

namespace fs = std::filesystem;
namespace support = orva::testing::support;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// A server directory with a default configuration (no file) pointed at it
// through the environment, and a fake FFmpeg.
class DoMigrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both directories have to exist before a run: a missing ORVA_DB_DIR is itself a configuration
    // error, which would end the run early.
    fs::create_directory(dir_.Join("config"));
    fs::create_directory(dir_.Join("data"));
    support::WriteFile(dir_.Join("mime.types"), "video/mp2t\tts\n");
    env_.Set("ORVA_DB_DIR", dir_.Join("config"))
        .Set("ORVA_STORAGE_DISK_DIR", dir_.Join("data"))
        .Set("ORVA_STORAGE_MIMETYPES_FILE", dir_.Join("mime.types"));
  }

  // The script answers only when its first argument is -version and exits with 1 otherwise. The
  // line is echoed inside single quotes, so it must not contain one. A second call writes to the
  // same path, which lets a test change versions between runs.
  void FakeFFmpeg(const std::string& version_line) {
    const std::string path = dir_.Join("ffmpeg");
    support::WriteScript(path, "[ \"$1\" = -version ] || exit 1\necho '" + version_line + "'\n");
    env_.Set("ORVA_FFMPEG_BINARY", path);
  }

  // Builds a new store and logger on each call, but they share out_, so the lines of several runs
  // in one test add up there.
  errors::Status Run() {
    auto store = config::store::NewJSON("", nullptr);
    EXPECT_TRUE(store.has_value());
    auto logger = log::New("Migration")->WithOutput(
        log::NewConsoleWriter(out_, log::Level::Info, true));
    return doMigration(logger, **store);
  }

  // Members are destroyed in reverse order, so env_ goes before the directory that its variables
  // point into.
  support::ScopedTempDir dir_;
  support::ScopedEnv env_;
  std::shared_ptr<log::BufferStream> out_ = std::make_shared<log::BufferStream>();
};

// db.json exists here, so the missing db_ff4.json comes from the version and not from a lack of
// anything to copy.
TEST_F(DoMigrationTest, FFmpeg4ChangesNothing) {
  FakeFFmpeg("ffmpeg version 4.4.2 Copyright (c) 2000-2021 the FFmpeg developers");
  support::WriteFile(dir_.Join("config/db.json"), "{}");
  EXPECT_TRUE(Run().has_value());
  EXPECT_THAT(out_->Contents(), IsEmpty());
  EXPECT_FALSE(fs::exists(dir_.Join("config/db_ff4.json")));
}

TEST_F(DoMigrationTest, ReturnedErrors) {
  const struct {
    const char* version_line;
    const char* message;
    const char* cause;  // message of the wrapped error, when there is one
  } cases[] = {
      {"ffmpeg version 6.1.1 Copyright",
       "unsupported FFmpeg version found: unknown FFmpeg version found: 6",
       "unknown FFmpeg version found: 6"},
      {"ffmpeg version 3.4.8",
       "unsupported FFmpeg version found: unknown FFmpeg version found: 3",
       "unknown FFmpeg version found: 3"},
      {"ffmpeg version n6.0", "loading FFmpeg binary failed: invalid ffmpeg binary given: "
       "can't parse ffmpeg version info", nullptr},
  };
  // Major versions 6 and 3 parse but are refused, which wraps a cause. In "n6.0" the leading
  // letter already defeats the parsing; its null `cause` means that the wrapped error is not
  // checked.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version_line);
    FakeFFmpeg(c.version_line);
    auto status = Run();
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error().Message(), c.message);
    if (c.cause) {
      ASSERT_NE(status.error().Cause(), nullptr);
      EXPECT_EQ(status.error().Cause()->Message(), c.cause);
    }
  }
}

TEST_F(DoMigrationTest, DatabaseFailurePassesThroughUnchanged) {
  // Version 5 passes the version check, so the run gets as far as the database.
  FakeFFmpeg("ffmpeg version 5.1.2");
  fs::create_directory(dir_.Join("config/db.json"));  // no file to back up
  auto status = Run();
  ASSERT_FALSE(status.has_value());
  EXPECT_THAT(status.error().Message(), StartsWith("creating backup file failed: "));
  EXPECT_THAT(out_->Contents(), HasSubstr("msg=\"Creating backup file failed\""));
}

TEST_F(DoMigrationTest, ConfigurationErrorsListedInRecordingOrder) {
  FakeFFmpeg("ffmpeg version 5.1.2");
  // Set in the opposite order to the one expected below, where db.dir comes first.
  env_.Set("ORVA_API_AUTH_ENABLE", "true").Set("ORVA_DB_DIR", dir_.Join("missing"));
  auto status = Run();
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().Message(),
            "the configuration contains errors: [db.dir: " + dir_.Join("missing") +
                " does not exist api.auth.enable: api.auth.username and "
                "api.auth.password must be set]");
  std::string lines = out_->Contents();
  // One headline plus one line for each of the two errors makes three.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 3);
  EXPECT_THAT(lines, HasSubstr("msg=\"The configuration contains errors\""));
  EXPECT_THAT(lines, HasSubstr("variable=\"db.dir\""));
  EXPECT_FALSE(fs::exists(dir_.Join("config/db_ff4.json")));
}

TEST_F(DoMigrationTest, InvalidURLIsLoggedWithoutItsPassword) {
  FakeFFmpeg("ffmpeg version 5.1.2");
  env_.Set("ORVA_SERVICE_URL", "//svc:S3CRETtoken@service.orva.invalid/");
  auto status = Run();
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().Message(),
            "the configuration contains errors: [service.url: "
            "//svc:xxxxx@service.orva.invalid/ is not a valid URL]");
  const std::string lines = out_->Contents();
  EXPECT_THAT(lines, HasSubstr("msg=\"//svc:xxxxx@service.orva.invalid/ is not a valid URL\""));
  EXPECT_THAT(lines, HasSubstr("value=\"//svc:xxxxx@service.orva.invalid/\""));
  // Looks for a prefix of the password, so a truncated copy would be caught too.
  EXPECT_EQ(lines.find("S3CRET"), std::string::npos);
}

TEST_F(DoMigrationTest, RunsWithoutLogger) {
  // Version 7 is refused, which takes the run through an error path with a null logger.
  FakeFFmpeg("ffmpeg version 7.0");
  auto store = config::store::NewJSON("", nullptr);
  ASSERT_TRUE(store.has_value());
  auto status = doMigration(nullptr, **store);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().Cause()->Message(), "unknown FFmpeg version found: 7");
}

}  // namespace
}  // namespace orva::app::migrate
