#include "config/vars/vars.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "testing/support/env.h"

namespace orva::config::vars {
namespace {

namespace support = orva::testing::support;
using ::testing::ElementsAre;

struct Msg {
  Level level;
  std::string text;
  Variable var;
};

std::vector<Msg> Collect(const Variables& v) {
  std::vector<Msg> out;
  v.Messages([&](Level level, std::string_view text, const Variable& var) {
    out.push_back({level, std::string(text), var});
  });
  return out;
}

// "level:name:text" for each message.
std::vector<std::string> Texts(const std::vector<Msg>& msgs) {
  std::vector<std::string> out;
  for (const Msg& m : msgs) {
    const char* level = m.level == Level::kError  ? "error"
                        : m.level == Level::kWarn ? "warn"
                                                  : "info";
    out.push_back(level + (":" + m.var.Name + ":" + m.text));
  }
  return out;
}

// A small registry over a record of its own.
struct Fixture {
  std::string text;
  bool flag = false;
  int64_t number = 0;
  std::string secret;
  std::string fixed;
  std::string email;
  Variables vars;

  Fixture() {
    vars.Register(value::NewString(&text, "def"), "text", "ORVA_T_TEXT",
                  {"ORVA_T_OLD1", "ORVA_T_OLD2"}, "a text", false, false);
    vars.Register(value::NewBool(&flag, true), "flag", "ORVA_T_FLAG", {}, "a flag",
                  false, false);
    vars.Register(value::NewInt(&number, 5), "number", "ORVA_T_NUMBER", {}, "a number",
                  false, false);
    vars.Register(value::NewString(&secret, ""), "secret", "ORVA_T_SECRET", {},
                  "a secret", false, true);
    vars.Register(value::NewString(&fixed, "file only"), "fixed", "", {"ORVA_T_FIXED"},
                  "not from the environment", false, false);
    vars.Register(value::NewEmail(&email, "a@b.org"), "email", "ORVA_T_EMAIL", {},
                  "an address", false, false);
  }
};

TEST(Merge, EmptyTextCountsAsSet) {
  support::ScopedEnv env;
  env.Set("ORVA_T_TEXT", "").Set("ORVA_T_FLAG", "").Set("ORVA_T_NUMBER", "")
      .Set("ORVA_T_EMAIL", "");
  Fixture f;
  f.vars.Merge();
  EXPECT_EQ(f.text, "");
  EXPECT_TRUE(f.flag);
  EXPECT_EQ(f.number, 5);
  EXPECT_EQ(f.email, "a@b.org");
  for (const char* name : {"text", "flag", "number", "email"}) {
    EXPECT_TRUE(f.vars.IsMerged(name)) << name;
  }
  EXPECT_FALSE(f.vars.IsMerged("secret"));

  const auto msgs = Collect(f.vars);
  ASSERT_EQ(msgs.size(), 3u);
  EXPECT_EQ(msgs[0].level, Level::kError);
  EXPECT_EQ(msgs[0].var.Name, "flag");
  EXPECT_EQ(msgs[0].text, "invalid boolean \"\"");
  EXPECT_EQ(msgs[1].var.Name, "number");
  EXPECT_EQ(msgs[2].var.Name, "email");
  // Recorded before the flag was set, and with the value kept.
  EXPECT_FALSE(msgs[0].var.Merged);
  EXPECT_EQ(msgs[0].var.Value, "true");
  EXPECT_TRUE(f.vars.HasErrors());
}

TEST(Merge, AlternativeNames) {
  const struct {
    std::optional<std::string> primary, old1, old2;
    std::string want;
    bool warned;
  } cases[] = {
      {"new", "one", "two", "new", false},
      {std::nullopt, std::nullopt, "two", "two", true},
      {std::nullopt, "one", "two", "one", true},
      {std::nullopt, std::nullopt, std::nullopt, "def", false},
  };
  for (const auto& c : cases) {
    support::ScopedEnv env;
    if (c.primary) env.Set("ORVA_T_TEXT", *c.primary);
    if (c.old1) env.Set("ORVA_T_OLD1", *c.old1);
    if (c.old2) env.Set("ORVA_T_OLD2", *c.old2);
    Fixture f;
    f.vars.Merge();
    EXPECT_EQ(f.text, c.want);
    const auto msgs = Collect(f.vars);
    if (c.warned) {
      EXPECT_THAT(Texts(msgs),
                  ElementsAre("warn:text:deprecated name, please use ORVA_T_TEXT"));
    } else {
      EXPECT_TRUE(msgs.empty()) << c.want;
    }
    EXPECT_EQ(f.vars.IsMerged("text"), c.want != "def");
  }
}

TEST(Merge, VariableWithoutEnvironmentNameIsNeverTouched) {
  support::ScopedEnv env;
  env.Set("ORVA_T_FIXED", "from env");
  Fixture f;
  f.vars.Merge();
  EXPECT_EQ(f.fixed, "file only");
  EXPECT_FALSE(f.vars.IsMerged("fixed"));
  EXPECT_TRUE(Collect(f.vars).empty());
}

TEST(Validate, OneInfoPerVariableInOrder) {
  Fixture f;
  f.vars.Validate();
  const auto msgs = Collect(f.vars);
  ASSERT_EQ(msgs.size(), 6u);
  std::vector<std::string> names;
  for (const Msg& m : msgs) {
    EXPECT_EQ(m.level, Level::kInfo);
    EXPECT_EQ(m.text, "");
    names.push_back(m.var.Name);
  }
  EXPECT_THAT(names, ElementsAre("text", "flag", "number", "secret", "fixed", "email"));
  EXPECT_FALSE(f.vars.HasErrors());
  EXPECT_EQ(msgs[0].var, (Variable{"def", "text", "ORVA_T_TEXT", "a text", false}));
}

TEST(Validate, RequiredAfterTheValuesOwnError) {
  std::string dir = "";
  std::string name = "";
  Variables v;
  v.Register(value::NewMustDir(&dir, ""), "dir", "", {}, "a dir", true, false);
  v.Register(value::NewString(&name, ""), "name", "", {}, "a name", true, false);
  v.Validate();
  EXPECT_THAT(Texts(Collect(v)),
              ElementsAre("info:dir:", "error:dir:path name must not be empty",
                          "error:dir:a value is required", "info:name:",
                          "error:name:a value is required"));
  EXPECT_TRUE(v.HasErrors());

  // Validate appends; ResetLogs starts afresh.
  v.Validate();
  EXPECT_EQ(Collect(v).size(), 10u);
  v.ResetLogs();
  EXPECT_TRUE(Collect(v).empty());
  EXPECT_FALSE(v.HasErrors());
}

TEST(Log, DisguiseAndUnknownNames) {
  Fixture f;
  f.vars.Log(Level::kError, "secret", "bad %s", "thing");
  f.secret = "hunter2";
  f.vars.Log(Level::kInfo, "secret", "now set");
  f.vars.Log(Level::kInfo, "text", "count %d of %d", 3, int64_t{4});
  f.vars.Log(Level::kError, "nobody", "dropped");
  const auto msgs = Collect(f.vars);
  ASSERT_EQ(msgs.size(), 3u);
  EXPECT_EQ(msgs[0].var.Value, "***");
  EXPECT_EQ(msgs[0].text, "bad thing");
  EXPECT_EQ(msgs[1].var.Value, "***");
  EXPECT_EQ(msgs[2].var.Value, "def");
  EXPECT_EQ(msgs[2].text, "count 3 of 4");
  for (const Msg& m : msgs) EXPECT_EQ(m.text.find("hunter2"), std::string::npos);
  EXPECT_TRUE(f.vars.HasErrors());

  // A URL's credentials stay out of the variable's public form.
  std::string url;
  Variables v;
  v.Register(value::NewURL(&url, "https://svc:S3CRET@h.invalid/"), "url", "ORVA_T_URL", {},
             "a URL", false, false);
  v.Log(Level::kError, "url", "bad");
  ASSERT_EQ(Collect(v).size(), 1u);
  EXPECT_EQ(Collect(v)[0].var.Value, "https://svc:xxxxx@h.invalid/");

  Fixture quiet;
  quiet.vars.Log(Level::kError, "nobody", "dropped");
  EXPECT_FALSE(quiet.vars.HasErrors());
  EXPECT_TRUE(Collect(quiet.vars).empty());
}

TEST(Log, MergedFlagAsAtRecording) {
  support::ScopedEnv env;
  env.Set("ORVA_T_OLD1", "old");
  Fixture f;
  f.vars.Log(Level::kInfo, "text", "before");
  f.vars.Merge();
  f.vars.Log(Level::kInfo, "text", "after");
  const auto msgs = Collect(f.vars);
  ASSERT_EQ(msgs.size(), 3u);
  EXPECT_FALSE(msgs[0].var.Merged);
  EXPECT_EQ(msgs[1].level, Level::kWarn);
  EXPECT_FALSE(msgs[1].var.Merged);
  EXPECT_EQ(msgs[1].var.Value, "def");  // recorded before Set
  EXPECT_TRUE(msgs[2].var.Merged);
  EXPECT_EQ(msgs[2].var.Value, "old");
}

TEST(SetDefault, RestoresTheRegisteredDefault) {
  support::ScopedEnv env;
  env.Set("ORVA_T_NUMBER", "42").Set("ORVA_T_TEXT", "changed");
  Fixture f;
  f.vars.Merge();
  ASSERT_EQ(f.number, 42);
  f.vars.SetDefault("number");
  f.vars.SetDefault("text");
  f.vars.SetDefault("nobody");
  EXPECT_EQ(f.number, 5);
  EXPECT_EQ(f.text, "def");
  EXPECT_EQ(*f.vars.DefaultText("number"), "5");
  EXPECT_EQ(f.vars.DefaultText("nobody"), nullptr);
  EXPECT_TRUE(f.vars.IsMerged("number"));  // the flag never goes back
}

TEST(Transfer, CopiesMergedFlagsByName) {
  support::ScopedEnv env;
  env.Set("ORVA_T_FLAG", "false");
  Fixture source;
  source.vars.Merge();
  source.vars.Validate();

  Fixture copy;
  copy.vars.Transfer(source.vars);
  EXPECT_TRUE(copy.vars.IsMerged("flag"));
  EXPECT_FALSE(copy.vars.IsMerged("text"));
  EXPECT_TRUE(copy.flag);  // values are not transferred
  EXPECT_TRUE(Collect(copy.vars).empty());
  EXPECT_FALSE(copy.vars.IsMerged("nobody"));
}

TEST(Format, Verbs) {
  const struct {
    const char* format;
    std::vector<FormatArg> args;
    const char* want;
  } cases[] = {
      {"plain", {}, "plain"},
      {"%s and %d", {"x", 7}, "x and 7"},
      {"%q", {"a\"b"}, "\"a\\\"b\""},
      {"100%%", {}, "100%"},
      {"%v", {uint64_t{18446744073709551615u}}, "18446744073709551615"},
      {"%d", {-3}, "-3"},
      {"%s %s", {"one"}, "one %!s(MISSING)"},
      {"%s", {"a", "b"}, "a%!(EXTRA b)"},
      {"trailing %", {}, "trailing %"},
  };
  for (const auto& c : cases) EXPECT_EQ(Format(c.format, c.args), c.want) << c.format;
}

TEST(Variables, OverridesIsEmptyAndNamesKeepOrder) {
  Fixture f;
  EXPECT_TRUE(f.vars.Overrides().empty());
  EXPECT_THAT(f.vars.Names(),
              ElementsAre("text", "flag", "number", "secret", "fixed", "email"));
}

}  // namespace
}  // namespace orva::config::vars
