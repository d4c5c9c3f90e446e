// Decoding errors and their positioned form.
//
// The decoder fails with an errors::Error whose Detail<SyntaxError>() or
// Detail<TypeError>() is set. FormatError turns such an error into a message
// naming line and character; any other error (including one that merely
// wraps a decoding error) is returned unchanged.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "errors/errors.h"

namespace orva::encoding::json {

struct LineAndCharacter {
  int64_t line = 0;
  int64_t character = 0;
};

// The input is not well-formed JSON (also: a NUL byte, trailing content,
// nesting deeper than kMaxDepth). Text that is not UTF-8 is no syntax
// error: each invalid byte of a string reads as U+FFFD.
struct SyntaxError {
  int64_t offset = 0;   // byte offset of the fault
  std::string message;  // e.g. "missing a comma or ']' after an array element"
  // Where the offset lies, when the reader worked it out (line 0: not), as
  // it does for a text it gave back while reading (DecodeOptions).
  LineAndCharacter place;
};

// A well-formed value of the wrong kind for the field it was to fill.
struct TypeError {
  int64_t offset = 0;     // byte offset where the value starts
  std::string expected;   // "string", "bool", "int64", "uint64", "float64", "array", "object", ...
  std::string field;      // JSON keys of the record fields from the root, joined with "."
  std::string value;      // what was found: "string", "number 1.5", "array", ...
  LineAndCharacter place;  // as SyntaxError::place
};

// Documents nested deeper than this are refused with a SyntaxError.
inline constexpr int kMaxDepth = 10000;

// Line (from 1) and character of the byte at `offset`, counted in bytes; a
// line feed is character 1 of the line it begins. Fails with "couldn't find
// offset %d within the input" when offset < 0 or offset > input.size().
errors::Result<LineAndCharacter> lineAndCharacter(std::string_view input, int64_t offset);

// "syntax error at line %d, character %d: <err>" for a SyntaxError,
// "expect type '%s' for '%s' at line %d, character %d: <err>" for a
// TypeError (err stays reachable as the cause); `err` itself otherwise.
// The line and character are the error's own place when it has one; only
// then may `input` be a text whose read pages were given back.
errors::Error FormatError(std::string_view input, const errors::Error& err);

}  // namespace orva::encoding::json
