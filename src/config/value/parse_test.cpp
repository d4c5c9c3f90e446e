#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>
#include <optional>
#include <string>

#include "config/value/base64.h"
#include "config/value/mailbox.h"
#include "config/value/netaddr.h"
#include "config/value/parse.h"
#include "config/value/time.h"
#include "config/value/url.h"
#include "testing/support/env.h"
#include "text/quote.h"

namespace orva::config::value {
namespace {

namespace support = orva::testing::support;
using ::testing::HasSubstr;
using text::QuoteBytes;

TEST(ParseBool, AcceptsExactlyTheTwelveSpellings) {
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"}) {
    EXPECT_EQ(ParseBool(t), true) << t;
  }
  for (const char* f : {"0", "f", "F", "FALSE", "false", "False"}) {
    EXPECT_EQ(ParseBool(f), false) << f;
  }
  for (const char* bad : {"yes", "on", "", " true", "tRUE", "2", "false "}) {
    auto r = ParseBool(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().Message(), "invalid boolean " + QuoteBytes(bad));
  }
}

struct IntCase {
  const char* text;
  bool ok;
  int64_t want;
};

TEST(ParseDecimalInt, SignAndDecimalDigitsOnly) {
  const IntCase cases[] = {
      {"0", true, 0},
      {"-17", true, -17},
      {"+42", true, 42},
      {"9223372036854775807", true, INT64_MAX},
      {"-9223372036854775808", true, INT64_MIN},
      {"0x10", false, 0},
      {"1_000", false, 0},
      {" 1", false, 0},
      {"", false, 0},
      {"-", false, 0},
      {"9223372036854775808", false, 0},
  };
  for (const IntCase& c : cases) {
    auto r = ParseDecimalInt(c.text);
    ASSERT_EQ(r.has_value(), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(*r, c.want) << c.text;
    } else {
      EXPECT_THAT(r.error().Message(), HasSubstr(QuoteBytes(c.text)));
    }
  }
  EXPECT_EQ(ParseDecimalInt("9223372036854775808").error().Message(),
            "integer \"9223372036854775808\" out of range");
  EXPECT_EQ(ParseDecimalInt("0x10").error().Message(), "invalid integer \"0x10\"");
}

TEST(ParseIntLiteral, BasePrefixesAndUnderscores) {
  const IntCase cases[] = {
      {"0x10", true, 16},   {"0X1f", true, 31},    {"0o17", true, 15},
      {"0O17", true, 15},   {"017", true, 15},     {"0b101", true, 5},
      {"0B11", true, 3},    {"1_000", true, 1000}, {"0x_1F", true, 31},
      {"0_17", true, 15},   {"-0x10", true, -16},  {"+7", true, 7},
      {"0", true, 0},       {"-0", true, 0},
      {"-9223372036854775808", true, INT64_MIN},
      {"1__0", false, 0},   {"_1", false, 0},      {"1_", false, 0},
      {"0x", false, 0},     {"08", false, 0},      {"0b102", false, 0},
      {"", false, 0},       {"1.5", false, 0},     {"0x8000000000000000", false, 0},
  };
  for (const IntCase& c : cases) {
    auto r = ParseIntLiteral(c.text);
    ASSERT_EQ(r.has_value(), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(*r, c.want) << c.text;
    }
  }
}

TEST(ParseUintLiteral, NoSignFullUnsignedRange) {
  EXPECT_EQ(ParseUintLiteral("18446744073709551615"), UINT64_MAX);
  EXPECT_EQ(ParseUintLiteral("0xffff_ffff_ffff_ffff"), UINT64_MAX);
  EXPECT_EQ(ParseUintLiteral("0o17"), 15u);
  EXPECT_EQ(ParseUintLiteral("1_000"), 1000u);
  for (const char* bad : {"-1", "+1", "18446744073709551616", "", "x"}) {
    auto r = ParseUintLiteral(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_THAT(r.error().Message(), HasSubstr(QuoteBytes(bad)));
  }
  EXPECT_EQ(ParseUintLiteral("18446744073709551616").error().Message(),
            "unsigned integer \"18446744073709551616\" out of range");
}

TEST(SplitHostPort, HostsPortsAndTheStandardErrors) {
  struct Case {
    const char* in;
    const char* host;
    const char* port;
    const char* error;
  } cases[] = {
      {":8080", "", "8080", nullptr},
      {"0.0.0.0:8080", "0.0.0.0", "8080", nullptr},
      {"[::1]:1935", "::1", "1935", nullptr},
      {"host:", "host", "", nullptr},
      {"localhost", nullptr, nullptr, "address localhost: missing port in address"},
      {"", nullptr, nullptr, "missing port in address"},
      {"::1:80", nullptr, nullptr, "address ::1:80: too many colons in address"},
      {"[::1", nullptr, nullptr, "address [::1: missing ']' in address"},
      {"[::1]", nullptr, nullptr, "address [::1]: missing port in address"},
      {"[::1]:1:2", nullptr, nullptr, "address [::1]:1:2: too many colons in address"},
      {"[::1]x:1", nullptr, nullptr, "address [::1]x:1: missing port in address"},
      {"a[b:1", nullptr, nullptr, "address a[b:1: unexpected '[' in address"},
      {"ab]:1", nullptr, nullptr, "address ab]:1: unexpected ']' in address"},
  };
  for (const Case& c : cases) {
    auto r = SplitHostPort(c.in);
    if (c.error == nullptr) {
      ASSERT_TRUE(r) << c.in << ": " << r.error().Message();
      EXPECT_EQ(r->host, c.host);
      EXPECT_EQ(r->port, c.port);
    } else {
      ASSERT_FALSE(r) << c.in;
      EXPECT_EQ(r.error().Message(), c.error);
    }
  }
}

TEST(ParseCIDR, AddressAndPrefixBound) {
  for (const char* ok : {"127.0.0.1/32", "10.0.0.0/8", "0.0.0.0/0", "::1/128",
                         "fe80::/10", "::ffff:1.2.3.4/96",
                         // leading zeros: only the prefix's value counts
                         "::1/0128", "10.0.0.0/0008", "10.0.0.0/032", "::/0000",
                         "10.0.0.0/000000000000000000000000000008"}) {
    EXPECT_TRUE(ParseCIDR(ok)) << ok;
  }
  for (const char* bad : {"127.0.0.1", "127.0.0.1/33", "::1/129", "1.2.3/8",
                          "host/8", "1.2.3.4/", "1.2.3.4/-1", "1.2.3.4/8x",
                          "01.2.3.4/8", "", "::1/0129", "10.0.0.0/0033",
                          "10.0.0.0/00000000000000000000000000000033",
                          // must not wrap around to a small value
                          "10.0.0.0/4294967304", "::1/18446744073709551744",
                          "1.2.3.4/+8", "1.2.3.4/ 8", "1.2.3.4/8 ", "1.2.3.4//8"}) {
    auto st = ParseCIDR(bad);
    ASSERT_FALSE(st) << bad;
    EXPECT_EQ(st.error().Message(), std::string("invalid CIDR address: ") + bad);
  }
}

TEST(DecodeBase64, PaddedStandardAlphabet) {
  struct Case {
    const char* in;
    const char* out;  // nullptr: fails
    const char* error;
  } cases[] = {
      {"", "", nullptr},
      {"YQ==", "a", nullptr},
      {"YWI=", "ab", nullptr},
      {"YWJj", "abc", nullptr},
      {"YW\nJj", "abc", nullptr},
      {"+/+/", "\xfb\xff\xbf", nullptr},
      {"YQ", nullptr, "illegal base64 data at input byte 0"},
      {"YQ=", nullptr, "illegal base64 data at input byte 3"},
      {"YQ=x", nullptr, "illegal base64 data at input byte 2"},
      {"Y===", nullptr, "illegal base64 data at input byte 1"},
      {"YWI=YWI=", nullptr, "illegal base64 data at input byte 4"},
      {"-_-_", nullptr, "illegal base64 data at input byte 0"},
      {"YW Jj", nullptr, "illegal base64 data at input byte 2"},
  };
  for (const Case& c : cases) {
    auto r = DecodeBase64(c.in);
    if (c.out != nullptr) {
      ASSERT_TRUE(r) << c.in << ": " << r.error().Message();
      EXPECT_EQ(*r, c.out);
    } else {
      ASSERT_FALSE(r) << c.in;
      EXPECT_EQ(r.error().Message(), c.error) << c.in;
    }
  }
}

TEST(ParseMailbox, BareAddressAndNameAddr) {
  struct Case {
    const char* in;
    const char* address;  // nullptr: fails
  } cases[] = {
      {"jane@example.org", "jane@example.org"},
      {"  jane@example.org  ", "jane@example.org"},
      {"Jane Doe <jane@example.org>", "jane@example.org"},
      {"\"Doe, Jane\" <jane@example.org>", "jane@example.org"},
      {"<jane@example.org>", "jane@example.org"},
      {"John Q. Public <john.q@example.org>", "john.q@example.org"},
      {"jane@example.org (Jane)", "jane@example.org"},
      {"first.last+tag@sub.example.org", "first.last+tag@sub.example.org"},
      {"\"john doe\"@example.org", "\"john doe\"@example.org"},
      {"root@[192.0.2.1]", "root@[192.0.2.1]"},
      {"", nullptr},
      {"   ", nullptr},
      {"jane", nullptr},
      {"jane@", nullptr},
      {"@example.org", nullptr},
      {".jane@example.org", nullptr},
      {"jane.@example.org", nullptr},
      {"ja..ne@example.org", nullptr},
      {"jane@example..org", nullptr},
      {"Jane <jane@example.org", nullptr},
      {"a@b.org, c@d.org", nullptr},
      {"a@b.org <c@d.org>", nullptr},
      {"\"unclosed@example.org", nullptr},
      {"jane doe@example.org", nullptr},
  };
  for (const Case& c : cases) {
    auto r = ParseMailbox(c.in);
    if (c.address != nullptr) {
      ASSERT_TRUE(r) << c.in << ": " << r.error().Message();
      EXPECT_EQ(*r, c.address);
      // What is stored must parse back to itself.
      EXPECT_EQ(ParseMailbox(*r), *r);
    } else {
      ASSERT_FALSE(r) << c.in << " gave " << *r;
      EXPECT_THAT(r.error().Message(),
                  HasSubstr("invalid mail address " + QuoteBytes(c.in)));
    }
  }
  EXPECT_EQ(ParseMailbox("jane").error().Message(),
            "invalid mail address \"jane\": missing @ in address");
}

TEST(HasSchemeAndHost, NeedsBoth) {
  for (const char* ok : {"https://service.orva.invalid/", "http://127.0.0.1:8080/x?y=1",
                         "http://[::1]:80/", "rtmp://host/app"}) {
    EXPECT_TRUE(HasSchemeAndHost(ok)) << ok;
  }
  for (const char* bad : {"service.orva.invalid", "/just/a/path", "mailto:a@b.org",
                          "http://", "http:///x", "http://exa mple.org/", "://x",
                          "http://a%zz.org/", "http://a.org/%g0", "http://ex\xc3\xa4mple.org/",
                          "http://[::1/", "http://[::1]x/"}) {
    EXPECT_FALSE(HasSchemeAndHost(bad)) << bad;
  }
}

TEST(RedactURL, HidesThePasswordOnly) {
  const struct {
    const char* text;
    const char* want;
  } cases[] = {
      {"https://svc:S3CRETtoken@service.orva.invalid/x", "https://svc:xxxxx@service.orva.invalid/x"},
      {"//svc:S3CRETtoken@host/", "//svc:xxxxx@host/"},  // no scheme: not valid, still hidden
      {"http://svc:S3CRET@", "http://svc:xxxxx@"},       // no host
      {"http://svc:@host/", "http://svc:xxxxx@host/"},   // an empty password is a password
      {"http://svc@host/", "http://svc@host/"},          // a user name alone stays
      {"http://:pw@host/", "http://:xxxxx@host/"},
      {"http://u:p:q@host:8080/a@b?c", "http://u:xxxxx@host:8080/a@b?c"},
      {"http://host/a:b@c", "http://host/a:b@c"},        // "@" in the path of a valid URL
      {"http://u:p@[fe80::1%25eth0]:80/", "http://u:xxxxx@[fe80::1%25eth0]:80/"},
      {"https://service.orva.invalid/", "https://service.orva.invalid/"},
      {"", ""},
      {"mailto:a@b.org", "mailto:a@b.org"},
      // Not URLs: a password with "/", "?", "#" or a space is hidden up to
      // the last "@".
      {"http://svc:ab/cd+ef@host/", "http://svc:xxxxx@host/"},
      {"http://svc:a?b#c@host", "http://svc:xxxxx@host"},
      // An "@" in the password: the user information ends at the last one.
      {"http://svc:p@ss@host/", "http://svc:xxxxx@host/"},
      {"rtmp://svc:p@s@s@[fe80::1%25eth0]/app", "rtmp://svc:xxxxx@[fe80::1%25eth0]/app"},
      {"ht tp://svc:S3 CRET@ho st/", "ht tp://svc:xxxxx@ho st/"},
      {"http://svc:S3CRET", "http://svc:S3CRET"},  // no "@": a host and a port
  };
  for (const auto& c : cases) EXPECT_EQ(RedactURL(c.text), c.want) << c.text;
}

TEST(HasSchemeAndHost, IPv6HostWithZone) {
  for (const char* ok : {"http://[fe80::1%25eth0]/", "http://[fe80::1%25eth0]",
                         "https://[fe80::1%25eth0]:8443/a?b#c",
                         "rtmp://user:pw@[fe80::1%25eth0]/app",
                         "http://[fe80::1%25en%2D0]/",   // escapes in the zone
                         "http://[fe80::1%25a-b._~9]/",  // every unreserved kind
                         "http://[fe80::1%25eth0%25x]/",  // a "%" in the zone
                         "http://[::ffff:1.2.3.4%25x]/", "HTTP://[::1%251]/"}) {
    EXPECT_TRUE(HasSchemeAndHost(ok)) << ok;
  }
  for (const char* bad : {
           "http://[fe80::1%eth0]/",        // "%" must be written "%25"
           "http://[fe80::1%25]/",          // empty zone
           "http://[fe80::1%25eth%zz]/",    // bad escape in the zone
           "http://[fe80::1%25eth%2]/",     // truncated escape
           "http://[fe80::1%25eth 0]/",     // raw space
           "http://[fe80::1%25eth\xc3\xa9]/",  // non-ASCII
           "http://[fe80::1%25eth:0]/",     // not unreserved
           "http://[%25eth0]/",             // no address
           "http://[fe80::zz%25eth0]/",     // bad address
           "http://[1.2.3.4%25eth0]/",      // IPv4 in brackets
           "http://[v1.x%25eth0]/",         // future literal takes no zone
           "http://[fe80::1%25eth0/",       // unclosed
           "http://[fe80::1%25eth0]x/",     // junk after the literal
           "http://[fe80::1%25eth0]]/",
           "http://[fe80::1%25eth0]@host/",  // a literal is no user name
           "http://host/[fe80::1%25eth0]",   // not the host
           "x:[fe80::1%25eth0]", "[fe80::1%25eth0]", "http:[fe80::1%25eth0]"}) {
    EXPECT_FALSE(HasSchemeAndHost(bad)) << bad;
  }
}

TEST(Time, RFC3339RoundTripAndZones) {
  auto utc = ParseRFC3339("2024-02-29T23:59:58.123456789Z");
  ASSERT_TRUE(utc) << utc.error().Message();
  EXPECT_EQ(utc->zone, Zone::kUTC);
  EXPECT_EQ(utc->nanos, 123456789);
  EXPECT_EQ(FormatRFC3339(*utc), "2024-02-29T23:59:58Z");
  EXPECT_EQ(FormatRFC3339Nano(*utc), "2024-02-29T23:59:58.123456789Z");

  auto fixed = ParseRFC3339("2024-01-02T03:04:05.5+05:30");
  ASSERT_TRUE(fixed);
  EXPECT_EQ(fixed->unix, 1704144845);  // 2024-01-01T21:34:05Z
  EXPECT_EQ(fixed->offset, 5 * 3600 + 1800);
  EXPECT_EQ(FormatRFC3339Nano(*fixed), "2024-01-02T03:04:05.5+05:30");
  EXPECT_EQ(FormatRFC3339(*fixed), "2024-01-02T03:04:05+05:30");

  auto negative = ParseRFC3339("1969-12-31T23:00:00-01:00");
  ASSERT_TRUE(negative);
  EXPECT_EQ(negative->unix, 0);
  EXPECT_EQ(FormatRFC3339(*negative), "1969-12-31T23:00:00-01:00");

  EXPECT_EQ(FormatRFC3339(Time{}), "0001-01-01T00:00:00Z");
  EXPECT_TRUE(Time{}.IsZero());
  EXPECT_EQ(ParseRFC3339("0001-01-01T00:00:00Z"), Time{});
}

// Sets TZ for one test and puts the previous zone back afterwards; tzset
// makes the C library read each.
class ScopedTZ {
 public:
  explicit ScopedTZ(const std::string& tz) : env_("TZ", tz) { tzset(); }

 private:
  // Goes after env_, so that it reads the zone env_ has put back.
  struct Reread {
    ~Reread() { tzset(); }
  } reread_;
  support::ScopedEnv env_;
};

TEST(Time, OffsetOfTheLocalZoneAtThatInstantGivesTheLocalZone) {
  // Central European time without zone files: +01:00, +02:00 in summer.
  ScopedTZ tz("CET-1CEST,M3.5.0,M10.5.0/3");
  const struct {
    const char* text;
    Zone zone;
  } cases[] = {
      {"2024-07-01T12:00:00+02:00", Zone::kLocal},
      {"2024-01-01T12:00:00+01:00", Zone::kLocal},
      {"2024-01-01T12:00:00+02:00", Zone::kFixed},
      {"2024-07-01T12:00:00+01:00", Zone::kFixed},
      {"2024-07-01T12:00:00Z", Zone::kUTC},
  };
  for (const auto& c : cases) {
    auto t = ParseRFC3339(c.text);
    ASSERT_TRUE(t) << c.text;
    EXPECT_EQ(t->zone, c.zone) << c.text;
    EXPECT_EQ(FormatRFC3339(*t), c.text);
  }
  const Time now = Now();
  EXPECT_EQ(now.zone, Zone::kLocal);
  EXPECT_TRUE(now.offset == 3600 || now.offset == 7200) << now.offset;
  EXPECT_EQ(ParseRFC3339(FormatRFC3339Nano(now)), now);
}

TEST(Time, RejectsMalformedAndOutOfRange) {
  for (const char* bad :
       {"", "2024-01-02", "2024-01-02 03:04:05Z", "2024-01-02T03:04:05",
        "2024-13-01T00:00:00Z", "2023-02-29T00:00:00Z", "2024-01-02T24:00:00Z",
        "2024-01-02T03:60:00Z", "2024-01-02T03:04:60Z", "2024-01-02T03:04:05.Z",
        "2024-01-02T03:04:05+0530", "2024-01-02T03:04:05+24:00",
        "2024-01-02T03:04:05Zjunk"}) {
    auto r = ParseRFC3339(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_THAT(r.error().Message(), HasSubstr("parsing time " + QuoteBytes(bad)));
  }
}

}  // namespace
}  // namespace orva::config::value
