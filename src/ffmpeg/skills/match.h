// Regular-expression helpers shared by the probe parsers.
#pragma once

#include <re2/re2.h>

#include <array>
#include <string>
#include <string_view>

namespace orva::ffmpeg::skills {

// Probe output is bytes, not necessarily UTF-8, so the fixed probe
// expressions work byte by byte: "." then also takes a stray non-UTF-8 byte
// instead of failing the whole line.
RE2::Options ProbeOptions();

// Group texts of one match; [0] is the whole match, a group that did not
// take part is empty.
template <std::size_t N>
using Groups = std::array<std::string_view, N + 1>;

// Unanchored search of `re` in `text` from byte `pos` on; fills `groups` on
// success. The text before `pos` still counts as context, so "^" does not
// match in the middle of a line.
template <std::size_t M>
bool Match(const RE2& re, std::string_view text, std::array<std::string_view, M>& groups,
           std::size_t pos = 0) {
  std::array<re2::StringPiece, M> pieces;
  if (!re.Match(re2::StringPiece(text.data(), text.size()), pos, text.size(),
                RE2::UNANCHORED, pieces.data(), static_cast<int>(pieces.size()))) {
    return false;
  }
  for (std::size_t i = 0; i < M; ++i) {
    groups[i] = std::string_view(pieces[i].data() ? pieces[i].data() : "",
                                 pieces[i].size());
  }
  return true;
}

}  // namespace orva::ffmpeg::skills
