// Every pinned case read as a json::Value gives exactly its recorded
// outcome: the bytes written back, or the error with its offset, message
// and line and character.
#include "pinned/cases.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace orva::pinned {
namespace {

// The directory is looked up relative to the working directory. Iteration order is unspecified, so
// the sort keeps the order of failures stable between runs.
std::vector<std::string> CaseFiles() {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator("testdata")) {
    if (entry.path().extension() == ".cases") files.push_back(entry.path().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// A file that cannot be opened gives an empty string, not an error. Binary mode keeps CR LF pairs
// as they are.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string Show(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) out += "\n    " + line;
  return out;
}

TEST(PinnedTest, QuoteReadsBackEveryByte) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  const std::string quoted = Quote(all);
  // Where char is signed, bytes from 0x80 up are negative and fail the first comparison; where it
  // is unsigned, they fail the second.
  EXPECT_TRUE(std::all_of(quoted.begin(), quoted.end(),
                          [](char c) { return c >= 0x20 && c < 0x7f; }));
  // Unquote advances pos past what it read, so ending at quoted.size() shows that nothing was left
  // over.
  size_t pos = 0;
  auto back = Unquote(quoted, pos);
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_EQ(*back, all);
  EXPECT_EQ(pos, quoted.size());
}

// Random cases are written as edits of a base; the committed cases use the
// other forms, which their own outcomes hold.
TEST(PinnedTest, EditsApplyInOrder) {
  // Each edit counts positions in the result of the one before. Replacing the 1 at offset 5 with
  // ten bytes makes 16 bytes, the leading space makes 17, and offset 16 is then the closing brace,
  // which the NUL goes in front of.
  auto cases = ParseCases(
      "case b\nin \"{\\\"a\\\":1}\"\n\n"
      "case e\nfrom b edit 5 1 \"[2, \\\"x y\\\"]\" edit 0 0 \" \" edit 16 0 \"\\x00\"\n");
  ASSERT_TRUE(cases) << cases.error().Message();
  auto inputs = BuildInputs(*cases);
  ASSERT_TRUE(inputs) << inputs.error().Message();
  // The explicit length of 18 is needed because a plain literal would end at the NUL.
  EXPECT_EQ((*inputs)[1], std::string(" {\"a\":[2, \"x y\"]\0}", 18));
}

TEST(PinnedTest, ValueOutcomesHold) {
  const auto files = CaseFiles();
  // Without this check the loop below would pass having compared nothing.
  ASSERT_FALSE(files.empty());
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    auto cases = ParseCases(Slurp(file));
    ASSERT_TRUE(cases) << cases.error().Message();
    auto inputs = BuildInputs(*cases);
    ASSERT_TRUE(inputs) << inputs.error().Message();
    auto want = Expected(*cases, "value");
    ASSERT_TRUE(want) << want.error().Message();
    int shown = 0;
    for (size_t i = 0; i < cases->size(); ++i) {
      const auto& in = (*inputs)[i];
      auto got = ValueOutcome(in);
      auto got_view = ValueOutcomeOfView(in);
      for (const auto& line : (*want)[i]) {
        // The recorded line chooses the form: a case pinned as a digest has both results reduced
        // to digests before comparing.
        if (!line.starts_with("value ok-digest ")) continue;
        got = Digested(got);
        got_view = Digested(got_view);
      }
      if (got == (*want)[i] && got_view == got) continue;
      ADD_FAILURE() << "case " << (*cases)[i].name << "\n  want:" << Show((*want)[i])
                    << "\n  got:" << Show(got) << "\n  got (string_view):" << Show(got_view);
      // The limit is per file: the break leaves only the loop over cases, and the next file starts
      // again from 0.
      if (++shown == 20) break;
    }
  }
}

}  // namespace
}  // namespace orva::pinned
