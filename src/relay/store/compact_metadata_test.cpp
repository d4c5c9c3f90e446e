// The database with its metadata kept as compact encodings against the
// same database read with the metadata as Value trees (the full reading
// and writing): generated databases, written the server's way and the hard
// way, with a NUL and a huge number in them, damaged copies and the files
// the store writes give the same bytes or the same error at the same line
// and character.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "encoding/json/json.h"
#include "os/exec/run.h"
#include "relay/app/process.h"
#include "relay/store/data.h"

namespace orva::relay::store {
namespace {

namespace json = ::orva::encoding::json;

// StoreData with the metadata as Values, bound the same way.
struct FullMetadata {
  using Object = std::map<std::string, json::Value>;
  std::optional<Object> System;
  std::optional<std::map<std::string, std::optional<Object>>> Process;
  static const json::Fields<FullMetadata>& JsonFields() {
    static const json::Fields<FullMetadata> f{
        json::Field<&FullMetadata::System, json::LargeMapCodec<decltype(System)>>("system"),
        json::Field<&FullMetadata::Process, json::SharedMapCodec<decltype(Process)>>("process"),
    };
    return f;
  }
};

struct FullData {
  std::uint64_t Version = 0;
  std::optional<std::map<std::string, std::unique_ptr<app::Process>>> Process;
  FullMetadata Metadata;
  static const json::Fields<FullData>& JsonFields() {
    static const json::Fields<FullData> f{
        json::Field<&FullData::Version>("version"),
        json::Field<&FullData::Process, json::SharedMapCodec<decltype(Process)>>("process"),
        json::Field<&FullData::Metadata>("metadata"),
    };
    return f;
  }
};

template <class Data>
std::string Outcome(const std::string& text, unsigned threads) {
  Data data;
  const json::DecodeOptions options{.threads = threads, .min_share = 2048};
  if (auto st = json::Decode(text, data, options); !st) {
    return "error: " + json::FormatError(text, st.error()).Message();
  }
  auto out = json::Encode(data);
  return out ? *out : "unwritable: " + out.error().Message();
}

// The outcome of the store's own data, checked against the full reading.
std::string Compare(const std::string& text, const std::string& what) {
  const std::string full = Outcome<FullData>(text, 1);
  for (unsigned threads : {1u, 4u}) {
    const std::string compact = Outcome<StoreData>(text, threads);
    EXPECT_TRUE(compact == full) << what << " on " << threads << " threads: compact "
                                 << compact.substr(0, 300) << "\nfull " << full.substr(0, 300);
  }
  return full;
}

std::string Generate(double size_mb, int seed, const char* kind) {
  // Absolute: the child starts in "/".
  std::vector<std::string> args{std::filesystem::absolute("../../../bench/gen_db.py"),
                                "--size-mb", std::to_string(size_mb), "--seed",
                                std::to_string(seed), "--kind", kind, "--out", "/dev/stdout"};
  // The system one: a root run does not take a PATH shim ("#!/usr/bin/env").
  auto run = os::exec::Run("/usr/bin/python3", args, os::exec::Capture::kStdout);
  EXPECT_TRUE(run.status.has_value()) << run.status.error().Message();
  return run.output;
}

class CompactMetadataTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (const char* kind : {"server", "nul", "adversarial"}) {
      for (const int seed : {1, 2}) databases_.push_back(Generate(0.3, seed, kind));
    }
  }
  static std::vector<std::string> databases_;
};
std::vector<std::string> CompactMetadataTest::databases_;

TEST_F(CompactMetadataTest, GeneratedDatabasesAndTheirWrittenFormsReadTheSame) {
  for (std::size_t i = 0; i < databases_.size(); ++i) {
    ASSERT_GT(databases_[i].size(), 100'000u);
    const std::string written = Compare(databases_[i], "database " + std::to_string(i));
    ASSERT_EQ(written.rfind("error", 0), std::string::npos) << written.substr(0, 300);
    // What the store writes reads back to the same bytes.
    EXPECT_TRUE(Compare(written, "written " + std::to_string(i)) == written) << i;
  }
  // The server's files are a fixed point of reading and writing.
  EXPECT_TRUE(Outcome<StoreData>(databases_[0], 4) == databases_[0]);
}

TEST_F(CompactMetadataTest, ChangedMetadataReadsTheSame) {
  // Inside metadata values: escapes, bytes that are not UTF-8, surrogates,
  // numbers in other forms, repeated and unsorted keys, blank space, deep
  // nesting, and values of the wrong type or size.
  const std::string inserts[] = {
      R"("\u0041\/\ud800x\udc00\ud83d\ude00\u0000", )", "\"\xff\xc3\x28\xed\xa0\x80\", ",
      "1E2, -0.0, 0.0000001, 123456789012345678901234, 1e400, ",
      R"({"b": 1, "a": {"y": 2, "x": 3, "x": [4]}, "a": 5}, )",
      "{ \"k\" :\t[ ]\r\n, \"j\":{ } }, ", std::string(100, '[') + std::string(100, ']') + ", ",
      std::string(600, '[') + ", ", "tru, ", "\"cut, ",
  };
  std::mt19937 rng(3);
  int failed = 0;
  for (int i = 0; i < 120; ++i) {
    std::string text = databases_[static_cast<std::size_t>(i) % databases_.size()];
    // An array element inside the metadata ("history" lists, "profiles").
    const std::size_t meta = text.find("\"metadata\"");
    ASSERT_NE(meta, std::string::npos);
    const std::size_t at = text.find('[', meta + rng() % (text.size() - meta));
    if (at == std::string::npos) continue;
    text.insert(at + 1, inserts[static_cast<std::size_t>(i) % std::size(inserts)]);
    if (Compare(text, "change " + std::to_string(i)).rfind("error", 0) == 0) ++failed;
  }
  // Some changes were refused, most were read.
  EXPECT_GT(failed, 10);
  EXPECT_LT(failed, 80);
}

TEST_F(CompactMetadataTest, DamagedDatabasesReadTheSame) {
  std::mt19937 rng(17);
  const std::string bytes = "{}[],:\"\\ \t\n0-1eE.+nulltruefalse\x80\xc3\xed\xff\x00u";
  for (int i = 0; i < 60; ++i) {
    std::string text = databases_[static_cast<std::size_t>(i) % databases_.size()];
    if (i % 2 == 0) {
      for (int k = 1 + static_cast<int>(rng() % 3); k > 0; --k) {
        text[rng() % text.size()] = bytes[rng() % bytes.size()];
      }
    } else {
      text.resize(rng() % text.size());
    }
    Compare(text, "damage " + std::to_string(i));
  }
}

}  // namespace
}  // namespace orva::relay::store
