#include "ffmpeg/skills/version.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace orva::ffmpeg::skills {
namespace {

using ::testing::ElementsAre;

// Hand-written in the shape a Debian build prints.
constexpr std::string_view kOutput =
    "ffmpeg version 5.1.3-1 Copyright (c) 2000-2023 the FFmpeg developers\n"
    "  built with gcc 12 (Debian 12.2.0-14)\n"
    "  built with something else entirely\n"
    "  configuration: --prefix=/usr --enable-gpl --enable-libx264 --enable-shared\n"
    "  libavutil      57. 28.100 / 57. 28.100\n"
    "  libavcodec     59. 37.100 / 59. 37.100\n"
    "  libswresample   4.  7.100 /  4.  7.100\n"
    "  libpostproc    56.  6.100 / 56.  6.100\n";

TEST(ParseVersionTest, ReadsAllFields) {
  ffmpeg info = parseVersion(kOutput);
  EXPECT_EQ(info.Version, "5.1.3");
  EXPECT_EQ(info.Compiler, "gcc 12 (Debian 12.2.0-14)");
  EXPECT_EQ(info.Configuration, "--prefix=/usr --enable-gpl --enable-libx264 --enable-shared");
  EXPECT_THAT(info.Libraries,
              ElementsAre(Library{"libavutil", "57. 28.100", "57. 28.100"},
                          Library{"libavcodec", "59. 37.100", "59. 37.100"},
                          Library{"libswresample", "4.  7.100", "4.  7.100"},
                          Library{"libpostproc", "56.  6.100", "56.  6.100"}));
}

TEST(ParseVersionTest, VersionForms) {
  struct Case {
    std::string_view output;
    std::string_view want;
  };
  const Case cases[] = {
      {"ffmpeg version 4.4.2 Copyright (c) 2000-2021\n", "4.4.2"},
      {"ffmpeg version 5.1 Copyright\n", "5.1.0"},
      {"ffmpeg version 5.1", "5.1.0"},
      {"ffmpeg version 4.4.2-0ubuntu0.22.04.1 Copyright\n", "4.4.2"},
      {"ffmpeg version 6.0.1.2\n", "6.0.1"},
      {"ffmpeg version 10.22.333\n", "10.22.333"},
      // The version line must start the output.
      {"\nffmpeg version 5.1.2\n", ""},
      {"warning: something\nffmpeg version 5.1.2\n", ""},
      {" ffmpeg version 5.1.2\n", ""},
      // Builds named after a source-control revision carry no number.
      {"ffmpeg version N-109421-g9adf02247c Copyright\n", ""},
      {"ffmpeg version git-2023-01-01\n", ""},
      {"ffmpeg version 5\n", ""},
      {"FFmpeg version 5.1.2\n", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parseVersion(c.output).Version, c.want) << c.output;
  }
}

TEST(ParseVersionTest, MissingLinesLeaveFieldsEmpty) {
  ffmpeg info = parseVersion(
      "ffmpeg version 4.4.2\n"
      "configuration:\n"           // no blank after the colon: no match
      "  libavutil 56.70.100\n"    // no linked version: no match
      "  libAVcodec 58. 1.1 / 58. 1.1\n"
      "  libavformat 58.76.100 / 58.76.100\n");
  EXPECT_EQ(info.Version, "4.4.2");
  EXPECT_EQ(info.Compiler, "");
  EXPECT_EQ(info.Configuration, "");
  EXPECT_THAT(info.Libraries, ElementsAre(Library{"libavformat", "58.76.100", "58.76.100"}));
}

TEST(ParseVersionTest, LibraryLinesStartAtLineBeginnings) {
  // A second library on the same line after a match does not count, and a
  // carriage-return line ending stays in the configuration text as printed.
  ffmpeg info = parseVersion(
      "ffmpeg version 5.1.2\r\n"
      "  configuration: --enable-gpl\r\n"
      "  libavutil 57. 28.100 / 57. 28.100 libavcodec 59. 37.100 / 59. 37.100\n");
  EXPECT_EQ(info.Configuration, "--enable-gpl\r");
  EXPECT_THAT(info.Libraries, ElementsAre(Library{"libavutil", "57. 28.100", "57. 28.100"}));
}

}  // namespace
}  // namespace orva::ffmpeg::skills
