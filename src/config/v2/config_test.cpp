/*
 * Builds a default layout-2 configuration and checks the registered names and a few defaults: the
 * e-mail variable and the allow list are absent, the single extension list is present.
 */
#include "config/v2/config.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace orva::config::v2 {
namespace {

TEST(ConfigV2Test, RegistryDiffersFromLayout3OnlyWhereTheLayoutsDo) {
  auto cfg = New();
  ASSERT_TRUE(cfg.has_value());
  const auto names = (*cfg)->vars.Names();
  EXPECT_EQ(names.size(), 85u);
  EXPECT_EQ(std::count(names.begin(), names.end(), "tls.email"), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), "storage.disk.cache.type.allow"), 0);
  ASSERT_NE((*cfg)->vars.DefaultText("storage.disk.cache.types"), nullptr);
  EXPECT_EQ((*cfg)->data.Version, 2);
  EXPECT_EQ((*cfg)->data.RTMP.AddressTLS, ":1936");
}

}  // namespace
}  // namespace orva::config::v2
