#include "errors/errors.h"

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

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
  // Code() speaks for the outer error alone, while IsNotExist and Is walk the causes.
  EXPECT_EQ(outer.Code(), 0);
  EXPECT_TRUE(IsNotExist(outer));
  // Two more layers put ENOENT three causes down.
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
  // The copy kept as the cause still holds the detail; the new outer error has none.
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

// ORVA_TRY hands the value on and stops at the first failure, whose error
// goes up unchanged; nothing after it runs.
TEST(Try, GivesTheValueOrReturnsTheError) {
  // Filled by the lambdas in call order through their reference captures; each case clears it
  // first.
  std::vector<std::string> ran;
  const auto step = [&](std::string name, bool ok) -> Result<std::string> {
    ran.push_back(name);
    if (!ok) return Fail(SystemError("read", name, EIO));
    return name + " done";
  };
  const auto check = [&](bool ok) -> Status {
    ran.push_back("check");
    if (!ok) return Fail("check failed");
    return {};
  };
  // Each flag decides whether one step succeeds, so the first false one ends the run: with b
  // false, "a" and "check" are recorded and step "b" is not reached.
  const auto run = [&](bool a, bool b, bool c) -> Result<std::string> {
    std::string first = ORVA_TRY(step("a", a));
    ORVA_TRY(check(b));
    auto second = ORVA_TRY(step("b", c));
    return first + ", " + second;
  };
  const struct {
    bool a, b, c;
    std::vector<std::string> ran;
    std::string want;  // the value, or the error's message
  } cases[] = {
      {true, true, true, {"a", "check", "b"}, "a done, b done"},
      {false, true, true, {"a"}, "read a: input/output error"},
      {true, false, true, {"a", "check"}, "check failed"},
      {true, true, false, {"a", "check", "b"}, "read b: input/output error"},
  };
  for (const auto& c : cases) {
    ran.clear();
    auto got = run(c.a, c.b, c.c);
    EXPECT_EQ(ran, c.ran);
    EXPECT_EQ(got ? *got : got.error().Message(), c.want);
    // The error itself, its code kept: only the steps fail with EIO.
    if (!got) {
      // c.b is false only in the row where check fails with no code; in the other failing rows a
      // step failed, so Is(EIO) must equal it.
      EXPECT_EQ(got.error().Is(EIO), c.b);
    }
  }
  // A move-only value is moved out of the result.
  const auto owned = []() -> Result<std::size_t> {
    // A unique_ptr can't be copied, so this line compiles only if the macro moves it out.
    auto p = ORVA_TRY(Result<std::unique_ptr<int>>(std::make_unique<int>(3)));
    return static_cast<std::size_t>(*p);
  }();
  EXPECT_EQ(owned.value_or(0), 3u);
}

// ORVA_TRY_WRAP gives the value on success and, on failure, returns the
// error as "context: cause" with the cause and its errno kept. The context
// is only built when something failed.
TEST(TryWrap, GivesTheValueOrReturnsTheErrorWithContext) {
  int built = 0;
  const auto context = [&](std::string what) {
    ++built;
    return "reading " + what;
  };
  const auto read = [](bool ok) -> Result<std::string> {
    if (!ok) return Fail(SystemError("open", "db.json", EACCES));
    return std::string("{}");
  };
  const auto sync = [](bool ok) -> Status {
    if (!ok) return Fail(SystemError("fsync", "config", EIO));
    return {};
  };
  const auto run = [&](bool a, bool b) -> Result<std::string> {
    std::string text = ORVA_TRY_WRAP(read(a), context("database"));
    ORVA_TRY_WRAP(sync(b), "syncing the configuration directory");
    return text;
  };
  const struct {
    bool a, b;
    int built;         // how often the run-time context was made
    std::string want;  // the value, or the error's message
    int code;          // the errno the error carries in its chain
    std::string cause;
  } cases[] = {
      {true, true, 0, "{}", 0, ""},
      {false, true, 1, "reading database: open db.json: permission denied", EACCES,
       "open db.json: permission denied"},
      {true, false, 0,
       "syncing the configuration directory: fsync config: input/output error", EIO,
       "fsync config: input/output error"},
  };
  for (const auto& c : cases) {
    built = 0;
    auto got = run(c.a, c.b);
    EXPECT_EQ(built, c.built);
    EXPECT_EQ(got ? *got : got.error().Message(), c.want);
    if (!got) {
      EXPECT_TRUE(got.error().Is(c.code));
      EXPECT_EQ(got.error().Code(), 0);  // the errno belongs to the cause
      ASSERT_NE(got.error().Cause(), nullptr);
      EXPECT_EQ(got.error().Cause()->Message(), c.cause);
      EXPECT_EQ(got.error().Cause()->Code(), c.code);
    }
  }
}

TEST(TryWrap, MovesAMoveOnlyValueAndKeepsADetail) {
  const auto make = [](bool ok) -> Result<std::unique_ptr<int>> {
    if (!ok) return Fail(Error("bad").WithDetail(Offset{9}));
    return std::make_unique<int>(5);
  };
  const auto use = [&](bool ok) -> Result<int> {
    std::unique_ptr<int> p = ORVA_TRY_WRAP(make(ok), std::string("making"));
    return *p;
  };
  EXPECT_EQ(use(true).value_or(0), 5);
  auto bad = use(false);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "making: bad");
  // The wrap hides the detail; the cause still has it.
  EXPECT_EQ(bad.error().Detail<Offset>(), nullptr);
  ASSERT_NE(bad.error().Cause(), nullptr);
  ASSERT_NE(bad.error().Cause()->Detail<Offset>(), nullptr);
  EXPECT_EQ(bad.error().Cause()->Detail<Offset>()->value, 9);
}

}  // namespace
}  // namespace orva::errors
