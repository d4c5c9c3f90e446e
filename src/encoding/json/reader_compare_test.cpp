// The pull reader answers every walk of a codec as the tape reader did:
// over inputs at the edges of the syntax, over the tree's JSON fixtures
// and fuzz seeds, and over damaged copies of them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "encoding/json/reference/compare.h"

namespace orva::encoding::json {
namespace {

using namespace std::string_literals;

// Runs the reader comparison once for each seed from 0 to walks - 1, and the comparison of shares
// once per input. An empty result means agreement; otherwise the text says what differed. The
// input is cut to 200 bytes in the message because some inputs here are thousands of bytes long.
void ExpectAgree(const std::string& input, int walks) {
  for (int seed = 0; seed < walks; ++seed) {
    EXPECT_EQ(reference::CompareReaders(input, static_cast<uint64_t>(seed)), "")
        << "seed " << seed << " input [" << input.substr(0, 200) << "]";
  }
  EXPECT_EQ(reference::CompareShares(input, 7), "") << input.substr(0, 200);
}

TEST(ReaderCompare, EdgesOfTheSyntax) {
  const std::string big(400, '9');
  // Inputs with a zero byte carry the s suffix, as a plain literal would end at that byte. The
  // deep ones sit on both sides of one limit: the object counts as a level too, so 9999 brackets
  // inside it make 10000 levels and 10000 make 10001.
  const std::string cases[] = {
      // Accepted.
      "{\"a\": [1, -2.5e3, true, false, null], \"b\": {\"c\": \"d\"}, \"e\": []}",
      "  [\"plain\", \"esc\\\"aped\", \"\\\\\", \"x\\\\\\\"y\", \"\\u00e9\\ud83d\\ude00\", \"\\udc00\"]  ",
      "{\"k\\u0041y\": \"\\\"\", \"\\\\\": 0, \"\": \"\", \"\\/\\b\\f\\n\\r\\t\": 1}",
      "[\"\xc3\xa9\xe2\x80\xa8\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf\", \"\xef\xbf\xbd\"]",
      "\"top\"", "  12  ", "null", "true", "false", "[[[[]]], {}]", "{\"a\":{\"b\":{}}}",
      "[\"\xc3\"]", "[\"\xed\xa0\x80\"]", "[\"\xf4\x90\x80\x80\"]", "[\"\xc0\xaf\"]",
      "[\"\xe0\x80\xaf\"]", "{\"caf\xe9\": \"\\u00e9\xff\\n\", \"\\ud800\": [\"\\ud800\\u0041\"]}",
      "[\"\xc3\\u00a9\", \"\xe2\x82\\n\", \"\\u0000\", \"a\\u0000b\"]",
      "[\"\\\\ud800\", \"\\udbff\\udfff\", \"\\ud800\\ud800\\udc00\", \"\\ud800\", \"\\ud800\\n\"]",
      "[1e400, -1E+0400, 1" + std::string(400, '0') + ", 0.5e-400, \"1e400\", 1e308, 1e301]",
      "[" + big + ", -" + big + ", " + big + ".5, " + big + "e5, 0." + big + "e999]",
      "[18446744073709551615, 18446744073709551616, -9223372036854775808, -9223372036854775809]",
      "[4294967295, 4294967296, -2147483648, -2147483649, 0, -0, 0.0, 1E2, 1e+2, 1e-2]",
      "\t\r\n [ \t1 ,\r\n2 ] \n",
      // Refused.
      "[\"ok\"] \xff", "\xef\xbb\xbf[]", "[\"a\tb\"]", "[\"\\x\"]", "[\"\\ud800\\u12x4\"]",
      "[\"\\ud800", "[\"\\ud800\"] [1e400,", "[1e400e1]", "[\"\xff\" x]", "[\"\\ud800\\",
      "[\"\\ud800\\q\"]", "[\"\\ud800\\u\"]", "[\"\\u12\"]", "[\"\\", "[\"\\u",
      "[1,]", "{\"a\" 1}", "[01]", "[1e]", "[-]", "[\"abc", "{\"a\":", "[] []", "", "   ",
      "]", "}", ",", ":", "x", "-x", "tru", "nul", "fals", "truex", "[true false]",
      "{,}", "{\"a\":1,}", "{\"a\":1 \"b\":2}", "{1:2}", "{\"a\"}", "{\"a\":}", "[,1]",
      "[1 2]", "[1:2]", "{\"a\":1]", "[1}", "{\"a\":[}", "1.", "1.e5", "-01", "1e+", "1e-x",
      big + ".", "1" + std::string(400, '0') + "e", "-" + big + ".x", "1" + std::string(307, '0') + ".",
      "1" + std::string(308, '0') + ".", "1" + std::string(309, '0') + ".",
      "1" + std::string(310, '0') + ".", "[1e400x]", "[\"a\"\"b\"]",
      "{\"a\": 1}\0"s, "[\"a\0b\"]"s, "\0"s, "[\x01]", "[\"\x1f\"]", "[\"\x7f\"]",
      std::string(10001, '[') + std::string(10001, ']'),
      std::string(10000, '[') + std::string(10000, ']'),
      "{\"a\":" + std::string(9999, '[') + std::string(9999, ']') + "}",
      "{\"a\":" + std::string(10000, '[') + std::string(10000, ']') + "}",
  };
  for (const std::string& text : cases) ExpectAgree(text, 24);
}

// The largest double is about 1.797e308, which has 309 digits before the point. At that length a
// lead of 1 or 1797 still fits while 18, 2 and 9 do not, so the lengths from 305 to 312 cross the
// limit for every lead.
TEST(ReaderCompare, IntegersAtTheLimitOfADouble) {
  // An integer part too big for a double is refused only when the number
  // is broken after it; where "too big" begins depends on the digits.
  for (const char* lead : {"1", "17", "179", "1797", "17976931348623157", "17976931348623158",
                           "18", "2", "9", "-1", "-18", "-9"}) {
    for (size_t length = 305; length <= 312; ++length) {
      std::string digits = lead;
      // The length includes the lead and its minus sign, so a negative number has one digit fewer
      // than a positive one of the same length.
      digits.resize(length, '0');
      // The tails ".", "e" and ".x" break the number after its integer part; ".5", "e5" and the
      // empty one leave it whole. The 12 leads, 8 lengths and 6 tails make 576 inputs, each walked
      // with a single seed.
      for (const char* tail : {".", ".5", "e", "e5", "", ".x"}) ExpectAgree(digits + tail, 1);
    }
  }
}

std::vector<std::filesystem::path> Fixtures() {
  // The tests run in this folder: the tree's fixtures are two levels up,
  // the fuzz seeds three.
  std::vector<std::filesystem::path> out;
  for (const char* root : {"../../../src", "../../../fuzz/seeds", "../../../examples"}) {
    // A root that is not there is passed over, since the directory iterator would throw on it.
    if (!std::filesystem::exists(root)) continue;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
      // The type is tested before the size, which is asked only of regular files. Files of up to 1
      // MiB, that size included, are kept.
      if (!e.is_regular_file() || e.file_size() > (1u << 20)) continue;
      const std::string p = e.path().string();
      // Everything below the seeds root has "/seeds/" in its path and so is taken whatever its
      // extension; elsewhere a file normally needs the .json extension.
      if (e.path().extension() == ".json" || p.find("/seeds/") != std::string::npos) {
        out.push_back(e.path());
      }
    }
  }
  return out;
}

TEST(ReaderCompare, FixturesAndDamagedCopies) {
  const auto files = Fixtures();
  // Since missing roots are passed over quietly, a run from the wrong folder would find no files
  // and pass; this makes it fail.
  ASSERT_GT(files.size(), 10u);
  uint64_t seed = 1;
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream buf;
    buf << in.rdbuf();
    const std::string text = buf.str();
    // The messages show at most the start of an input, so the file is named here.
    SCOPED_TRACE(file.string());
    ExpectAgree(text, 4);
    for (int i = 0; i < 40; ++i) {
      // The seed runs on across files, so each copy is damaged with a seed of its own: the first
      // file uses 1 to 40 and the second starts at 41.
      const std::string damaged = reference::Damage(text, seed++);
      EXPECT_EQ(reference::CompareReaders(damaged, 0), "");
      // The seed has already moved on here: the first copy is damaged with seed 1 and walked with
      // seeds 0 and 2. Walk 0 is thus common to all copies, while the other one varies.
      EXPECT_EQ(reference::CompareReaders(damaged, seed), "");
    }
  }
}

}  // namespace
}  // namespace orva::encoding::json
