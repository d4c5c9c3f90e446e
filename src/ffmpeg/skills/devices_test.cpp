#include "ffmpeg/skills/devices.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include <unistd.h>

#include "os/exec/program.h"
#include "testing/support/env.h"
#include "testing/support/files.h"
#include "testing/support/temp_dir.h"

namespace orva::ffmpeg::skills {
namespace {

namespace support = orva::testing::support;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Cards 0 and 1 take two lines each, and the indented second line must not become a card. Card 10
// fills both number columns, so its line starts without a blank.
constexpr std::string_view kCards =
    " 0 [PCH            ]: HDA-Intel - HDA Intel PCH\n"
    "                      HDA Intel PCH at 0xf7f10000 irq 32\n"
    " 1 [Webcam         ]: USB-Audio - HD Pro Webcam C920\n"
    "                      Generic HD Pro Webcam C920 at usb-0000:00:14.0-2, high speed\n"
    "10 [Loopback       ]: Loopback - Loopback\n";

TEST(AlsaTest, ParsesCards) {
  EXPECT_THAT(parseALSACards(kCards),
              ElementsAre(alsaCard{"0", "HDA-Intel - HDA Intel PCH"},
                          alsaCard{"1", "USB-Audio - HD Pro Webcam C920"},
                          alsaCard{"10", "Loopback - Loopback"}));
  EXPECT_THAT(parseALSACards("0 []: empty short name\n"), IsEmpty());
}

// A device needs a capture line that ends right after that word and names a known card. "[ 0- 0]"
// gives "hw:0,0", without the padding blanks, and takes the name of card 0. The rows with an empty
// result have another kind of line, card 2, which kCards lacks, or a blank after "capture".
TEST(AlsaTest, KeepsCaptureDevicesOfKnownCards) {
  std::vector<alsaCard> cards = parseALSACards(kCards);
  struct Case {
    std::string_view line;
    std::vector<HWDevice> want;
  };
  const Case cases[] = {
      {"  2: [ 0- 0]: digital audio capture\n",
       {{"hw:0,0", "HDA-Intel - HDA Intel PCH", "", "audio"}}},
      {"  7: [ 1- 3]: digital audio capture\n",
       {{"hw:1,3", "USB-Audio - HD Pro Webcam C920", "", "audio"}}},
      {" 33: [10-12]: digital audio capture\n", {{"hw:10,12", "Loopback - Loopback", "", "audio"}}},
      {"  3: [ 0- 0]: digital audio playback\n", {}},
      {"  1:        : sequencer\n", {}},
      {" 16: [ 0- 7]: hardware dependent\n", {}},
      {" 33:        : timer\n", {}},
      {"  4: [ 2- 0]: digital audio capture\n", {}},
      {"  5: [ 0- 1]: digital audio capture \n", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parseALSADevices(c.line, cards), c.want) << c.line;
  }
}

class RootTest : public ::testing::Test {
 protected:
  void Put(const std::string& path, std::string_view body) {
    std::filesystem::create_directories(std::filesystem::path(root_.Join(path)).parent_path());
    support::WriteFile(root_.Join(path), body);
  }
  // The root goes in front of the absolute paths the probe uses, so "/proc/asound/cards" is looked
  // up below the temporary directory.
  Sources sources() const { return Sources{root_.path()}; }
  support::ScopedTempDir root_;
};

TEST_F(RootTest, AlsaReadsBothFiles) {
  Put("proc/asound/cards", kCards);
  // The cards file exists but the devices file does not. The error has to name the second one,
  // which shows that reading got past the first.
  auto missing = DevicesALSA(sources());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(),
            "open " + root_.path() + "/proc/asound/devices: no such file or directory");

  Put("proc/asound/devices",
      "  0: [ 0]   : control\n"
      "  2: [ 0- 0]: digital audio capture\n"
      "  3: [ 0- 3]: digital audio playback\n"
      "  6: [ 1- 0]: digital audio capture\n");
  auto found = DevicesALSA(sources());
  ASSERT_TRUE(found) << found.error().Message();
  EXPECT_THAT(*found,
              ElementsAre(HWDevice{"hw:0,0", "HDA-Intel - HDA Intel PCH", "", "audio"},
                          HWDevice{"hw:1,0", "USB-Audio - HD Pro Webcam C920", "", "audio"}));

