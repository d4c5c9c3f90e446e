/*
 * Checks the .env code at two levels. The ParseDotEnvTest cases hand text straight to ParseDotEnv
 * and compare the entries or the error message, without touching the environment. The
 * DotEnvFileTest cases write real files into a temporary directory, run LoadDotEnv or
 * DotEnvIgnoredBecause on them and look at the result through getenv. These share the process
 * environment, and since a variable already present is left alone, the fixture unsets its names
 * before each test.
 */
#include "app/migrate/dotenv.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "testing/support/env.h"
#include "testing/support/files.h"
#include "testing/support/temp_dir.h"

namespace orva::app::migrate {
namespace {

namespace support = orva::testing::support;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

MATCHER_P2(Entry, key, value, "") {
  return arg.key == key && arg.value == value;
}

// One text and the entries it must give, in order: a repeated key is expected at the place where
// it first appeared.
struct Case {
  const char* name;
  std::string text;
  std::vector<std::pair<std::string, std::string>> want;
};

TEST(ParseDotEnvTest, Lines) {
  // Some results follow from the order of steps. In "K=it's # kept" the lone apostrophe opens a
  // stretch that nothing closes, so the "#" and what follows stay. In "E" the cut leaves a tab
  // after the closing quote; spaces alone are trimmed, so the value does not end in a quote and
  // keeps both. In "T:a=b" the colon comes first and so separates, leaving "a=b". A byte-order
  // mark on the second line is no longer at the start of the text and becomes the key.
  const Case cases[] = {
      {"plain and trimmed", "A=1\nB =  two  \n", {{"A", "1"}, {"B", "two"}}},
      // Values lose spaces only; keys lose all white space.
      {"tabs stay in values", "C=\tt\t\n\tD\t= \t\"q\"\nE=\"q\"\t# c\n",
       {{"C", "\tt\t"}, {"D", "\t\"q\""}, {"E", "\"q\"\t"}}},
      {"byte-order mark", "\xEF\xBB\xBF" "A=1\n\xEF\xBB\xBF=2\n",
       {{"A", "1"}, {"\xEF\xBB\xBF", "2"}}},
      {"byte-order mark before a comment", "\xEF\xBB\xBF# c\nB=2", {{"B", "2"}}},
      {"export prefix", "export D=4\n  export\tE=5\nexportF=6\nexport=7",
       {{"D", "4"}, {"E", "5"}, {"exportF", "6"}, {"export", "7"}}},
      {"colon before equals", "G: seven\nURL=http://h:1/\nT:a=b",
       {{"G", "seven"}, {"URL", "http://h:1/"}, {"T", "a=b"}}},
      {"skipped lines", "# c\n   # indented\n\n  \t\nH=8 # trailing\n",
       {{"H", "8"}}},
      {"hash inside quotes", "I=\"a#b\" # c\nJ='x # y'\nK=it's # kept\n",
       {{"I", "a#b"}, {"J", "x # y"}, {"K", "it's # kept"}}},
      {"single quotes are literal", "A=1\nL='$A \\n \\\"'\n",
       {{"A", "1"}, {"L", "$A \\n \\\""}}},
      {"double quote escapes", "M=\"l1\\nl2\\r\\\"q\\\" \\\\ \\x\"",
       {{"M", "l1\nl2\r\"q\" \\ x"}}},
      {"unquoted backslashes stay", "N=a\\nb", {{"N", "a\\nb"}}},
      {"expansion from earlier lines",
       "A=1\nP=$A-${A}\nQ=\"<$A>\"\nR=\\$A\nS=\"\\${A}\"\nU=$NOPE.\n"
       "V=$(A)\nW=${A\nX=$\nY=$a",
       {{"A", "1"},
        {"P", "1-1"},
        {"Q", "<1>"},
        {"R", "$A"},
        {"S", "${A}"},
        {"U", "."},
        {"V", "$(A)"},
        {"W", "${A"},
        {"X", "$"},
        {"Y", "$a"}}},
      {"only earlier lines count", "P=[$Q]\nQ=1", {{"P", "[]"}, {"Q", "1"}}},
      {"later line wins in place", "R=1\nS=2\nR=3\nT=$R",
       {{"R", "3"}, {"S", "2"}, {"T", "3"}}},
      {"carriage returns", "S=1\r\nT=\"2\"\r\n", {{"S", "1"}, {"T", "2"}}},
      {"unbalanced quote kept", "W=\"open\nE=", {{"W", "\"open"}, {"E", ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = ParseDotEnv(c.text);
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    // DotEnvEntry has no operator==, so the entries are copied into pairs, which compare and print
    // without help.
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const auto& e : *got) pairs.emplace_back(e.key, e.value);
    EXPECT_THAT(pairs, ElementsAreArray(c.want));
  }
}

TEST(ParseDotEnvTest, UnusableFiles) {
  auto no_sep = ParseDotEnv("A=1\njust words\n");
  ASSERT_FALSE(no_sep.has_value());
  EXPECT_EQ(no_sep.error().Message(), "Can't separate key from value");

  // "A=" and 65,534 more bytes make a line of exactly 65,536, the longest accepted; the line feed
  // is not counted. With one more "x" the parse fails as a whole, although "B=2" before it was
  // good.
  std::string at_limit = "A=" + std::string(64 * 1024 - 2, 'x');
  auto fits = ParseDotEnv(at_limit + "\n");
  ASSERT_TRUE(fits.has_value());
  EXPECT_EQ((*fits)[0].value.size(), 64u * 1024 - 2);
  EXPECT_FALSE(ParseDotEnv("B=2\n" + at_limit + "x\n").has_value());
}

// References may not grow a value past what a line may hold, nor the file
// past a bound in all: "X=$X$X" forty times would double X forty times.
TEST(ParseDotEnvTest, ExpansionIsBounded) {
  // X starts at 2 bytes, so fifteen doublings reach 65,536 and the sixteenth is refused; the
  // remaining lines are never read.
  std::string bomb = "X=ab\n";
  for (int i = 0; i < 40; ++i) bomb += "X=$X$X\n";
  // The longest line allowed, which leaves B with a value of 65,534 bytes.
  const std::string kb64 = "B=" + std::string(64 * 1024 - 2, 'b') + "\n";
  std::string copies = kb64;
  // Each copy stays within the limit for one value, so just the total can stop this. 256 copies
  // insert 16,776,704 bytes, which is under 16,777,216; the 257th, C256, goes past it.
  for (int i = 0; i < 300; ++i) copies += "C" + std::to_string(i) + "=$B\n";
  struct Refused {
    const char* name;
    std::string text;
    const char* why;
  };
  // Expand checks the length in two places. Two references of 40,000 bytes fail before the second
  // is inserted, while 65,534 bytes and three dots make 65,537, which is noticed after the loop,
  // where plain characters are counted too.
  const Refused refused[] = {
      {"doubling", bomb, "value of X is longer than 65536 bytes after expansion"},
      {"braced and quoted", "Y=" + std::string(40000, 'y') + "\nZ=\"${Y}${Y}\"\n",
       "value of Z is longer than 65536 bytes after expansion"},
      {"one byte over", kb64 + "D=$B...\n", "value of D is longer than 65536 bytes after expansion"},
      {"many short copies", copies, "references expand to more than 16777216 bytes in all"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    auto got = ParseDotEnv(c.text);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Message(), c.why);
  }
  // Up to the limits, values grow as written: fifteen doublings of "ab"
  // give exactly 64 KiB.
  auto at_limit = ParseDotEnv(kb64 + "D=$B.\nE=${B}\n" + bomb.substr(0, 5 + 7 * 15));
  ASSERT_TRUE(at_limit.has_value()) << at_limit.error().Message();
  // B, D, E and X: the sixteen lines for X share one entry, as each replaces the value of the one
  // before.
  ASSERT_EQ(at_limit->size(), 4u);
  EXPECT_EQ((*at_limit)[1].value, (*at_limit)[0].value + ".");
  EXPECT_EQ((*at_limit)[2].value, (*at_limit)[0].value);
  std::string doubled;
  for (int i = 0; i < 1 << 15; ++i) doubled += "ab";
  EXPECT_EQ((*at_limit)[3].value, doubled);
}

class DotEnvFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A value left over from the caller would make the load skip the name, and the checks for a
    // null getenv would fail.
    for (const char* k : {"ORVA_DOTENV_A", "ORVA_DOTENV_B", "ORVA_DOTENV_C"}) env_.Unset(k);
  }
  std::string Write(const std::string& text) {
    std::string path = dir_.Join(".env");
    support::WriteFile(path, text);
    return path;
  }
  support::ScopedTempDir dir_;
  support::ScopedEnv env_;
};

TEST_F(DotEnvFileTest, SetsOnlyWhatIsUnset) {
  // ApplyDotEnv compares names and not values, so B counts as set although it is empty.
  env_.Set("ORVA_DOTENV_A", "from-env").Set("ORVA_DOTENV_B", "");
  LoadDotEnv(Write("ORVA_DOTENV_A=file\nORVA_DOTENV_B=file\n"
                   "ORVA_DOTENV_C=\"file # not a comment\"  # comment\n"));
  EXPECT_STREQ(std::getenv("ORVA_DOTENV_A"), "from-env");
  EXPECT_STREQ(std::getenv("ORVA_DOTENV_B"), "");
  // The piece before the first "#" and the piece after it hold one double quote each, which opens
  // and closes the stretch; the last piece has none and is dropped.
  EXPECT_STREQ(std::getenv("ORVA_DOTENV_C"), "file # not a comment");
}

// The whole text is parsed before anything is applied, so even A, which stands on a good line
// ahead of the failure, stays unset.
TEST_F(DotEnvFileTest, ExpansionBombSetsNothing) {
  std::string bomb = "ORVA_DOTENV_A=1\nORVA_DOTENV_B=ab\n";
  for (int i = 0; i < 40; ++i) bomb += "ORVA_DOTENV_B=$ORVA_DOTENV_B$ORVA_DOTENV_B\n";
  LoadDotEnv(Write(bomb));
  EXPECT_EQ(std::getenv("ORVA_DOTENV_A"), nullptr);
  EXPECT_EQ(std::getenv("ORVA_DOTENV_B"), nullptr);
}

// Setting one variable at a time walks the environment twice per line; a
// file of 100,000 lines then takes minutes. The test's timeout guards this.
TEST_F(DotEnvFileTest, ManyLinesLoadInLinearTime) {
  constexpr int kLines = 100000;
  std::string text;
  for (int i = 0; i < kLines; ++i) {
    text += "ORVA_DOTENV_MANY_" + std::to_string(i) + "=v" + std::to_string(i) + "\n";
  }
  // References look at earlier lines and not at the environment, so this one proves that the last
  // of the many entries can be found by key.
  text += "ORVA_DOTENV_A=$ORVA_DOTENV_MANY_99999\n";
  env_.Set("ORVA_DOTENV_MANY_7", "kept");
  // Unsetting 100,000 variables one by one would be quadratic itself: the
  // environment as it was is put back whole instead.
  std::vector<std::pair<std::string, std::string>> before;
  // The strings are copied because clearenv below drops the array they are reached through. MANY_7
  // is already set here and so is put back with the rest.
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    const std::size_t eq = entry.find('=');
    before.emplace_back(entry.substr(0, eq), eq == std::string::npos ? "" : entry.substr(eq + 1));
  }
  LoadDotEnv(Write(text));
  EXPECT_STREQ(std::getenv("ORVA_DOTENV_MANY_0"), "v0");
  EXPECT_STREQ(std::getenv("ORVA_DOTENV_MANY_7"), "kept");
  EXPECT_STREQ(std::getenv("ORVA_DOTENV_MANY_99999"), "v99999");
  EXPECT_STREQ(std::getenv("ORVA_DOTENV_A"), "v99999");
  // The environment stays usable by the C library afterwards.
  EXPECT_EQ(::setenv("ORVA_DOTENV_C", "later", 0), 0);
  // Overwriting is off in that setenv call, so "later" also shows that the file had not set C.
  EXPECT_STREQ(std::getenv("ORVA_DOTENV_C"), "later");
  EXPECT_EQ(::unsetenv("ORVA_DOTENV_MANY_0"), 0);
  EXPECT_EQ(std::getenv("ORVA_DOTENV_MANY_0"), nullptr);
  ::clearenv();
  for (const auto& [name, value] : before) ::setenv(name.c_str(), value.c_str(), 1);
  EXPECT_EQ(std::getenv("ORVA_DOTENV_MANY_1"), nullptr);
}

// A stands before the broken line and B after it; neither may be set, since a parse error discards
// the entries already read.
TEST_F(DotEnvFileTest, UnusableOrMissingFileSetsNothing) {
  LoadDotEnv(Write("ORVA_DOTENV_A=1\nbroken line\nORVA_DOTENV_B=2\n"));
  EXPECT_EQ(std::getenv("ORVA_DOTENV_A"), nullptr);
  EXPECT_EQ(std::getenv("ORVA_DOTENV_B"), nullptr);
  LoadDotEnv(dir_.Join("missing.env"));
  LoadDotEnv(dir_.path());  // a directory opens but cannot be read
  EXPECT_EQ(std::getenv("ORVA_DOTENV_A"), nullptr);
}

TEST_F(DotEnvFileTest, TheReasonAFileIsIgnored) {
  const std::string fifo = dir_.Join("fifo.env");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The cases are written before the first one is checked, so each needs a file name of its own.
  int files = 0;
  const auto file = [&](const std::string& text) {
    const std::string path = dir_.Join(std::to_string(++files) + ".env");
    support::WriteFile(path, text);
    return path;
  };
  // No value stands for both a usable file and a missing one; DotEnvIgnoredBecause does not tell
  // them apart.
  struct Case {
    std::string path;
    std::optional<std::string> want;
  };
  const std::vector<Case> cases = {
      {file("ORVA_DOTENV_A=1\n# note\n\nbroken line\n"),
       "line 4: Can't separate key from value"},
      {file("A=1\r\nB=" + std::string(64 * 1024, 'x') + "\n"), "line 2: line too long"},
      {file("ORVA_DOTENV_B=1\n"), std::nullopt},
      {dir_.Join("missing.env"), std::nullopt},
      {fifo, "open " + fifo + ": not a regular file"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DotEnvIgnoredBecause(c.path), c.want) << c.path;
    // Whatever the reason, it is the file the load then ignores.
    if (c.want) {
      LoadDotEnv(c.path);
      EXPECT_EQ(std::getenv("ORVA_DOTENV_A"), nullptr);
    }
  }
}

// A user's run follows a link at the name, as any program of theirs would;
// a root run does not, so that a link cannot lead it to a file never meant
// to be read as a .env.
TEST_F(DotEnvFileTest, OnlyAUsersRunFollowsALinkAtTheName) {
  Write("ORVA_DOTENV_A=1\n");
  const std::string link = dir_.Join("link.env");
  ASSERT_EQ(::symlink(".env", link.c_str()), 0);
  // Both identities are made by hand, so that the two ways of treating a link are tested whoever
  // runs the test.
  const os::user::Self root{.root = true, .uid = 0, .gid = 0};
  EXPECT_EQ(DotEnvIgnoredBecause(link, root),
            "open " + link + ": too many levels of symbolic links");
  // The root load comes first and must leave A unset; otherwise the user's load below would skip A
  // and return no keys.
  EXPECT_EQ(LoadDotEnv(link, root).keys, std::vector<std::string>{});
  EXPECT_EQ(std::getenv("ORVA_DOTENV_A"), nullptr);

  const os::user::Self user{.root = false, .uid = ::geteuid(), .gid = ::getegid()};
  // Asking for the reason reads and parses the file but applies nothing, so A is still free for
  // the load that follows.
  EXPECT_EQ(DotEnvIgnoredBecause(link, user), std::nullopt);
  EXPECT_EQ(LoadDotEnv(link, user).keys, std::vector<std::string>{"ORVA_DOTENV_A"});
  EXPECT_STREQ(std::getenv("ORVA_DOTENV_A"), "1");
}

// A FIFO nobody writes to would block a plain open or read for ever.
TEST_F(DotEnvFileTest, AFIFOIsIgnoredWithoutWaiting) {
  const std::string fifo = dir_.Join(".env");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The async policy forces a thread of its own; a deferred call would not start until waited for,
  // and the timeout would measure nothing.
  auto load = std::async(std::launch::async, [&] { LoadDotEnv(fifo); });
  if (load.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "LoadDotEnv blocked on a FIFO";
    // Release the reader: a writer that opens and closes gives it the end.
    ::close(::open(fifo.c_str(), O_WRONLY | O_CLOEXEC));
  }
  // The thread uses the path by reference, so it has to end before the path does.
  load.wait();
}

}  // namespace
}  // namespace orva::app::migrate
