// What an FFmpeg executable is and can do, as learned from its own listing
// options. A plain value: copied out, never changed after probing.
#pragma once

#include <string>
#include <vector>

namespace orva::ffmpeg::skills {

struct Library {
  std::string Name;
  // Version texts as printed, blanks inside included ("56. 70.100").
  std::string Compiled;
  std::string Linked;
  bool operator==(const Library&) const = default;
};

// Build information from "-version".
struct ffmpeg {
  std::string Version;  // "x.y.z"; a two-number version gains ".0"
  std::string Compiler;
  std::string Configuration;
  std::vector<Library> Libraries;
  bool operator==(const ffmpeg&) const = default;
};

struct Filter {
  std::string Id;
  std::string Name;
  bool operator==(const Filter&) const = default;
};

struct HWAccel {
  std::string Id;
  std::string Name;
  bool operator==(const HWAccel&) const = default;
};

struct Codec {
  std::string Id;
  std::string Name;
  std::vector<std::string> Encoders;
  std::vector<std::string> Decoders;
  bool operator==(const Codec&) const = default;
};

struct ffCodecs {
  std::vector<Codec> Audio;
  std::vector<Codec> Video;
  std::vector<Codec> Subtitle;
  bool operator==(const ffCodecs&) const = default;
};

// A concrete piece of hardware behind a device kind.
struct HWDevice {
  std::string Id;
  std::string Name;
  std::string Extra;
  std::string Media;  // "audio" or "video"
  bool operator==(const HWDevice&) const = default;
};

struct Device {
  std::string Id;
  std::string Name;
  std::vector<HWDevice> Devices;
  bool operator==(const Device&) const = default;
};

struct ffDevices {
  std::vector<Device> Demuxers;
  std::vector<Device> Muxers;
  bool operator==(const ffDevices&) const = default;
};

struct Format {
  std::string Id;
  std::string Name;
  bool operator==(const Format&) const = default;
};

struct ffFormats {
  std::vector<Format> Demuxers;
  std::vector<Format> Muxers;
  bool operator==(const ffFormats&) const = default;
};

struct Protocol {
  std::string Id;
  std::string Name;
  bool operator==(const Protocol&) const = default;
};

struct ffProtocols {
  std::vector<Protocol> Input;
  std::vector<Protocol> Output;
  bool operator==(const ffProtocols&) const = default;
};

struct Skills {
  ffmpeg FFmpeg;
  std::vector<Filter> Filters;
  std::vector<HWAccel> HWAccels;
  ffCodecs Codecs;
  ffDevices Devices;
  ffFormats Formats;
  ffProtocols Protocols;
  bool operator==(const Skills&) const = default;
};

}  // namespace orva::ffmpeg::skills
