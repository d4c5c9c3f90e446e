/*
 * Splits addresses into host and port and checks CIDR ranges, by syntax alone: nothing is
 * resolved. SplitHostPort locates the last colon, then uses the brackets to tell a colon inside an
 * IPv6 host from the one before the port.
 */
#include "config/value/netaddr.h"

#include <arpa/inet.h>

#include <string>

namespace orva::config::value {
namespace {

errors::Error AddressError(std::string_view address, std::string_view why) {
  std::string message;
  if (!address.empty()) {
    message.append("address ").append(address).append(": ");
  }
  message.append(why);
  return errors::Error(std::move(message));
}

}  // namespace

errors::Result<HostPort> SplitHostPort(std::string_view hp) {
  constexpr std::string_view kMissingPort = "missing port in address";
  constexpr std::string_view kTooManyColons = "too many colons in address";

  // The port starts after the last colon.
  const size_t colon = hp.rfind(':');
  if (colon == std::string_view::npos) {
    return errors::Fail(AddressError(hp, kMissingPort));
  }
  std::string_view host;
  // Where the stray-bracket searches below begin; a bracketed host moves them past its own pair.
  size_t no_open_from = 0, no_close_from = 0;
  // A colon was found, so the text is not empty and its first byte can be read.
  if (hp[0] == '[') {
    // The first ']' must stand right before the last ':'.
    const size_t end = hp.find(']');
    if (end == std::string_view::npos) {
      return errors::Fail(AddressError(hp, "missing ']' in address"));
    }
    if (end + 1 == hp.size()) {
      return errors::Fail(AddressError(hp, kMissingPort));
    }
    // In "[::1]:80" the bracket is at 4 and the colon at 5. "[a]:1:2" has too many colons, while
    // "[a]x:1" lacks a port.
    if (end + 1 != colon) {
      return errors::Fail(AddressError(
          hp, hp[end + 1] == ':' ? kTooManyColons : kMissingPort));
    }
    host = hp.substr(1, end - 1);
    no_open_from = 1;
    no_close_from = end + 1;
  } else {
    host = hp.substr(0, colon);
    if (host.find(':') != std::string_view::npos) {
      return errors::Fail(AddressError(hp, kTooManyColons));
    }
  }
  if (hp.find('[', no_open_from) != std::string_view::npos) {
    return errors::Fail(AddressError(hp, "unexpected '[' in address"));
  }
  if (hp.find(']', no_close_from) != std::string_view::npos) {
    return errors::Fail(AddressError(hp, "unexpected ']' in address"));
  }
  // Either part may be empty, and the port is not checked to be a number; MoveRTMPForTLS does that
  // with ParsePort.
  return HostPort{std::string(host), std::string(hp.substr(colon + 1))};
}

errors::Status ParseCIDR(std::string_view text) {
  auto fail = [&] {
    return errors::Fail("invalid CIDR address: " + std::string(text));
  };
  const size_t slash = text.find('/');
  if (slash == std::string_view::npos) return fail();
  // inet_pton needs a terminated string, which a view doesn't guarantee.
  const std::string addr(text.substr(0, slash));
  const std::string_view prefix = text.substr(slash + 1);

  unsigned char buf[16];
  int bits = 0;
  if (addr.find(':') == std::string::npos) {
    if (inet_pton(AF_INET, addr.c_str(), buf) != 1) return fail();
    bits = 32;
  } else {
    if (inet_pton(AF_INET6, addr.c_str(), buf) != 1) return fail();
    bits = 128;
  }
  // Only the prefix's value counts: leading zeros are allowed in any
  // number ("10.0.0.0/0008" is /8).
  if (prefix.empty()) return fail();
  int n = 0;
  for (const char c : prefix) {
    if (c < '0' || c > '9') return fail();
    n = n * 10 + (c - '0');
    // Testing after each digit keeps n small, so a long run of digits can't overflow it.
    if (n > bits) return fail();
  }
  return {};
}

}  // namespace orva::config::value
