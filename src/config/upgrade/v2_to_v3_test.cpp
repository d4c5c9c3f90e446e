/*
 * Checks the step from layout 2 to layout 3 from two sides: the fields whose shape changed, and a
 * sparse record whose unset fields must win over the defaults too. Both tests run the full upgrade
 * on the same sample, so the defaults they expect are those of a fresh configuration.
 */
#include "config/upgrade/upgrade.h"

#include <gtest/gtest.h>

namespace orva::config::upgrade {
namespace {

using List = std::vector<std::string>;

v2::Data SampleV2() {
  v2::Data d;
  d.Version = 2;
  d.CreatedAt = value::InLocal(1600000000, 120000000);
  d.Name = "old-name";  // no "id" in this file
  d.TLS.Enable = true;
  d.TLS.CertFile = "cert.pem";
  d.RTMP.Address = ":1935";
  d.RTMP.AddressTLS = ":1999";
  d.RTMP.App = "live";  // layout 2 is taken as it is
  d.Metrics.Range = 60;
  d.Storage.Memory.Auth.Password = "pw";
  return d;
}

TEST(UpgradeV2ToV3Test, ChangedFields) {
  struct Case {
    const char* what;
    std::optional<List> types;
    List want_allow;
  };
  // An empty list and no list end the same way: the copy replaces the default allow list, then an
  // absent one is filled as empty, so both rows want List{}.
  const Case cases[] = {
      {"one extension", List{".ts"}, List{".ts"}},
      {"empty list", List{}, List{}},
      {"no list", std::nullopt, List{}},
  };
  for (const Case& c : cases) {
    v2::Data in = SampleV2();
    in.Storage.Disk.Cache.Types = c.types;
    const v2::Data before = in;
    auto out = UpgradeV2ToV3(in);
    ASSERT_TRUE(out.has_value()) << c.what;
    EXPECT_EQ(in, before) << c.what;
    EXPECT_EQ(out->Version, 3) << c.what;
    EXPECT_EQ(out->Storage.Disk.Cache.Types.Allow, c.want_allow) << c.what;
    EXPECT_EQ(out->Storage.Disk.Cache.Types.Block, (List{".m3u8", ".mpd"})) << c.what;
    EXPECT_EQ(out->TLS.Email, kDefaultTLSEmail) << c.what;
  }
}

TEST(UpgradeV2ToV3Test, EverythingElseIsTheFilesValue) {
  const v2::Data in = SampleV2();
  auto out = UpgradeV2ToV3(in);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->ID, "");  // the generated default identity is overwritten
  EXPECT_EQ(out->Name, "old-name");
  EXPECT_EQ(out->CreatedAt, in.CreatedAt);
  EXPECT_TRUE(out->TLS.Enable);
  EXPECT_EQ(out->TLS.CertFile, "cert.pem");
  // RTMP is compared whole: "live" gets no leading slash in this step, and neither address moves.
  EXPECT_EQ(out->RTMP, in.RTMP);
  EXPECT_EQ(out->Metrics.Range, 60);
  // Not set in the sample, so this zero is the record's own: unset fields are copied like the
  // others and do not fall back to the default.
  EXPECT_EQ(out->Metrics.Interval, 0);
  EXPECT_EQ(out->Storage.Memory, in.Storage.Memory);
  EXPECT_EQ(out->Storage.Disk.Cache.TTL, 0);
  // Every list and map is present, even those the file lacked.
  EXPECT_EQ(out->Log.Topics, List{});
  EXPECT_EQ(out->Storage.CORS.Origins, List{});
  EXPECT_EQ(out->Sessions.IPIgnoreList, List{});
  EXPECT_EQ(out->Router.BlockedPrefixes, List{});
  ASSERT_TRUE(out->Router.Routes.has_value());
  EXPECT_TRUE(out->Router.Routes->empty());
  EXPECT_EQ(out->API.Auth.Auth0.Tenants, std::vector<Auth0Tenant>{});
}

}  // namespace
}  // namespace orva::config::upgrade
