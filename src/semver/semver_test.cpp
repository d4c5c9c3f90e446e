/*
 * Checks the parser and the two validators through their public functions, with tables of inputs
 * and expected results. Refusals are compared by their full message, so changing a word of an
 * error text breaks these tests. The last test calls the validators directly, because Parse
 * reports a malformed identifier list as an invalid version and their own messages for it never
 * come through there.
 */
#include "semver/semver.h"

#include <gtest/gtest.h>

namespace orva::semver {
namespace {

// One row: the input and the Version expected from it, where an empty string means the part is
// absent.
struct Accepted {
  const char* text;
  std::uint64_t major, minor, patch;
  const char* prerelease;
  const char* metadata;
};

TEST(ParseTest, AcceptsTheVersionForms) {
  const Accepted cases[] = {
      {"5.1.0", 5, 1, 0, "", ""},
      {"v4.4.2", 4, 4, 2, "", ""},
      {"6", 6, 0, 0, "", ""},
      {"5.1", 5, 1, 0, "", ""},
      {"007.08.09", 7, 8, 9, "", ""},  // leading zeros in numbers are read
      {"1.2.3-rc.1", 1, 2, 3, "rc.1", ""},
      {"1.2.3-0.alpha-1", 1, 2, 3, "0.alpha-1", ""},
      {"1.2.3+build.007", 1, 2, 3, "", "build.007"},
      {"1-x+y", 1, 0, 0, "x", "y"},
      {"18446744073709551615.0.0", 18446744073709551615u, 0, 0, "", ""},
  };
  for (const auto& c : cases) {
    // Adds the row's input to a failure message, since the line number is the same for the whole
    // table.
    SCOPED_TRACE(c.text);
    auto v = Parse(c.text);
    // Has to be an ASSERT: the lines below dereference v, which is valid only when it holds a
    // value. A failure leaves the test, so later rows do not run.
    ASSERT_TRUE(v.has_value()) << v.error().Message();
    EXPECT_EQ(v->major, c.major);
    EXPECT_EQ(v->minor, c.minor);
    EXPECT_EQ(v->patch, c.patch);
    EXPECT_EQ(v->prerelease, c.prerelease);
    EXPECT_EQ(v->metadata, c.metadata);
  }
}

TEST(ParseTest, RefusesWithTheMatchingMessage) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"", "Invalid Semantic Version"},
      {"v", "Invalid Semantic Version"},
      {"V1.2.3", "Invalid Semantic Version"},
      {" 1.2.3", "Invalid Semantic Version"},
      {"1.2.3 ", "Invalid Semantic Version"},
      {"1.", "Invalid Semantic Version"},
      {"1..2", "Invalid Semantic Version"},
      {"1.2.3.4", "Invalid Semantic Version"},
      {"1.2.3-", "Invalid Semantic Version"},
      {"1.2.3-a..b", "Invalid Semantic Version"},
      {"1.2.3-a_b", "Invalid Semantic Version"},
      {"1.2.3+", "Invalid Semantic Version"},
      {"1.2.3+a+b", "Invalid Semantic Version"},
      {"ffmpeg 5.1", "Invalid Semantic Version"},
      {"1.2.3-01", "Version segment starts with 0"},
      {"1.2.3-rc.00", "Version segment starts with 0"},
      {"18446744073709551616.0.0",
       "Error parsing version segment: parsing \"18446744073709551616\": "
       "value out of range"},
      {"1.99999999999999999999",
       "Error parsing version segment: parsing \"99999999999999999999\": "
       "value out of range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = Parse(c.text);
    // Stops before error() is called on a result that holds a version.
    ASSERT_FALSE(v.has_value());
    EXPECT_EQ(v.error().Message(), c.message);
  }
}

TEST(ValidateTest, PartsOnTheirOwn) {
  // Covers a hyphen inside an identifier and a lone 0, which is not a leading zero.
  EXPECT_TRUE(ValidatePrerelease("rc.1-x.0").has_value());
  EXPECT_TRUE(ValidatePrerelease("0a").has_value());  // not purely numeric
  EXPECT_EQ(ValidatePrerelease("012").error().Message(),
            "Version segment starts with 0");
  EXPECT_EQ(ValidatePrerelease("a b").error().Message(),
            "Invalid Prerelease string");
  EXPECT_EQ(ValidatePrerelease("").error().Message(),
            "Invalid Prerelease string");
  // Metadata has no leading-zero rule, so "001" passes here though a pre-release would refuse it.
  EXPECT_TRUE(ValidateMetadata("001.sha-5").has_value());
  EXPECT_EQ(ValidateMetadata("a.").error().Message(),
            "Invalid Metadata string");
  // The bytes of a non-ASCII letter lie outside the accepted ranges, whether char is signed or
  // not.
  EXPECT_EQ(ValidateMetadata("ä").error().Message(),
            "Invalid Metadata string");
}

}  // namespace
}  // namespace orva::semver
