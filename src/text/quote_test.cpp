#include "text/quote.h"

#include <gtest/gtest.h>

#include <string>

namespace orva::text {
namespace {

struct QuoteCase {
  std::string in;
  std::string want;
};

TEST(Quote, EscapesLikeAStringLiteral) {
  const QuoteCase cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(C:\dir)", R"("C:\\dir")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("nul\0end", 7), R"("nul\x00end")"},
      {"\x1b[31m", R"("\x1b[31m")"},
      {"del\x7f", R"("del\x7f")"},
      // Printable characters outside ASCII pass through unchanged.
      {"caf\u00e9 \u30c4 \u00af\\_", "\"caf\u00e9 \u30c4 \u00af\\\\_\""},
      {"\U0001F600", "\"\U0001F600\""},
      // Invalid UTF-8: each offending byte on its own.
      {"\xff", R"("\xff")"},
      {"a\xc3", R"("a\xc3")"},
      {"\xc3(", R"("\xc3(")"},
      {"\xc0\xaf", R"("\xc0\xaf")"},          // overlong "/"
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},  // encoded surrogate
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},  // above U+10FFFF
      // Non-printable characters of other categories.
      {"\u0085", R"("\u0085")"},       // C1 control
      {"\u00a0", R"("\u00a0")"},       // no-break space
      {"\u200b", R"("\u200b")"},       // format character
      {"\u2028\u2029", R"("\u2028\u2029")"},
      {"\ufeff", R"("\ufeff")"},
      {"\ue000", R"("\ue000")"},       // private use
      {"\U000e0001", R"("\U000e0001")"},  // language tag, a format character
      {"\U0010ffff", R"("\U0010ffff")"},  // unassigned
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Quote(c.in), c.want) << "input " << testing::PrintToString(c.in);
  }
}

TEST(Quote, NeverProducesALineBreak) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  const std::string quoted = Quote(all);
  EXPECT_EQ(quoted.find('\n'), std::string::npos);
  EXPECT_EQ(quoted.find('\r'), std::string::npos);
}

// Error messages name rejected input byte for byte: only ASCII controls,
// quotes and backslashes are escaped.
TEST(QuoteBytes, EscapesOnlyASCIIControls) {
  const QuoteCase cases[] = {
      {"", R"("")"},
      {"ffmpeg", R"("ffmpeg")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"a\"b\\c\n\x01", R"("a\"b\\c\n\x01")"},
      {"\n\r\t", R"("\n\r\t")"},
      {"\a\b\f\v\x01\x1f\x7f", R"("\x07\x08\x0c\x0b\x01\x1f\x7f")"},
      {std::string("nul\0end", 7), R"("nul\x00end")"},
      // Everything from 0x80 on is copied, valid UTF-8 or not.
      {"caf\u00e9\u00a0\u2028\xff\xc0\xaf", "\"caf\u00e9\u00a0\u2028\xff\xc0\xaf\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QuoteBytes(c.in), c.want) << "input " << testing::PrintToString(c.in);
  }
}

}  // namespace
}  // namespace orva::text
