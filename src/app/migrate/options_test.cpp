/*
 * Feeds argument lists to CheckArguments and checks both sides of its std::expected: the Options
 * of an accepted combination, or the status and texts that the program would print before ending.
 * A helper puts the program name in front, so the cases hold only what a user would type. Accepted
 * and refused combinations run as two tables in one test. Help and version have their own test,
 * since they arrive on the error side too, but with status 0 and their text in `out`.
 */
#include "app/migrate/options.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace orva::app::migrate {
namespace {

using std::chrono::seconds;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Takes the list by value because it inserts argv[0]: {"--check"} becomes an argc of 2. Unlike
// main's argv, the array has no null pointer after its last entry, so CheckArguments has to stop
// at argc.
std::expected<Options, ArgumentsOutcome> Parse(std::vector<const char*> args) {
  args.insert(args.begin(), "orva-migrate");
  return CheckArguments(static_cast<int>(args.size()), args.data());
}

TEST(CheckArgumentsTest, TakenAndRefusedCombinations) {
  // Written out as 600 seconds instead of taken from io::lock::kDefaultTimeout, so a change of
  // that default shows up here.
  const seconds kDefault = std::chrono::minutes(10);
  const struct Taken {
    std::vector<const char*> args;
    Mode mode;
    // Compared with a lock_timeout in nanoseconds; chrono converts both to the finer unit, so
    // "1h30m" must give exactly 5400 s.
    seconds timeout;
    // Rows may leave out the trailing flags, but one that expects json has to spell out verbose
    // before it: `false, true`.
    bool verbose = false;
    bool json = false;
  } taken[] = {
      {{}, Mode::kRun, kDefault},
      {{"--lock-timeout", "30s"}, Mode::kRun, seconds(30)},
      {{"--lock-timeout=1h30m"}, Mode::kRun, seconds(5400)},
      {{"--lock-timeout", "0"}, Mode::kRun, seconds(0)},
      {{"--check"}, Mode::kCheck, kDefault},
      {{"--check", "--detailed-exitcode"}, Mode::kCheckDetailed, kDefault},
      {{"--detailed-exitcode", "--check"}, Mode::kCheckDetailed, kDefault},
      {{"--verbose"}, Mode::kRun, kDefault, true},
      {{"--verbose", "--lock-timeout", "5s"}, Mode::kRun, seconds(5), true},
      {{"--check", "--json"}, Mode::kCheck, kDefault, false, true},
      {{"--json", "--check"}, Mode::kCheck, kDefault, false, true},
      {{"--check", "--json", "--detailed-exitcode"}, Mode::kCheckDetailed, kDefault, false, true},
      {{"--detailed-exitcode", "--json", "--check"}, Mode::kCheckDetailed, kDefault, false, true},
  };
  for (const Taken& c : taken) {
    std::string name;
    // Names the row in failure output, since the loop body is shared. The empty list gives an
    // empty name.
    for (const char* a : c.args) name += std::string(a) + " ";
    SCOPED_TRACE(name);
    auto r = Parse(c.args);
    // ASSERT, because reading the Options of a refused result below would be undefined. It ends
    // the whole test, so the later rows and the refused table don't run after such a failure.
    ASSERT_TRUE(r.has_value()) << r.error().err;
    EXPECT_EQ(r->mode, c.mode);
    EXPECT_EQ(r->lock_timeout, c.timeout);
    // The flags are checked in every row, also where they should stay false, so an option that
    // sets a neighbour's field is caught.
    EXPECT_EQ(r->verbose, c.verbose);
    EXPECT_EQ(r->json, c.json);
  }

  // Each refusal is one line on standard error that says why and points to
  // --help, with status 1 and nothing on standard output.
  const struct Refused {
    std::vector<const char*> args;
    // Fragments that must all occur in the message, in whatever order; the rest of the wording is
    // free to change.
    std::vector<const char*> says;
  } refused[] = {
      {{"-h", "extra"}, {"unexpected argument \"extra\"", "ORVA_CONFIGFILE"}},
      {{"-H"}, {"unexpected argument \"-H\""}},
      {{"config.json"}, {"unexpected argument \"config.json\""}},
      {{"--help", "extra"}, {"unexpected argument \"extra\""}},
      {{"--version", "--help"}, {"unexpected argument \"--help\""}},
      {{""}, {"unexpected argument \"\""}},
      {{"--check", "extra"}, {"unexpected argument \"extra\""}},
      {{"--check", "--check"}, {"unexpected argument \"--check\""}},
      {{"--check", "--help"}, {"unexpected argument \"--help\""}},
      {{"--Check"}, {"unexpected argument \"--Check\""}},
      {{"--check", "--detailed-exitcode", "x"}, {"unexpected argument \"x\""}},
      {{"--check", "--detailed-exitcode", "--detailed-exitcode"},
       {"unexpected argument \"--detailed-exitcode\""}},
      {{"--lock-timeout", "1s", "extra"}, {"unexpected argument \"extra\""}},
      {{"--verbose", "--verbose"}, {"unexpected argument \"--verbose\""}},
      // The check already says everything the run's --verbose adds.
      {{"--check", "--verbose"}, {"--check takes no --verbose"}},
      // Alone or with anything but --check, --detailed-exitcode says what
      // it needs rather than that it is unknown.
      {{"--detailed-exitcode"}, {"--detailed-exitcode needs --check"}},
      {{"--json"}, {"--json needs --check", "a run logs its lines only"}},
      {{"--json", "--verbose"}, {"--json needs --check"}},
      {{"--json", "--lock-timeout", "5s"}, {"--json needs --check"}},
      {{"--check", "--json", "--json"}, {"unexpected argument \"--json\""}},
      {{"--check", "--json", "--verbose"}, {"--check takes no --verbose"}},
      {{"--check", "--json", "--lock-timeout", "1s"}, {"--check takes no --lock-timeout"}},
      {{"--check", "--json=yes"}, {"unexpected argument \"--json=yes\""}},
      {{"--detailed-exitcode", "--lock-timeout", "5s"}, {"--detailed-exitcode needs --check"}},
      // The check fails at once on a held lock; a timeout would promise a
      // wait it never makes.
      {{"--check", "--lock-timeout", "10m"}, {"--check takes no --lock-timeout", "never waits"}},
      {{"--lock-timeout", "5s", "--check"}, {"--check takes no --lock-timeout"}},
      {{"--check", "--detailed-exitcode", "--lock-timeout=0"},
       {"--check takes no --lock-timeout"}},
      {{"--lock-timeout"}, {"--lock-timeout needs a duration", "30s, 10m"}},
      {{"--lock-timeout", "30"}, {"--lock-timeout has an invalid duration \"30\""}},
      {{"--lock-timeout", "-1s"}, {"--lock-timeout has an invalid duration \"-1s\""}},
      {{"--lock-timeout="}, {"--lock-timeout has an invalid duration \"\""}},
      {{"--lock-timeout", "--check"}, {"--lock-timeout has an invalid duration \"--check\""}},
      {{"--lock-timeout", "1s", "--lock-timeout", "2s"}, {"--lock-timeout is given twice"}},
  };
  for (const Refused& c : refused) {
    std::string name;
    for (const char* a : c.args) name += std::string(a) + " ";
    SCOPED_TRACE(name);
    auto r = Parse(c.args);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().status, 1);
    EXPECT_THAT(r.error().out, IsEmpty());
    // Position 0 makes this a prefix check; a missing prefix gives npos and fails as well.
    EXPECT_EQ(r.error().err.find("orva-migrate: "), 0u) << r.error().err;
    for (const char* text : c.says) EXPECT_THAT(r.error().err, HasSubstr(text));
    EXPECT_THAT(r.error().err, EndsWith("(see --help)\n"));
    // The first newline must be the last character, which makes the message a single line. An
    // empty message would pass here, as npos equals 0 - 1 in std::size_t, but the EndsWith above
    // fails it.
    EXPECT_EQ(r.error().err.find('\n'), r.error().err.size() - 1);
  }
}

