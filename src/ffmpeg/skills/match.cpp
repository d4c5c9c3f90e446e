/*
 * Builds the options, Latin-1 and without RE2's own logging, for compiling probe expressions.
 */
#include "ffmpeg/skills/match.h"

namespace orva::ffmpeg::skills {

RE2::Options ProbeOptions() {
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingLatin1);
  options.set_log_errors(false);
  return options;
}

}  // namespace orva::ffmpeg::skills
