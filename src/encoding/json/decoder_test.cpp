/*
 * Checks how JSON text is read into a generic Value, into a record without fields, and through the
 * pull parser itself. The table tests send each row through Decode and compare the value, or the
 * detail of the error, with what the row expects. The tests of broken text and of nesting also
 * encode the value again, so that reading and writing are held against each other. The last test
 * drives a Decoder by hand through Walk, which has to take one value per member or element and
 * note each offset before it consumes the token there.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "encoding/json/json.h"

namespace orva::encoding::json {
namespace {

using namespace std::string_literals;

// One malformed document and the error it must give. `offset` counts bytes from 0 and equals the
// input's size when the text ends too soon: "  \n" has three bytes and fails at 3.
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
      {"control byte deep in a long string", "[\"" + std::string(40, 'a') + "\x1f\"]", 42,
       "invalid escape or control character in a string, found byte 0x1f"},
      {"byte not UTF-8 outside a string", "[\"\xff\", \xff]", 6, "invalid value, found byte 0xff"},
      {"bad digits after a high surrogate", "[\"\\ud800\\u12x4\"]", 2,
       "invalid hexadecimal digits in a \\u escape, found '\\'"},
      {"string ends after a high surrogate", "[\"\\ud800", 8, "unexpected end of JSON input"},
      {"text after a large number", "[1e400x]", 6,
       "missing a comma or ']' after an array element, found 'x'"},
      {"large number followed by an exponent", "[-1e400e5]", 7,
       "missing a comma or ']' after an array element, found 'e'"},
      {"large number without fraction digits", "[1" + std::string(400, '0') + ".]", 1,
       "number too big to be stored, found '1'"},
      {"bad escape", "[\"\\x\"]", 2, "invalid escape or control character in a string, found '\\'"},
      {"leading zero", "[01]", 2, "missing a comma or ']' after an array element, found '1'"},
  };
  for (const Syntax& c : cases) {
    Value v;
    auto st = Decode(c.input, v);
    // The ASSERT lines guard the uses of error() and `se` below them, and a failure there ends the
    // whole test. A failed EXPECT lets the remaining rows run.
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

// Text the server's own reader accepts although it is not valid: each byte
// that is not part of a valid UTF-8 sequence, and each \u escape of a
// surrogate that is not half of a pair, reads as U+FFFD (EF BF BD). The
// file written afterwards holds the replacement characters.
TEST(Decoder, BrokenTextReadsAsReplacementCharacters) {
  struct Case {
    std::string name;
    std::string source;   // between the quotes, as in the file
    std::string decoded;  // "~" stands for U+FFFD
    std::string written;  // the string's encoding, U+FFFD as "~" too
  };
  const Case cases[] = {
      {"Latin-1 text", "caf\xe9 cr\xe8me", "caf~ cr~me", "\"caf~ cr~me\""},
      {"lone continuation byte", "a\x80z", "a~z", "\"a~z\""},
      {"continuation bytes after a whole sequence", "\xc3\xa9\xa9\xbf", "\xc3\xa9~~",
       "\"\xc3\xa9~~\""},
      {"overlong two-byte form of '/'", "\xc0\xaf", "~~", "\"~~\""},
      {"overlong three-byte form", "\xe0\x80\xaf", "~~~", "\"~~~\""},
      {"overlong four-byte form", "\xf0\x80\x80\xaf", "~~~~", "\"~~~~\""},
      {"truncated sequence before ASCII", "\xe2\x82z", "~~z", "\"~~z\""},
      {"truncated sequence at the end", "\xf0\x9f\x98", "~~~", "\"~~~\""},
      {"truncated sequence before a whole one", "\xe2\xc3\xa9", "~\xc3\xa9", "\"~\xc3\xa9\""},
      {"encoded surrogate", "\xed\xa0\x80\xed\xbf\xbf", "~~~~~~", "\"~~~~~~\""},
      {"above U+10FFFF", "\xf4\x90\x80\x80", "~~~~", "\"~~~~\""},
      {"bytes that never occur", "\xf5\xfe\xff", "~~~", "\"~~~\""},
      {"U+FFFD itself is kept", "\xef\xbf\xbd", "~", "\"~\""},
      {"raw byte after an escape", "\\u00e9\xa9", "\xc3\xa9~", "\"\xc3\xa9~\""},
      {"escape after a raw lead byte", "\xc3\\u00a9", "~\xc2\xa9", "\"~\xc2\xa9\""},
      {"raw byte next to escapes that are written back", "<\xff\\n", "<~\n",
       "\"\\u003c~\\n\""},
      {"lone high surrogate at the end", "\\ud800", "~", "\"~\""},
      {"lone high surrogate before text", "\\udbffx", "~x", "\"~x\""},
      {"high surrogate before an escape that is not a low one", "\\ud800\\u0041", "~A", "\"~A\""},
      {"high surrogate before another escape", "\\ud83d\\t", "~\t", "\"~\\t\""},
      {"high surrogate before a pair", "\\ud800\\ud83d\\ude00", "~\xf0\x9f\x98\x80",
       "\"~\xf0\x9f\x98\x80\""},
      {"two high surrogates", "\\ud800\\udbff", "~~", "\"~~\""},
      {"lone low surrogate", "\\udfff", "~", "\"~\""},
      {"pair in the wrong order", "\\ude00\\ud83d", "~~", "\"~~\""},
      {"escaped backslash before 'u'", "\\\\ud800", "\\ud800", "\"\\\\ud800\""},
      {"whole pair", "\\uD83D\\uDE00", "\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
  };
  // Puts the three bytes EF BF BD in place of each "~". The loop ends because the replacement
  // holds no "~" itself, and for the same reason no row can expect a real tilde.
  auto fffd = [](std::string s) {
    for (size_t at; (at = s.find('~')) != std::string::npos;) s.replace(at, 1, "\xef\xbf\xbd");
    return s;
  };
  for (const Case& c : cases) {
    const std::string want = fffd(c.decoded);
    // The same source text serves as a member's key and as an array element, so one document
    // covers both uses: a\x80z gives {"a\x80z": ["a\x80z"]}.
    const std::string doc = "{\"" + c.source + "\": [\"" + c.source + "\"]}";
    // The std::string and the std::string_view overloads must agree.
    for (bool whole_string : {true, false}) {
      SCOPED_TRACE(c.name + (whole_string ? " (string)" : " (string_view)"));
      Value v;
      auto st = whole_string ? Decode(doc, v) : Decode(std::string_view(doc), v);
      ASSERT_TRUE(st.has_value()) << st.error().Message();
      ASSERT_TRUE(v.IsObject());
      // Must hold before begin() is dereferenced below; an empty object has no first member.
      ASSERT_EQ(v.AsObject().size(), 1u);
      const auto& [key, list] = *v.AsObject().begin();
      EXPECT_EQ(key, want);  // keys too
      ASSERT_EQ(list, Value(Value::Array{want}));
      std::string written;
      ASSERT_TRUE(AppendCompact(written, list.AsArray()[0]).has_value());
      EXPECT_EQ(written, fffd(c.written));
    }
  }
}

// Nested(2, "[", "]", "1") gives [[1]]. With an object opener such as {"a": the caller has to pass
// an `inner`, since a member without a value is not valid JSON.
std::string Nested(int depth, std::string_view open, std::string_view close,
                   std::string_view inner = "") {
  std::string s;
  for (int i = 0; i < depth; ++i) s += open;
  s += inner;
  for (int i = 0; i < depth; ++i) s += close;
  return s;
}

// A record that takes no keys, so whatever a document's object holds is skipped and not bound.
// This brings the nesting check into the skipping path.
struct Empty {
  static const Fields<Empty>& JsonFields() {
    static const Fields<Empty> f{};
    return f;
  }
};

TEST(Decoder, NestingIsBoundedWithoutExhaustingTheStack) {
  // The deepest accepted document is read and written back.
  for (auto [open, close] : {std::pair{"[", "]"}, std::pair{"{\"a\":", "}"}}) {
    // The inner [] is a container too: 9999 wrappers and that one make exactly kMaxDepth. The text
    // has no blanks, which lets the compact encoding be compared with it byte for byte.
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
    // Brackets at bytes 0 to 9999 open the 10000 allowed levels, so the one at byte 10000 is the
    // first too many, however long the input goes on.
    EXPECT_EQ(se->offset, kMaxDepth) << depth;
    // The limit is spelled out in the text here, so a change of kMaxDepth needs this line changed
    // with it.
    EXPECT_EQ(se->message, "exceeded the maximum nesting depth of 10000");
  }
  // Depth counts inside skipped keys of a record too.
  Empty rec;
  // The record's own object is one level: with 9999 arrays inside it the depth is 10000 and
  // accepted, with 10000 arrays it is 10001 and refused.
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
  // Takes the next value, but of a container only the opening bracket. The container is pushed on
  // `open`, and the loop below reads its contents and its end, so the walk needs no recursion.
  auto one = [&] {
    // Read before the value is consumed, because consuming moves the decoder on to the next token
    // and its offset.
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
        out.push_back(at + "object");
        d.BeginObject();
        open.push_back(true);
        break;
      case Decoder::Kind::kArray:
        out.push_back(at + "array");
        d.BeginArray();
        open.push_back(false);
        break;
      // Nothing is left to consume, as after a syntax error. No entry is added, and the loop then
      // closes the containers still open.
      case Decoder::Kind::kEnd:
        break;
    }
  };
  one();
  while (!open.empty()) {
    std::string_view key;
    // If the container ends here, this is the offset of its closing bracket, which the call below
    // consumes.
    const std::string at = std::to_string(d.Offset());
    // The innermost container decides which call is legal. A true result means that a value is
    // waiting, and one() takes it before the next round.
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

TEST(Decoder, OffsetsOfTokens) {
  const std::string text = "{\"a\": [1, \"x\\ny\", {}], \"b\" : false}";
  // The decoder keeps only a view of the input, so `text` has to outlive it.
  Decoder d(text);
  // Offsets count source bytes, not decoded ones: the string at 10 takes six bytes with its quotes
  // and escape but decodes to three, and the object after the comma and blank starts at 18.
  const std::vector<std::string> want = {
      "0 object", "key a", "6 array", "7 number 1", "10 string x\ny", "18 object",
      "19 end",     "20 end", "key b",    "29 false",   "34 end",
  };
  EXPECT_EQ(Walk(d), want);
}

}  // namespace
}  // namespace orva::encoding::json
