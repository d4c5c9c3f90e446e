#include <gtest/gtest.h>

#include "encoding/json/json.h"

namespace orva::encoding::json {
namespace {

using namespace std::string_literals;

struct Syntax {
  std::string name;
  std::string input;
  int64_t offset;
  std::string message;
};

TEST(Decoder, SyntaxErrorsArePositioned) {
  const Syntax cases[] = {
      {"empty", "", 0, "unexpected end of JSON input"},
      {"blank", "  \n", 3, "unexpected end of JSON input"},
      {"unclosed", "{\"a\": [1, 2", 11, "unexpected end of JSON input"},
      {"trailing value", "{} {}", 3, "unexpected content after the top-level value, found '{'"},
      {"trailing text", "[1]\n x", 5, "unexpected content after the top-level value, found 'x'"},
      {"trailing comma", "[1,]", 3, "invalid value, found ']'"},
      {"missing colon", "{\"a\" 1}", 5,
       "missing a colon after the name of an object member, found '1'"},
      {"bare word", "{\"a\": nope}", 7, "invalid value, found 'o'"},
      {"single quotes", "['a']", 1, "invalid value, found '''"},
      {"NUL outside a string", "{\"a\": 1}\0"s, 8, "invalid NUL byte in the input"},
      {"NUL inside a string", "[\"a\0b\"]"s, 3, "invalid NUL byte in the input"},
      {"control byte in a string", "[\"a\tb\"]", 3,
       "invalid escape or control character in a string, found byte 0x09"},
      {"invalid UTF-8", "[\"ok\", \"\xff\"]", 8, "invalid UTF-8 in a string, found byte 0xff"},
      {"surrogate as UTF-8", "[\"\xed\xa0\x80\"]", 2, "invalid UTF-8 in a string, found byte 0xed"},
      {"bad escape", "[\"\\x\"]", 2, "invalid escape or control character in a string, found '\\'"},
      {"leading zero", "[01]", 2, "missing a comma or ']' after an array element, found '1'"},
  };
  for (const Syntax& c : cases) {
    Value v;
    auto st = Decode(c.input, v);
    ASSERT_FALSE(st.has_value()) << c.name;
    const SyntaxError* se = st.error().Detail<SyntaxError>();
    ASSERT_NE(se, nullptr) << c.name << ": " << st.error().Message();
    EXPECT_EQ(se->offset, c.offset) << c.name;
    EXPECT_EQ(se->message, c.message) << c.name;
    EXPECT_EQ(st.error().Message(), c.message) << c.name;
  }
}

TEST(Decoder, WellFormedEdgesAreAccepted) {
  struct Case {
    std::string input;
    Value want;
  };
  const Case cases[] = {
      {" {} \r\n\t", Value(Value::Object{})},
      {"[]", Value(Value::Array{})},
      {"\"\\u00e9\\ud83d\\ude00\\u2028\"", Value("\xc3\xa9\xf0\x9f\x98\x80\xe2\x80\xa8")},
      {"\"a\\u0000b\"", Value(std::string("a\0b", 3))},  // an escaped NUL is fine
      {"\"\\udc00x\\u00e9\"", Value("\xef\xbf\xbdx\xc3\xa9")},  // a lone low surrogate
      {"-0", Value(-0.0)},
      {"1e-400", Value(0.0)},  // below the smallest double: zero
      {"[1.5e300, -2, 0.25]", Value(Value::Array{1.5e300, -2, 0.25})},
      {"{\"k\": 1, \"k\": [true, null]}", Value(Value::Object{{"k", Value::Array{true, nullptr}}})},
  };
  for (const Case& c : cases) {
    Value v;
    ASSERT_TRUE(Decode(c.input, v).has_value()) << c.input;
    EXPECT_EQ(v, c.want) << c.input;
  }
}

std::string Nested(int depth, std::string_view open, std::string_view close,
                   std::string_view inner = "") {
  std::string s;
  for (int i = 0; i < depth; ++i) s += open;
  s += inner;
  for (int i = 0; i < depth; ++i) s += close;
  return s;
}

struct Empty {
  static const Fields<Empty>& JsonFields() {
    static const Fields<Empty> f{};
    return f;
  }
};

TEST(Decoder, NestingIsBoundedWithoutExhaustingTheStack) {
  // The deepest accepted document is read and written back.
  for (auto [open, close] : {std::pair{"[", "]"}, std::pair{"{\"a\":", "}"}}) {
    std::string deepest = Nested(kMaxDepth - 1, open, close, "[]");
    Value v;
    ASSERT_TRUE(Decode(deepest, v).has_value());
    std::string again;
    ASSERT_TRUE(AppendCompact(again, v).has_value());
    EXPECT_EQ(again, deepest);
    Value copy = v;  // copies and comparisons of a deep value stay within the stack
    EXPECT_TRUE(copy == v);
  }
  for (int depth : {kMaxDepth + 1, 100000}) {
    std::string input = Nested(depth, "[", "]");
    Value v;
    auto st = Decode(input, v);
    ASSERT_FALSE(st.has_value()) << depth;
    const SyntaxError* se = st.error().Detail<SyntaxError>();
    ASSERT_NE(se, nullptr) << depth;
    EXPECT_EQ(se->offset, kMaxDepth) << depth;
    EXPECT_EQ(se->message, "exceeded the maximum nesting depth of 10000");
  }
  // Depth counts inside skipped keys of a record too.
  Empty rec;
  EXPECT_TRUE(Decode("{\"skip\": " + Nested(kMaxDepth - 1, "[", "]") + "}", rec).has_value());
  auto st = Decode("{\"skip\": " + Nested(kMaxDepth, "[", "]") + "}", rec);
  ASSERT_FALSE(st.has_value());
  EXPECT_NE(st.error().Detail<SyntaxError>(), nullptr);
}

}  // namespace
}  // namespace orva::encoding::json
