/*
 * Checks the step from layout 1 to layout 2 on one sample record that the tests vary. The first
 * test looks at plain copying and at lists the sample leaves out, two tables cover RTMP addresses
 * that move and those that cannot, and the last calls the merge directly to look at its target
 * after a failure. Expected error texts are exact, so rewording a message in the upgrade or the
 * address splitter breaks them.
 */
#include "config/upgrade/upgrade.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/v2/config.h"

namespace orva::config::upgrade {
namespace {

using ::testing::HasSubstr;

// Sets a few fields in several groups and leaves others, such as the DB directory and the host
// names, unset, so that copied values and filled lists can both be seen. RTMPS stays off; tests
// that need the address move turn it on.
v1::Data SampleV1() {
  v1::Data d;
  d.Version = 1;
  d.CreatedAt = value::InLocal(1700000000, 5);
  d.ID = "the-id";
  d.Name = "old-name";
  d.Address = ":9090";
  d.CheckForUpdates = true;
  d.Log.Level = "debug";
  d.Log.Topics = std::vector<std::string>{"a", "b"};
  d.API.Auth.Auth0.Tenants =
      std::vector<Auth0Tenant>{{"d.example", "aud", "cid", std::nullopt}};
  d.TLS.Address = ":8443";
  d.TLS.Auto = true;
  d.Storage.Disk.Cache.Types = std::vector<std::string>{".ts"};
  d.Storage.Memory.Auth.Username = "mem";
  d.RTMP.Address = ":1940";
  d.RTMP.App = "/live";
  d.Router.Routes = std::map<std::string, std::string>{{"/a", "/b"}};
  d.Sessions.SessionTimeout = 42;
  return d;
}

TEST(UpgradeV1ToV2Test, CopiesEveryFieldAndFillsAbsentLists) {
  const v1::Data in = SampleV1();
  const v1::Data before = in;
  auto out = UpgradeV1ToV2(in);
  ASSERT_TRUE(out.has_value()) << out.error().Message();
  EXPECT_EQ(in, before);

  EXPECT_EQ(out->Version, 2);
  EXPECT_EQ(out->CreatedAt, in.CreatedAt);
  EXPECT_EQ(out->ID, "the-id");
  EXPECT_EQ(out->Name, "old-name");
  EXPECT_EQ(out->Address, ":9090");
  EXPECT_TRUE(out->CheckForUpdates);
  EXPECT_EQ(out->Log.Level, "debug");
  EXPECT_EQ(out->Log.Topics, in.Log.Topics);
  EXPECT_EQ(out->TLS, in.TLS);
  EXPECT_EQ(out->Storage.Disk.Cache.Types, in.Storage.Disk.Cache.Types);
  EXPECT_EQ(out->Storage.Memory.Auth.Username, "mem");
  EXPECT_EQ(out->Router.Routes, in.Router.Routes);
  EXPECT_EQ(out->Sessions.SessionTimeout, 42);
  EXPECT_EQ(out->RTMP.Address, ":1940");
  EXPECT_EQ(out->RTMP.AddressTLS, ":1936");  // the one layout-2 default left

  // Values the file did not have stay zero, not the layout-2 defaults.
  EXPECT_EQ(out->DB.Dir, "");
  EXPECT_EQ(out->FFmpeg.Binary, "");
  // Lists and maps the file lacked are present and empty.
  ASSERT_TRUE(out->Host.Name.has_value());
  EXPECT_TRUE(out->Host.Name->empty());
  ASSERT_TRUE(out->API.Access.HTTPS.Block.has_value());
  ASSERT_TRUE(out->Storage.CORS.Origins.has_value());
  ASSERT_TRUE(out->FFmpeg.Access.Output.Allow.has_value());
  ASSERT_TRUE(out->Sessions.IPIgnoreList.has_value());
  ASSERT_TRUE(out->SRT.Log.Topics.has_value());
  ASSERT_TRUE(out->Router.BlockedPrefixes.has_value());
  ASSERT_TRUE(out->API.Auth.Auth0.Tenants.has_value());
  // Filling goes inside list elements too: the tenant copied from the sample has its own Users
  // list.
  ASSERT_TRUE((*out->API.Auth.Auth0.Tenants)[0].Users.has_value());
}

// With TLS on, the old address goes to AddressTLS as it is, and RTMP gets the port below and is
// switched on. With TLS off, Address and Enable are copied and AddressTLS stays at the layout-2
// default, ":1936".
TEST(UpgradeV1ToV2Test, RTMPAddressMigration) {
  struct Case {
    bool enable;
    bool tls;
    std::string address;
    std::string app;
    std::string want_address;
    std::string want_tls;
    bool want_enable;
    std::string want_app;
  };
  // In the ":+80" row the TLS address keeps its text, sign included, while the moved one is
  // rebuilt from the number: 80 - 1 gives 79. The app goes from "live" to "/live" and from "" to
  // "/", and "/already" is left alone.
  const Case cases[] = {
      {false, true, ":1935", "/", ":1934", ":1935", true, "/"},
      {false, true, "[::1]:1935", "/", "[::1]:1934", "[::1]:1935", true, "/"},
      {true, true, "127.0.0.1:1935", "/", "127.0.0.1:1934", "127.0.0.1:1935", true, "/"},
      {false, true, "rtmp.example:+80", "/", "rtmp.example:79", "rtmp.example:+80", true, "/"},
      {false, false, ":1940", "live", ":1940", ":1936", false, "/live"},
      {true, false, ":1940", "", ":1940", ":1936", true, "/"},
      {false, false, ":1940", "/already", ":1940", ":1936", false, "/already"},
  };
  for (const Case& c : cases) {
    v1::Data in = SampleV1();
    in.RTMP.Enable = c.enable;
    in.RTMP.EnableTLS = c.tls;
    in.RTMP.Address = c.address;
    in.RTMP.App = c.app;
    auto out = UpgradeV1ToV2(in);
    ASSERT_TRUE(out.has_value()) << c.address << ": " << out.error().Message();
    EXPECT_EQ(out->RTMP.Address, c.want_address) << c.address;
    EXPECT_EQ(out->RTMP.AddressTLS, c.want_tls) << c.address;
    EXPECT_EQ(out->RTMP.Enable, c.want_enable) << c.address;
    EXPECT_EQ(out->RTMP.EnableTLS, c.tls) << c.address;
    EXPECT_EQ(out->RTMP.App, c.want_app) << c.address;
  }
}

TEST(UpgradeV1ToV2Test, RTMPAddressThatCannotMoveFailsTheUpgrade) {
  const std::string prefix = "migrating rtmp.address to rtmp.address_tls failed: ";
  struct Case {
    std::string address;
    std::string cause;
  };
  // The first two rows and the last five fail while host and port are split; the three between
  // split well and fail in the port parser. "host:" is one of these: the splitter accepts an empty
  // port, but the parser needs a digit.
  const Case cases[] = {
      {"rtmp.example", "address rtmp.example: missing port in address"},
      {"", "missing port in address"},
      {":abc", "parsing port \"abc\": invalid syntax"},
      {"host:", "parsing port \"\": invalid syntax"},
      {":99999999999999999999", "parsing port \"99999999999999999999\": value out of range"},
      {"::1:1935", "address ::1:1935: too many colons in address"},
      {"[::1:1935", "address [::1:1935: missing ']' in address"},
      {"[::1]x:1935", "address [::1]x:1935: missing port in address"},
      {"a]b:1935", "address a]b:1935: unexpected ']' in address"},
      {"a[b:1935", "address a[b:1935: unexpected '[' in address"},
  };
  for (const Case& c : cases) {
    v1::Data in = SampleV1();
    in.RTMP.EnableTLS = true;
    in.RTMP.Address = c.address;
    auto out = UpgradeV1ToV2(in);
    ASSERT_FALSE(out.has_value()) << c.address;
    EXPECT_EQ(out.error().Message(), prefix + c.cause) << c.address;
    // The cause stays reachable by itself, without the prefix that wrapping put before it.
    ASSERT_NE(out.error().Cause(), nullptr);
    EXPECT_EQ(out.error().Cause()->Message(), c.cause);
  }
}

TEST(UpgradeV1ToV2Test, FailedMergeLeavesTheTargetAlone) {
  auto cfg = v2::New();
  ASSERT_TRUE(cfg.has_value());
  const v2::Data before = (*cfg)->data;
  v1::Data in = SampleV1();
  in.RTMP.EnableTLS = true;
  // Without a port the merge fails late, after the shared groups, TLS and storage were copied, so
  // a merge writing straight into its target would show up here.
  in.RTMP.Address = "no-port";
  EXPECT_FALSE(MergeV1ToV2((*cfg)->data, in).has_value());
  EXPECT_EQ((*cfg)->data, before);
}

}  // namespace
}  // namespace orva::config::upgrade
