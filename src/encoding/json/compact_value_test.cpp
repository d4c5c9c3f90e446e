// CompactValue against the full path it stands in for: reading a Value and
// writing it again must give the same bytes and the same errors, for texts
// written every way a file can hold them.
#include "encoding/json/compact_value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "encoding/json/json.h"

namespace orva::encoding::json {
namespace {

// A record holding the value at some depth, so that the indentation it is
// written with is not the top level's.
template <class V>
struct Holder {
  std::map<std::string, std::map<std::string, V>> outer;
  static const Fields<Holder>& JsonFields() {
    static const Fields<Holder> f{Field<&Holder::outer>("outer")};
    return f;
  }
};

template <class V>
std::string Outcome(const std::string& value_text, Style style) {
  const std::string text = R"({"outer": {"id": {"m": )" + value_text + "}}}";
  Holder<V> h;
  if (auto st = Decode(text, h); !st) return "error: " + FormatError(text, st.error()).Message();
  std::string out;
  if (auto st = EncodeTo(out, h, style); !st) return "unwritable: " + st.error().Message();
  return out;
}

void ExpectSameAsValue(const std::string& value_text) {
  for (Style style : {Style::kIndented, Style::kCompact}) {
    EXPECT_EQ(Outcome<CompactValue>(value_text, style), Outcome<Value>(value_text, style))
        << value_text;
  }
}

TEST(CompactValue, ReadsAndWritesAsTheValueItStandsFor) {
  const std::string deep_array = std::string(300, '[') + "1" + std::string(300, ']');
  std::string deep_object;
  for (int i = 0; i < 120; ++i) deep_object += "{\"k" + std::to_string(i % 3) + "\": ";
  deep_object += "[]" + std::string(120, '}');
  const std::string cases[] = {
      // every type, and the empty containers, with and without blank space
      "null", "true", "false", "0", "\"\"", "{}", "[]", "{ }", "[\n ]", "\"x\"",
      R"({"a": [1, "two", null, true, {}, [], {"b": {"c": [false]}}]})",
      "{\n\t\"a\" :1 ,\"b\":\r\n[ 1,2 ]}",
      // numbers that are written in another form
      "1.0", "-0", "-0.0", "1E2", "1e+2", "1.5e-7", "0.000001", "0.0000001", "1e21", "1e20",
      "123456789012345678901234", "0.10000000000000001", "1e-400", "-1e-400", "5e-324",
      "1.7976931348623157e308",
      // too large for a double: a type error, the rest still read
      "1e400", R"({"a": 1e400, "b": -1e999})",
      // strings: escapes, characters the writer escapes, invalid UTF-8,
      // lone and paired surrogates, a NUL
      R"("\u0041\/\b\f\n\r\t\"\\")", "\"<>&\xe2\x80\xa8\xe2\x80\xa9\"", R"("\u003c\u0026")",
      "\"a\xff" "b\xc3\"", "\"\xed\xa0\x80\"", R"("\ud800")", R"("\udc00x")", R"("\ud83d\ude00")",
      R"("\u0000")", "\"\xf0\x9f\x98\x80 \xe4\xb8\xad\"",
      // keys: out of order, repeated (the later wins, also inside arrays
      // and nested objects), escaped, and bytes above ASCII
      R"({"b": 1, "a": 2})", R"({"a": 1, "a": 2})", R"({"a": {"x": 1}, "a": [2]})",
      R"([{"z": 1, "y": {"q": 1, "p": 2}}, {"k": 1, "k": null}])", R"({"\u0062": 1, "a": 2})",
      "{\"\xc3\xa9\": 1, \"z\": 2}", "{\"z\": 1, \"\xc3\xa9\": 2}", R"({"a\"b": 1, "a": 2})",
      R"({"": 1, " ": 2})", R"({"a": {"b": 1}, "c": {"b": 2, "a": 3}})",
      // deep nesting
      deep_array, deep_object,
      // syntax errors inside the value
      "[1,]", R"({"a" 1})", "[1 2]", "\"abc", "{\"a\": [}", "tru", "01", "[\x01]",
      std::string(600, '['),
  };
  for (const std::string& c : cases) ExpectSameAsValue(c);
}

