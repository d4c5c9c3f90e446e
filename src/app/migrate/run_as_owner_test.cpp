#include "app/migrate/run_as_owner.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "testing/support/files.h"
#include "testing/support/temp_dir.h"

namespace orva::app::migrate {
namespace {

namespace support = orva::testing::support;

// The directory whose owner decides: a configuration file that is still
// to be made, in directories still to be made, is decided by the nearest
// directory that exists.
TEST(TreeDirectoryTest, IsTheNearestExistingDirectoryOfTheConfigurationFile) {
  support::ScopedTempDir dir;
  ASSERT_EQ(::mkdir(dir.Join("etc").c_str(), 0755), 0);
  support::WriteFile(dir.Join("etc/config.json"), "{}");
  const struct {
    std::string config;
    std::string want;
  } cases[] = {
      {"", "."},
      {"config.json", "."},
      {"./config.json", "."},
      {dir.Join("etc/config.json"), dir.Join("etc")},
      {dir.Join("etc/new.json"), dir.Join("etc")},
      {dir.Join("etc/new/deeper/config.json"), dir.Join("etc")},
      {dir.Join("missing/config.json"), dir.path()},
      {"/nonexistent-orva/config.json", "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(TreeDirectory(c.config), c.want) << c.config;
}

}  // namespace
}  // namespace orva::app::migrate
