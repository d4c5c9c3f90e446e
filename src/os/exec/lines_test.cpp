/*
 * Checks how Lines splits small inputs and where it stops at the length limit.
 */
#include "os/exec/lines.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace orva::os::exec {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

TEST(LinesTest, SplitsAtLineFeedsAndDropsCarriageReturns) {
  struct Case {
    std::string input;
    std::vector<std::string_view> want;
  };
  // Empty input has no lines, while a lone line feed ends one empty line. Nothing is added after a
  // final line feed.
  const Case cases[] = {
      {"", {}},
      {"\n", {""}},
      {"one", {"one"}},
      {"one\ntwo\n", {"one", "two"}},
      {"one\r\ntwo\r\n", {"one", "two"}},
      {"unterminated\nlast", {"unterminated", "last"}},
      {"a\n\nb\n", {"a", "", "b"}},
      // Only the carriage return right before the line feed goes.
      {"in\rside\r\r\n", {"in\rside\r"}},
      {"\r\n", {""}},
  };
  for (const Case& c : cases) {
    EXPECT_THAT(Lines(c.input), ElementsAreArray(c.want)) << c.input;
  }
}

TEST(LinesTest, OverlongLineEndsTheReading) {
  std::string longest(kMaxLineLength, 'x');
  // A line of exactly kMaxLineLength is still read, and so is the one after it.
  std::string data = "first\n" + longest + "\nafter\n";
  auto lines = Lines(data);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1].size(), kMaxLineLength);

  std::string too_long = "first\n" + longest + "x\nafter\n";
  EXPECT_THAT(Lines(too_long), ElementsAre("first"));
  // One byte more ends the reading; with no line before it, nothing remains.
  EXPECT_THAT(Lines(longest + "x"), IsEmpty());
}

}  // namespace
}  // namespace orva::os::exec
