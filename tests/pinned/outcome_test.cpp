// Every pinned case read as the process database (decoded, and loaded from
// a file by the store) and as the configuration record gives exactly its
// recorded outcome: the bytes the store would write, or the error with its
// offset, message and line and character.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pinned/outcome.h"
#include "testing/support/temp_dir.h"

namespace orva::pinned {
namespace {

constexpr const char* kCaseDir = "testdata";

// Every case of every file, for one target.
void ExpectOutcomesHold(const std::string& target) {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(kCaseDir)) {
    if (entry.path().extension() == ".cases") files.push_back(entry.path().string());
  }
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty());
  const testing::support::ScopedTempDir dir;
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    const auto diffs = CheckCases(text.str(), {target}, dir.path());
    for (size_t i = 0; i < diffs.size() && i < 20; ++i) ADD_FAILURE() << diffs[i];
    EXPECT_TRUE(diffs.empty()) << diffs.size() << " cases differ";
  }
}

// One test per target, so that they run side by side.
TEST(PinnedTest, DecodedDatabaseOutcomesHold) { ExpectOutcomesHold("store"); }
TEST(PinnedTest, LoadedDatabaseOutcomesHold) { ExpectOutcomesHold("load"); }
TEST(PinnedTest, ConfigurationOutcomesHold) { ExpectOutcomesHold("config"); }

}  // namespace
}  // namespace orva::pinned
