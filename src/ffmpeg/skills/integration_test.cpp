// Probes the FFmpeg installed on the host. The expected counts come from a
// plain column scan of the same command output, independent of the parsers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "ffmpeg/skills/probe.h"
#include "os/exec/run.h"

namespace orva::ffmpeg::skills {
namespace {

using ::testing::Contains;
using ::testing::Field;
using ::testing::Not;
using ::testing::IsEmpty;
using ::testing::StartsWith;

constexpr const char* kFFmpeg = "/usr/bin/ffmpeg";

// Keeps empty lines inside the output, but a final newline adds no extra line, and a last line
// without one is kept. The run's status is ignored, so an FFmpeg that does not start gives no
// lines at all.
std::vector<std::string> OutputLines(const std::string& option) {
  std::string out = os::exec::Run(kFFmpeg, {option}, os::exec::Capture::kStdout).output;
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < out.size()) {
    std::size_t nl = out.find('\n', start);
    if (nl == std::string::npos) nl = out.size();
    lines.push_back(out.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

// isalnum is undefined for negative values, so a byte above 127 has to be made unsigned first.
bool IsNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
bool OneOf(char c, std::string_view set) { return set.find(c) != std::string_view::npos; }

// True when `l` has, from `at` on, a name made of letters, digits, "_" (and
// "," where `commas`) followed by a blank or the end. Names such as
// "acelp.kelvin" do not qualify and are not listed.
bool NameAt(const std::string& l, std::size_t at, bool commas = false) {
  std::size_t end = l.find(' ', at);
  if (end == std::string::npos) end = l.size();
  if (end == at) return false;
  for (std::size_t i = at; i < end; ++i) {
    if (!IsNameChar(l[i]) && !(commas && l[i] == ',')) return false;
  }
  return true;
}

// " DE names description": the format and device listing column layout.
bool FlagLine(const std::string& l) {
  // The size check comes first because the columns after it are read by index. " DE matroska,webm
  // Matroska / WebM" passes with its name at column 4. The legend line " D. = Demuxing supported"
  // fails at column 2, where a point is neither "E" nor a blank.
  return l.size() > 4 && l[0] == ' ' && OneOf(l[1], "D ") && OneOf(l[2], "E ") && l[3] == ' ' &&
         NameAt(l, 4, true) && l.find(' ', 4) != std::string::npos;
}

// Two counters whose meaning depends on the user: demuxers and muxers, input and output protocols,
// or audio and video codecs.
struct Split {
  std::size_t first = 0;
  std::size_t second = 0;
};

Split CountFlagLines(const std::string& option) {
  Split n;
  for (const std::string& l : OutputLines(option)) {
    if (!FlagLine(l)) continue;
    // The comparisons add 0 or 1, so a " DE" line counts on both sides, just as it gives an entry
    // in both parsed lists.
    n.first += l[1] == 'D';
    n.second += l[2] == 'E';
  }
  return n;
}

// Counts each line after a header, empty ones included, as parseProtocols does. The headers must
// match exactly, and lines before the first one count for neither side.
Split CountSections(const std::string& option, std::string_view a, std::string_view b) {
  Split n;
  int section = 0;
  for (const std::string& l : OutputLines(option)) {
    if (l == a) {
      section = 1;
    } else if (l == b) {
      section = 2;
    } else if (section == 1) {
      ++n.first;
    } else if (section == 2) {
      ++n.second;
    }
  }
  return n;
}

class RealFFmpegTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto program = os::exec::Prepare(kFFmpeg, {}, os::user::Current());
    ASSERT_TRUE(program) << program.error().Message();
    auto probed = New(*program);
    ASSERT_TRUE(probed) << probed.error().Message();
    skills_ = new Skills(std::move(*probed));
  }
  static void TearDownTestSuite() {
    delete skills_;
    skills_ = nullptr;
  }
  static Skills* skills_;
};
Skills* RealFFmpegTest::skills_ = nullptr;

// Ties the suite to a 5.1.x release: the version needs that prefix and exactly two points, so a
// suffix containing another point fails.
TEST_F(RealFFmpegTest, Version) {
  EXPECT_THAT(skills_->FFmpeg.Version, StartsWith("5.1."));
  EXPECT_EQ(std::count(skills_->FFmpeg.Version.begin(), skills_->FFmpeg.Version.end(), '.'), 2);
  EXPECT_THAT(skills_->FFmpeg.Compiler, Not(IsEmpty()));
  EXPECT_THAT(skills_->FFmpeg.Configuration, StartsWith("--"));
  EXPECT_THAT(skills_->FFmpeg.Libraries, Contains(Field(&Library::Name, "libavcodec")));
}

TEST_F(RealFFmpegTest, Filters) {
  std::size_t want = 0;
  for (const std::string& l : OutputLines("-filters")) {
    // Three flag columns, a blank, then the name at column 5. The legend line "  T.. = Timeline
    // support" has a blank in the first flag column and is not counted.
    want += l.size() > 5 && l[0] == ' ' && OneOf(l[1], "TSC.") && OneOf(l[2], "TSC.") &&
            OneOf(l[3], "TSC.") && l[4] == ' ' && NameAt(l, 5);
  }
  // Without a lower bound, a run that printed nothing would compare 0 with 0 and pass.
  EXPECT_GT(want, 100u);
  EXPECT_EQ(skills_->Filters.size(), want);
  EXPECT_THAT(skills_->Filters, Contains(Field(&Filter::Id, "scale")));
}

TEST_F(RealFFmpegTest, Codecs) {
  Split audio_video;
  std::size_t subtitle = 0;
  for (const std::string& l : OutputLines("-codecs")) {
    // At least nine characters make the indexes up to 8 valid. In " DEV.LS h264" the type letter
    // is at column 3 and the name starts at column 8. Legend lines such as " D..... = Decoding
    // supported" have "=" there, which is no name character. Types other than A, V and S pass this
    // check but are counted nowhere.
    if (l.size() < 9 || l[0] != ' ' || !OneOf(l[1], "D.") || !OneOf(l[2], "E.") || l[7] != ' ' ||
        !NameAt(l, 8)) {
      continue;
    }
    audio_video.first += l[3] == 'A';
    audio_video.second += l[3] == 'V';
    subtitle += l[3] == 'S';
  }
  EXPECT_GT(audio_video.second, 100u);
  EXPECT_EQ(skills_->Codecs.Audio.size(), audio_video.first);
  EXPECT_EQ(skills_->Codecs.Video.size(), audio_video.second);
  EXPECT_EQ(skills_->Codecs.Subtitle.size(), subtitle);

  auto h264 = std::find_if(skills_->Codecs.Video.begin(), skills_->Codecs.Video.end(),
                           [](const Codec& c) { return c.Id == "h264"; });
  ASSERT_NE(h264, skills_->Codecs.Video.end());
  EXPECT_THAT(h264->Decoders, Contains("h264"));
}

TEST_F(RealFFmpegTest, Formats) {
  Split want = CountFlagLines("-formats");
  EXPECT_GT(want.first, 100u);
  EXPECT_EQ(skills_->Formats.Demuxers.size(), want.first);
  EXPECT_EQ(skills_->Formats.Muxers.size(), want.second);
  // The listing may print several names for one format; the id is the first of them.
  EXPECT_THAT(skills_->Formats.Demuxers, Contains(Field(&Format::Id, "mov")));
}

TEST_F(RealFFmpegTest, Devices) {
  Split want = CountFlagLines("-devices");
  EXPECT_GT(want.first, 0u);
  EXPECT_EQ(skills_->Devices.Demuxers.size(), want.first);
  EXPECT_EQ(skills_->Devices.Muxers.size(), want.second);
}

TEST_F(RealFFmpegTest, Protocols) {
  Split want = CountSections("-protocols", "Input:", "Output:");
  EXPECT_GT(want.first, 0u);
  EXPECT_EQ(skills_->Protocols.Input.size(), want.first);
  EXPECT_EQ(skills_->Protocols.Output.size(), want.second);
  EXPECT_THAT(skills_->Protocols.Input, Contains(Field(&Protocol::Id, "file")));
  EXPECT_THAT(skills_->Protocols.Output, Contains(Field(&Protocol::Id, "file")));
}

// Counts purely alphanumeric lines after the header. There is no lower bound here, so a build that
// lists no methods passes.
TEST_F(RealFFmpegTest, HWAccels) {
  std::size_t want = 0;
  bool on = false;
  for (const std::string& l : OutputLines("-hwaccels")) {
    if (l == "Hardware acceleration methods:") {
      on = true;
    } else if (on && !l.empty() &&
               std::all_of(l.begin(), l.end(), [](unsigned char c) { return std::isalnum(c); })) {
      ++want;
    }
  }
  EXPECT_EQ(skills_->HWAccels.size(), want);
}

}  // namespace
}  // namespace orva::ffmpeg::skills
