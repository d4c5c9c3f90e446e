/*
 * Pins the exact text that the JSON writing side produces, from single strings and numbers up to
 * whole nested values. The string and number tests call the appenders directly with tables of
 * input and expected output, and each number is also decoded again to show that nothing was lost.
 * The Writer tests build a Value or a map and compare complete documents in the indented or
 * compact style. Two tests aim at the block-wise code paths, using many string lengths and very
 * deep indentation.
 */
#include "encoding/json/writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "encoding/json/json.h"

namespace orva::encoding::json {
namespace {

TEST(AppendQuoted, EscapesWhatReadersCouldMisread) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"q\"b\\s/", R"("q\"b\\s/")"},
      {"\n\r\t\b\f", R"("\n\r\t\u0008\u000c")"},
      {std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
      {"<a href=\"x&y\">", R"("\u003ca href=\"x\u0026y\"\u003e")"},
      {"line\xe2\x80\xa8para\xe2\x80\xa9", R"("line\u2028para\u2029")"},
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\""},
      // Each byte that does not belong to a valid sequence becomes U+FFFD.
      {"a\xffz", R"("a\ufffdz")"},
      {"\xc3", R"("\ufffd")"},                         // truncated
      {"\xe2\x82x", R"("\ufffd\ufffdx")"},             // truncated in the middle
      {"\xc0\xaf", R"("\ufffd\ufffd")"},               // overlong
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},     // surrogate
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // above U+10FFFF
  };
  for (const Case& c : cases) {
    // The leading x shows that the function appends and does not overwrite what the caller already
    // has.
    std::string out = "x";
    AppendQuoted(out, c.in);
    EXPECT_EQ(out, "x" + c.out) << c.out;
  }
}

TEST(AppendNumber, ShortestFormThatReadsBack) {
  struct Case {
    double in;
    const char* out;
  };
  // The cases sit on both sides of each switch in notation: 1e20 is written out but 1e21 is not,
  // and 1e-6 is but 1e-7 is not. For 1234.5678 the digits 12345678 with exponent 3 put the point
  // after four digits; for 0.000123 the exponent -4 puts three zeros before 123. The literal
  // 9007199254740993 is 2^53 + 1, which no double holds, so it is already rounded to the even
  // neighbour before the call.
  const Case cases[] = {
      {50, "50"},
      {0.1, "0.1"},
      {-2.5, "-2.5"},
      {0, "0"},
      {-0.0, "-0"},
      {1e21, "1e+21"},
      {1e20, "100000000000000000000"},
      {123456789012345680000.0, "123456789012345680000"},
      {1e-6, "0.000001"},
      {1e-7, "1e-7"},
      {-1.5e-7, "-1.5e-7"},
      {1.25e-100, "1.25e-100"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
      {9007199254740993.0, "9007199254740992"},
      // Whole numbers on both sides of 2^53 and of a sign.
      {9007199254740991.0, "9007199254740991"},
      {-9007199254740991.0, "-9007199254740991"},
      {18014398509481988.0, "18014398509481988"},
      {4500, "4500"},
      {-1, "-1"},
      {1e15, "1000000000000000"},
      {0.000123, "0.000123"},
      {1234.5678, "1234.5678"},
  };
  for (const Case& c : cases) {
    std::string out;
    ASSERT_TRUE(AppendNumber(out, c.in)) << c.out;
    EXPECT_EQ(out, c.out);
    // And it reads back to the same double.
    Value v;
    ASSERT_TRUE(Decode(out, v).has_value()) << out;
    EXPECT_EQ(v.AsNumber(), c.in) << out;
    // Compared separately because -0 == 0, so the check above would miss a lost sign.
    EXPECT_EQ(std::signbit(v.AsNumber()), std::signbit(c.in)) << out;
  }
  for (double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
    std::string out = "keep";
    EXPECT_FALSE(AppendNumber(out, bad));
    EXPECT_EQ(out, "keep");
  }
}

TEST(Writer, IndentsNestedContainersAndKeepsEmptyOnesClosed) {
  // Members are given out of order on purpose; the map sorts them, so a and y come first in the
  // output.
  Value v(Value::Object{
      {"b", Value::Array{Value::Array{}, Value::Object{}, Value::Array{1}}},
      {"a", Value::Object{{"z", nullptr}, {"y", "s"}}},
  });
  std::string out;
  Writer w(out);
  w.Write(v);
  ASSERT_TRUE(w.Finish().has_value());
  EXPECT_EQ(out,
            "{\n"
            "    \"a\": {\n"
            "        \"y\": \"s\",\n"
            "        \"z\": null\n"
            "    },\n"
            "    \"b\": [\n"
            "        [],\n"
            "        {},\n"
            "        [\n"
            "            1\n"
            "        ]\n"
            "    ]\n"
            "}");
  std::string compact;
  ASSERT_TRUE(AppendCompact(compact, v).has_value());
  EXPECT_EQ(compact, R"({"a":{"y":"s","z":null},"b":[[],{},[1]]})");
}

TEST(Writer, MapKeysAreSortedByByteValue) {
  // Strings compare as unsigned bytes: the empty key comes first, B (0x42) precedes a (0x61), and
  // the key starting with 0xC3 comes last.
  std::map<std::string, int64_t> m{{"b", 1}, {"a", 2}, {"\xc3\xa9", 3}, {"B", 4}, {"", 5}};
  auto out = Encode(m, Style::kCompact);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(*out, "{\"\":5,\"B\":4,\"a\":2,\"b\":1,\"\xc3\xa9\":3}");
}

TEST(Writer, NonFiniteNumbersFailTheEncoding) {
  std::string out;
  // The infinity is noticed while writing, but the error surfaces only in the returned status. The
  // text in out is unspecified after a failure, so it is not checked.
  auto st = AppendCompact(out, Value(Value::Array{1, HUGE_VAL}));
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Message(), "unsupported value: +Inf");
}

