/*
 * Runs a resolver against a scripted DNS responder on the loopback interface and checks the
 * addresses, error texts and timing of its look-ups. A test first scripts the server's answers,
 * then builds a resolver from options that point at that server and at files under testdata, and
 * only then looks names up. The server counts the questions it receives, which tells an answer
 * fetched by query from one found locally. The last test needs no server and covers the check for
 * address literals.
 */
#include "dns/resolver.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dns/hosts.h"
#include "dns/testing/fake_server.h"

namespace orva::dns {
namespace {

using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;
using testing::FakeServer;
using testing::Reply;

// The server's table is keyed by name and record type, so the two address families of one name are
// scripted separately and can fail separately.
constexpr int kA = 1;
constexpr int kAAAA = 28;

// Google Test builds a new fixture for each test, so the answers and question counts of one test
// do not reach the next.
class ResolverTest : public ::testing::Test {
 protected:
  // The server's port is known only once server_ has been constructed, so the address is taken
  // from it here. The file paths are relative, so the tests need a working directory that contains
  // testdata. Tests that wait for a timeout replace the two-second deadline with a shorter one.
  Options TestOptions(std::vector<std::string> search = {}) {
    Options o;
    o.servers = {server_.Address()};
    o.hostsFile = "testdata/hosts";
    o.resolvConf = "testdata/resolv.conf";
    o.searchDomains = std::move(search);
    o.deadline = std::chrono::milliseconds(2000);
    return o;
  }
  Resolver Make(const Options& o) {
    auto r = Resolver::New(o);
    EXPECT_TRUE(r.has_value()) << r.error().Message();
    return std::move(*r);
  }
  // A fixture member outlives the locals of a test body, so the server still runs while a test's
  // resolvers are being destroyed.
  FakeServer server_;
};

TEST_F(ResolverTest, AnswersOfBothFamiliesAreJoined) {
  server_.Answer("ok.test", kA, Reply::kAddresses, {"192.0.2.1", "192.0.2.2"});
  server_.Answer("ok.test", kAAAA, Reply::kAddresses, {"2001:db8::1"});
  // With an entry for A only, the name counts as known to the server, so its AAAA question gets
  // rcode 0 with no records instead of "no such name".
  server_.Answer("v4only.test", kA, Reply::kAddresses, {"192.0.2.3"});
  Resolver r = Make(TestOptions());

  auto ok = r.Lookup("ok.test");
  // The message after << is evaluated only when the check fails, so error() is not called on a
  // result that holds a value.
  ASSERT_TRUE(ok.has_value()) << ok.error().Message();
  EXPECT_THAT(*ok, UnorderedElementsAre("192.0.2.1", "192.0.2.2", "2001:db8::1"));

  // No AAAA record is "no data", not a failure.
  auto v4 = r.Lookup("v4only.test");
  ASSERT_TRUE(v4.has_value()) << v4.error().Message();
  EXPECT_THAT(*v4, UnorderedElementsAre("192.0.2.3"));
}

TEST_F(ResolverTest, FailuresFailTheWholeLookup) {
  server_.Answer("servfail.test", kA, Reply::kServFail);
  server_.Answer("servfail.test", kAAAA, Reply::kServFail);
  // One family answers with a good address and the other fails; the error expected below shows
  // that the address is not returned as a partial result.
  server_.Answer("half.test", kA, Reply::kAddresses, {"192.0.2.4"});
  server_.Answer("half.test", kAAAA, Reply::kServFail);
  // No addresses for A and no entry for AAAA: both questions get rcode 0 without records, and the
  // look-up is expected to word that like a name that does not exist.
  server_.Answer("empty.test", kA, Reply::kAddresses);
  Resolver r = Make(TestOptions());

  struct Case {
    std::string host;
    std::string message;
  };
  const Case cases[] = {
      {"missing.test", "lookup missing.test: no such host"},
      {"empty.test", "lookup empty.test: no such host"},
      // c-ares words a server failure as "could not contact DNS servers".
      {"servfail.test", "lookup servfail.test: could not contact DNS servers"},
      {"half.test", "lookup half.test: could not contact DNS servers"},
      {"", "lookup : no such host"},
  };
  for (const Case& c : cases) {
    auto got = r.Lookup(c.host);
    // ASSERT ends the test here, because the next line reads error(), which needs a result without
    // a value.
    ASSERT_FALSE(got.has_value()) << c.host;
    EXPECT_EQ(got.error().Message(), c.message) << c.host;
  }
}

TEST_F(ResolverTest, SilentServerRunsIntoTheDeadline) {
  server_.Answer("silent.test", kA, Reply::kSilence);
  server_.Answer("silent.test", kAAAA, Reply::kSilence);
  server_.Answer("ok.test", kA, Reply::kAddresses, {"192.0.2.1"});
  Options o = TestOptions();
  o.deadline = std::chrono::milliseconds(300);
  Resolver r = Make(o);

  const auto start = std::chrono::steady_clock::now();
  auto got = r.Lookup("silent.test");
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Message(), "lookup silent.test: i/o timeout");
  // The lower bound shows that it was the deadline that ended the look-up; the upper one leaves
  // 1700 ms for a slow machine.
  EXPECT_GE(took, std::chrono::milliseconds(300));
  EXPECT_LT(took, std::chrono::milliseconds(2000));
  // The count covers both record types and any question sent again, so only a minimum is checked.
  EXPECT_GE(server_.Questions("silent.test"), 1);

