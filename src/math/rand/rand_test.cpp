#include "math/rand/rand.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <set>

namespace orva::math::rand {
namespace {

TEST(StringWithCharset, LengthAndAlphabet) {
  const std::string alphabet = "abc#";
  for (size_t n : {0u, 1u, 32u, 1000u}) {
    auto s = StringWithCharset(n, alphabet);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->size(), n);
    EXPECT_EQ(s->find_first_not_of(alphabet), std::string::npos);
  }
  EXPECT_FALSE(StringWithCharset(3, ""));
}

// Over 30000 draws from "aab", "a" must come up about twice as often as
// "b". A chi-square statistic above 20 (1 degree of freedom) has odds of
// about one in a hundred thousand for a fair source, so this fails for a
// skewed or stuck generator, or one that folds duplicate characters.
TEST(StringWithCharset, UniformAndDuplicatesWeigh) {
  auto s = StringWithCharset(30000, "aab");
  ASSERT_TRUE(s);
  std::array<double, 2> count{};
  for (char c : *s) ++count[c == 'a' ? 0 : 1];
  const double expect_a = 20000, expect_b = 10000;
  const double chi2 = std::pow(count[0] - expect_a, 2) / expect_a +
                      std::pow(count[1] - expect_b, 2) / expect_b;
  EXPECT_LT(chi2, 20.0) << count[0] << " a, " << count[1] << " b";
}

TEST(Below, StaysInRange) {
  std::set<uint64_t> seen;
  for (int i = 0; i < 2000; ++i) {
    auto v = Below(7);
    ASSERT_TRUE(v);
    ASSERT_LT(*v, 7u);
    seen.insert(*v);
  }
  EXPECT_EQ(seen.size(), 7u);
  EXPECT_EQ(Below(1), 0u);
  EXPECT_FALSE(Below(0));
}

TEST(UUIDv4, CanonicalFormVersionAndVariant) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    auto id = UUIDv4();
    ASSERT_TRUE(id);
    ASSERT_EQ(id->size(), 36u);
    for (size_t k = 0; k < id->size(); ++k) {
      if (k == 8 || k == 13 || k == 18 || k == 23) {
        EXPECT_EQ((*id)[k], '-') << *id;
      } else {
        EXPECT_NE(std::string("0123456789abcdef").find((*id)[k]), std::string::npos)
            << *id;
      }
    }
    EXPECT_EQ((*id)[14], '4') << *id;
    EXPECT_NE(std::string("89ab").find((*id)[19]), std::string::npos) << *id;
    seen.insert(*id);
  }
  EXPECT_EQ(seen.size(), 64u);
}

}  // namespace
}  // namespace orva::math::rand
