/*
 * Checks StringList against std::vector<std::string>, first directly and then through JSON. For
 * the second part, Outcome turns an input into one string, either the re-encoded records or the
 * error message. Comparing the outcomes of ConfigIO and VectorIO therefore covers values, nulls
 * and errors at once.
 */
#include "relay/app/string_list.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "encoding/json/json.h"
#include "relay/app/process.h"

namespace orva::relay::app {
namespace {

namespace json = ::orva::encoding::json;

TEST(StringList, ReadsAndChangesLikeAVectorOfStrings) {
  // Includes an empty word, a long one and a repeated one, at indexes 3 and 5.
  const std::vector<std::string> words = {"-rtsp_transport", "", "tcp", "-stimeout",
                                          std::string(300, 'x'), "-stimeout"};
  StringList l = words;
  EXPECT_EQ(l.size(), words.size());
  EXPECT_TRUE(l == words);
  EXPECT_EQ(l.ToVector(), words);
  // Each assignment replaces the list's block during the loop. The iterator survives because it
  // holds the list and an index, not a pointer into the text.
  for (auto& w : l) {
    if (w != "-stimeout") continue;
    w = "-timeout";
  }
  std::vector<std::string> want = words;
  want[3] = want[5] = "-timeout";
  EXPECT_TRUE(l == want);
  EXPECT_EQ(l[0], "-rtsp_transport");
  // Copies are independent; a longer word moves the rest.
  StringList copy = l;
  // Index 1 was empty and grows to 30 characters, so "tcp" now starts at offset 45 instead of 15.
  copy.Set(1, "a much longer word than before");
  EXPECT_EQ(copy.at(1), "a much longer word than before");
  EXPECT_EQ(copy.at(2), "tcp");
  EXPECT_TRUE(l == want);
  // The const reference selects the const begin() and end().
  const StringList& c = copy;
  std::size_t n = 0;
  for (const auto& w : c) n += w.view().size();
  EXPECT_GT(n, 300u);
  // Iterators assigned to each other move, the words stay.
  auto it = copy.begin();
  // Assigning through Word instead would overwrite the first word's text.
  it = copy.end();
  EXPECT_EQ(copy.at(0), "-rtsp_transport");
  EXPECT_TRUE(StringList().empty());
  EXPECT_TRUE(StringList(std::vector<std::string>{}) == std::vector<std::string>{});
}

// The inputs' options as the store reads them, against the same records
// with the options as a vector of strings.
struct VectorIO {
  std::string ID;
  std::string Address;
  std::optional<std::vector<std::string>> Options;
  std::optional<std::vector<ConfigIOCleanup>> Cleanup;
  // Keep these keys in step with ConfigIO's, so that options remains the only difference between
  // the two records.
  static const json::Fields<VectorIO>& JsonFields() {
    static const json::Fields<VectorIO> f{
        json::Field<&VectorIO::ID>("id"),
        json::Field<&VectorIO::Address>("address"),
        json::Field<&VectorIO::Options>("options"),
        json::Field<&VectorIO::Cleanup>("cleanup"),
    };
    return f;
  }
};

template <class IO>
std::string Outcome(const std::string& text) {
  std::vector<IO> ios;
  if (auto st = json::Decode(text, ios); !st) {
    return "error: " + json::FormatError(text, st.error()).Message();
  }
  auto out = json::Encode(ios);
  return out ? *out : "unwritable: " + out.error().Message();
}

TEST(StringList, OptionsReadAndWriteAsVectorsOfStrings) {
  // Covers escapes and NUL, null against empty and missing lists, elements and whole values of the
  // wrong type, repeated keys, keys in other case, syntax errors and bytes that are not UTF-8.
  const std::string cases[] = {
      R"([{"options": ["-i", "x\u0041", "", "\ud800", "\u0000"]}])",
      R"([{"options": null}, {"options": []}, {}])",
      R"([{"options": ["a", null, "b"]}])",
      R"([{"options": ["a", 1, "b"]}])",
      R"([{"options": ["a", true, {}, ["x"]]}])",
      R"([{"options": "a"}, {"options": {}}, {"options": 5}])",
      R"([{"options": ["a", "b"], "options": ["c"]}])",
      R"([{"options": ["a", "b"], "options": null}])",
      R"([{"Options": ["a"], "OPTIONS": ["b"]}])",
      R"([{"options": ["a", ]}])",
      R"([{"options": ["a" "b"]}])",
      "[{\"options\": [\"\xff\xfe\"]}]",
  };
  // No expected text is spelled out: the vector's result is the reference, for errors too.
  for (const std::string& c : cases) {
    EXPECT_EQ(Outcome<ConfigIO>(c), Outcome<VectorIO>(c)) << c;
  }
}

}  // namespace
}  // namespace orva::relay::app
