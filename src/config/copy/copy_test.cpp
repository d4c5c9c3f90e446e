/*
 * Checks the copy helpers for the two promises Clone-like callers need: an absent source turns
 * into a present, empty copy, and later changes to the source stay out of it.
 */
#include "config/copy/copy.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace orva::config::copy {
namespace {

using ::testing::ElementsAre;

TEST(Copy, AbsentSourcesGivePresentEmptyCopies) {
  const value::Strings none;
  auto list = Slice(none);
  ASSERT_TRUE(list.has_value());
  EXPECT_TRUE(list->empty());

  auto tenants = TenantSlice(value::Tenants{});
  ASSERT_TRUE(tenants.has_value());
  EXPECT_TRUE(tenants->empty());

  auto map = StringMap(value::StringMap{});
  ASSERT_TRUE(map.has_value());
  EXPECT_TRUE(map->empty());
}

TEST(Copy, TenantUsersAreCopiedAndMadePresent) {
  value::Tenants src = std::vector<value::Auth0Tenant>{
      {"t1", "a", "c", std::vector<std::string>{"u1", "u2"}},
      {"t2", "a", "c", std::nullopt}};
  // The source changes after the copy, in a user list and in a plain string, to cover both nesting
  // levels. The second tenant's absent list must come back empty.
  value::Tenants dst = TenantSlice(src);
  (*src)[0].Users->push_back("u3");
  (*src)[0].Domain = "changed";
  ASSERT_EQ(dst->size(), 2u);
  EXPECT_EQ((*dst)[0].Domain, "t1");
  EXPECT_THAT(*(*dst)[0].Users, ElementsAre("u1", "u2"));
  ASSERT_TRUE((*dst)[1].Users.has_value());
  EXPECT_TRUE((*dst)[1].Users->empty());
}

}  // namespace
}  // namespace orva::config::copy
