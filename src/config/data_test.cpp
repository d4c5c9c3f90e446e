/*
 * Checks the JSON form of the configuration record in both directions: key names and order, absent
 * against empty lists, and the time codec behind created_at. The DataJSON tests encode a fresh
 * record with a pinned creation time, or decode a hand-written file, and inspect the text line by
 * line. The TimeCodec tests feed the codec null, wrong types and times at the edges of what RFC
 * 3339 can express, then read the written text back.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/config.h"
#include "config/timecodec.h"
#include "encoding/json/json.h"
#include "re2/re2.h"

namespace orva::config {
namespace {

namespace json = encoding::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Keys of the members at one indentation depth, in written order.
std::vector<std::string> KeysAtDepth(const std::string& text, int depth) {
  // The pattern is anchored to the start of a line and wants a quoted key followed by a colon and
  // a space, so string elements of an array do not count. One depth is four spaces: depth 2
  // accepts only keys indented by exactly eight.
  const RE2 member("^(\\s*)\"([^\"]+)\": ");
  std::vector<std::string> keys;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string indent, key;
    if (RE2::PartialMatch(text.substr(start, end - start), member, &indent, &key) &&
        indent.size() == static_cast<size_t>(depth) * 4) {
      keys.push_back(key);
    }
    // When the last line has no newline, end is the text size, so this steps past it and ends the
    // loop.
    start = end + 1;
  }
  return keys;
}

std::string EncodeNew() {
  // EXPECT is used because the ASSERT macros of GoogleTest return without a value and cannot stand
  // in a function that returns a string.
  auto c = New();
  EXPECT_TRUE(c);
  (*c)->data.CreatedAt = value::Time{1700000000, 120000000, value::Zone::kUTC, 0};
  auto text = json::Encode((*c)->data);
  EXPECT_TRUE(text) << text.error().Message();
  return *text;
}

TEST(DataJSON, KeysInFieldOrderWithTheirFileNames) {
  const std::string text = EncodeNew();
  EXPECT_THAT(KeysAtDepth(text, 1),
              ElementsAre("created_at", "version", "id", "name", "address", "update_check",
                          "log", "db", "host", "api", "tls", "storage", "rtmp", "srt",
                          "ffmpeg", "playout", "debug", "metrics", "sessions", "service",
                          "router"));
  // The 120000000 nanoseconds set in EncodeNew come out as .12, with trailing zeros dropped.
  EXPECT_THAT(text, HasSubstr("\"created_at\": \"2023-11-14T22:13:20.12Z\""));
  EXPECT_THAT(text, HasSubstr("\"version\": 3,"));
  EXPECT_THAT(text, HasSubstr(R"("types": {
                    "allow": [],
                    "block": [
                        ".m3u8",
                        ".mpd"
                    ]
                })"));
  // The file keys are not the variable names: metrics.range_seconds is stored as range_sec.
  EXPECT_THAT(text, HasSubstr(R"("range_sec": 300,
        "interval_sec": 2)"));
  EXPECT_THAT(text, HasSubstr(R"("routes": {},)"));
  EXPECT_THAT(text, HasSubstr(R"("tenants": [])"));
  EXPECT_THAT(text, HasSubstr(R"("topics": [],)"));
  // LoadedAt and UpdatedAt are members of the record but must not reach the file. The key
  // update_check does not trip the second search, which looks for "updated".
  EXPECT_EQ(text.find("loaded"), std::string::npos);
  EXPECT_EQ(text.find("updated"), std::string::npos);
  // New gives each list and map a value, so empty ones are written as [] or {} and never as null.
  EXPECT_EQ(text.find("null"), std::string::npos);
}

TEST(DataJSON, GroupMembersInOrder) {
  const std::string text = EncodeNew();
  Data d;
  ASSERT_TRUE(json::Decode(text, d));
  // Spot checks of nested groups whose order is easy to get wrong.
  const size_t tls = text.find("\"tls\": {");
  ASSERT_NE(tls, std::string::npos);
  // Cutting at the first closing brace works only while the group has no nested object; one added
  // to tls or sessions would end the block early.
  const std::string tls_block = text.substr(tls, text.find('}', tls) - tls);
  EXPECT_THAT(KeysAtDepth(tls_block, 2),
              ElementsAre("address", "enable", "auto", "email", "cert_file", "key_file"));
  const size_t sessions = text.find("\"sessions\": {");
  const std::string sessions_block =
      text.substr(sessions, text.find('}', sessions) - sessions);
  EXPECT_THAT(KeysAtDepth(sessions_block, 2),
              ElementsAre("enable", "ip_ignorelist", "session_timeout_sec", "persist",
                          "persist_interval_sec", "max_bitrate_mbit", "max_sessions"));
}

TEST(DataJSON, RoundTripKeepsAbsentListsAbsent) {
  // The input mixes cases on purpose: "ID" must match the key id despite its capitals, null lists
  // must stay absent, and an unknown member must be skipped with its nested content.
  const std::string file = R"({
    "version": 3,
    "created_at": "2024-05-06T07:08:09.000001+02:00",
    "ID": "abc",
    "log": {"topics": null, "max_lines": 10},
    "host": {"name": ["a.example"]},
    "api": {"auth": {"auth0": {"tenants": [{"domain": "d", "users": null}]}}},
    "router": {"routes": {"/b": "x", "/a": "y"}},
    "unknown": {"deep": [1, 2]}
  })";
  Data d;
  ASSERT_TRUE(json::Decode(file, d));
  EXPECT_EQ(d.Version, 3);
  EXPECT_EQ(d.ID, "abc");
  EXPECT_FALSE(d.Log.Topics.has_value());
  // The file has no srt member at all, which leaves the list as absent as an explicit null does.
  EXPECT_FALSE(d.SRT.Log.Topics.has_value());
  EXPECT_THAT(*d.Host.Name, ElementsAre("a.example"));
  ASSERT_EQ(d.API.Auth.Auth0.Tenants->size(), 1u);
  EXPECT_FALSE((*d.API.Auth.Auth0.Tenants)[0].Users.has_value());
  // The fraction .000001 is one microsecond, hence 1000 nanoseconds, and +02:00 is 7200 seconds.
  EXPECT_EQ(d.CreatedAt.nanos, 1000);
  EXPECT_EQ(d.CreatedAt.offset, 7200);

  auto text = json::Encode(d);
  ASSERT_TRUE(text);
  EXPECT_THAT(*text, HasSubstr("\"created_at\": \"2024-05-06T07:08:09.000001+02:00\""));
  EXPECT_THAT(*text, HasSubstr("\"topics\": null,"));
  EXPECT_THAT(*text, HasSubstr("\"users\": null"));
  // Routes are written in key order, although the input lists /b before /a.
  EXPECT_THAT(*text, HasSubstr(R"("routes": {
            "/a": "y",
            "/b": "x"
        })"));
  EXPECT_EQ(text->find("unknown"), std::string::npos);

  Data again;
  ASSERT_TRUE(json::Decode(*text, again));
  // Equality fails here if an absent list were written as [] and came back as present but empty.
  EXPECT_EQ(again, d);
}

TEST(TimeCodec, TypeErrorsAndNull) {
  Data d;
  d.CreatedAt = value::Time{5, 0, value::Zone::kUTC, 0};
  // A null leaves the earlier value in place instead of resetting it, so the 5 set above survives.
  ASSERT_TRUE(json::Decode(R"({"created_at": null})", d));
  EXPECT_EQ(d.CreatedAt.unix, 5);

  auto st = json::Decode(R"({"created_at": 12})", d);
  ASSERT_FALSE(st);
  const auto* type = st.error().Detail<json::TypeError>();
  ASSERT_NE(type, nullptr);
  EXPECT_EQ(type->field, "created_at");

  // A string that is no time is reported at its own position.
  std::string bad = "{\n  \"created_at\": \"yesterday\"\n}";
  auto malformed = json::Decode(bad, d);
  ASSERT_FALSE(malformed);
  EXPECT_EQ(d.CreatedAt.unix, 5);
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix
  // and leaves the rest of the message open.
  EXPECT_EQ(json::FormatError(bad, malformed.error()).Message().rfind(
                "expect type 'RFC 3339 time' for 'created_at' at line 2", 0),
            0u)
      << json::FormatError(bad, malformed.error()).Message();

  auto version = json::Decode(R"({"version": "3"})", d);
  ASSERT_FALSE(version);
  ASSERT_NE(version.error().Detail<json::TypeError>(), nullptr);
}

// What is written must read back as the same instant: a zone RFC 3339
// cannot write goes out in UTC, and a year it cannot write fails.
TEST(TimeCodec, WritesOnlyWhatReadsBack) {
  using value::Time;
  using value::Zone;
  // Offsets of a full day, or with odd seconds, fall back to UTC, while 23:59 is still written:
  // 22:13:20 plus 23:59 gives 22:12:20 on the next day. The year limit applies to the UTC instant,
  // so a local clock already in year 10000, or still before year 0, also falls back to UTC rather
  // than failing.
  const struct {
    Time t;
    const char* want;  // nullptr: the encoding fails
  } cases[] = {
      {{1700000000, 0, Zone::kLocal, 24 * 3600}, "2023-11-14T22:13:20Z"},    // TZ=XXX-24
      {{1700000000, 5, Zone::kLocal, -24 * 3600}, "2023-11-14T22:13:20.000000005Z"},
      {{1700000000, 0, Zone::kLocal, 23 * 3600 + 59 * 60}, "2023-11-15T22:12:20+23:59"},
      {{1700000000, 0, Zone::kLocal, -(23 * 3600 + 59 * 60)}, "2023-11-13T22:14:20-23:59"},
      {{1700000000, 0, Zone::kFixed, 3600 + 30}, "2023-11-14T22:13:20Z"},  // seconds in the offset
      {{253402300799, 999999999, Zone::kUTC, 0}, "9999-12-31T23:59:59.999999999Z"},
      // The local wall clock has passed 9999 already, UTC not yet.
      {{253402300799, 0, Zone::kLocal, 3600}, "9999-12-31T23:59:59Z"},
      {{-62167219200, 0, Zone::kUTC, 0}, "0000-01-01T00:00:00Z"},
      {{-62167219200, 0, Zone::kLocal, -3600}, "0000-01-01T00:00:00Z"},
      {{253402300800, 0, Zone::kUTC, 0}, nullptr},
      {{254954044800, 0, Zone::kLocal, 7200}, nullptr},  // 10049-03-04
      {{-62167219201, 0, Zone::kUTC, 0}, nullptr},
  };
  for (const auto& c : cases) {
    Data d;
    d.CreatedAt = c.t;
    auto text = json::Encode(d);
    if (c.want == nullptr) {
      ASSERT_FALSE(text) << c.t.unix;
      EXPECT_THAT(text.error().Message(),
                  HasSubstr("is outside the years 0000 to 9999 that RFC 3339 can write"));
      continue;
    }
    ASSERT_TRUE(text) << text.error().Message();
    EXPECT_THAT(*text, HasSubstr(std::string("\"created_at\": \"") + c.want + "\""));
    Data again;
    ASSERT_TRUE(json::Decode(*text, again)) << c.want;
    // Only the instant and its nanoseconds are compared, since a time that went out in UTC has
    // lost its original offset.
    EXPECT_EQ(again.CreatedAt.unix, c.t.unix) << c.want;
    EXPECT_EQ(again.CreatedAt.nanos, c.t.nanos) << c.want;
  }
  Data d;
  // The extra 3723 seconds are 1:02:03, and the message shows just that with a Z: it gives the
  // time in UTC and ignores the two-hour offset.
  d.CreatedAt = Time{254954044800 + 3723, 0, Zone::kLocal, 7200};
  auto text = json::Encode(d);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().Message(),
            "time 10049-03-04T01:02:03Z is outside the years 0000 to 9999 that RFC 3339 can write");
}

}  // namespace
}  // namespace orva::config
