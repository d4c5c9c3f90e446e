/*
 * Runs Validate over a table of origin lists, checking the verdict and exact error text, then pins
 * the default schemes by position.
 */
#include "http/cors/cors.h"

#include <gtest/gtest.h>

namespace orva::http::cors {
namespace {

constexpr const char* kBadOrigin =
    "bad origin: origins must contain '*' or include http://, or https://";

// One bad entry fails the whole list, even beside "*"; an empty list passes, and an upper-case
// scheme does not count.
TEST(Validate, WildcardOrKnownScheme) {
  const struct {
    std::vector<std::string> origins;
    bool ok;
  } cases[] = {
      {{}, true},
      {{"*"}, true},
      {{"http://a.example/*"}, true},
      {{"https://b.example"}, true},
      {{"ftp://c.example*"}, true},  // a wildcard anywhere is enough
      {{"ftp://c.example"}, false},
      {{"HTTPS://b.example"}, false},
      {{"https://b.example", "b.example", "*"}, false},
  };
  for (const auto& c : cases) {
    auto st = Validate(c.origins);
    EXPECT_EQ(st.has_value(), c.ok) << ::testing::PrintToString(c.origins);
    // EXPECT_EQ lets the test continue, so !st keeps error() from being called on an unexpected
    // success.
    if (!c.ok && !st) {
      EXPECT_EQ(st.error().Message(), kBadOrigin);
    }
  }
  EXPECT_EQ(DefaultSchemas[0], "http://");
  EXPECT_EQ(DefaultSchemas[1], "https://");
}

}  // namespace
}  // namespace orva::http::cors
