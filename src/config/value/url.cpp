#include "config/value/url.h"

#include <uriparser/Uri.h>

#include <optional>
#include <string>

namespace orva::config::value {
namespace {

bool NonEmpty(const UriTextRangeA& range) {
  return range.first != nullptr && range.afterLast != nullptr &&
         range.afterLast > range.first;
}

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// RFC 6874: ZoneID = 1*( unreserved / pct-encoded ).
bool IsZoneID(std::string_view zone) {
  if (zone.empty()) return false;
  for (size_t i = 0; i < zone.size(); ++i) {
    const char c = zone[i];
    if (IsAlpha(c) || IsDigit(c) || c == '-' || c == '.' || c == '_' ||
        c == '~') {
      continue;
    }
    if (c != '%' || i + 2 >= zone.size() || !IsHex(zone[i + 1]) ||
        !IsHex(zone[i + 2])) {
      return false;
    }
    i += 2;
  }
  return true;
}

// The URL's authority when it has one: the text after "scheme://" up to
// the path, query or fragment.
std::optional<std::string_view> Authority(std::string_view text,
                                          size_t* start) {
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || !IsAlpha(text[0])) {
    return std::nullopt;
  }
  for (size_t i = 1; i < colon; ++i) {
    const char c = text[i];
    if (!IsAlpha(c) && !IsDigit(c) && c != '+' && c != '-' && c != '.') {
      return std::nullopt;
    }
  }
  if (text.substr(colon + 1, 2) != "//") return std::nullopt;
  *start = colon + 3;
  const size_t end = text.find_first_of("/?#", *start);
  return text.substr(*start, end == std::string_view::npos
                                 ? std::string_view::npos
                                 : end - *start);
}

// The parser knows no zone identifiers, so "[addr%25zone]" is handed to it
// as "[addr]" once the zone has been checked here. The parser then checks
// the address and everything else as usual. `host_at` receives the offset,
// in the rewritten text, of the address that must come out as the IPv6
// host. Returns the text unchanged when it holds no zone, and nothing when
// the zone is malformed.
std::optional<std::string> WithoutZone(std::string_view text,
                                       size_t* host_at) {
  *host_at = std::string_view::npos;
  size_t start = 0;
  const auto authority = Authority(text, &start);
  if (!authority) return std::string(text);
  const size_t at = authority->rfind('@');
  const size_t open = at == std::string_view::npos ? 0 : at + 1;
  if (open >= authority->size() || (*authority)[open] != '[') {
    return std::string(text);
  }
  const size_t close = authority->find(']', open);
  if (close == std::string_view::npos) return std::string(text);
  const std::string_view literal =
      authority->substr(open + 1, close - open - 1);
  const size_t zone = literal.find("%25");
  if (zone == std::string_view::npos) return std::string(text);
  if (!IsZoneID(literal.substr(zone + 3))) return std::nullopt;

  const size_t address_at = start + open + 1;
  *host_at = address_at;
  std::string out(text.substr(0, address_at + zone));
  out.append(text.substr(start + close));
  return out;
}

// Where the user information of a text that is no URL would be: after the
// first "//" that only a scheme (of any spelling) comes before, up to the
// last "@". Offsets into `text`; nothing when there is no "@" there.
std::optional<std::pair<size_t, size_t>> LooseUserInfo(std::string_view text) {
  const size_t slashes = text.find("//");
  if (slashes == std::string_view::npos) return std::nullopt;
  if (text.substr(0, slashes).find_first_of("/?#") != std::string_view::npos) {
    return std::nullopt;
  }
  const size_t start = slashes + 2;
  const size_t at = text.rfind('@');
  if (at == std::string_view::npos || at < start) return std::nullopt;
  return std::pair{start, at};
}

// The user information as the parser found it, as offsets into `text`.
// The zone of an IPv6 host is taken out behind the user information, so
// offsets into the rewritten text hold for the original too.
std::optional<std::optional<std::pair<size_t, size_t>>> ParsedUserInfo(
    std::string_view text) {
  size_t host_at = 0;
  const std::optional<std::string> plain = WithoutZone(text, &host_at);
  if (!plain) return std::nullopt;
  UriUriA uri;
  const char* error_pos = nullptr;
  if (uriParseSingleUriExA(&uri, plain->data(), plain->data() + plain->size(),
                           &error_pos) != URI_SUCCESS) {
    return std::nullopt;
  }
  std::optional<std::pair<size_t, size_t>> range;
  if (uri.userInfo.first != nullptr && uri.userInfo.afterLast != nullptr) {
    range = std::pair{static_cast<size_t>(uri.userInfo.first - plain->data()),
                      static_cast<size_t>(uri.userInfo.afterLast - plain->data())};
  }
  uriFreeUriMembersA(&uri);
  return range;
}

}  // namespace

std::string RedactURL(std::string_view text) {
  auto parsed = ParsedUserInfo(text);
  const auto range = parsed ? *parsed : LooseUserInfo(text);
  std::string out(text);
  if (!range) return out;
  const auto [start, end] = *range;
  // As in "user:password", the first ":" ends the user name.
  const size_t colon = text.substr(start, end - start).find(':');
  if (colon == std::string_view::npos) return out;
  out.replace(start + colon + 1, end - start - colon - 1, "xxxxx");
  return out;
}

bool HasSchemeAndHost(std::string_view text) {
  size_t host_at = 0;
  const std::optional<std::string> plain = WithoutZone(text, &host_at);
  if (!plain) return false;
  UriUriA uri;
  const char* error_pos = nullptr;
  const int rc = uriParseSingleUriExA(&uri, plain->data(),
                                      plain->data() + plain->size(), &error_pos);
  if (rc != URI_SUCCESS) return false;
  // An IPv6 literal's text range is the address without brackets, and an
  // empty registered name ("http:///x") leaves the range empty.
  bool ok = NonEmpty(uri.scheme) &&
            (NonEmpty(uri.hostText) || uri.hostData.ip4 != nullptr ||
             uri.hostData.ip6 != nullptr);
  // A zone belongs to an IPv6 address only (not to an IPvFuture literal),
  // and only to the host the parser found where the zone was taken out.
  if (host_at != std::string_view::npos) {
    ok = ok && uri.hostData.ip6 != nullptr &&
         uri.hostText.first == plain->data() + host_at;
  }
  uriFreeUriMembersA(&uri);
  return ok;
}

}  // namespace orva::config::value
