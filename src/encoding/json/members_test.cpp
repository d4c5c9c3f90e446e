// Reading an object's members from the middle of a document, as a reader
// of large maps in shares does, and passing over containers whose end is
// already known.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "encoding/json/json.h"

namespace orva::encoding::json {
namespace {

// "key=value" for each member up to the decoder's end, each value written
// back compactly.
std::vector<std::string> Members(Decoder& d) {
  std::vector<std::string> out;
  std::string_view key;
  // The loop ends both at the end of the members and on an error, so callers that care must ask
  // Finish which it was.
  while (d.NextMember(key)) {
    Value v;
    Codec<Value>::Decode(d, v);
    std::string text;
    EXPECT_TRUE(AppendCompact(text, v).has_value());
    out.push_back(std::string(key) + "=" + text);
  }
  return out;
}

// Enters the object itself, unlike a decoder made by Decoder::Members, which starts behind the
// opening brace.
std::vector<std::string> WholeMembers(std::string_view text) {
  Decoder d(text);
  d.BeginObject();
  return Members(d);
}

// Reads one inner object as two shares and expects the joined members to equal those of a single
// pass. The text puts a comma and a brace inside a string, a space before the cutting comma and
// escapes in a key and a value, so that a cut has to respect more than plain punctuation.
TEST(Members, SharesCutAtMemberBoundariesReadAsTheWholeObject) {
  const std::string text =
      "{\"outer\": {\"a\": 1, \"b\": [2, {\"c\": \"x,}\"}] ,\n \"k\\u00e9\": \"\\ud800\", \"d\": {}}}";
  // Searching from 1 passes the document's own brace and finds the one that opens the inner
  // object.
  const size_t open = text.find('{', 1);
  const size_t comma = text.find(" ,") + 1;
  const size_t close = text.size() - 2;
  ASSERT_EQ(text[close], '}');

  // Both shares get the whole text and a range in it. The first stops on the comma and the second
  // begins just after it, so neither reads the comma. Depth 2 counts the document's object and the
  // one under "outer".
  Decoder first = Decoder::Members(text, open + 1, comma, 2, {"outer"});
  Decoder second = Decoder::Members(text, comma + 1, close, 2, {"outer"});
  std::vector<std::string> got = Members(first);
  EXPECT_TRUE(first.Finish().has_value());
  for (const std::string& m : Members(second)) got.push_back(m);
  EXPECT_TRUE(second.Finish().has_value());

  Decoder whole(text);
  whole.BeginObject();
  std::string_view key;
  ASSERT_TRUE(whole.NextMember(key));
  whole.BeginObject();
  EXPECT_EQ(got, Members(whole));
  EXPECT_EQ(got.size(), 4u);
}

// A share starts with the depth and path it is given, and both must come back after nested values
// are read. The path given, "m", also has to show up in the error's field name.
TEST(Members, DepthAndPathCarryOverFromTheCaller) {
  const std::string text = "{\"m\": {\"a\": [true], \"b\": \"no\"}}";
  const size_t open = text.find('{', 1);
  Decoder d = Decoder::Members(text, open + 1, text.size() - 2, 2, {"m"});
  std::string_view key;
  ASSERT_TRUE(d.NextMember(key));
  EXPECT_EQ(d.Depth(), 2);
  d.BeginArray();
  ASSERT_TRUE(d.NextElement());
  EXPECT_EQ(d.Depth(), 3);
  d.PushField("a");
  // Mismatch records the error and moves past the value: the array has no further element
  // afterwards, although nothing else consumed `true`. Decoding then goes on to "b".
  d.Mismatch("string");
  d.PopField();
  EXPECT_FALSE(d.NextElement());
  ASSERT_TRUE(d.NextMember(key));
  // PopField removed only "a"; the starting path stays.
  EXPECT_EQ(d.Path(), std::vector<std::string_view>{"m"});
  ASSERT_NE(d.TypeErrorSoFar(), nullptr);
  EXPECT_EQ(d.TypeErrorSoFar()->Detail<TypeError>()->field, "m.a");
  EXPECT_EQ(d.TypeErrorSoFar()->Detail<TypeError>()->offset,
            static_cast<int64_t>(text.find("true")));
  // The value of "b" still has to be consumed before the next member can be asked for.
  d.Skip();
  EXPECT_FALSE(d.NextMember(key));
  auto st = d.Finish();
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Message(), "cannot decode bool into field \"m.a\" of type string");
  EXPECT_FALSE(d.StoppedAtWrongPlace());
}

// A stop is right only where a member has just ended. A wrong one must surface as WrongStop and
// not as a syntax error, because the text itself is well-formed and only the cut is at fault.
TEST(Members, CutsAwayFromMemberBoundariesAreToldApart) {
  const std::string text = "{\"a\": [1, 2], \"b\": \"x\", \"c\": 3}";
  const size_t first_comma = text.find(',');      // inside the array
  const size_t member_comma = text.find("], ") + 1;  // between members
  const size_t last_comma = text.rfind(',');
  struct Case {
    const char* name;
    size_t begin;
    size_t stop;
    bool wrong;
  };
  // With the commas at 8, 12 and 22 and the closing brace at 30, the ranges are 1 to 8, 1 to 22,
  // 13 to 29, 13 to 31 and 13 to 22. Stopping at 29 leaves "c" without its value, while a stop at
  // 31 lies behind the brace that ends the members. Stopping at 22 is right from either start,
  // since "b" is complete there.
  const Case cases[] = {
      {"stop inside a value", 1, first_comma, true},
      {"stop one member short", 1, last_comma, false},
      {"stop before the object ends", member_comma + 1, text.size() - 2, true},
      {"members end before the stop", member_comma + 1, text.size(), true},
      {"exact share", member_comma + 1, last_comma, false},
  };
  for (const Case& c : cases) {
    Decoder d = Decoder::Members(text, c.begin, c.stop, 1, {});
    Members(d);
    auto st = d.Finish();
    EXPECT_EQ(d.StoppedAtWrongPlace(), c.wrong) << c.name;
    EXPECT_EQ(st.has_value(), !c.wrong) << c.name << ": " << (st ? "" : st.error().Message());
    if (c.wrong) {
      ASSERT_FALSE(st.has_value());
      EXPECT_NE(st.error().Detail<WrongStop>(), nullptr) << c.name;
      EXPECT_EQ(d.SyntaxErrorSoFar(), nullptr) << c.name;
    }
  }
}

// Message and offset must match those from decoding the whole text, so offsets in a share count
// from the start of the document, not of the share.
TEST(Members, SyntaxErrorsInAShareAreTheWholeDocumentsErrors) {
  const std::string cases[] = {
      "{\"a\": 1, \"b\": tru, \"c\": 2}",
      "{\"a\": 1, \"b\": [1,], \"c\": 2}",
      "{\"a\": 1, \"b\": 2,}",
      "{\"a\": 1, \"b\" 2}",
      "{\"a\": 1, \"b\": \"\\x\"}",
  };
  for (const std::string& text : cases) {
    Value whole;
    auto want = Decode(text, whole);
    ASSERT_FALSE(want.has_value()) << text;
    // In each case the fault lies after the first comma, so the share that begins there meets it.
    // The stop is the closing brace, which matters for the trailing comma in the third text: it
    // has to fail as a syntax error and not as a wrong stop.
    const size_t comma = text.find(',');
    Decoder d = Decoder::Members(text, comma + 1, text.size() - 1, 1, {});
    Members(d);
    auto st = d.Finish();
    ASSERT_FALSE(st.has_value()) << text;
    ASSERT_NE(d.SyntaxErrorSoFar(), nullptr) << text << ": " << st.error().Message();
    EXPECT_EQ(st.error().Message(), want.error().Message()) << text;
    EXPECT_EQ(st.error().Detail<SyntaxError>()->offset, want.error().Detail<SyntaxError>()->offset)
        << text;
  }
}

TEST(Members, SkipKnownMovesPastAContainerUnread) {
  // The skipped array is broken inside: SkipKnown does not read it.
  const std::string text = "{\"a\": [1, [2, x]], \"b\": {\"c\": 3}, \"d\": 4}";
  Decoder d(text);
  d.BeginObject();
  std::string_view key;
  ASSERT_TRUE(d.NextMember(key));
  EXPECT_EQ(d.Peek(), Decoder::Kind::kArray);
  // The argument is the index of the container's own closing bracket, here the second of the pair.
  // The unquoted x before it would be a syntax error if it were read, so the clean Finish below
  // shows that it was not.
  d.SkipKnown(text.find("]]") + 1);
  ASSERT_TRUE(d.NextMember(key));
  EXPECT_EQ(key, "b");
  // The skipped array was never entered, so the depth is still that of the outer object.
  EXPECT_EQ(d.Depth(), 1);
  d.SkipKnown(text.find('}'));
  ASSERT_TRUE(d.NextMember(key));
  EXPECT_EQ(key, "d");
  EXPECT_EQ(d.Number(), "4");
  EXPECT_FALSE(d.NextMember(key));
  EXPECT_TRUE(d.Finish().has_value());
  EXPECT_EQ(WholeMembers("{\"a\": 1}"), std::vector<std::string>{"a=1"});
}

// The slot starts out null and gives back the very pointer that was set.
TEST(Members, ContextIsTheCallersSlot) {
  int pool = 0;
  Decoder d("{}");
  EXPECT_EQ(d.Context(), nullptr);
  d.SetContext(&pool);
  EXPECT_EQ(d.Context(), &pool);
}

}  // namespace
}  // namespace orva::encoding::json
