/*
 * Turns a version text into numbers, a pre-release and metadata by taking pieces off the front of
 * one shrinking view. Parse first splits the whole text and rejects it if anything is left over or
 * an identifier list is malformed. Only then does it convert the digits and copy the optional
 * parts, so a wrong shape is reported before a number out of range, and that before a leading zero
 * in the pre-release. The pieces stay views into the caller's text until they are copied into the
 * Version.
 */
#include "semver/semver.h"

#include <charconv>

namespace orva::semver {
namespace {

constexpr std::string_view kInvalidVersion = "Invalid Semantic Version";
constexpr std::string_view kSegmentStartsZero = "Version segment starts with 0";
constexpr std::string_view kInvalidPrerelease = "Invalid Prerelease string";
constexpr std::string_view kInvalidMetadata = "Invalid Metadata string";

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsIdentifierChar(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         c == '-';
}

bool AllDigits(std::string_view s) {
  for (char c : s) {
    if (!IsDigit(c)) return false;
  }
  return true;
}

// True when `s` is one or more point-separated identifiers, none empty.
bool IsIdentifierList(std::string_view s) {
  if (s.empty()) return false;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = s.find('.', start);
    // Without a further point, dot is npos and the length is huge, which substr clips to the end.
    // After a trailing point, as in "rc.", the last identifier is empty and the list fails.
    std::string_view id = s.substr(start, dot - start);
    if (id.empty()) return false;
    for (char c : id) {
      if (!IsIdentifierChar(c)) return false;
    }
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

// Takes the leading run of digits off `rest`.
std::string_view TakeDigits(std::string_view& rest) {
  std::size_t n = 0;
  while (n < rest.size() && IsDigit(rest[n])) ++n;
  std::string_view digits = rest.substr(0, n);
  rest.remove_prefix(n);
  return digits;
}

errors::Result<std::uint64_t> ParseNumber(std::string_view digits) {
  std::uint64_t value = 0;
  // The largest value that fits is 18446744073709551615; one more is reported as out of range, not
  // wrapped.
  auto [end, ec] =
      std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec == std::errc::result_out_of_range) {
    return errors::Fail("Error parsing version segment: parsing \"" +
                        std::string(digits) + "\": value out of range");
  }
  if (ec != std::errc() || end != digits.data() + digits.size()) {
    return errors::Fail(std::string(kInvalidVersion));
  }
  return value;
}

}  // namespace

errors::Status ValidatePrerelease(std::string_view prerelease) {
  if (!IsIdentifierList(prerelease)) {
    return errors::Fail(std::string(kInvalidPrerelease));
  }
  std::size_t start = 0;
  while (start <= prerelease.size()) {
    std::size_t dot = prerelease.find('.', start);
    std::string_view id = prerelease.substr(start, dot - start);
    // "0" and "0a" pass, "01" fails: the rule is for numeric identifiers only.
    if (id.size() > 1 && id[0] == '0' && AllDigits(id)) {
      return errors::Fail(std::string(kSegmentStartsZero));
    }
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return {};
}

errors::Status ValidateMetadata(std::string_view metadata) {
  if (!IsIdentifierList(metadata)) {
    return errors::Fail(std::string(kInvalidMetadata));
  }
  return {};
}

errors::Result<Version> Parse(std::string_view text) {
  std::string_view rest = text;
  if (!rest.empty() && rest.front() == 'v') rest.remove_prefix(1);

  std::string_view numbers[3];
  int count = 0;
  numbers[count++] = TakeDigits(rest);
  if (numbers[0].empty()) return errors::Fail(std::string(kInvalidVersion));
  while (count < 3 && rest.size() > 1 && rest[0] == '.' && IsDigit(rest[1])) {
    rest.remove_prefix(1);
    numbers[count++] = TakeDigits(rest);
  }

  // Split off the optional parts before judging them, so that a malformed
  // identifier list is reported as a malformed version as a whole.
  std::string_view prerelease;
  std::string_view metadata;
  bool has_prerelease = false;
  bool has_metadata = false;
  if (!rest.empty() && rest[0] == '-') {
    has_prerelease = true;
    std::size_t plus = rest.find('+');
    // For "-rc.1+build.5" plus is 5, so four characters, "rc.1", are taken. Hyphens after the
    // first stay in the pre-release.
    prerelease = rest.substr(1, plus == std::string_view::npos ? plus : plus - 1);
    rest.remove_prefix(1 + prerelease.size());
  }
  if (!rest.empty() && rest[0] == '+') {
    has_metadata = true;
    metadata = rest.substr(1);
    rest = {};
  }
  if (!rest.empty() || (has_prerelease && !IsIdentifierList(prerelease)) ||
      (has_metadata && !IsIdentifierList(metadata))) {
    return errors::Fail(std::string(kInvalidVersion));
  }

  Version v;
  std::uint64_t* fields[3] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < count; ++i) {
    *fields[i] = ORVA_TRY(ParseNumber(numbers[i]));
  }
  if (has_prerelease) {
    // The list's form was checked above, so only a numeric identifier with a leading zero can
    // still fail here.
    ORVA_TRY(ValidatePrerelease(prerelease));
    v.prerelease = std::string(prerelease);
  }
  if (has_metadata) {
    ORVA_TRY(ValidateMetadata(metadata));
    v.metadata = std::string(metadata);
  }
  return v;
}

}  // namespace orva::semver
