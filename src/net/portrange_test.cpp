/*
 * Calls Init before the checks, since the mask and the message of the dummy's error are both set
 * there.
 */
#include "net/portrange.h"

#include <gtest/gtest.h>

namespace orva::net {
namespace {

TEST(NetTest, InitSetsTheConstantsAndTheDummyHasNoPorts) {
  Init();
  EXPECT_EQ(defaultIPv4Mask, (std::array<std::uint8_t, 4>{0xff, 0xff, 0xff, 0x00}));
  dummy d;
  auto port = d.Get();
  ASSERT_FALSE(port);
  EXPECT_EQ(port.error().Message(), "no portranger provided");
}

}  // namespace
}  // namespace orva::net
