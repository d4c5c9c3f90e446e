#include "errors/errors.h"

#include <cerrno>

#include <gtest/gtest.h>

namespace orva::errors {
namespace {

struct Offset {
  long value;
};

TEST(Error, WrapPrefixesContextAndKeepsCause) {
  Error inner = SystemError("open", "config/db.json", ENOENT);
  Error outer = inner.Wrap("loading database failed");
  EXPECT_EQ(outer.Message(),
            "loading database failed: open config/db.json: no such file or directory");
  ASSERT_NE(outer.Cause(), nullptr);
  EXPECT_EQ(outer.Cause()->Message(), inner.Message());
  EXPECT_EQ(outer.Code(), 0);
  EXPECT_TRUE(IsNotExist(outer));
  EXPECT_TRUE(outer.Wrap("a").Wrap("b").Is(ENOENT));
  EXPECT_FALSE(outer.Is(EACCES));
}

TEST(Error, WithCauseKeepsItsOwnMessage) {
  Error inner = SystemError("stat", "x", ENOENT);
  Error e = Error::WithCause("lookup of 'x' failed (" + inner.Message() + ")", inner);
  EXPECT_EQ(e.Message(), "lookup of 'x' failed (stat x: no such file or directory)");
  ASSERT_NE(e.Cause(), nullptr);
  EXPECT_TRUE(IsNotExist(e));
}

TEST(Error, PlainErrorHasNoCauseOrCode) {
  Error e("can't parse ffmpeg version info");
  EXPECT_EQ(e.Cause(), nullptr);
  EXPECT_FALSE(IsNotExist(e));
}

TEST(Error, DetailIsOnlyVisibleOnTheErrorItself) {
  Error e = Error("syntax").WithDetail(Offset{42});
  ASSERT_NE(e.Detail<Offset>(), nullptr);
  EXPECT_EQ(e.Detail<Offset>()->value, 42);
  EXPECT_EQ(e.Wrap("ctx").Detail<Offset>(), nullptr);
  EXPECT_EQ(e.Detail<int>(), nullptr);
}

TEST(ErrnoText, IsLowerCase) {
  EXPECT_EQ(ErrnoText(EACCES), "permission denied");
  EXPECT_EQ(ErrnoText(ENOENT), "no such file or directory");
}

TEST(Result, CarriesValueOrError) {
  auto ok = []() -> Result<int> { return 7; }();
  auto bad = []() -> Result<int> { return Fail("boom"); }();
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(*ok, 7);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Message(), "boom");
}

}  // namespace
}  // namespace orva::errors