  EXPECT_FALSE(DevicesALSA(Sources{root_.Join("elsewhere")}));
}

// The latest section header decides between video and audio, so the indexed line before the first
// header is dropped. Indexes restart in each section: "0" is both the camera and the microphone,
// so an id is not unique without its type. Neither leading blanks nor a carriage return may
// disturb the result.
TEST(AvfoundationTest, ListsDevicesUnderTheirSection) {
  constexpr std::string_view kOutput =
      "[AVFoundation indev @ 0x7f8b1c004a00] [0] Stray line before any header\n"
      "[AVFoundation indev @ 0x7f8b1c004a00] AVFoundation video devices:\n"
      "[AVFoundation indev @ 0x7f8b1c004a00] [0] FaceTime HD Camera\n"
      "[AVFoundation indev @ 0x7f8b1c004a00] [1] Capture screen 0\n"
      "[AVFoundation indev @ 0x7f8b1c004a00] no index here\n"
      "[AVFoundation indev @ 0x7f8b1c004a00] AVFoundation audio devices:\n"
      "  [AVFoundation indev @ 0x7f8b1c004a00] [0] MacBook Pro Microphone\r\n"
      "[in#0 @ 0x7f8b1c004800] Error opening input: Input/output error\n";
  EXPECT_THAT(parseAvfoundationDevices(kOutput),
              ElementsAre(HWDevice{"0", "FaceTime HD Camera", "", "video"},
                          HWDevice{"1", "Capture screen 0", "", "video"},
                          HWDevice{"0", "MacBook Pro Microphone", "", "audio"}));
}

TEST(FramebufferTest, DescribesModeAndPixelFormat) {
  struct Case {
    std::string_view output;
    std::string_view want;
  };
  // In the first row "rgba 8/16,8/8,8/0,0/0" gives the offsets 16, 8 and 0, which at 32 bits is
  // "bgra"; the alpha offset is not compared. Offsets 24, 16 and 8 in the third row match nothing,
  // and an unknown format drops the mode too, so the result is empty and not "1920x1080".
  const Case cases[] = {
      {"\nmode \"1920x1080\"\n    geometry 1920 1080 1920 1080 32\n    timings 0 0 0 0 0 0 0\n"
       "    rgba 8/16,8/8,8/0,0/0\nendmode\n",
       "1920x1080 bgra"},
      {"    geometry 1920 1080 1920 2160 32\n    rgba 8/16,8/8,8/0,0/0\n",
       "1920x1080 (1920x2160) bgra"},
      {"    geometry 1920 1080 1920 1080 32\n    rgba 8/24,8/16,8/8,0/0\n", ""},
      {"    geometry 1024 768 1024 768 32\n    rgba 8/0,8/8,8/16,8/24\n", "1024x768 rgba"},
      {"    geometry 800 600 800 600 32\n    rgba 8/3,8/2,8/8,0/0\n", "800x600 abgr"},
      {"    geometry 800 600 800 600 16\n    rgba 5/11,6/5,5/0,0/0\n", "800x600 rgb565le"},
      {"    geometry 640 480 640 480 24\n    rgba 8/16,8/8,8/0,0/0\n", "640x480 bgr24"},
      // All offsets 0 because every length is 0: nothing matches.
      {"    geometry 640 480 640 480 24\n    rgba 0/16,0/8,0/0,0/0\n", ""},
      // Later lines overwrite earlier ones.
      {"geometry 640 480 640 480 16\nrgba 8/16,8/8,8/0,0/0\ngeometry 1280 720 1280 720 32\n",
       "1280x720 bgra"},
      {"    rgba 8/16,8/8,8/0,0/0\n", ""},
      {"    geometry 1920 1080 1920 1080 0\n    rgba 8/16,8/8,8/0,0/0\n", ""},
      // No rgba line leaves all offsets 0, which no 32-bit row has.
      {"    geometry 1920 1080 1920 1080 32\n", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parseFramebufferDevice(c.output), c.want) << c.output;
  }
}

TEST(FramebufferTest, Offsets) {
  struct Case {
    std::string_view text;
    int want;
  };
  // A result of 0 has two meanings: "8/0" is a channel at offset 0, while "0/24" and the malformed
  // texts have no usable offset.
  const Case cases[] = {{"8/16", 16}, {"8/0", 0}, {"0/24", 0}, {"5/11", 11},
                        {"8", 0},     {"/8", 0},  {"8/", 0},   {"x/8", 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(parseFramebufferDeviceOffset(c.text), c.want) << c.text;
  }
}

TEST(FramebufferTest, FormatTableRows) {
  ASSERT_EQ(fbformats.size(), 8u);
  const fbformat& abgr = fbformats[3];
  EXPECT_EQ(abgr.name, "abgr");
  EXPECT_EQ(abgr.red, 3);
  EXPECT_EQ(abgr.green, 2);
  EXPECT_EQ(abgr.blue, 8);
}

// A directory with fake device tools that record every call in "calls".
class ToolsTest : public RootTest {
 protected:
  void SetUp() override { path_.emplace("PATH", tools_.path()); }
  void Tool(const std::string& name, std::string_view body) {
    support::WriteScript(
        tools_.Join(name),
        "echo \"" + name + " $*\" >> \"" + tools_.Join("calls") + "\"\n" + std::string(body));
  }
  std::string Calls() const { return support::ReadFile(tools_.Join("calls")); }
  support::ScopedTempDir tools_;
  std::optional<support::ScopedEnv> path_;
};

TEST_F(ToolsTest, FramebufferNodesUpToTheFirstMissingOne) {
  Tool("fbset",
       "case \"$3\" in\n"
       "  /dev/fb0) echo '    geometry 1920 1080 1920 1080 32'; echo '    rgba 8/16,8/8,8/0,0/0';;\n"
       "  *) exit 1;;\n"
       "esac\n");
  // With fb1 but no fb0 the scan ends at once, so the list is empty and fbset is not run.
  Put("dev/fb1", "");
  EXPECT_THAT(DevicesFramebuffer(sources()).value(), IsEmpty());
  EXPECT_EQ(Calls(), "");

  // Now the gap at fb2 ends the scan and fb3 is left out. For fb1 the script fails without output,
  // which costs the node its description but not its place in the list. fbset is given the plain
  // node name, not the path below the temporary root.
  Put("dev/fb0", "");
  Put("dev/fb3", "");
  EXPECT_THAT(DevicesFramebuffer(sources()).value(),
              ElementsAre(HWDevice{"/dev/fb0", "/dev/fb0", "1920x1080 bgra", "video"},
                          HWDevice{"/dev/fb1", "/dev/fb1", "", "video"}));
  EXPECT_EQ(Calls(), "fbset -s -fb /dev/fb0\nfbset -s -fb /dev/fb1\n");
}

// A card line stays in force until the next one, across empty lines. The node before the first
// card and "/dev/media0" are dropped. Of two pairs of parentheses the last holds the bus, so
// "(0x0000)" stays in the name. "not a card line (x)" lacks the closing colon, so "/dev/video11"
// still belongs to the dummy device.
TEST(V4LTest, GroupsNodesUnderTheirCard) {
  constexpr std::string_view kOutput =
      "\t/dev/video9\n"
      "HD Pro Webcam C920 (usb-0000:00:14.0-2):\n"
      "\t/dev/video0\n"
      "\t/dev/video1\n"
      "\t/dev/media0\n"
      "\n"
      "Dummy video device (0x0000) (platform:v4l2loopback-000):\n"
      "\t/dev/video10\n"
      "not a card line (x)\n"
      "\t/dev/video11\n";
  EXPECT_THAT(parseV4LDevices(kOutput),
              ElementsAre(HWDevice{"/dev/video0", "HD Pro Webcam C920",
                                   "usb-0000:00:14.0-2", "video"},
                          HWDevice{"/dev/video1", "HD Pro Webcam C920",
                                   "usb-0000:00:14.0-2", "video"},
                          HWDevice{"/dev/video10", "Dummy video device (0x0000)",
                                   "platform:v4l2loopback-000", "video"},
                          HWDevice{"/dev/video11", "Dummy video device (0x0000)",
                                   "platform:v4l2loopback-000", "video"}));
}

TEST_F(ToolsTest, V4LRunsTheToolFromPath) {
  EXPECT_THAT(DevicesV4L().value(), IsEmpty());  // not installed in PATH

  // The script exits with 1 after printing, and its output still has to be parsed.
  Tool("v4l2-ctl", "echo 'Cam (usb-1):'; printf '\\t/dev/video0\\n'; exit 1\n");
  EXPECT_THAT(DevicesV4L().value(), ElementsAre(HWDevice{"/dev/video0", "Cam", "usb-1", "video"}));
  EXPECT_EQ(Calls(), "v4l2-ctl --list-devices\n");
}

// The tools come from this process's PATH: a root run does not run one
// that another user may change.
TEST_F(ToolsTest, ARootRunSkipsAToolAnotherUserMayChange) {
  const os::user::Self self = os::user::Current();
  if (!self.root) GTEST_SKIP() << "files of another user need a root run";
  Tool("v4l2-ctl", "echo 'Cam (usb-1):'; printf '\\t/dev/video0\\n'\n");
  Tool("fbset", "echo '    geometry 1920 1080 1920 1080 32'; echo '    rgba 8/16,8/8,8/0,0/0'\n");
  Put("dev/fb0", "");
  ASSERT_EQ(::chown(tools_.Join("v4l2-ctl").c_str(), 1000, 1000), 0);
  ASSERT_EQ(::chown(tools_.Join("fbset").c_str(), 1000, 1000), 0);
  EXPECT_THAT(DevicesV4L(sources()).value(), IsEmpty());
  EXPECT_THAT(DevicesFramebuffer(sources()).value(),
              ElementsAre(HWDevice{"/dev/fb0", "/dev/fb0", "", "video"}));
  EXPECT_EQ(Calls(), "");
}

TEST_F(ToolsTest, ListingConsultsEachSourceOncePerLine) {
  Put("proc/asound/cards", " 0 [PCH            ]: HDA-Intel - HDA Intel PCH\n");
  Put("proc/asound/devices", "  2: [ 0- 0]: digital audio capture\n");
  Tool("v4l2-ctl", "echo 'Cam (usb-1):'; printf '\\t/dev/video0\\n'\n");
  Tool("ffmpeg",
       "echo '[AVFoundation indev @ 0x1] AVFoundation video devices:' >&2\n"
       "echo '[AVFoundation indev @ 0x1] [0] FaceTime HD Camera' >&2\n"
       "echo 'on stdout [1] ignored'\n"
       "exit 1\n");
  constexpr std::string_view kListing =
      "Devices:\n"
      " D. = Demuxing supported\n"
      " .E = Muxing supported\n"
      " --\n"
      " DE alsa            ALSA audio output\n"
      " D  lavfi           Libavfilter virtual input device\n"
      " DE fbdev           Linux framebuffer\n"
      " D  avfoundation    AVFoundation input device\n"
      " DE video4linux2,v4l2 Video4Linux2 output device\n"
      "  E sdl,sdl2        SDL2 output device\n";
  auto ffmpeg = os::exec::Prepare(tools_.Join("ffmpeg"), {}, os::user::Current());
  ASSERT_TRUE(ffmpeg) << ffmpeg.error().Message();
  ffDevices got = parseDevices(kListing, *ffmpeg, sources());

  const std::vector<HWDevice> alsa = {{"hw:0,0", "HDA-Intel - HDA Intel PCH", "", "audio"}};
  const std::vector<HWDevice> v4l = {{"/dev/video0", "Cam", "usb-1", "video"}};
  const std::vector<HWDevice> avf = {{"0", "FaceTime HD Camera", "", "video"}};
  EXPECT_THAT(got.Demuxers,
              ElementsAre(Device{"alsa", "ALSA audio output", alsa},
                          Device{"lavfi", "Libavfilter virtual input device", {}},
                          Device{"fbdev", "Linux framebuffer", {}},
                          Device{"avfoundation", "AVFoundation input device", avf},
                          Device{"video4linux2", "Video4Linux2 output device", v4l}));
  EXPECT_THAT(got.Muxers, ElementsAre(Device{"alsa", "ALSA audio output", alsa},
                                      Device{"fbdev", "Linux framebuffer", {}},
                                      Device{"video4linux2", "Video4Linux2 output device", v4l},
                                      Device{"sdl", "SDL2 output device", {}}));
  // One run per line naming a kind, none for kinds without a source, and
  // no fbset without a framebuffer node.
  EXPECT_EQ(Calls(),
            "ffmpeg -f avfoundation -list_devices true -i \n"
            "v4l2-ctl --list-devices\n");
}

TEST_F(ToolsTest, ListingRunsTheSourceForEveryLineNamingIt) {
  Tool("v4l2-ctl", "echo 'Cam (usb-1):'; printf '\\t/dev/video0\\n'\n");
  ffDevices got = parseDevices(" D  video4linux2    first\n  E video4linux2,v4l2 second\n"
                               " DE v4l2            not the same kind\n",
                               os::exec::Program{}, sources());
  EXPECT_EQ(got.Demuxers.size(), 2u);
  EXPECT_EQ(got.Muxers.size(), 2u);
  EXPECT_EQ(Calls(), "v4l2-ctl --list-devices\nv4l2-ctl --list-devices\n");
}

}  // namespace
}  // namespace orva::ffmpeg::skills
