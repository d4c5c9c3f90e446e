// One complete capability probe through the FFmpeg handle, as the migration
// run does it: resolve the executable, run "-version", the six listings and
// the device tools, and parse everything.
//
//   probe_bench [ffmpeg] [--summary]
//
// With --summary it prints what was found and the peak memory of this
// process (the FFmpeg children are not included).
#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "ffmpeg/ffmpeg.h"

int main(int argc, char** argv) {
  std::string binary = "ffmpeg";
  bool summary = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--summary") == 0) {
      summary = true;
    } else {
      binary = argv[i];
    }
  }

  auto handle = orva::ffmpeg::New(orva::ffmpeg::HandleConfig{.Binary = binary});
  if (!handle) {
    std::fprintf(stderr, "probe_bench: %s\n", handle.error().Message().c_str());
    return 1;
  }
  if (!summary) return 0;

  orva::ffmpeg::skills::Skills s = (*handle)->Skills();
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  std::printf(
      "version %s: %zu filters, %zu hwaccels, %zu/%zu/%zu audio/video/subtitle codecs, "
      "%zu/%zu demuxers/muxers, %zu/%zu input/output devices, %zu/%zu input/output "
      "protocols\npeak RSS of the probing process: %ld KiB\n",
      s.FFmpeg.Version.c_str(), s.Filters.size(), s.HWAccels.size(), s.Codecs.Audio.size(),
      s.Codecs.Video.size(), s.Codecs.Subtitle.size(), s.Formats.Demuxers.size(),
      s.Formats.Muxers.size(), s.Devices.Demuxers.size(), s.Devices.Muxers.size(),
      s.Protocols.Input.size(), s.Protocols.Output.size(), usage.ru_maxrss);
  return 0;
}
