/*
 * Checks that equality notices a difference in type, size, key or nested member, and that a copied
 * or assigned value is independent of its source.
 */
#include "encoding/json/value.h"

#include <gtest/gtest.h>

namespace orva::encoding::json {
namespace {

TEST(Value, EqualityLooksAtTypeAndEveryNestedMember) {
  const Value base(Value::Object{{"a", Value::Array{1, "x", nullptr}}, {"b", true}});
  // The first five each differ from base in one place: a missing member, false for null, a shorter
  // array, a key in another case, a number for a bool.
  const Value differing[] = {
      Value(Value::Object{{"a", Value::Array{1, "x", nullptr}}}),
      Value(Value::Object{{"a", Value::Array{1, "x", false}}, {"b", true}}),
      Value(Value::Object{{"a", Value::Array{1, "x"}}, {"b", true}}),
      Value(Value::Object{{"A", Value::Array{1, "x", nullptr}}, {"b", true}}),
      Value(Value::Object{{"a", Value::Array{1, "x", nullptr}}, {"b", 1}}),
      Value(Value::Array{}),
      Value(),
  };
  for (const Value& d : differing) EXPECT_FALSE(base == d);
  EXPECT_TRUE(base == Value(base));
  EXPECT_FALSE(Value(1) == Value(true));
  EXPECT_FALSE(Value("1") == Value(1));
}

TEST(Value, CopiesAreIndependent) {
  Value source(Value::Object{{"list", Value::Array{Value::Object{{"k", "v"}}}}});
  Value copy = source;
  copy.AsObject()["list"].AsArray()[0].AsObject()["k"] = "changed";
  copy.AsObject()["new"] = 2;
  EXPECT_EQ(source.AsObject().at("list").AsArray()[0].AsObject().at("k").AsString(), "v");
  EXPECT_EQ(source.AsObject().size(), 1u);
  // Assigns over a value that already has content; the old single member must give way to both of
  // the copy's.
  source = copy;
  EXPECT_TRUE(source == copy);
}

}  // namespace
}  // namespace orva::encoding::json
