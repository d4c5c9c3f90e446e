/*
 * Checks which expressions a validator ends up with and how a bad one is reported. Only the
 * compiled lists and the errors are examined; no address is judged here.
 */
#include "ffmpeg/validator.h"

#include <gtest/gtest.h>

namespace orva::ffmpeg {
namespace {

// Reads back the source text of each expression, so that trimming, skipping and order can be
// compared as plain strings.
std::vector<std::string> Patterns(const std::vector<std::unique_ptr<const RE2>>& list) {
  std::vector<std::string> out;
  for (const auto& re : list) out.push_back(re->pattern());
  return out;
}

TEST(NewValidatorTest, CompilesTrimmedNonBlankExpressionsInOrder) {
  struct Case {
    std::vector<std::string> allow;
    std::vector<std::string> block;
    std::vector<std::string> want_allow;
    std::vector<std::string> want_block;
  };
  // Blank texts leave no gap: the three allow texts of the last case, one of them empty, give two
  // patterns.
  const Case cases[] = {
      {{}, {}, {}, {}},
      {{"", "   "}, {}, {}, {}},
      {{" ^rtsps?:// "}, {}, {"^rtsps?://"}, {}},
      {{"\t^srt://\n", "(?i)^RTMP://", ""}, {" \\.local$", "^udp://[^/]*:\\d+$"},
       {"^srt://", "(?i)^RTMP://"}, {"\\.local$", "^udp://[^/]*:\\d+$"}},
  };
  for (const Case& c : cases) {
    auto v = NewValidator(c.allow, c.block);
    ASSERT_TRUE(v) << v.error().Message();
    EXPECT_EQ(Patterns((*v)->allow()), c.want_allow);
    EXPECT_EQ(Patterns((*v)->block()), c.want_block);
  }
}

TEST(NewValidatorTest, ReportsTheFirstExpressionThatDoesNotCompile) {
  struct Case {
    std::vector<std::string> allow;
    std::vector<std::string> block;
    std::string prefix;
  };
  // The text " ( " is expected as '(' because the message quotes it after trimming.
  const Case cases[] = {
      {{" ( "}, {}, "invalid allow expression: '(' ("},
      // Allow texts are all compiled before any block text.
      {{"^rtmp://", "[a-"}, {"("}, "invalid allow expression: '[a-' ("},
      {{"^rtmp://"}, {"^ok$", "(?P<x"}, "invalid block expression: '(?P<x' ("},
  };
  for (const Case& c : cases) {
    auto v = NewValidator(c.allow, c.block);
    ASSERT_FALSE(v);
    const errors::Error& err = v.error();
    const errors::Error* reason = err.Cause();
    ASSERT_NE(reason, nullptr);
    EXPECT_FALSE(reason->Message().empty());
    // Built from the cause's own message, so the test does not depend on RE2's wording.
    EXPECT_EQ(err.Message(), c.prefix + reason->Message() + ")");
  }
}

}  // namespace
}  // namespace orva::ffmpeg
