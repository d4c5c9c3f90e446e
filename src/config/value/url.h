// URL checking for the URL kind.
#pragma once

#include <string_view>

namespace orva::config::value {

// True when `text` is an RFC 3986 URI reference with a scheme and a host.
// An IPv6 host may carry a zone identifier (RFC 6874: "[fe80::1%25eth0]").
bool HasSchemeAndHost(std::string_view text);

}  // namespace orva::config::value
