// URL checking for the URL kind.
#pragma once

#include <string>
#include <string_view>

namespace orva::config::value {

// True when `text` is an RFC 3986 URI reference with a scheme and a host.
// An IPv6 host may carry a zone identifier (RFC 6874: "[fe80::1%25eth0]").
bool HasSchemeAndHost(std::string_view text);

// `text` as it may appear in a message or a log line: the password of the
// user information ("user:password@") becomes "xxxxx", a user name alone
// stays. Everything else is kept as written. Text that does not parse as a
// URL is read generously: after a "//", everything up to the last "@" counts
// as user information, so a password holding "/", "?" or "#" is hidden too.
std::string RedactURL(std::string_view text);

}  // namespace orva::config::value