  // The next look-up has a deadline of its own and the channel still works.
  auto next = r.Lookup("ok.test");
  ASSERT_TRUE(next.has_value()) << next.error().Message();
  EXPECT_THAT(*next, UnorderedElementsAre("192.0.2.1"));
}

// All names are in flight at once under the one deadline: five silent names
// cost it once, not five times, and the others keep their own answers.
TEST_F(ResolverTest, LookupAllSharesOneDeadline) {
  // The order matters: the first four names are checked by index below, and the silent ones that
  // the loop appends take the indexes from 4 to 8.
  std::vector<std::string> hosts = {"192.0.2.7", "ok.test", "missing.test", "listed.test"};
  for (int i = 0; i < 5; ++i) {
    const std::string name = "silent" + std::to_string(i) + ".test";
    server_.Answer(name, kA, Reply::kSilence);
    server_.Answer(name, kAAAA, Reply::kSilence);
    hosts.push_back(name);
  }
  server_.Answer("ok.test", kA, Reply::kAddresses, {"192.0.2.1"});
  Options o = TestOptions();
  o.deadline = std::chrono::milliseconds(400);
  Resolver r = Make(o);

  const auto start = std::chrono::steady_clock::now();
  const auto got = r.LookupAll(hosts);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(400));
  EXPECT_LT(took, std::chrono::milliseconds(1500));  // one after the other: 2000

  // Results are matched to names by position, so the sizes must agree before got is indexed.
  ASSERT_EQ(got.size(), hosts.size());
  ASSERT_TRUE(got[0].has_value());
  EXPECT_THAT(*got[0], UnorderedElementsAre("192.0.2.7"));
  ASSERT_TRUE(got[1].has_value()) << got[1].error().Message();
  EXPECT_THAT(*got[1], UnorderedElementsAre("192.0.2.1"));
  ASSERT_FALSE(got[2].has_value());
  EXPECT_EQ(got[2].error().Message(), "lookup missing.test: no such host");
  // The server has no entry for this name and would answer "no such name", so both addresses can
  // only come from the hosts file.
  ASSERT_TRUE(got[3].has_value());
  EXPECT_THAT(*got[3], UnorderedElementsAre("192.0.2.10", "2001:db8::10"));
  for (size_t i = 4; i < hosts.size(); ++i) {
    ASSERT_FALSE(got[i].has_value()) << hosts[i];
    EXPECT_EQ(got[i].error().Message(), "lookup " + hosts[i] + ": i/o timeout");
    EXPECT_GE(server_.Questions(hosts[i]), 1) << hosts[i];
  }
  EXPECT_TRUE(r.LookupAll({}).empty());
}

