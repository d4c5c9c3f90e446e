/*
 * Exercises New from the outside, with fixture executables under testdata and with a shell script
 * that stands in for FFmpeg and logs its own runs. The failure tests compare the whole chain of
 * error messages, not just the outermost one. The PathFake tests then cast the returned handle to
 * its concrete class, to see which path, limits and collaborators it ended up with. Relative
 * testdata paths mean the tests depend on the working directory.
 */
#include "ffmpeg/ffmpeg.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ffmpeg/handle.h"
#include "testing/support/env.h"
#include "testing/support/files.h"
#include "testing/support/temp_dir.h"

namespace orva::ffmpeg {
namespace {

namespace support = orva::testing::support;
using ::testing::IsEmpty;

// The chain of messages from the error down to its innermost cause.
std::vector<std::string> Chain(const errors::Error& err) {
  std::vector<std::string> out;
  // The error itself is entry 0, so an error wrapped once gives two entries.
  for (const errors::Error* e = &err; e != nullptr; e = e->Cause()) out.push_back(e->Message());
  return out;
}

TEST(NewTest, ResolutionFailuresRunNothing) {
  support::ScopedTempDir empty;
  // PATH names only an empty directory, so an ffmpeg installed on the machine cannot be found by
  // the bare name.
  support::ScopedEnv path("PATH", empty.path());
  struct Case {
    std::string binary;
    std::string cause;
  };
  // The first two fail with the $PATH message. The others contain a slash and are taken as paths:
  // the directory gives "permission denied", the absent file its stat error.
  const Case cases[] = {
      {"", "exec: \"\": executable file not found in $PATH"},
      {"ffmpeg", "exec: \"ffmpeg\": executable file not found in $PATH"},
      {"./testdata", "exec: \"./testdata\": permission denied"},
      {"testdata/missing",
       "exec: \"testdata/missing\": stat testdata/missing: no such file or directory"},
  };
  for (const Case& c : cases) {
    auto handle = New(HandleConfig{.Binary = c.binary});
    ASSERT_FALSE(handle) << c.binary;
    std::vector<std::string> chain = Chain(handle.error());
    // Stops here when nothing was wrapped, since chain[1] is read below.
    ASSERT_GE(chain.size(), 2u);
    EXPECT_EQ(chain[0], "invalid ffmpeg binary given: " + c.cause);
    EXPECT_EQ(chain[1], c.cause);
  }
}

TEST(NewTest, VersionFailures) {
  struct Case {
    std::string binary;
    std::vector<std::string> chain;
  };
  // The second case has three levels: "exit status 1" gains the parse message first and New's
  // prefix after it, so the outermost message quotes all three.
  const Case cases[] = {
      {"testdata/no-version",
       {"invalid ffmpeg binary given: can't parse ffmpeg version info",
        "can't parse ffmpeg version info"}},
      {"testdata/exit-after-version",
       {"invalid ffmpeg binary given: can't parse ffmpeg version info: exit status 1",
        "can't parse ffmpeg version info: exit status 1", "exit status 1"}},
  };
  for (const Case& c : cases) {
    auto handle = New(HandleConfig{.Binary = c.binary});
    ASSERT_FALSE(handle) << c.binary;
    EXPECT_EQ(Chain(handle.error()), c.chain);
  }
}

// Only the version is required. With these executables New still succeeds, and the lists compared
// below come back empty instead of as an error.
TEST(NewTest, ProbingSucceedsWhenOnlyTheVersionWorks) {
  struct Case {
    std::string binary;
    std::string version;
  };
  const Case cases[] = {
      {"testdata/version-stderr", "5.1.0"},
      {"testdata/lists-fail", "4.4.2"},
  };
  for (const Case& c : cases) {
    auto handle = New(HandleConfig{.Binary = c.binary});
    // The streamed message is evaluated only when the assertion fails, so error() is not called on
    // a result that holds a value.
    ASSERT_TRUE(handle) << handle.error().Message();
    skills::Skills s = (*handle)->Skills();
    EXPECT_EQ(s.FFmpeg.Version, c.version);
    EXPECT_THAT(s.Filters, IsEmpty());
    EXPECT_THAT(s.HWAccels, IsEmpty());
    EXPECT_EQ(s.Codecs, skills::ffCodecs{});
    EXPECT_EQ(s.Formats, skills::ffFormats{});
    EXPECT_EQ(s.Devices, skills::ffDevices{});
    EXPECT_EQ(s.Protocols, skills::ffProtocols{});
  }
}

// Puts two directories on PATH, with the fake ffmpeg only in the second. Each run appends the
// script's path and its arguments as one line to "calls", which Calls() reads back.
class PathFake : public ::testing::Test {
 protected:
  void SetUp() override {
    // The script's own path is written into its text, while $* is left for the shell to expand at
    // each run. It uses only echo and case, which need no lookup in the replaced PATH. Options
    // other than -version and -filters print nothing.
    support::WriteScript(
        second_.Join("ffmpeg"),
        "echo \"" + second_.Join("ffmpeg") + " $*\" >> \"" + second_.Join("calls") + "\"\n"
        "case \"$1\" in\n"
        "-version) echo 'ffmpeg version 5.1.2 Copyright (c) 2000-2022';;\n"
        "-filters) echo ' ... anull             A->A       Pass the source unchanged.';;\n"
        "esac\n");
    path_.emplace("PATH", first_.path() + ":" + second_.path());
  }
  std::string Calls() const { return support::ReadFile(second_.Join("calls")); }
  support::ScopedTempDir first_, second_;
  // Empty until SetUp fills it. Declared after the directories, so it is destroyed before them.
  std::optional<support::ScopedEnv> path_;
};

TEST_F(PathFake, BareNameFoundInSecondPathDirectoryIsWhatRuns) {
  auto handle = New(HandleConfig{.Binary = "ffmpeg", .LogLines = 100, .HistoryLength = 3});
  ASSERT_TRUE(handle) << handle.error().Message();
  const std::string binary = second_.Join("ffmpeg");
  // Seven runs, one line each and in this order, with -version first. An extra, absent or
  // reordered run changes the text.
  const std::string runs = binary + " -version\n" + binary + " -filters\n" + binary +
                           " -hwaccels\n" + binary + " -codecs\n" + binary + " -formats\n" +
                           binary + " -devices\n" + binary + " -protocols\n";
  EXPECT_EQ(Calls(), runs);

  // The accessors used below exist only on the concrete class. The pointer is borrowed and valid
  // while handle lives.
  auto* h = dynamic_cast<const ffmpeg*>(handle->get());
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->binary(), binary);
  EXPECT_EQ(h->logLines(), 100);
  EXPECT_EQ(h->historyLength(), 3);
  EXPECT_EQ(h->States(), process::States{});

