// The quick reader against the careful one: whenever the quick reader
// returns data, the careful reader must read the same text without a fault
// and to records that are written as the very same bytes.
#include "relay/store/fast_load.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "encoding/json/json.h"
#include "os/exec/run.h"

namespace orva::relay::store {
namespace {

namespace json = ::orva::encoding::json;

// Small shares, so that even a small text is read in many of them.
constexpr FastLoadOptions kShared{4, 512};
constexpr FastLoadOptions kSerial{1, 512};

// The careful reading as the store does it: version 0 unless the text says
// otherwise, and only a clean read of version 4 counts.
std::optional<std::string> Careful(const std::string& text) {
  StoreData data = NewStoreData();
  data.Version = 0;
  if (!json::Decode(text, data) || data.Version != version) return std::nullopt;
  auto out = json::Encode(data);
  if (!out) return std::nullopt;
  return *out;
}

// Checks the rule for one text; returns whether the quick reader read it.
bool Agrees(const std::string& text, const FastLoadOptions& options, const std::string& what) {
  auto quick = FastLoad(text, version, options);
  if (!quick) return false;
  auto careful = Careful(text);
  EXPECT_TRUE(careful.has_value()) << what << ": the quick reader read what the careful one refuses";
  auto out = json::Encode(*quick);
  EXPECT_TRUE(out.has_value()) << what;
  if (careful && out) {
    EXPECT_TRUE(*out == *careful) << what << ": the two readers disagree";
  }
  return true;
}

std::string Generate(double size_mb, int seed, bool adversarial) {
  std::vector<std::string> args{"../../../bench/gen_db.py", "--size-mb",
                                std::to_string(size_mb), "--seed", std::to_string(seed),
                                "--out",       "/dev/stdout"};
  if (adversarial) args.push_back("--adversarial");
  auto run = os::exec::Run("python3", args, os::exec::Capture::kStdout);
  EXPECT_TRUE(run.status.has_value()) << run.status.error().Message();
  return run.output;
}

TEST(FastLoadTest, GeneratedDatabasesReadAsTheCarefulReaderReadsThem) {
  for (const bool adversarial : {false, true}) {
    for (const int seed : {1, 2, 3}) {
      const std::string text = Generate(0.3, seed, adversarial);
      ASSERT_GT(text.size(), 100'000u);
      const std::string what = (adversarial ? "adversarial seed " : "seed ") + std::to_string(seed);
      // Both ways must really read them, or the quick path would be dead code.
      EXPECT_TRUE(Agrees(text, kSerial, what + ", one thread")) << what;
      EXPECT_TRUE(Agrees(text, kShared, what + ", in shares")) << what;
    }
  }
}

TEST(FastLoadTest, DamagedDatabasesAreLeftToTheCarefulReader) {
  // Every change to a good text either is read the same way by both
  // readers or leaves the quick one in doubt: bytes replaced by ones that
  // matter to a JSON reader, and cuts.
  const std::string good = Generate(0.02, 7, true);
  ASSERT_TRUE(Agrees(good, kShared, "the undamaged text"));
  std::mt19937 rng(12);
  const std::string bytes = "{}[],:\"\\ \t\n0-1eE.+nulltruefalse\x80\xc3\xed\xf4\xff\x00u";
  int read = 0;
  for (int i = 0; i < 400; ++i) {
    std::string text = good;
    const int changes = 1 + static_cast<int>(rng() % 3);
    for (int k = 0; k < changes; ++k) {
      text[rng() % text.size()] = bytes[rng() % bytes.size()];
    }
    if (i % 10 == 0) text.resize(rng() % text.size());
    if (Agrees(text, kShared, "change " + std::to_string(i))) ++read;
  }
  // Many changes land inside strings and are harmless; they must be read.
  EXPECT_GT(read, 20);
}

TEST(FastLoadTest, CasesTheTwoReadersMustAgreeOn) {
  struct Case {
    const char* name;
    std::string text;
    bool quick;  // whether the quick reader reads it (else it is in doubt)
  };
  const Case cases[] = {
      {"duplicate entries: the later wins",
       R"({"version":4,"process":{"a":{"id":"1"},"a":{"reference":"2"}},)"
       R"("metadata":{"process":{"a":{"x":1},"a":null}}})",
       true},
      {"duplicate record fields fill the record",
       R"({"version":4,"process":{"a":{"config":{"id":"1"},"config":{"reference":"2"}}}})", true},
      {"ASCII case folding", R"({"VERSION":4,"Process":{"a":{"ID":"x","Config":{"INPUT":[]}}}})",
       true},
      {"unknown keys are skipped", R"({"version":4,"extra":[1,{"a":null}],"process":{"a":{"zz":1}}})",
       true},
      {"null elements and fields",
       R"({"version":4,"process":{"a":{"id":null,"config":{"options":["a",null],"input":[null]}}}})",
       true},
      {"escapes", R"({"version":4,"process":{"a\n\u00e9\/":{"id":"\"\\\b\f\r\t\u20ac"}}})", true},
      {"numbers", R"({"version":4,"metadata":{"system":{"a":[-0,1.5e-7,2E+3,-12.25,1e-300]}}})",
       true},
      {"version 3", R"({"version":3})", false},
      {"no version", R"({"process":{}})", false},
      {"a type error", R"({"version":4,"process":{"a":{"created_at":1.5}}})", false},
      {"a negative unsigned number", R"({"version":4,"process":{"a":{"config":{"limit_memory_bytes":-1}}}})",
       false},
      {"a syntax error", R"({"version":4,"process":{"a":{]}})", false},
      {"trailing content", R"({"version":4} x)", false},
      {"invalid UTF-8", "{\"version\":4,\"metadata\":{\"system\":{\"a\":\"\xc3\x28\"}}}", false},
      {"a lone surrogate", R"({"version":4,"metadata":{"system":{"a":"\ud800"}}})", false},
      {"a surrogate pair", R"({"version":4,"metadata":{"system":{"a":"\ud83d\ude00"}}})", false},
      {"a number beyond double", R"({"version":4,"metadata":{"system":{"a":1e400}}})", false},
      {"a long number", R"({"version":4,"metadata":{"system":{"a":123456789012345678901234567890123456789012}}})",
       false},
      {"a Kelvin sign in a key", "{\"version\":4,\"process\":{\"a\":{\"\xe2\x84\xaa\":1}}}", false},
      {"a repeated top-level key", R"({"version":4,"version":4})", false},
      {"a NUL byte", std::string("{\"version\":4}\0", 14), false},
      {"a root that is not an object", "[]", false},
  };
  for (const Case& c : cases) {
    for (const FastLoadOptions& o : {kSerial, FastLoadOptions{4, 8}}) {
      EXPECT_EQ(Agrees(c.text, o, c.name), c.quick) << c.name;
    }
  }
}