// The server's table stays empty, so a look-up that relied on a query would fail its case.
TEST_F(ResolverTest, LiteralsAndHostsFileNeedNoQuery) {
  Resolver r = Make(TestOptions());
  struct Case {
    std::string host;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"192.0.2.7", {"192.0.2.7"}},
      {"2001:db8::7", {"2001:db8::7"}},
      {"listed.test", {"192.0.2.10", "2001:db8::10"}},
      {"ALIAS.test.", {"192.0.2.10"}},
  };
  for (const Case& c : cases) {
    auto got = r.Lookup(c.host);
    ASSERT_TRUE(got.has_value()) << c.host << ": " << got.error().Message();
    // This comparison includes the order, unlike the unordered matcher used elsewhere: for
    // listed.test the IPv4 address has to come first.
    EXPECT_EQ(*got, c.want) << c.host;
  }
  EXPECT_EQ(server_.Questions("listed.test"), 0);
  // The server counts names in lower case and without a closing dot, so a query for "ALIAS.test."
  // would be counted under this name.
  EXPECT_EQ(server_.Questions("alias.test"), 0);
  // A commented-out line and a line without a valid address count for nothing.
  EXPECT_TRUE(HostsFileLookup("testdata/hosts", "commented.test").empty());
  EXPECT_TRUE(HostsFileLookup("testdata/hosts", "broken.test").empty());
  // A file that does not exist gives an empty result, just like a name that is not listed.
  EXPECT_TRUE(HostsFileLookup("testdata/no-such-file", "listed.test").empty());
}

TEST_F(ResolverTest, SearchListIsStrictToo) {
  server_.Answer("box", kA, Reply::kAddresses, {"192.0.2.20"});
  server_.Answer("box.fine.test", kA, Reply::kNXDomain);
  server_.Answer("box.fine.test", kAAAA, Reply::kNXDomain);
  server_.Answer("box.broken.test", kA, Reply::kServFail);
  server_.Answer("box.broken.test", kAAAA, Reply::kServFail);

  // A name without dots is tried with the search domains first; "no such
  // name" there moves on to the name itself.
  auto fine = Make(TestOptions({"fine.test"})).Lookup("box");
  ASSERT_TRUE(fine.has_value()) << fine.error().Message();
  EXPECT_THAT(*fine, UnorderedElementsAre("192.0.2.20"));
  EXPECT_GE(server_.Questions("box.fine.test"), 2);

  // A server failure on a search-list name ends the look-up even though the
  // name itself would resolve.
  auto broken = Make(TestOptions({"broken.test"})).Lookup("box");
  ASSERT_FALSE(broken.has_value());
  // The message names the host as the caller gave it, not the search-list name that failed.
  EXPECT_THAT(broken.error().Message(), HasSubstr("lookup box: "));
  EXPECT_GE(server_.Questions("box.broken.test"), 2);
}

TEST(IsIPLiteralTest, Forms) {
  struct Case {
    const char* text;
    bool literal;
  };
  // Only bare addresses count: brackets, a zone or a port make the text something else. "1.2.3" is
  // refused too, although the older inet_aton would read it as a short form.
  const Case cases[] = {
      {"127.0.0.1", true},      {"::1", true},          {"2001:db8::1", true},
      {"::ffff:192.0.2.1", true}, {"example.com", false}, {"[::1]", false},
      {"fe80::1%eth0", false},  {"1.2.3", false},       {"", false},
      {"192.0.2.1:80", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsIPLiteral(c.text), c.literal) << c.text;
  }
}

}  // namespace
}  // namespace orva::dns
