/*
 * Checks how byte offsets map to lines and characters, and how decoding errors are worded with
 * them. The lookup is tested directly against a table of positions. FormatError is tested on
 * errors that Decode really returns for a one-field record, so those expectations also rest on the
 * decoder's own offsets and messages.
 */
#include "encoding/json/errors.h"

#include <gtest/gtest.h>

#include "encoding/json/json.h"

namespace orva::encoding::json {
namespace {

TEST(LineAndCharacter, CountsBytesAndOpensALineWithItsLineFeed) {
  struct Case {
    std::string input;
    int64_t offset;
    int64_t line, character;
  };
  const Case cases[] = {
      {"ab\ncd", 4, 2, 3}, {"ab\ncd", 2, 2, 1}, {"ab\ncd", 5, 2, 3}, {"ab\ncd", 0, 1, 1},
      {"ab\ncd", 3, 2, 2}, {"", 0, 1, 0},       {"\xc3\xa9x", 2, 1, 3},  // bytes, not characters
      {"\n\n", 1, 3, 1},
  };
  for (const Case& c : cases) {
    auto at = lineAndCharacter(c.input, c.offset);
    ASSERT_TRUE(at.has_value()) << c.input << " @" << c.offset;
    EXPECT_EQ(at->line, c.line) << c.input << " @" << c.offset;
    EXPECT_EQ(at->character, c.character) << c.input << " @" << c.offset;
  }
  // Offset 5, the size of the input, is accepted in the table above; 6 is the first one too large.
  for (int64_t offset : {int64_t{6}, int64_t{-1}}) {
    auto at = lineAndCharacter("ab\ncd", offset);
    ASSERT_FALSE(at.has_value());
    EXPECT_EQ(at.error().Message(),
              "couldn't find offset " + std::to_string(offset) + " within the input");
  }
}

struct Version {
  int64_t version = 0;
  static const Fields<Version>& JsonFields() {
    static const Fields<Version> f{Field<&Version::version>("version")};
    return f;
  }
};

TEST(FormatError, NamesLineAndCharacterAndKeepsTheCause) {
  const std::string syntax = "{\n    \"version\": 3,\n    \"id\": \"x\"\n    \"name\": 1\n}";
  Version v;
  auto st = Decode(syntax, v);
  ASSERT_FALSE(st.has_value());
  errors::Error e = FormatError(syntax, st.error());
  EXPECT_EQ(e.Message(),
            "syntax error at line 4, character 6: "
            "missing a comma or '}' after an object member, found '\"'");
  ASSERT_NE(e.Cause(), nullptr);
  EXPECT_NE(e.Cause()->Detail<SyntaxError>(), nullptr);

  // A type error points at the start of the value: after the line feed, two spaces, the nine bytes
  // of the quoted key, the colon and a space, the opening quote is character 15.
  const std::string typed = "{\n  \"version\": \"3\"\n}";
  st = Decode(typed, v);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(FormatError(typed, st.error()).Message(),
            "expect type 'int64' for 'version' at line 2, character 15: "
            "cannot decode string into field \"version\" of type int64");
}

TEST(FormatError, ReturnsOtherErrorsUnchanged) {
  errors::Error plain("open db.json: permission denied", 13);
  errors::Error got = FormatError("{}", plain);
  EXPECT_EQ(got.Message(), plain.Message());
  EXPECT_EQ(got.Code(), 13);

  // Only the exact kind counts: a wrapped decoding error passes through.
  Version v;
  auto st = Decode("[", v);
  ASSERT_FALSE(st.has_value());
  // Wrapping moves the decoding error down to the cause, and FormatError looks for details on the
  // outer error only.
  errors::Error wrapped = st.error().Wrap("reading");
  EXPECT_EQ(FormatError("[", wrapped).Message(), wrapped.Message());

  // An offset outside the given input cannot be placed.
  EXPECT_EQ(FormatError("", st.error()).Message(), st.error().Message());
}

}  // namespace
}  // namespace orva::encoding::json