TEST(FastLoadTest, KeysRepeatedAcrossSharesKeepTheirLastValue) {
  // Unsorted keys, some given again far apart (so in other shares), some
  // twice within a few bytes.
  std::string text = R"({"version":4,"process":{)";
  std::string meta;
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 60; ++i) {
      const int k = (i * 37 + round * 11) % 70;
      const std::string entry = "\"p" + std::to_string(k) + "\":{\"id\":\"" + std::to_string(round) + "\"}";
      text += entry + "," + (i % 7 == 0 ? entry + "," : "");
      meta += "\"p" + std::to_string(k) + "\":" + (i % 5 == round ? "null" : "{\"r\":" + std::to_string(round) + "}") + ",";
    }
  }
  text.pop_back();
  meta.pop_back();
  text += R"(},"metadata":{"process":{)" + meta + "}}}";
  for (const FastLoadOptions& o : {FastLoadOptions{4, 64}, FastLoadOptions{3, 300}, kSerial}) {
    EXPECT_TRUE(Agrees(text, o, "min share " + std::to_string(o.min_share)));
  }
}

TEST(FastLoadTest, DeepNestingIsLeftToTheCarefulReader) {
  std::string deep = R"({"version":4,"metadata":{"system":{"a":)";
  const std::string open(300, '['), close(300, ']');
  EXPECT_FALSE(Agrees(deep + open + close + "}}}", kSerial, "300 levels"));
  EXPECT_TRUE(Agrees(deep + open.substr(0, 100) + close.substr(0, 100) + "}}}", kSerial, "100 levels"));
}

}  // namespace
}  // namespace orva::relay::store