// A result without a value is the expected outcome here: it means that the program prints the text
// and ends, not that the arguments were wrong.
TEST(CheckArgumentsTest, HelpAndVersionAnswerAlone) {
  auto help = Parse({"--help"});
  ASSERT_FALSE(help.has_value());
  EXPECT_EQ(help.error().status, 0);
  EXPECT_THAT(help.error().err, IsEmpty());
  // Refers into `help`, which must stay unchanged while the later answers are compared with it.
  const std::string& usage = help.error().out;
  for (const char* word : {"ORVA_CONFIGFILE", "--check", "--lock-timeout DURATION",
                           "the check never waits"}) {
    EXPECT_THAT(usage, HasSubstr(word));
  }
  // It ends with examples of the two uses, the check and the run.
  const std::size_t examples = usage.rfind("\nExamples:\n");
  // ASSERT, because substr(npos) below would throw. Searching only from the heading on keeps an
  // option's description earlier in the text from passing as an example.
  ASSERT_NE(examples, std::string::npos);
  EXPECT_THAT(usage.substr(examples), HasSubstr("orva-migrate --check"));
  EXPECT_THAT(usage.substr(examples), HasSubstr("orva-migrate --lock-timeout"));

  auto short_help = Parse({"-h"});
  ASSERT_FALSE(short_help.has_value());
  EXPECT_EQ(short_help.error().out, usage);
  // The option is taken out before the others are judged.
  auto with_timeout = Parse({"--lock-timeout", "1s", "--help"});
  ASSERT_FALSE(with_timeout.has_value());
  EXPECT_EQ(with_timeout.error().out, usage);

  auto version = Parse({"--version"});
  ASSERT_FALSE(version.has_value());
  EXPECT_EQ(version.error().status, 0);
  // Joined by literal concatenation, so ORVA_MIGRATE_VERSION must expand to a string literal.
  EXPECT_EQ(version.error().out, "orva-migrate " ORVA_MIGRATE_VERSION "\n");
}

}  // namespace
}  // namespace orva::app::migrate
