// Network address parsing for the address and CIDR kinds.
#pragma once

#include <string>
#include <string_view>

#include "errors/errors.h"

namespace orva::config::value {

struct HostPort {
  std::string host;  // without the brackets of an IPv6 host; may be empty
  std::string port;
};

// Splits "host:port", "[v6host]:port" or ":port". Errors name the address:
// "address x: missing port in address", "... too many colons in address",
// "missing ']' in address", "unexpected '[' in address", ...
errors::Result<HostPort> SplitHostPort(std::string_view address);

// Checks an IPv4 or IPv6 address followed by "/" and a prefix length, in
// decimal digits with any number of leading zeros, whose value is no larger
// than the address's bit count.
errors::Status ParseCIDR(std::string_view text);

}  // namespace orva::config::value
