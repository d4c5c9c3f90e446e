/*
 * Runs ValidateWith on records that start out valid and are then changed by the test, and compares
 * the errors it logged. Valid builds the starting record, NoNetwork the resolver options, and
 * Errors turns the logged messages into name and text pairs. The host-name tests put a fake name
 * server into those options, and the environment tests set variables before Merge so that
 * validation sees them as merged. Messages pile up on a configuration unless a run resets them,
 * which the last tests check.
 */
#include "config/validate.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "dns/testing/fake_server.h"
#include "testing/support/env.h"

namespace orva::config {
namespace {

namespace support = orva::testing::support;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

// The variable a message was logged on and its text; the equality lets whole lists of them be
// compared.
struct Msg {
  std::string name;
  std::string text;
  bool operator==(const Msg&) const = default;
};

// GoogleTest finds this by argument-dependent lookup and uses it to show a Msg in failure output;
// without it the raw bytes would be printed.
void PrintTo(const Msg& m, std::ostream* os) { *os << m.name << ": " << m.text; }

// Keeps the order in which Messages reports, which the exact comparisons below rely on. Info and
// warning lines are dropped.
std::vector<Msg> Errors(const Config& cfg) {
  std::vector<Msg> out;
  cfg.Messages([&](vars::Level level, std::string_view text,
                   const vars::Variable& v) {
    if (level == vars::Level::kError) out.push_back({v.Name, std::string(text)});
  });
  return out;
}

size_t MessageCount(const Config& cfg) {
  size_t n = 0;
  cfg.Messages([&](vars::Level, std::string_view, const vars::Variable&) { ++n; });
  return n;
}

// A configuration whose every single value is valid here, so that only the
// cross-field checks can complain.
ConfigPtr Valid() {
  auto cfg = New();
  EXPECT_TRUE(cfg.has_value());
  Data& d = (*cfg)->data;
  // These fields are pointed at the test data and at a program present on the machine, so that
  // their own per-value checks pass.
  d.DB.Dir = "testdata/validate";
  d.Storage.Disk.Dir = "testdata/validate";
  d.Storage.MimeTypes = "testdata/validate/mime.types";
  d.FFmpeg.Binary = "/bin/sh";
  return std::move(*cfg);
}

// Validation must never reach a real name server.
dns::Options NoNetwork() {
  dns::Options o;
  // A loopback address, so a question sent by mistake stays on this machine. Hosts file, resolver
  // configuration and search list are given too, so the outcome doesn't hang on the machine's own
  // settings.
  o.servers = {"127.0.0.1:9"};
  o.hostsFile = "testdata/validate/hosts";
  o.resolvConf = "testdata/validate/resolv.conf";
  o.searchDomains = std::vector<std::string>{};
  // Long enough for a loaded test machine; only the silent server waits it out.
  o.deadline = std::chrono::milliseconds(1000);
  return o;
}

TEST(ValidateTest, ValidConfigurationHasNoErrors) {
  ConfigPtr cfg = Valid();
  ValidateWith(*cfg, true, NoNetwork());
  EXPECT_THAT(Errors(*cfg), IsEmpty());
}

// Each case changes one fresh valid record and lists all errors expected, in order. The lists are
// compared whole, so an extra message fails a case as much as a missing one; an empty list says
// the change is allowed.
TEST(ValidateTest, CrossFieldMessages) {
  struct Case {
    const char* what;
    std::function<void(Data&)> change;
    std::vector<Msg> want;
  };
  const Case cases[] = {
      {"api auth without credentials",
       [](Data& d) {
         // The password is left at its default, which is empty, so one missing half is enough for
         // the error.
         d.API.Auth.Enable = true;
         d.API.Auth.Username = "admin";
       },
       {{"api.auth.enable", "api.auth.username and api.auth.password must be set"}}},
      {"api auth with credentials", [](Data& d) {
         d.API.Auth.Enable = true;
         d.API.Auth.Username = "admin";
         d.API.Auth.Password = "secret";
       }, {}},
      {"auth0 without tenants",
       [](Data& d) { d.API.Auth.Auth0.Enable = true; },
       {{"api.auth.auth0.enable", "at least one tenants must be set"}}},
      {"auth0 off without tenants", [](Data& d) { d.API.Auth.Auth0.Tenants.reset(); }, {}},
      {"tls without certificate file",
       [](Data& d) {
         d.TLS.Enable = true;
         d.TLS.KeyFile = "testdata/validate/mime.types";
       },
       {{"tls.enable", "tls.certfile and tls.keyfile must be set"}}},
      {"tls without key file",
       [](Data& d) {
         d.TLS.Enable = true;
         d.TLS.CertFile = "testdata/validate/mime.types";
       },
       {{"tls.enable", "tls.certfile and tls.keyfile must be set"}}},
      {"automatic tls without host names",
       [](Data& d) {
         d.TLS.Enable = true;
         d.TLS.Auto = true;
       },
       {{"host.name",
         "a hostname must be set in order to get an automatic TLS certificate"}}},
      {"rtmps without rtmp and tls, same addresses",
       [](Data& d) {
         d.RTMP.EnableTLS = true;
         // The addresses are equal, but RTMP is off, so the clash isn't reported; only the two
         // missing switches are.
         d.RTMP.AddressTLS = d.RTMP.Address;
       },
       {{"rtmp.enable", "RTMP server must be enabled if RTMPS server is enabled"},
        {"rtmp.enable_tls", "RTMPS server can only be enabled if TLS is enabled"}}},
      {"rtmps on the rtmp address",
       [](Data& d) {
         d.TLS.Enable = true;
         d.TLS.CertFile = d.TLS.KeyFile = "testdata/validate/mime.types";
         d.RTMP.Enable = d.RTMP.EnableTLS = true;
         d.RTMP.Address = d.RTMP.AddressTLS = ":1935";
       },
       {{"rtmp.address", "The RTMP and RTMPS server can't listen on the same address"}}},
      {"rtmps on an address that differs only in spelling",
       [](Data& d) {
         d.TLS.Enable = true;
         d.TLS.CertFile = d.TLS.KeyFile = "testdata/validate/mime.types";
         d.RTMP.Enable = d.RTMP.EnableTLS = true;
         d.RTMP.Address = ":1935";
         d.RTMP.AddressTLS = "0.0.0.0:1935";
       },
       {}},
      {"memory auth without password",
       [](Data& d) {
         d.Storage.Memory.Auth.Enable = true;
         d.Storage.Memory.Auth.Password = "";
       },
       {{"storage.memory.auth.enable",
         "storage.memory.auth.username and storage.memory.auth.password must be set"}}},
      {"playout with equal ports",
       [](Data& d) {
         d.Playout.Enable = true;
         d.Playout.MinPort = d.Playout.MaxPort = 10000;
       },
       {{"playout.min_port", "playout.min_port must be smaller than playout.max_port"}}},
      {"playout with a range", [](Data& d) {
         d.Playout.Enable = true;
         d.Playout.MinPort = 10000;
         d.Playout.MaxPort = 10001;
       }, {}},
      {"cache with negative lifetime",
       [](Data& d) { d.Storage.Disk.Cache.TTL = -1; },
       {{"storage.disk.cache.ttl_seconds", "must be equal or greater than 0"}}},
      {"cache off with negative lifetime", [](Data& d) {
         d.Storage.Disk.Cache.Enable = false;
         d.Storage.Disk.Cache.TTL = -1;
       }, {}},
      {"sessions with bad timeout and interval",
       [](Data& d) {
         // Sessions are on by default, so no switch is set. 0 lies just below the smallest
         // timeout, 1, and -1 just below the smallest interval, 0.
         d.Sessions.SessionTimeout = 0;
         d.Sessions.PersistInterval = -1;
       },
       {{"sessions.session_timeout_sec", "must be equal or greater than 1"},
        {"sessions.persist_interval_sec", "must be at equal or greater than 0"}}},
      {"sessions off", [](Data& d) {
         d.Sessions.Enable = false;
         d.Sessions.SessionTimeout = -5;
         d.Sessions.PersistInterval = -5;
       }, {}},
      {"service without token and url",
       [](Data& d) {
         d.Service.Enable = true;
         d.Service.URL = "";
       },
       {{"service.token", "must be non-empty"}, {"service.url", "must be non-empty"}}},
      {"metrics range 0, interval 2",
       [](Data& d) {
         d.Metrics.Enable = true;
         // 0 < 1 fails the minimum and 0 < 2 the comparison; the interval itself, 2, is fine.
         d.Metrics.Range = 0;
         d.Metrics.Interval = 2;
       },
       {{"metrics.range_seconds", "must be greater 0"},
        {"metrics.interval_seconds", "must be smaller than the range"}}},
      {"metrics both 0",
       [](Data& d) {
         d.Metrics.Enable = true;
         d.Metrics.Range = d.Metrics.Interval = 0;
       },
       {{"metrics.range_seconds", "must be greater 0"},
        {"metrics.interval_seconds", "must be greater 0"}}},
      {"metrics range equal to interval", [](Data& d) {
         d.Metrics.Enable = true;
         d.Metrics.Range = d.Metrics.Interval = 5;
       }, {}},
  };
  for (const Case& c : cases) {
    ConfigPtr cfg = Valid();
    c.change(cfg->data);
    ValidateWith(*cfg, true, NoNetwork());
    EXPECT_EQ(Errors(*cfg), c.want) << c.what;
  }
}

// The tenant list's own check also reports incomplete tenants; the
// cross-field check adds one message per faulty tenant, by index.
TEST(ValidateTest, Auth0TenantsAreCheckedOneByOne) {
  ConfigPtr cfg = Valid();
  cfg->data.API.Auth.Auth0.Enable = true;
  // Only the second tenant lacks a required field, its audience, and its index is 1 because
  // counting starts at 0. The last member goes from absent to empty to filled and plays no part in
  // the cross-field check.
  cfg->data.API.Auth.Auth0.Tenants = std::vector<Auth0Tenant>{
      {"a.example", "aud", "id", std::nullopt},
      {"b.example", "", "id", std::vector<std::string>{}},
      {"c.example", "aud", "id", std::vector<std::string>{"u"}}};
  ValidateWith(*cfg, true, NoNetwork());
  std::vector<Msg> cross;
  for (const Msg& m : Errors(*cfg)) {
    if (m.text.starts_with("domain, audience, and clientid")) cross.push_back(m);
  }
  EXPECT_THAT(cross, ElementsAre(Msg{"api.auth.auth0.tenants",
                                     "domain, audience, and clientid must be set (tenant 1)"}));
}

TEST(ValidateTest, OtherLayoutVersionStopsAtOnce) {
  ConfigPtr cfg = Valid();
  // The changes after the version would each leave a trace if validation went on: a missing host
  // name, a filled-in e-mail address and missing credentials. None may show up.
  cfg->data.Version = 2;
  cfg->data.TLS.Enable = cfg->data.TLS.Auto = true;
  cfg->data.TLS.Email = "";
  cfg->data.API.Auth.Enable = true;
  ValidateWith(*cfg, true, NoNetwork());
  EXPECT_THAT(Errors(*cfg),
              ElementsAre(Msg{"version",
                              "unknown configuration layout version (found "
                              "version 2, expecting version 3)"}));
  EXPECT_EQ(MessageCount(*cfg), 1u);  // not even the per-value "info" lines
  EXPECT_EQ(cfg->data.TLS.Email, "");
}

TEST(ValidateTest, EmptyTLSEmailGetsItsDefaultWithAutomaticTLS) {
  ConfigPtr cfg = Valid();
  cfg->data.TLS.Enable = cfg->data.TLS.Auto = true;
  cfg->data.TLS.Email = "";
  ValidateWith(*cfg, true, NoNetwork());
  EXPECT_EQ(cfg->data.TLS.Email, kDefaultTLSEmail);
  EXPECT_THAT(Errors(*cfg), ElementsAre(Msg{"host.name",
      "a hostname must be set in order to get an automatic TLS certificate"}));

  // TLS is off in this one, so the empty address is left as it is.
  ConfigPtr manual = Valid();
  manual->data.TLS.Email = "";
  ValidateWith(*manual, true, NoNetwork());
  EXPECT_EQ(manual->data.TLS.Email, "");
}

TEST(ValidateTest, RTMPSWithoutAddressTLS) {
  ConfigPtr cfg = Valid();
  Data& d = cfg->data;
  d.TLS.Enable = true;
  d.TLS.CertFile = d.TLS.KeyFile = "testdata/validate/mime.types";
  d.RTMP.Enable = d.RTMP.EnableTLS = true;
  // The RTMP address keeps its default, which isn't empty, so the two texts differ and the clash
  // check stays silent.
  d.RTMP.AddressTLS = "";
  ValidateWith(*cfg, true, NoNetwork());
  const auto errs = Errors(*cfg);
  EXPECT_THAT(errs, Contains(Msg{"rtmp.address_tls", "RTMPS server address must be set"}));
  EXPECT_THAT(errs, Not(Contains(Msg{"rtmp.address",
      "The RTMP and RTMPS server can't listen on the same address"})));
}

TEST(ValidateTest, AutomaticTLSHostNamesAreResolved) {
  dns::testing::FakeServer server;
  // ok.test answers both question types, type 1 with an IPv4 address and type 28 with an IPv6 one.
  // silent.test never replies and so runs into the deadline, broken.test gets a server failure,
  // and missing.test, used below, has no entry at all.
  server.Answer("ok.test", 1, dns::testing::Reply::kAddresses, {"192.0.2.1"});
  server.Answer("ok.test", 28, dns::testing::Reply::kAddresses, {"2001:db8::1"});
  server.Answer("silent.test", 1, dns::testing::Reply::kSilence);
  server.Answer("silent.test", 28, dns::testing::Reply::kSilence);
  server.Answer("broken.test", 1, dns::testing::Reply::kServFail);
  dns::Options o = NoNetwork();
  o.servers = {server.Address()};

  ConfigPtr cfg = Valid();
  cfg->data.TLS.Enable = cfg->data.TLS.Auto = true;
  // The two address literals stand first and last, around names of each outcome, so the expected
  // list also shows that the messages follow the order of this one.
  cfg->data.Host.Name = std::vector<std::string>{
      "192.0.2.9", "missing.test", "ok.test", "silent.test", "broken.test", "::1"};
  ValidateWith(*cfg, true, o);

  const std::string ip = "only host names are allowed if automatic TLS is enabled, but found IP address: ";
  auto unresolved = [](const std::string& host) {
    return Msg{"host.name", "the host '" + host +
                                "' can't be resolved and will not work with automatic TLS"};
  };
  // Each literal appears once: the lookup gives a value for it, so only the message about
  // addresses is logged.
  EXPECT_THAT(Errors(*cfg),
              ElementsAre(Msg{"host.name", ip + "192.0.2.9"}, unresolved("missing.test"),
                          unresolved("silent.test"), unresolved("broken.test"),
                          Msg{"host.name", ip + "::1"}));
  EXPECT_GE(server.Questions("ok.test"), 2);
}

// Names that get no answer are waited for together: three of them cost the
// ten seconds of the deadline once, not three times.
TEST(ValidateTest, UnansweredHostNamesShareOneDeadline) {
  dns::testing::FakeServer server;
  const std::vector<std::string> names = {"quiet1.test", "quiet2.test", "quiet3.test"};
  for (const std::string& name : names) {
    server.Answer(name, 1, dns::testing::Reply::kSilence);
    server.Answer(name, 28, dns::testing::Reply::kSilence);
  }
  dns::Options o = NoNetwork();
  o.servers = {server.Address()};
  // The default deadline replaces the one second of NoNetwork: at one second each, three waits in
  // a row would take about 3 seconds and slip under the limit below.
  o.deadline = dns::Options{}.deadline;

  ConfigPtr cfg = Valid();
  cfg->data.TLS.Enable = cfg->data.TLS.Auto = true;
  cfg->data.Host.Name = names;
  const auto start = std::chrono::steady_clock::now();
  ValidateWith(*cfg, true, o);
  const auto took = std::chrono::steady_clock::now() - start;
  // One wait of ten seconds fits under 25, three in a row, 30 seconds, don't; the gap leaves room
  // for a slow machine.
  EXPECT_LT(took, std::chrono::seconds(25));
  std::vector<Msg> want;
  for (const std::string& name : names) {
    want.push_back({"host.name", "the host '" + name +
                                     "' can't be resolved and will not work with automatic TLS"});
  }
  EXPECT_EQ(Errors(*cfg), want);
}

class ValidateEnvTest : public ::testing::Test {
 protected:
  void Set(const char* name, const char* value) { env_.Set(name, value); }
  support::ScopedEnv env_;
};

TEST_F(ValidateEnvTest, MemoryAuthFollowsCredentialsFromTheEnvironment) {
  // Set but empty differs from not set: these count as merged and so switch the authentication
  // off.
  Set("ORVA_STORAGE_MEMORY_AUTH_USERNAME", "");
  Set("ORVA_STORAGE_MEMORY_AUTH_PASSWORD", "");
  ConfigPtr off = Valid();
  off->data.Storage.Memory.Auth.Enable = true;
  // Merge must run after the variables are set and before validation, which asks IsMerged about
  // both of them.
  off->Merge();
  ValidateWith(*off, true, NoNetwork());
  EXPECT_FALSE(off->data.Storage.Memory.Auth.Enable);
  EXPECT_THAT(Errors(*off), IsEmpty());

  Set("ORVA_STORAGE_MEMORY_AUTH_USERNAME", "user");
  Set("ORVA_STORAGE_MEMORY_AUTH_PASSWORD", "pass");
  ConfigPtr on = Valid();
  on->data.Storage.Memory.Auth.Enable = false;
  on->Merge();
  ValidateWith(*on, true, NoNetwork());
  EXPECT_TRUE(on->data.Storage.Memory.Auth.Enable);

  // Only one of the two from the environment: the switch stays as it is.
  env_.Unset("ORVA_STORAGE_MEMORY_AUTH_PASSWORD");
  ConfigPtr one = Valid();
  one->data.Storage.Memory.Auth.Enable = false;
  one->Merge();
  ValidateWith(*one, true, NoNetwork());
  EXPECT_FALSE(one->data.Storage.Memory.Auth.Enable);
}

TEST_F(ValidateEnvTest, ResetDecidesWhetherEarlierMessagesStay) {
  // Merge answers this variable with a single warning, logged before validation starts; validation
  // itself adds none, so the count shows just whether that one survived.
  Set("VK_USERNAME", "admin");
  auto warnings = [](const Config& cfg) {
    int n = 0;
    cfg.Messages([&](vars::Level level, std::string_view, const vars::Variable&) {
      if (level == vars::Level::kWarn) ++n;
    });
    return n;
  };
  ConfigPtr cfg = Valid();
  cfg->Merge();
  ASSERT_EQ(warnings(*cfg), 1);
  ValidateWith(*cfg, false, NoNetwork());
  EXPECT_EQ(warnings(*cfg), 1);
  ValidateWith(*cfg, true, NoNetwork());
  EXPECT_EQ(warnings(*cfg), 0);
}

TEST(ValidateTest, MessagesAccumulateWithoutReset) {
  ConfigPtr cfg = Valid();
  // The default ports fail the range check, so each run logs one error; with no reset the two runs
  // add up to 2.
  cfg->data.Playout.Enable = true;
  ValidateWith(*cfg, false, NoNetwork());
  ValidateWith(*cfg, false, NoNetwork());
  EXPECT_EQ(Errors(*cfg).size(), 2u);
}

}  // namespace
}  // namespace orva::config
