/*
 * Feeds the list parsers literal listings and compares the complete result, so a line that is
 * wrongly accepted fails a test just like one that is lost. No process is run. The samples mix
 * ordinary rows with legend lines and near misses, such as a tab for a blank or a header with a
 * trailing blank, that mark exactly where each pattern stops matching.
 */
#include "ffmpeg/skills/lists.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace orva::ffmpeg::skills {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Five of the rows are filters. "twoblanks" is indented like the legend, "badflags" has an X among
// its flags and the tab row lacks the blank after them, so these three are dropped. The carriage
// return after "Audio mixing." must not reach the description, and the byte \xe9, which is not
// valid UTF-8 here, must pass through unchanged.
TEST(ParseFiltersTest, TakesNameAndDescriptionAndSkipsLegend) {
  constexpr std::string_view kOutput =
      "Filters:\n"
      "  T.. = Timeline support\n"
      "  .S. = Slice threading\n"
      "  ..C = Command support\n"
      "  A = Audio input/output\n"
      "  | = Source or sink filter\n"
      " ..C acompressor       A->A       Audio compressor.\n"
      " TSC scale             V->V       Scale the input video size and/or convert the image format.\n"
      " ... abuffer           |->A       Buffer audio frames, and make them accessible to the filterchain.\n"
      " T.. amix              N->A       Audio mixing.\r\n"
      "  T.. twoblanks        V->V       Legend-like indentation.\n"
      " TX. badflags          V->V       Not a flag column.\n"
      " ..C\tab               V->V       Tab instead of blank after the flags.\n"
      " ... latin1            V->V       Caf\xe9 output is bytes, not UTF-8.\n";
  EXPECT_THAT(parseFilters(kOutput),
              ElementsAre(Filter{"acompressor", "Audio compressor."},
                          Filter{"scale",
                                 "Scale the input video size and/or convert the image format."},
                          Filter{"abuffer",
                                 "Buffer audio frames, and make them accessible to the filterchain."},
                          Filter{"amix", "Audio mixing."},
                          Filter{"latin1", "Caf\xe9 output is bytes, not UTF-8."}));
}

TEST(ParseHWAccelsTest, CollectsNamesAfterTheHeaderOnly) {
  struct Case {
    std::string_view output;
    std::vector<HWAccel> want;
  };
  // Names count from the header on, so "vaapi" in the third row is lost, while the repeated header
  // is neither an entry nor a reset. " vdpau", "qsv " and "open-cl" each contain a character
  // outside letters and digits and are skipped. A header with a trailing blank is not recognised,
  // which leaves the "cuda" after it uncollected.
  const Case cases[] = {
      {"Hardware acceleration methods:\nvideotoolbox\n\n", {{"videotoolbox", "videotoolbox"}}},
      {"videotoolbox\ncuda\n", {}},
      {"vaapi\nHardware acceleration methods:\ncuda\nHardware acceleration methods:\n"
       "d3d11va\n vdpau\nqsv \nopen-cl\n",
       {{"cuda", "cuda"}, {"d3d11va", "d3d11va"}}},
      {"Hardware acceleration methods: \ncuda\n", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parseHWAccels(c.output), c.want) << c.output;
  }
}

TEST(ParseCodecsTest, SortsByTypeAndReadsCoderLists) {
  constexpr std::string_view kOutput =
      "Codecs:\n"
      " D..... = Decoding supported\n"
      " .E.... = Encoding supported\n"
      " ..V... = Video codec\n"
      " ..A... = Audio codec\n"
      " ..S... = Subtitle codec\n"
      " -------\n"
      " DEV.LS h264                 H.264 / AVC / MPEG-4 AVC / MPEG-4 part 10 (decoders: h264 h264_qsv ) (encoders: libx264 libx264rgb )\n"
      " D.A.L. atrac3               ATRAC3 (Adaptive TRansform Acoustic Coding 3)\n"
      " DEA.L. aac                  AAC (Advanced Audio Coding) (decoders: aac aac_fixed )   \n"
      " .EV.L. a64_multi            Multicolor charset for Commodore 64 (encoders: a64multi )\n"
      " DES... ass                  ASS (Advanced SSA) subtitle (decoders: ssa ass ) (encoders: ssa ass )\n"
      " ..V.L. dirac_nothing        Both flags off\n"
      " D.D... bin_data             binary data\n"
      " D.T... ttf                  TrueType font\n"
      " DEV.LS\th264_tab            Tab after the flags\n";
  // The data row "D.D", the attachment row "D.T" and the row with a tab after the flags appear in
  // none of the three lists.
  ffCodecs got = parseCodecs(kOutput);

  // In these initialisers the encoders come before the decoders, the reverse of the printed line.
  // "a64_multi" has no decode flag and so no decoders. "dirac_nothing" has neither flag and is
  // still listed, with both lists empty, because the own name stands in for a missing list only
  // where the flag is set.
  EXPECT_THAT(got.Video,
              ElementsAre(Codec{"h264", "H.264 / AVC / MPEG-4 AVC / MPEG-4 part 10",
                                {"libx264", "libx264rgb"}, {"h264", "h264_qsv"}},
                          Codec{"a64_multi", "Multicolor charset for Commodore 64",
                                {"a64multi"}, {}},
                          Codec{"dirac_nothing", "Both flags off", {}, {}}));
  EXPECT_THAT(got.Audio,
              ElementsAre(Codec{"atrac3", "ATRAC3 (Adaptive TRansform Acoustic Coding 3)",
                                {}, {"atrac3"}},
                          // Blanks after the list keep it from matching: it stays
                          // in the description and the codec stands in for both.
                          Codec{"aac", "AAC (Advanced Audio Coding) (decoders: aac aac_fixed )",
                                {"aac"}, {"aac"}}));
  EXPECT_THAT(got.Subtitle,
              ElementsAre(Codec{"ass", "ASS (Advanced SSA) subtitle", {"ssa", "ass"},
                                {"ssa", "ass"}}));
}

