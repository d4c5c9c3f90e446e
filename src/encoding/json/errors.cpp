/*
 * Works out the line and character of a byte offset and puts them in front of a decoding error's
 * message. FormatError prefers a place already stored in the error and scans the input only
 * without one.
 */
#include "encoding/json/errors.h"

#include <string>

namespace orva::encoding::json {

errors::Result<LineAndCharacter> lineAndCharacter(std::string_view input, int64_t offset) {
  // An offset equal to the size is allowed, since errors at the end of the text lie there.
  if (offset < 0 || offset > static_cast<int64_t>(input.size())) {
    return errors::Fail("couldn't find offset " + std::to_string(offset) + " within the input");
  }
  LineAndCharacter at{1, 0};
  // The byte at `offset` itself is counted; a line feed opens its line.
  size_t last = static_cast<size_t>(offset);
  // For "a\nb" and offset 2 the steps are 1:1, 2:1, 2:2. At offset input.size() the loop runs out
  // and the last byte's place stands; empty input gives 1:0.
  for (size_t i = 0; i < input.size(); ++i) {
    if (input[i] == '\n') {
      ++at.line;
      at.character = 0;
    }
    ++at.character;
    if (i == last) break;
  }
  return at;
}

namespace {

// The place the reader gave the error, or the one `input` shows.
errors::Result<LineAndCharacter> PlaceOf(std::string_view input, int64_t offset,
                                         const LineAndCharacter& place) {
  if (place.line > 0) return place;
  return lineAndCharacter(input, offset);
}

}  // namespace

errors::Error FormatError(std::string_view input, const errors::Error& err) {
  if (const SyntaxError* se = err.Detail<SyntaxError>()) {
    auto at = PlaceOf(input, se->offset, se->place);
    // Without a place the error goes back unwrapped, so the original message is not lost.
    if (!at) return err;
    return err.Wrap("syntax error at line " + std::to_string(at->line) + ", character " +
                    std::to_string(at->character));
  }
  if (const TypeError* te = err.Detail<TypeError>()) {
    auto at = PlaceOf(input, te->offset, te->place);
    if (!at) return err;
    return err.Wrap("expect type '" + te->expected + "' for '" + te->field + "' at line " +
                    std::to_string(at->line) + ", character " + std::to_string(at->character));
  }
  return err;
}

}  // namespace orva::encoding::json