  // Skills hands out copies of what was probed and never runs FFmpeg again.
  skills::Skills first = (*handle)->Skills();
  skills::Skills second = (*handle)->Skills();
  EXPECT_EQ(first, second);
  EXPECT_EQ(first.FFmpeg.Version, "5.1.2");
  ASSERT_EQ(first.Filters.size(), 1u);
  EXPECT_EQ(first.Filters[0].Id, "anull");
  // The log is the same as before the two Skills() calls, so neither started the script.
  EXPECT_EQ(Calls(), runs);
}

TEST_F(PathFake, FillsMissingCollaboratorsAndKeepsGivenOnes) {
  auto defaults = New(HandleConfig{.Binary = "ffmpeg"});
  ASSERT_TRUE(defaults) << defaults.error().Message();
  auto* d = dynamic_cast<const ffmpeg*>(defaults->get());
  ASSERT_NE(d, nullptr);
  for (const ValidatorPtr& v : {d->validatorIn(), d->validatorOut()}) {
    auto* built = dynamic_cast<const validator*>(v.get());
    ASSERT_NE(built, nullptr);
    EXPECT_THAT(built->allow(), IsEmpty());
    EXPECT_THAT(built->block(), IsEmpty());
  }
  EXPECT_NE(dynamic_cast<const net::dummy*>(d->portrange().get()), nullptr);
  EXPECT_NE(dynamic_cast<const session::nullCollector*>(d->collector().get()), nullptr);
  // Compares the pointers: each side got a validator of its own, though both are empty.
  EXPECT_NE(d->validatorIn(), d->validatorOut());

  HandleConfig config{.Binary = second_.Join("ffmpeg")};
  config.ValidatorIn = *NewValidator({"^rtsp://"}, {});
  config.ValidatorOut = *NewValidator({}, {"^file:"});
  // These have the same types as the defaults, so the checks below compare pointers; a type check
  // could not tell a kept object from a replaced one.
  config.Portrange = std::make_shared<net::dummy>();
  config.Collector = std::make_shared<session::nullCollector>();
  auto given = New(config);
  ASSERT_TRUE(given) << given.error().Message();
  auto* g = dynamic_cast<const ffmpeg*>(given->get());
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->validatorIn(), config.ValidatorIn);
  EXPECT_EQ(g->validatorOut(), config.ValidatorOut);
  EXPECT_EQ(g->portrange(), config.Portrange);
  EXPECT_EQ(g->collector(), config.Collector);
}

}  // namespace
}  // namespace orva::ffmpeg
