// Pinned reading outcomes: the observable result of reading a fixed set of
// inputs, kept as text so that any reader can be held to it.
//
// A case file is a list of blocks separated by blank lines ('#' starts a
// comment line):
//
//   case <name>
//   in "<quoted bytes>"                 the input itself, or
//   from <case> trunc <n>               the first n bytes of an earlier case's input
//   from <case> set <pos> <hex byte>    an earlier input with one byte replaced
//   gen nest <[ or {> <depth>           arrays or objects nested depth levels deep
//   file <path>                         a file's bytes (relative to the working directory)
//   from <case> edit <pos> <len> "<quoted bytes>" [edit ...]
//                                       an earlier input with bytes [pos, pos+len)
//                                       replaced, edit after edit
//   <target> ...                        what reading the input as <target> gives
//
// An outcome is one or more lines, each starting with its target's name:
//
//   value ok "<bytes written back>"
//   value syntax <offset> "<message>"
//   value type <offset> "<expected>" "<field>" "<found>"
//   value error "<message>"            any other failure (cause lines may follow)
//   value.text "<message with line and character>"
//   value ok-digest <hex> <length>     written bytes too large to keep: a
//                                      digest of the quoted bytes (Digested)
//   value = <case>                     exactly the lines of an earlier case
//   store as value                     this case's lines of an earlier
//                                      target, under this target's name
//
// Bytes are quoted with \\ \" \n \r \t and \xHH for every other byte outside
// printable ASCII, so that a file is plain ASCII whatever it holds.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "errors/errors.h"

namespace orva::pinned {

std::string Quote(std::string_view bytes);
// Reads a quoted string starting at text[pos] ('"'); pos ends past it.
errors::Result<std::string> Unquote(std::string_view text, size_t& pos);

struct Case {
  std::string name;
  std::string source;               // the in/from/gen line
  std::vector<std::string> lines;   // outcome lines as written
};

errors::Result<std::vector<Case>> ParseCases(std::string_view text);
// The text of a case file: `header` (comment lines) and the cases.
std::string FormatCases(std::string_view header, const std::vector<Case>& cases);

// The target an outcome line belongs to ("value" for "value.text ...").
std::string_view TargetOf(std::string_view line);

// The input of every case, in order; a case may only derive from an
// earlier one.
errors::Result<std::vector<std::string>> BuildInputs(const std::vector<Case>& cases);

// `lines` with every "ok" line in its "ok-digest" form.
std::vector<std::string> Digested(const std::vector<std::string>& lines);

// `lines` of one target under the name of another.
std::vector<std::string> Renamed(const std::vector<std::string>& lines, std::string_view target);

// The outcome lines of `target` for each case, with "= <case>" and
// "as <target>" resolved.
errors::Result<std::vector<std::vector<std::string>>> Expected(const std::vector<Case>& cases,
                                                              std::string_view target);

// Outcome lines for a failed read of `input` as `target`.
void AddError(std::vector<std::string>& lines, std::string_view target, std::string_view input,
              const errors::Error& err);

// Reading `input` as an encoding::json::Value, written back compact. The std::string
// and std::string_view overloads of Decode must agree; the lines are those
// of the std::string one.
std::vector<std::string> ValueOutcome(const std::string& input);
std::vector<std::string> ValueOutcomeOfView(std::string_view input);

}  // namespace orva::pinned
