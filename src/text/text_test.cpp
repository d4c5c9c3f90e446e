#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "text/path.h"
#include "text/printf.h"
#include "text/space.h"
#include "text/utf8.h"

namespace orva::text {
namespace {

TEST(CleanPath, LexicalRules) {
  const std::pair<const char*, const char*> cases[] = {
      {"/a//b/./c/../d/", "/a/b/d"},
      {"", "."},
      {"/", "/"},
      {"//", "/"},
      {"/..", "/"},
      {"/../a", "/a"},
      {"a/../..", ".."},
      {"../../a", "../../a"},
      {"./", "."},
      {"a/b/..", "a"},
      {"live", "live"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(CleanPath(in), want) << in;
}

// The sequence checks decide what the quoting, the trimming and the JSON
// reader and writer take for text, so they must agree with each other.
TEST(UTF8, SequencesAndWholeTexts) {
  const struct {
    std::string in;
    char32_t rune;
    std::size_t len;  // of the first sequence; 0: invalid
  } cases[] = {
      {"a", U'a', 1},
      {"\u00e9", U'\u00e9', 2},
      {"\u30c4", U'\u30c4', 3},
      {"\U0010ffff", U'\U0010ffff', 4},
      {"\xc0\xaf", 0, 0},          // overlong "/"
      {"\xe0\x9f\xbf", 0, 0},      // overlong U+07FF
      {"\xf0\x8f\xbf\xbf", 0, 0},  // overlong U+FFFF
      {"\xed\xa0\x80", 0, 0},      // encoded surrogate
      {"\xf4\x90\x80\x80", 0, 0},  // above U+10FFFF
      {"\xc3", 0, 0},              // cut short
      {"\xe2\x82", 0, 0},
      {"\xc3(", 0, 0},             // not a continuation byte
      {"\x80", 0, 0},
      {"\xff", 0, 0},
  };
  for (const auto& c : cases) {
    const auto [rune, len] = DecodeRune(c.in);
    EXPECT_EQ(len, c.len) << testing::PrintToString(c.in);
    EXPECT_EQ(SequenceLength(c.in), c.len) << testing::PrintToString(c.in);
    if (c.len != 0) {
      EXPECT_EQ(rune, c.rune) << testing::PrintToString(c.in);
    }
    EXPECT_EQ(IsValidUTF8(c.in), c.len == c.in.size()) << testing::PrintToString(c.in);
    // The eight-byte ASCII steps must not skip a bad byte after them, nor
    // run past the end of a sequence at the end of the text.
    EXPECT_EQ(IsValidUTF8("12345678" + c.in), c.len == c.in.size());
    EXPECT_EQ(IsValidUTF8("1234567" + c.in + "12345678"), c.len == c.in.size());
  }
  EXPECT_TRUE(IsValidUTF8(""));
  EXPECT_EQ(SequenceLength(""), 0u);
}

TEST(UTF8, RepairReplacesEachInvalidByte) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"plain \u00e9\U0010ffff", "plain \u00e9\U0010ffff"},
      {"\xc3(", "\ufffd("},
      {"\xed\xa0\x80", "\ufffd\ufffd\ufffd"},  // encoded surrogate
      {"12345678\xff" "12345678\xe2\x82", "12345678\ufffd12345678\ufffd\ufffd"},
  };
  for (const auto& [in, want] : cases) {
    std::string out = "kept:";
    AppendValidUTF8(out, in);
    EXPECT_EQ(out, "kept:" + want) << testing::PrintToString(in);
  }
}

TEST(TrimSpace, UnicodeOrASCIIWhiteSpaceAtBothEnds) {
  const struct {
    std::string in, unicode, ascii;
  } cases[] = {
      {"", "", ""},
      {" \t\n\v\f\r", "", ""},
      {" \u00a0 a b \u3000\n", "a b", "\u00a0 a b \u3000"},
      {"\u0085\u2028x", "x", "\u0085\u2028x"},
      {"\u200b a", "\u200b a", "\u200b a"},  // a zero-width space is no white space
      {"\xa0x\xa0 ", "\xa0x\xa0", "\xa0x\xa0"},  // nor is a lone byte of one
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TrimSpace(c.in), c.unicode) << testing::PrintToString(c.in);
    EXPECT_EQ(TrimASCIISpace(c.in), c.ascii) << testing::PrintToString(c.in);
  }
}

TEST(Sprintf, VerbsAndKinds) {
  using K = Arg::Kind;
  const struct {
    const char* format;
    std::vector<Arg> args;
    const char* want;
  } cases[] = {
      {"%s=%d (%v, %v)", {{"n", K::Text}, {"3", K::Integer}, {"3", K::Integer}, {"[a]", K::Other}},
       "n=3 (3, [a])"},
      {"%q %q", {{"a\"b\n", K::Text}, {"\xff", K::Text}}, R"("a\"b\n" "\xff")"},
      {"%s %d %q", {{"3", K::Integer}, {"x", K::Text}, {"true", K::Other}},
       "%!s(3) %!d(x) %!q(true)"},
      {"%x%%", {{"5", K::Integer}}, "%!x(5)%"},
      {"%s %s", {{"one"}}, "one %!s(MISSING)"},
      {"%s", {{"a"}, {"b"}, {"c"}}, "a%!(EXTRA b, c)"},
      {"end %", {}, "end %!(NOVERB)"},
  };
  for (const auto& c : cases) EXPECT_EQ(Sprintf(c.format, c.args), c.want) << c.format;
}

TEST(Sprintf, StyleSetsTheSurplusSeparatorAndTheLonePercent) {
  const std::vector<Arg> args = {{"a"}, {"b"}, {"c"}};
  const Style spaced{.extra_separator = " ", .lone_percent_verbatim = true};
  EXPECT_EQ(Sprintf("%s", args, spaced), "a%!(EXTRA b c)");
  EXPECT_EQ(Sprintf("%s %s %s 100%", args, spaced), "a b c 100%");
  EXPECT_EQ(Sprintf("%s %s %s 100%", args), "a b c 100%!(NOVERB)");
}

}  // namespace
}  // namespace orva::text
