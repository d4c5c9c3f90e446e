/*
 * Runs New against shell scripts that pose as the executable, so process start, output capture and
 * parsing are exercised together. Each script lives in its own temporary directory, and most
 * append their arguments to a file there, which shows afterwards which runs took place and in what
 * order. The cases cover a complete probe, version failures, endless output and a version printed
 * on standard error.
 */
#include "ffmpeg/skills/probe.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "os/exec/program.h"
#include "testing/support/files.h"
#include "testing/support/temp_dir.h"

namespace orva::ffmpeg::skills {
namespace {

namespace support = orva::testing::support;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A fake FFmpeg that records its arguments and prints one small listing per
// option; `list_exit` is the exit status of every listing run.
// The executable at `path`, prepared as a setting of the invoking user.
os::exec::Program Prepared(const std::string& path) {
  auto program = os::exec::Prepare(path, {}, os::user::Current());
  EXPECT_TRUE(program) << program.error().Message();
  // A failed preparation is recorded as a test failure, but a value must still be returned, hence
  // the default Program.
  return program ? std::move(*program) : os::exec::Program{};
}

// A line that records the arguments of each run in `dir`/calls.
std::string Record(const support::ScopedTempDir& dir) {
  // "$*" joins the arguments of one run into one line, and ">>" appends, so the file grows by one
  // line per run.
  return "echo \"$*\" >> \"" + dir.Join("calls") + "\"\n";
}

std::string FakeFFmpeg(const support::ScopedTempDir& dir, int list_exit) {
  std::string path = dir.Join("ffmpeg");
  // The version branch exits with 0 itself, so list_exit reaches the listings only. Its compiler
  // line goes to standard error and is found only if both streams are captured, while 'listing
  // done' must stay out of the lists.
  support::WriteScript(
      path,
      Record(dir) +
      "case \"$1\" in\n"
      "-version)\n"
      "  echo 'ffmpeg version 5.1.4 Copyright (c) 2000-2023 the FFmpeg developers'\n"
      "  echo '  built with gcc 12 (Debian 12.2.0-14)' >&2\n"
      "  echo '  libavutil      57. 28.100 / 57. 28.100'\n"
      "  exit 0;;\n"
      "-filters) echo ' T.. amix              N->A       Audio mixing.';;\n"
      "-hwaccels) printf 'Hardware acceleration methods:\\nvaapi\\n\\n';;\n"
      "-codecs) echo ' DEA.L. flac                 FLAC (Free Lossless Audio Codec)';;\n"
      "-formats) echo ' DE flac            raw FLAC';;\n"
      "-devices) echo ' D  lavfi           Libavfilter virtual input device';;\n"
      "-protocols) printf 'Supported file protocols:\\nInput:\\n  file\\nOutput:\\n  pipe\\n';;\n"
      "esac\n"
      "echo 'listing done' >&2\n"
      "exit " + std::to_string(list_exit) + "\n");
  return path;
}

TEST(ProbeTest, RunsVersionAndEveryListInOrder) {
  // Both exit statuses must lead to identical results.
  for (int list_exit : {0, 1}) {
    support::ScopedTempDir dir;
    auto skills = New(Prepared(FakeFFmpeg(dir, list_exit)));
    ASSERT_TRUE(skills) << skills.error().Message();
    EXPECT_EQ(support::ReadFile(dir.Join("calls")),
              "-version\n-filters\n-hwaccels\n-codecs\n-formats\n-devices\n-protocols\n");

    // A failing listing still gives what it printed, and never fails the probe.
    EXPECT_EQ(skills->FFmpeg.Version, "5.1.4");
    EXPECT_EQ(skills->FFmpeg.Compiler, "gcc 12 (Debian 12.2.0-14)");
    // The blanks inside the numbers survive, since the text is compared as printed.
    EXPECT_THAT(skills->FFmpeg.Libraries,
                ElementsAre(Library{"libavutil", "57. 28.100", "57. 28.100"}));
    EXPECT_THAT(skills->Filters, ElementsAre(Filter{"amix", "Audio mixing."}));
    // The listing has one word per method, which serves as both Id and Name; the heading and the
    // blank line give no entry.
    EXPECT_THAT(skills->HWAccels, ElementsAre(HWAccel{"vaapi", "vaapi"}));
    // The flags "DEA.L." mark a decodable and encodable audio codec. The line names no separate
    // encoders or decoders, so the codec's own id fills both lists.
    EXPECT_THAT(skills->Codecs.Audio,
                ElementsAre(Codec{"flac", "FLAC (Free Lossless Audio Codec)", {"flac"}, {"flac"}}));
    // One "DE" line yields an entry on each side, whereas the "D" line of the devices below yields
    // only a demuxer.
    EXPECT_THAT(skills->Formats.Demuxers, ElementsAre(Format{"flac", "raw FLAC"}));
    EXPECT_THAT(skills->Formats.Muxers, ElementsAre(Format{"flac", "raw FLAC"}));
    EXPECT_THAT(skills->Devices.Demuxers,
                ElementsAre(Device{"lavfi", "Libavfilter virtual input device", {}}));
    EXPECT_THAT(skills->Devices.Muxers, IsEmpty());
    EXPECT_THAT(skills->Protocols.Input, ElementsAre(Protocol{"file", "file"}));
    EXPECT_THAT(skills->Protocols.Output, ElementsAre(Protocol{"pipe", "pipe"}));
  }
}

TEST(ProbeTest, VersionFailures) {
  struct Case {
    std::string name;
    std::string script;
    std::string error;
    bool wraps;
  };
  // The failed run prints a perfectly readable version, which must be ignored because of its exit
  // status.
  const Case cases[] = {
      {"failed run", "echo 'ffmpeg version 5.1.2'\nexit 1\n",
       "can't parse ffmpeg version info: exit status 1", true},
      {"no version line", "echo 'usage: something else'\n", "can't parse ffmpeg version info",
       false},
      {"version not first", "echo 'note'\necho 'ffmpeg version 5.1.2'\n",
       "can't parse ffmpeg version info", false},
  };
  for (const Case& c : cases) {
    support::ScopedTempDir dir;
    std::string path = dir.Join("ffmpeg");
    support::WriteScript(path, Record(dir) + c.script);
    auto skills = New(Prepared(path));
    ASSERT_FALSE(skills) << c.name;
    EXPECT_EQ(skills.error().Message(), c.error) << c.name;
    // Only a run that failed has an underlying error to carry; a missing version line is reported
    // without a cause.
    EXPECT_EQ(skills.error().Cause() != nullptr, c.wraps) << c.name;
    // A single recorded call proves that no listing starts after a version failure.
    EXPECT_EQ(support::ReadFile(dir.Join("calls")), "-version\n") << c.name;
  }

  // A start that fails in the kernel (its interpreter is missing).
  support::ScopedTempDir dir;
  const std::string path = dir.Join("ffmpeg");
  // The execute bits let the file pass preparation, so the error comes from starting it. The
  // message names the script, although the file not found is its interpreter.
  support::WriteFile(path, "#!/nonexistent/sh\n", 0755);
  auto missing = New(Prepared(path));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(),
            "can't parse ffmpeg version info: fork/exec " + path + ": no such file or directory");
}

// An executable that prints without end is stopped at the bound of one run,
// and the probe fails there instead of parsing a flood.
TEST(ProbeTest, ARunThatPrintsTooMuchFailsTheProbe) {
  struct Case {
    std::string flooded;
    std::string error;
    std::string calls;
  };
  // The recorded calls end with the flooded option: a flood in "-codecs" means formats, devices
  // and protocols are not run.
  const Case cases[] = {
      {"-version", "can't parse ffmpeg version info: output of % exceeds 64 MiB", "-version\n"},
      {"-codecs", "listing -codecs failed: output of % exceeds 64 MiB",
       "-version\n-filters\n-hwaccels\n-codecs\n"},
      {"-devices", "listing -devices failed: output of % exceeds 64 MiB",
       "-version\n-filters\n-hwaccels\n-codecs\n-formats\n-devices\n"},
  };
  for (const Case& c : cases) {
    support::ScopedTempDir dir;
    std::string path = dir.Join("ffmpeg");
    // With exec, yes replaces the shell, so the process being stopped is the one that writes.
    // Other options skip that line and exit with 0, which lets the probe reach the flooded
    // listing.
    support::WriteScript(
        path,
        Record(dir) +
        "[ \"$1\" = " + c.flooded + " ] && exec /usr/bin/yes ' DEV.LS h264 H.264'\n"
        "[ \"$1\" = -version ] && echo 'ffmpeg version 5.1.4'\n"
        "exit 0\n");
    auto skills = New(Prepared(path));
    ASSERT_FALSE(skills) << c.flooded;
    std::string want = c.error;
    // The path is known only once the directory exists, so "%" holds its place. Every error text
    // in the table needs one, as replace throws when find comes back with npos.
    want.replace(want.find('%'), 1, path);
    EXPECT_EQ(skills.error().Message(), want);
    EXPECT_EQ(support::ReadFile(dir.Join("calls")), c.calls);
  }
}

TEST(ProbeTest, FindsTheVersionOnStandardError) {
  support::ScopedTempDir dir;
  std::string path = dir.Join("ffmpeg");
  // For a listing option the test is false and becomes the script's exit status, 1, so every list
  // here comes from a failed run without output.
  support::WriteScript(
      path, "[ \"$1\" = -version ] && echo 'ffmpeg version 4.4.2-0ubuntu0.22.04.1' >&2\n");
  auto skills = New(Prepared(path));
  ASSERT_TRUE(skills) << skills.error().Message();
  EXPECT_EQ(skills->FFmpeg.Version, "4.4.2");
  EXPECT_THAT(skills->Filters, IsEmpty());
}

}  // namespace
}  // namespace orva::ffmpeg::skills
