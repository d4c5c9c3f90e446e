// The write time of the configuration file under unusual clocks: a zone
// RFC 3339 cannot write and a wall clock past the year 9999. A program of
// its own: the fake clock replaces clock_gettime for everything in it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

#include "config/store/store.h"
#include "testing/support/env.h"
#include "testing/support/fake_clock.h"
#include "testing/support/files.h"
#include "testing/support/temp_dir.h"

namespace orva::config::store {
namespace {

namespace fs = std::filesystem;
namespace support = orva::testing::support;

// TZ for one test; the C library reads it anew only on tzset.
class ScopedZone {
 public:
  explicit ScopedZone(const std::string& tz) {
    env_.emplace("TZ", tz);
    tzset();
  }
  ~ScopedZone() {
    env_.reset();
    tzset();
  }

 private:
  std::optional<support::ScopedEnv> env_;
};

TEST(StoreClockTest, ZoneBeyondRFC3339IsWrittenInUTCAndReadsBack) {
  const support::ScopedTempDir dir;
  const std::string path = dir.Join("config.json");
  {
    // 24 hours east of UTC: one more than RFC 3339 can write.
    ScopedZone zone("XXX-24");
    ASSERT_EQ(value::Now().offset, 24 * 3600);
    auto created = NewJSON(path, nullptr);
    ASSERT_TRUE(created.has_value()) << created.error().Message();
    std::string written;
    ASSERT_TRUE(RE2::PartialMatch(support::ReadFile(path), R"re("created_at": "([^"]*)")re",
                                  &written));
    EXPECT_TRUE(RE2::FullMatch(written, R"re(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?Z)re"))
        << written;
    // The next run reads it, in the same zone and in another.
    auto again = NewJSON(path, nullptr);
    EXPECT_TRUE(again.has_value()) << again.error().Message();
  }
  auto elsewhere = NewJSON(path, nullptr);
  EXPECT_TRUE(elsewhere.has_value()) << elsewhere.error().Message();
}

TEST(StoreClockTest, ClockPastYear9999FailsBeforeWriting) {
  const support::ScopedTempDir dir;
  const std::string existing = dir.Join("config.json");
  ASSERT_TRUE(NewJSON(existing, nullptr).has_value());
  const std::string before = support::ReadFile(existing);
  const std::string fresh = dir.Join("new.json");

  // 10049-03-04T00:00:00Z
  support::FakeClock clock(timespec{254954044800, 0});
  for (const std::string& path : {existing, fresh}) {
    const std::string want = "failed to write JSON to '" + path +
                             "': time 10049-03-04T00:00:00Z is outside the years 0000 to "
                             "9999 that RFC 3339 can write";
    auto store = NewJSON(path, nullptr);
    ASSERT_FALSE(store.has_value()) << path;
    EXPECT_EQ(store.error().Message(), want);
    // The check fails as the run does.
    auto forecast = ForecastJSON(path);
    ASSERT_FALSE(forecast.has_value()) << path;
    EXPECT_EQ(forecast.error().Message(), want);
  }
  EXPECT_EQ(support::ReadFile(existing), before);
  EXPECT_FALSE(fs::exists(fresh));
  EXPECT_EQ(support::ListDir(dir.path()).size(), 1u);  // no temporary left
}

}  // namespace
}  // namespace orva::config::store
