// The database read in shares on several threads against the same read on
// one thread: generated databases, written the server's way and the hard
// way, and damaged copies of them give the same records (written back as
// the same bytes) or the same error at the same line and character.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "encoding/json/json.h"
#include "os/exec/run.h"
#include "relay/store/data.h"
#include "relay/store/decode.h"
#include "relay/store/store.h"
#include "testing/support/files.h"
#include "testing/support/temp_dir.h"

namespace orva::relay::store {
namespace {

namespace json = ::orva::encoding::json;

std::string Generate(double size_mb, int seed, bool adversarial) {
  // Absolute: the child starts in "/".
  std::vector<std::string> args{std::filesystem::absolute("../../../bench/gen_db.py"), "--size-mb", std::to_string(size_mb),
                                "--seed", std::to_string(seed), "--out", "/dev/stdout"};
  if (adversarial) args.push_back("--adversarial");
  // The system one: a root run does not take a PATH shim ("#!/usr/bin/env").
  auto run = os::exec::Run("/usr/bin/python3", args, os::exec::Capture::kStdout);
  EXPECT_TRUE(run.status.has_value()) << run.status.error().Message();
  return run.output;
}

// As the store reads a file: version 0 unless the text gives one.
std::string Outcome(const std::string& text, const json::DecodeOptions& options) {
  StoreData data = NewStoreData();
  data.Version = 0;
  if (auto st = json::Decode(text, data, options); !st) {
    return "error: " + json::FormatError(text, st.error()).Message();
  }
  auto out = json::Encode(data);
  return out ? *out : "unwritable: " + out.error().Message();
}

// Small shares: a database of a few hundred kilobytes goes in dozens.
std::string Compare(const std::string& text, const std::string& what,
                    json::ShareStats* stats = nullptr) {
  const std::string one = Outcome(text, json::DecodeOptions{.threads = 1});
  const std::string shared =
      Outcome(text, json::DecodeOptions{.threads = 4, .min_share = 2048, .stats = stats});
  EXPECT_TRUE(shared == one) << what << ": in shares " << shared.substr(0, 300)
                             << "\non one thread " << one.substr(0, 300);
  return one;
}

class SharesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (const bool adversarial : {false, true}) {
      for (const int seed : {1, 2}) databases_.push_back(Generate(0.3, seed, adversarial));
    }
  }
  static std::vector<std::string> databases_;  // plain 1, 2, adversarial 1, 2
};
std::vector<std::string> SharesTest::databases_;

TEST_F(SharesTest, GeneratedDatabasesReadTheSame) {
  for (std::size_t i = 0; i < databases_.size(); ++i) {
    const std::string& text = databases_[i];
    ASSERT_GT(text.size(), 100'000u);
    json::ShareStats stats;
    const std::string one = Compare(text, "database " + std::to_string(i), &stats);
    EXPECT_EQ(one.rfind("error", 0), std::string::npos) << one.substr(0, 300);
    // Processes and their metadata, each in many shares.
    EXPECT_EQ(stats.maps, 2u) << i;
    EXPECT_GT(stats.shares, 20u) << i;
  }
}

TEST_F(SharesTest, DamagedDatabasesReadTheSame) {
  std::mt19937 rng(11);
  const std::string bytes = "{}[],:\"\\ \t\n0-1eE.+nulltruefalse\x80\xc3\xed\xff\x00u";
  int shared = 0, failed = 0;
  for (int i = 0; i < 160; ++i) {
    std::string text = databases_[static_cast<std::size_t>(i) % databases_.size()];
    switch (i % 4) {
      case 0:  // bytes that matter to a reader, anywhere
        for (int k = 1 + static_cast<int>(rng() % 3); k > 0; --k) {
          text[rng() % text.size()] = bytes[rng() % bytes.size()];
        }
        break;
      case 1:  // cut short
        text.resize(rng() % text.size());
        break;
      case 2: {  // an escaped NUL (as the server writes it) or a lone surrogate in a string
        const std::size_t at = text.find("\": \"", rng() % text.size());
        if (at != std::string::npos) text.insert(at + 4, i % 8 == 2 ? "\\u0000" : "\\ud800");
        break;
      }
      default: {  // a value of the wrong type inside a process
        const std::size_t at = text.find("\"created_at\":", rng() % text.size());
        if (at != std::string::npos) text.insert(at + 13, "\"x\",\"x\":");
        break;
      }
    }
    json::ShareStats stats;
    if (Compare(text, "change " + std::to_string(i), &stats).rfind("error", 0) == 0) ++failed;
    if (stats.maps > 0) ++shared;
  }
  // The changes did reach the shares, and some were refused.
  EXPECT_GT(shared, 80);
  EXPECT_GT(failed, 40);
}

TEST_F(SharesTest, ProcessesRepeatedAcrossSharesKeepTheLastValue) {
  // The generated processes twice, the second time with other ids: each
  // process's later record wins, wherever the two fall.
  const std::string& text = databases_[0];
  const std::size_t open = text.find("\"process\": {") + 11;
  const std::size_t end = text.find("\n    },\n    \"metadata\"");
  ASSERT_NE(end, std::string::npos);
  std::string again = text.substr(open + 1, end - open - 1);
  for (std::size_t at = 0; (at = again.find("\"id\": \"", at)) != std::string::npos; at += 8) {
    again.insert(at + 7, "2-");
  }
  std::string doubled = text;
  doubled.insert(end, "," + again);
  json::ShareStats stats;
  const std::string one = Compare(doubled, "processes twice", &stats);
  EXPECT_EQ(one.rfind("error", 0), std::string::npos) << one.substr(0, 300);
  EXPECT_NE(one.find("\"id\": \"2-"), std::string::npos);
  EXPECT_GT(stats.shares, 20u);
}

}  // namespace
}  // namespace orva::relay::store

