// The database read in shares on several threads against the same read on
// one thread: generated databases, written the server's way and the hard
// way, and damaged copies of them give the same records (written back as
// the same bytes) or the same error at the same line and character.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "encoding/json/json.h"
#include "os/exec/run.h"
#include "relay/store/data.h"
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
    auto loaded = NewJSONStore(path, "", nullptr)->Load();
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

}  // namespace
}  // namespace orva::relay::store
