/*
 * Checks that Config::Clone gives a configuration equal to its source yet independent of it. The
 * tests change one side through its record or through Merge and look at the other, which shows
 * both that no list is shared and that each registry writes to its own record. Merged flags must
 * survive the copy, messages must not.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/config.h"
#include "testing/support/env.h"

namespace orva::config {
namespace {

namespace support = orva::testing::support;
using ::testing::ElementsAre;

ConfigPtr MustNew() {
  auto c = New();
  EXPECT_TRUE(c) << c.error().Message();
  return std::move(*c);
}

ConfigPtr MustClone(const Config& c) {
  auto copy = c.Clone();
  EXPECT_TRUE(copy) << copy.error().Message();
  return std::move(*copy);
}

// Counts by visiting, since Messages hands each entry to a callback.
size_t MessageCount(const Config& c) {
  size_t n = 0;
  c.Messages([&](vars::Level, std::string_view, const vars::Variable&) { ++n; });
  return n;
}

TEST(Clone, CopiesTheRecordIncludingMemoryOnlyTimes) {
  ConfigPtr src = MustNew();
  // These times have no JSON key, so a clone made by writing and reading the file format would
  // lose them.
  src->data.LoadedAt = value::Time{1700000000, 1, value::Zone::kUTC, 0};
  src->data.UpdatedAt = src->data.LoadedAt;
  src->data.Name = "kept";
  ConfigPtr copy = MustClone(*src);
  // Equality covers every member, so it also needs a fresh record without absent lists: Clone
  // would turn those into empty ones.
  EXPECT_EQ(copy->data, src->data);
  EXPECT_EQ(copy->vars.Names(), src->vars.Names());
}

TEST(Clone, SharesNothingWithTheSource) {
  ConfigPtr src = MustNew();
  src->data.API.Auth.Auth0.Tenants =
      std::vector<value::Auth0Tenant>{{"t", "a", "c", std::vector<std::string>{"u1", "u2"}}};
  ConfigPtr copy = MustClone(*src);

  (*src->data.API.Auth.Auth0.Tenants)[0].Users->clear();
  src->data.API.Auth.Auth0.Tenants->clear();
  ASSERT_TRUE(src->vars.Names().size() == 87);
  ASSERT_EQ(copy->data.API.Auth.Auth0.Tenants->size(), 1u);
  EXPECT_THAT(*(*copy->data.API.Auth.Auth0.Tenants)[0].Users, ElementsAre("u1", "u2"));

  // The copy's registry is bound to the copy's record.
  {
    // Merge reads the environment, so it has to run while this scope is alive.
    support::ScopedEnv env("ORVA_LOG_LEVEL", "debug");
    copy->Merge();
  }
  EXPECT_EQ(copy->data.Log.Level, "debug");
  EXPECT_EQ(src->data.Log.Level, "info");
  EXPECT_EQ(MessageCount(*src), 0u);
}

TEST(Clone, AbsentListsAndMapsBecomeEmpty) {
  ConfigPtr src = MustNew();
  src->data.Router.Routes.reset();
  src->data.Log.Topics.reset();
  src->data.API.Auth.Auth0.Tenants.reset();
  ConfigPtr copy = MustClone(*src);
  ASSERT_TRUE(copy->data.Router.Routes.has_value());
  EXPECT_TRUE(copy->data.Router.Routes->empty());
  ASSERT_TRUE(copy->data.Log.Topics.has_value());
  EXPECT_TRUE(copy->data.Log.Topics->empty());
  ASSERT_TRUE(copy->data.API.Auth.Auth0.Tenants.has_value());
}

TEST(Clone, TransfersMergedFlagsButNoMessages) {
  ConfigPtr src;
  {
    support::ScopedEnv env;
    // The port does not parse, yet its variable counts as merged below: the flag tells that the
    // environment named it, not that the value was good.
    env.Set("ORVA_API_AUTH_USERNAME", "bob").Set("ORVA_PLAYOUT_MINPORT", "not a number");
    src = MustNew();
    src->Merge();
  }
  ASSERT_TRUE(src->HasErrors());

  ConfigPtr copy = MustClone(*src);
  EXPECT_TRUE(copy->vars.IsMerged("api.auth.username"));
  EXPECT_TRUE(copy->vars.IsMerged("playout.min_port"));
  EXPECT_FALSE(copy->vars.IsMerged("api.auth.password"));
  EXPECT_EQ(copy->data.API.Auth.Username, "bob");
  EXPECT_EQ(MessageCount(*copy), 0u);
  EXPECT_FALSE(copy->HasErrors());
}

}  // namespace
}  // namespace orva::config
