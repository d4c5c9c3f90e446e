#include "config/words.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

namespace orva::config {
namespace {

TEST(Words, ListsAreLowerCaseAndDistinct) {
  for (const auto list : {NameAdjectives(), NameNouns()}) {
    EXPECT_GE(list.size(), 100u);
    std::set<std::string_view> seen(list.begin(), list.end());
    EXPECT_EQ(seen.size(), list.size());
    for (const std::string_view w : list) {
      EXPECT_THAT(std::string(w), ::testing::MatchesRegex("[a-z]+"));
    }
  }
}

TEST(RandomName, AdjectiveNounDigits) {
  const std::set<std::string_view> adjectives(NameAdjectives().begin(),
                                              NameAdjectives().end());
  const std::set<std::string_view> nouns(NameNouns().begin(), NameNouns().end());
  for (int i = 0; i < 50; ++i) {
    auto name = RandomName();
    ASSERT_TRUE(name);
    const size_t first = name->find('-');
    const size_t second = name->find('-', first + 1);
    ASSERT_NE(second, std::string::npos) << *name;
    EXPECT_TRUE(adjectives.contains(name->substr(0, first))) << *name;
    EXPECT_TRUE(nouns.contains(name->substr(first + 1, second - first - 1))) << *name;
    EXPECT_THAT(name->substr(second + 1), ::testing::MatchesRegex("[0-9]{4}")) << *name;
  }
}

}  // namespace
}  // namespace orva::config
