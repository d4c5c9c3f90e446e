#include "ffmpeg/probe/parser.h"

namespace orva::ffmpeg::probe {

// Anchors the interface's vtable in this library.
Parser::~Parser() = default;

}  // namespace orva::ffmpeg::probe
