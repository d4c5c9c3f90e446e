// Runs the pull reader and the tape reader side by side over one input and
// tells where they part.
//
// Codecs see a reader only through its calls, and decide what to call next
// from what the calls returned; so two readers that answer every sequence
// of calls alike bind every record alike. A comparison walks both readers
// through the same calls: the whole document (every value read), or, for
// a seed, a walk that at each value picks one of what codecs do: read it,
// Skip() it, Mismatch() it, or stop reading and Finish(). The walk records
// every answer (kind, offset, text, key) and the outcome of Finish()
// (message, kind and offset of the error). Where the tape reader finds a
// syntax error it shows codecs an empty document, while the pull reader
// shows what lies before the error; there only the outcomes are compared.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orva::encoding::json::reference {

// The first difference between the two readers on `input` for the walk
// chosen by `seed` (0: read everything), or "" when they agree.
std::string CompareReaders(std::string_view input, uint64_t seed);

// The first difference between reading the members of the top-level
// object of `input` whole and reading them in shares cut at `cuts` commas
// between its members (chosen by `seed`), or "" when they agree or the
// input is no object without syntax errors.
std::string CompareShares(std::string_view input, uint64_t seed);

// A damaged copy of `input`, chosen by `seed`: cut short, a byte changed,
// removed or repeated, or something that readers treat specially put in
// (a NUL, escapes of surrogates, numbers beyond a double, bytes that are
// not UTF-8, brackets, deep nesting).
std::string Damage(std::string_view input, uint64_t seed);

}  // namespace orva::encoding::json::reference