// The two blanks between "mp3float" and "mp3" give an empty name in the middle, whereas the blanks
// at either end of the list are trimmed and add none.
TEST(ParseCodecsTest, SplitsCoderListsAtEverySingleBlank) {
  ffCodecs got = parseCodecs(
      " DEA.L. mp3   MP3 (MPEG audio layer 3) (decoders: mp3float  mp3 ) (encoders: libmp3lame )\n");
  ASSERT_EQ(got.Audio.size(), 1u);
  EXPECT_THAT(got.Audio[0].Decoders, ElementsAre("mp3float", "", "mp3"));
  EXPECT_THAT(got.Audio[0].Encoders, ElementsAre("libmp3lame"));
}

TEST(ParseFormatsTest, SplitsIntoDemuxersAndMuxers) {
  constexpr std::string_view kOutput =
      "File formats:\n"
      " D. = Demuxing supported\n"
      " .E = Muxing supported\n"
      " --\n"
      " D  3dostr          3DO STR\n"
      "  E 3g2             3GP2 (3GPP2 file format)\n"
      " D  mov,mp4,m4a,3gp,3g2,mj2 QuickTime / MOV\n"
      " DE matroska,webm   Matroska / WebM\n"
      " DE null            \n"
      " D. dotflag         Point instead of a blank\n"
      "DE  nolead          No leading blank\n";
  // "matroska" and "null" are in both results because of their " DE" flags, and "null" is kept
  // although its description is empty. "mov,mp4,m4a,3gp,3g2,mj2" gives the single entry "mov". The
  // point in " D. dotflag" and the missing first blank of "nolead" keep those rows out, as the
  // point does for the legend.
  ffFormats got = parseFormats(kOutput);
  EXPECT_THAT(got.Demuxers, ElementsAre(Format{"3dostr", "3DO STR"},
                                        Format{"mov", "QuickTime / MOV"},
                                        Format{"matroska", "Matroska / WebM"},
                                        Format{"null", ""}));
  EXPECT_THAT(got.Muxers, ElementsAre(Format{"3g2", "3GP2 (3GPP2 file format)"},
                                      Format{"matroska", "Matroska / WebM"},
                                      Format{"null", ""}));
}

TEST(ParseProtocolsTest, SectionsAndTheirHeaders) {
  struct Case {
    std::string_view name;
    std::string_view output;
    std::vector<Protocol> input;
    std::vector<Protocol> output_list;
  };
  // A header counts when the line matches it exactly; otherwise it is a line like any other.
  // Inside a section "Output: " and " Output:" therefore become entries, and what follows stays in
  // the input list. Before any section "Input: " opens nothing, so "file" is lost. The empty line
  // between "file" and "http" gives an entry with empty fields, and a carriage return is removed
  // from "pipe".
  const Case cases[] = {
      {"plain", "Supported file protocols:\nInput:\n  async\n  bluray\nOutput:\n  crypto\n",
       {{"async", "async"}, {"bluray", "bluray"}}, {{"crypto", "crypto"}}},
      {"empty line inside a section", "Input:\n  file\n\n  http\n",
       {{"file", "file"}, {"", ""}, {"http", "http"}}, {}},
      {"header with a trailing blank stays in its section",
       "Input:\n  file\nOutput: \n  rtmp\nOutput:\n  tee\n",
       {{"file", "file"}, {"Output:", "Output:"}, {"rtmp", "rtmp"}}, {{"tee", "tee"}}},
      {"header with a trailing blank before any section",
       "Supported file protocols:\nInput: \n  file\nOutput:\n  pipe\r\n",
       {}, {{"pipe", "pipe"}}},
      {"indented header", "Input:\n  file\n Output:\n  pipe\n",
       {{"file", "file"}, {"Output:", "Output:"}, {"pipe", "pipe"}}, {}},
      {"nothing", "", {}, {}},
  };
  // The row's name is printed on failure, since the outputs span several lines and are hard to
  // tell apart.
  for (const Case& c : cases) {
    ffProtocols got = parseProtocols(c.output);
    EXPECT_EQ(got.Input, c.input) << c.name;
    EXPECT_EQ(got.Output, c.output_list) << c.name;
  }
}

}  // namespace
}  // namespace orva::ffmpeg::skills