// Random values written the hard way: keys in any order and repeated,
// escapes of plain characters, odd blank space and number forms.
std::string RandomText(std::mt19937& rng, int depth) {
  auto blank = [&] {
    static const char* const kBlank[] = {"", "", " ", "\n    ", "\t", "\r\n"};
    return std::string(kBlank[rng() % 6]);
  };
  auto string = [&] {
    static const char* const kPieces[] = {"a", "Z", "\\u0061", "\\/", "\\n", "<", "\\u003e", "&",
                                          "\xc3\xa9", "\xff", "\\ud800", "\\ud83d\\ude00", "\\\"",
                                          "\xe2\x80\xa8", "\\u0000", "k"};
    std::string s = "\"";
    for (int n = static_cast<int>(rng() % 4); n > 0; --n) s += kPieces[rng() % 16];
    return s + "\"";
  };
  static const char* const kNumbers[] = {"0", "-0", "1", "1.0", "2.50", "1e3", "1E-7", "-12e+2",
                                         "0.1", "12345678901234567", "1e25", "3.0e-6"};
  const unsigned pick = depth > 5 ? rng() % 5 : rng() % 7;
  switch (pick) {
    case 0:
      return kNumbers[rng() % 12];
    case 1:
      return string();
    case 2:
      return rng() % 2 ? "true" : "null";
    case 3:
      return "[]";
    case 4:
      return "{}";
    case 5: {
      std::string s = "[" + blank();
      for (int n = static_cast<int>(rng() % 4); n > 0; --n) {
        s += RandomText(rng, depth + 1) + blank() + (n > 1 ? "," + blank() : "");
      }
      return s + "]";
    }
    default: {
      std::string s = "{" + blank();
      for (int n = static_cast<int>(rng() % 5); n > 0; --n) {
        s += string() + blank() + ":" + blank() + RandomText(rng, depth + 1) +
             (n > 1 ? "," + blank() : "");
      }
      return s + "}";
    }
  }
}

TEST(CompactValue, RandomValuesReadAndWriteAsValues) {
  std::mt19937 rng(5);
  for (int i = 0; i < 3000; ++i) ExpectSameAsValue(RandomText(rng, 0));
}

TEST(CompactValue, WritesAtAnyDepthAsWriteDoes) {
  const Value values[] = {
      Value(),
      Value(Value::Object{}),
      Value(Value::Array{Value::Array{}, Value::Object{}, 1, "x,y:{z}[\"]\\"}),
      Value(Value::Object{{"a", Value::Object{{"b", Value::Array{1, 2}}}}, {"c\"d", "}]"}}),
      // quotes after runs of backslashes, inside and at the end of strings
      Value(Value::Array{"\\", "\\\"", "q\"\\\\\"x,", Value::Object{{"\\\\", "\"{"}}, "\n:"}),
  };
  for (const Value& v : values) {
    for (int depth : {0, 1, 3, 40}) {
      for (bool first : {true, false}) {
        std::string want, got;
        Writer a(want, Style::kIndented, depth, first);
        a.Write(v);
        Writer b(got, Style::kIndented, depth, first);
        b.Compact(CompactValue(v).text());
        EXPECT_EQ(got, want) << depth;
      }
    }
    EXPECT_TRUE(CompactValue(v).ToValue() == v);
  }
}

TEST(CompactValue, NumbersThatCannotBeWrittenFailTheWrite) {
  for (double d : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
    const CompactValue c(Value(Value::Array{1, d}));
    std::string want, got;
    Writer a(want);
    a.Write(Value(Value::Array{1, d}));
    Writer b(got);
    CompactValue::Encode(b, c);
    ASSERT_FALSE(b.Finish().has_value());
    EXPECT_EQ(b.Finish().error().Message(), a.Finish().error().Message());
    EXPECT_EQ(got, want);
  }
}

}  // namespace
}  // namespace orva::encoding::json