namespace orva::relay::store {
namespace {

// The store gives back the pages of the text its shares have read; a file
// that fails is read again, so that the error is the one-thread reader's,
// at the same line and character, and not a fault of the emptied pages.
TEST(StoreSharesTest, LoadGivesTheOneThreadOutcomeForIntactAndDamagedFiles) {
  // Above two shares of the store's own size, so that it reads in shares.
  const std::string text = Generate(1.5, 3, false);
  ASSERT_GT(text.size(), std::size_t{1} << 20);
  ::orva::testing::support::ScopedTempDir dir;
  const std::string path = dir.path() + "/db.json";
  struct Damage {
    double at;  // share of the file
    char byte;
  };
  const Damage cases[] = {{-1, 0}, {0.5, '"'}, {0.75, '}'}, {0.95, 'x'}, {0.97, ','}};
  for (const Damage& c : cases) {
    std::string file = text;
    if (c.at >= 0) file[static_cast<std::size_t>(c.at * static_cast<double>(file.size()))] = c.byte;
    SCOPED_TRACE("damage at " + std::to_string(c.at));
    const std::string want = Outcome(file, json::DecodeOptions{.threads = 1});
    ::orva::testing::support::WriteFile(path, file);
    auto loaded = NewJSONStore(path, nullptr)->Load();
    if (want.rfind("error: ", 0) == 0) {
      ASSERT_FALSE(loaded.has_value());
      EXPECT_NE(loaded.error().Message().find(want.substr(7)), std::string::npos)
          << loaded.error().Message() << "\nwant " << want;
    } else {
      ASSERT_TRUE(loaded.has_value()) << loaded.error().Message();
      auto out = json::Encode(*loaded);
      ASSERT_TRUE(out.has_value());
      EXPECT_TRUE(*out == want);
    }
  }
}


// Only the version, read on its own: the verdict a reading from the start
// gives first after a type error.
struct VersionOnly {
  std::uint64_t version = 0;
  static const json::Fields<VersionOnly>& JsonFields() {
    static const json::Fields<VersionOnly> f{json::Field<&VersionOnly::version>("version")};
    return f;
  }
};

// An error's message and the offset its cause names (-1 without one).
struct Fault {
  std::string message;
  int64_t offset = -1;
  bool operator==(const Fault&) const = default;
};

void PrintTo(const Fault& f, std::ostream* os) { *os << f.offset << " \"" << f.message << "\""; }

Fault FaultOf(const errors::Error& e) {
  const errors::Error* cause = e.Cause() != nullptr ? e.Cause() : &e;
  if (const auto* se = cause->Detail<json::SyntaxError>()) return {e.Message(), se->offset};
  if (const auto* te = cause->Detail<json::TypeError>()) return {e.Message(), te->offset};
  return {e.Message(), -1};
}

Fault Unsupported(std::uint64_t have) {
  return {"unsupported version of the DB file (want: 4, have: " + std::to_string(have) + ")"};
}

// What the store reports for `text`, found by readings from the start on
// one thread: the version first, then the records.
Fault OneThreadLoad(const std::string& text) {
  StoreData data = NewStoreData();
  data.Version = 0;
  auto st = json::Decode(text, data);
  if (!st && st.error().Detail<json::TypeError>() != nullptr) {
    VersionOnly v;
    if (auto vs = json::Decode(text, v); !vs) return FaultOf(json::FormatError(text, vs.error()));
    if (v.version != version) return Unsupported(v.version);
  }
  if (!st) return FaultOf(json::FormatError(text, st.error()));
  if (data.Version != version) return Unsupported(data.Version);
  return {"no error"};
}

// A file with a fault anywhere in its large maps is loaded with one read
// and the error of a reading from the start: a file read again after the
// first read would show other bytes (spaces), and the text given back on
// the way is never read again. Decoded in shares, given back or kept, the
// text gives that error too.
TEST(StoreSharesTest, AFaultyFileIsReadOnceAndFailsAsOnOneThread) {
  const std::string good = Generate(1.5, 4, false);
  const std::size_t open = good.find("\"process\": {");
  const std::size_t close = good.find("\n    },\n    \"metadata\"");
  ASSERT_NE(close, std::string::npos);
  auto at = [&](double part) {
    return open + static_cast<std::size_t>(part * static_cast<double>(close - open));
  };
  // A ',' after a string member turned into ';'.
  auto semicolon = [&](std::string t, double part) {
    t[t.find("\",\n", at(part)) + 1] = ';';
    return t;
  };
  auto type_error = [&](std::string t, double part) {
    const std::size_t k = t.find("\"created_at\": ", at(part)) + 14;
    return t.replace(k, t.find(',', k) - k, "\"x\"");
  };
  auto nul = [&](std::string t, double part) {
    return t.insert(t.find("\"id\": \"", at(part)) + 7, 1, '\0');
  };
  std::string wrong_version = good;
  wrong_version.replace(good.find("\"version\": 4"), 12, "\"version\": 3");
  const struct {
    const char* name;
    std::string text;
    bool shares_given_back;  // a share before the fault was read cleanly
  } rows[] = {
      {"a syntax error in the first share", semicolon(good, 0.01), false},
      {"a syntax error in a middle share", semicolon(good, 0.5), true},
      {"a syntax error in the last share", semicolon(good, 0.99), true},
      {"a type error in a map", type_error(good, 0.5), true},
      {"a NUL in a later share than a syntax error", nul(semicolon(good, 0.25), 0.75), true},
      {"a wrong version and a type error", type_error(wrong_version, 0.6), true},
      {"a version of the wrong type after a type error",
       [&] {
         std::string t = type_error(good, 0.3);
         return t.insert(t.rfind('}'), ", \"version\": \"4\"");
       }(),
       true},
  };
  ::orva::testing::support::ScopedTempDir dir;
  const std::string path = dir.path() + "/db.json";
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const Fault want = OneThreadLoad(row.text);
    ASSERT_NE(want.message, "no error");
    ::orva::testing::support::WriteFile(path, row.text);
    auto file = FileRead::Open(path);
    ASSERT_TRUE(file.has_value()) << file.error().Message();
    ASSERT_TRUE(file->Read().has_value());
    // The same file (truncated and written again), other bytes: only a
    // second read would see them.
    ::orva::testing::support::WriteFile(path, std::string(row.text.size(), ' '));
    auto loaded = NewJSONStore(path, nullptr)->Load(*std::move(file));
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(FaultOf(loaded.error()), want);
    // The same text decoded as the store decodes it, given back or kept.
    for (const bool give_back : {true, false}) {
      SCOPED_TRACE(give_back ? "given back" : "kept");
      std::string text = row.text;
      json::ShareStats stats;
      auto decoded = DecodeDatabase(
          text, version,
          json::DecodeOptions{.threads = 4, .min_share = std::size_t{128} << 10, .stats = &stats,
                              .give_back_read_text = give_back});
      ASSERT_FALSE(decoded.has_value());
      EXPECT_EQ(FaultOf(decoded.error()), want);
      EXPECT_GT(stats.shares, 8u);
      if (!give_back || row.shares_given_back) {
        EXPECT_EQ(text == row.text, !give_back);
      }
    }
  }
}

}  // namespace
}  // namespace orva::relay::store
