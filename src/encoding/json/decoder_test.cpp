#include <gtest/gtest.h>

#include <string>
#include <vector>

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

// Every value of the document in order: its kind, offset, text and, for
// containers, the announced size, so that two decoders can be compared.
std::vector<std::string> Walk(Decoder& d) {
  std::vector<std::string> out;
  std::vector<bool> open;  // true: object
  auto one = [&] {
    std::string at = std::to_string(d.Offset()) + " ";
    switch (d.Peek()) {
      case Decoder::Kind::kNull:
        d.Null();
        out.push_back(at + "null");
        break;
      case Decoder::Kind::kBool:
        out.push_back(at + (d.Bool() ? "true" : "false"));
        break;
      case Decoder::Kind::kNumber:
        out.push_back(at + "number " + std::string(d.Number()));
        break;
      case Decoder::Kind::kString:
        out.push_back(at + "string " + std::string(d.String()));
        break;
      case Decoder::Kind::kObject:
        out.push_back(at + "object " + std::to_string(d.PeekSize()));
        d.BeginObject();
        open.push_back(true);
        break;
      case Decoder::Kind::kArray:
        out.push_back(at + "array " + std::to_string(d.PeekSize()));
        d.BeginArray();
        open.push_back(false);
        break;
      case Decoder::Kind::kEnd:
        break;
    }
  };
  one();
  while (!open.empty()) {
    std::string_view key;
    const std::string at = std::to_string(d.Offset());
    if (open.back() ? d.NextMember(key) : d.NextElement()) {
      if (open.back()) out.push_back("key " + std::string(key));
      one();
    } else {
      out.push_back(at + " end");
      open.pop_back();
    }
  }
  return out;
}

TEST(Decoder, TextInAStringReadsLikeAnyOtherText) {
  // A std::string takes the quick parse; a view of the same bytes the
  // careful one. Tokens, offsets, unescaped text and errors must agree.
  const std::string cases[] = {
      "{\"a\": [1, -2.5e3, true, false, null], \"b\": {\"c\": \"d\"}, \"e\": []}",
      "  [\"plain\", \"esc\\\"aped\", \"\\\\\", \"x\\\\\\\"y\", \"\\u00e9\\ud83d\\ude00\", \"\\udc00\"]  ",
      "{\"k\\u0041y\": \"\\\"\", \"\\\\\": 0, \"\": \"\"}",
      "[\"\xc3\xa9\xe2\x80\xa8\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf\", \"\xef\xbf\xbd\"]",
      "\"top\"", "  12  ", "null", "[[[[]]], {}]",
      // Invalid text, each fault in another place.
      "[\"\xc3\"]", "[\"\xed\xa0\x80\"]", "[\"\xf4\x90\x80\x80\"]", "[\"\xc0\xaf\"]",
      "[\"\xe0\x80\xaf\"]", "[\"ok\"] \xff", "\xef\xbb\xbf[]", "[\"a\tb\"]", "[\"\\x\"]",
      "[1,]", "{\"a\" 1}", "[01]", "[1e]", "[-]", "[\"abc", "{\"a\":", "[] []", "",
  };
  for (const std::string& text : cases) {
    Decoder quick(text);
    Decoder careful{std::string_view(text)};
    ASSERT_EQ(quick.HasSyntaxError(), careful.HasSyntaxError()) << text;
    if (quick.HasSyntaxError()) {
      auto q = quick.Finish();
      auto c = careful.Finish();
      ASSERT_FALSE(q.has_value());
      ASSERT_FALSE(c.has_value());
      EXPECT_EQ(q.error().Message(), c.error().Message()) << text;
      EXPECT_EQ(q.error().Detail<SyntaxError>()->offset, c.error().Detail<SyntaxError>()->offset)
          << text;
      continue;
    }
    EXPECT_EQ(Walk(quick), Walk(careful)) << text;
    EXPECT_TRUE(quick.Finish().has_value()) << text;
  }
}

TEST(Decoder, OffsetsAndSizesOfTokens) {
  const std::string text = "{\"a\": [1, \"x\\ny\", {}], \"b\" : false}";
  Decoder d(text);
  const std::vector<std::string> want = {
      "0 object 2", "key a", "6 array 3", "7 number 1", "10 string x\ny", "18 object 0",
      "19 end",     "20 end", "key b",    "29 false",   "34 end",
  };
  EXPECT_EQ(Walk(d), want);
}

}  // namespace
}  // namespace orva::encoding::json
