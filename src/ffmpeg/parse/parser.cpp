#include "ffmpeg/parse/parser.h"

namespace orva::ffmpeg::parse {

// Anchors the interface's vtable in this library.
Parser::~Parser() = default;

}  // namespace orva::ffmpeg::parse