TEST(AppendQuoted, FindsTheByteToEscapeAtEveryPlaceInStringsOfEveryLength) {
  // Strings are scanned in blocks of several bytes, the last block
  // overlapping the one before, and short ones in overlapping halves: a
  // byte that needs a closer look must be found wherever it sits, whatever
  // the length, and a second one after it as well.
  struct Case {
    char byte;
    std::string written;
  };
  const Case cases[] = {
      {'"', "\\\""},     {'\\', "\\\\"},    {'<', "\\u003c"}, {'>', "\\u003e"},
      {'&', "\\u0026"},  {'\n', "\\n"},     {'\x01', "\\u0001"}, {'\x1f', "\\u001f"},
      {'\xff', "\\ufffd"}, {'\x7f', "\x7f"}, {' ', " "},       {'~', "~"},
      {'!', "!"},        {'=', "="},        {'?', "?"},       {'%', "%"},
  };
  for (const Case& c : cases) {
    // Up to 40 covers the byte loop below 4, the overlapping halves, and several whole blocks
    // followed by an overlapping tail.
    for (size_t len = 1; len <= 40; ++len) {
      for (size_t at = 0; at < len; ++at) {
        std::string in(len, 'a');
        in[at] = c.byte;
        const std::string before(at, 'a');
        std::string out;
        AppendQuoted(out, in);
        EXPECT_EQ(out, "\"" + before + c.written + std::string(len - 1 - at, 'a') + "\"")
            << static_cast<int>(c.byte) << " at " << at << " of " << len;
        // Skipped when the tested byte is itself the last, since the quote would replace it. With
        // length 5 and the byte at 1, one a precedes it and two follow before the escaped quote.
        if (at + 1 < len) {
          in[len - 1] = '"';
          out.clear();
          AppendQuoted(out, in);
          EXPECT_EQ(out, "\"" + before + c.written + std::string(len - 2 - at, 'a') + "\\\"\"")
              << static_cast<int>(c.byte) << " at " << at << " and the end of " << len;
        }
      }
    }
  }
}

TEST(Writer, IndentsDeepLevelsInFull) {
  // Deep enough to pass the 32 levels that AppendBreak writes in one go: level 70 needs 280
  // spaces, written as 128, 128 and 24. It also exceeds the 64 levels that the Value destructor
  // frees by recursion.
  constexpr int kDepth = 70;
  Value v = Value::Array{1};
  // The empty array in front makes the nested one a second element, so breaks after a comma are
  // tested at each of these levels too.
  for (int i = 1; i < kDepth; ++i) v = Value(Value::Array{Value(Value::Array{}), std::move(v)});
  std::string out;
  Writer w(out);
  w.Write(v);
  ASSERT_TRUE(w.Finish().has_value());
  std::string want;
  auto indent = [](int level) { return std::string(static_cast<size_t>(level) * 4, ' '); };
  // Each round ends with the indentation on which the next level's bracket opens.
  for (int level = 0; level < kDepth - 1; ++level) {
    want += "[\n" + indent(level + 1) + "[],\n" + indent(level + 1);
  }
  want += "[\n" + indent(kDepth) + "1\n" + indent(kDepth - 1) + "]";
  for (int level = kDepth - 2; level >= 0; --level) want += "\n" + indent(level) + "]";
  EXPECT_EQ(out, want);
}

}  // namespace
}  // namespace orva::encoding::json
