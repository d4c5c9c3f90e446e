/*
 * Upgrades a layout-1 record by overlaying it on a layout-2 one. Shared groups, TLS and storage
 * are assigned whole, while RTMP goes field by field because its type gained a second address.
 * With RTMPS on, the old address is then split, its port parsed and lowered by one, and the pieces
 * joined again; a failure there fails the upgrade.
 */
#include <charconv>
#include <string>

#include "config/present.h"
#include "config/upgrade/shared.h"
#include "config/upgrade/upgrade.h"
#include "config/v2/config.h"
#include "config/value/netaddr.h"

namespace orva::config::upgrade {
namespace {

// A decimal integer with an optional sign, nothing else.
errors::Result<int64_t> ParsePort(std::string_view text) {
  const bool plus = !text.empty() && text[0] == '+';
  const std::string_view digits = plus ? text.substr(1) : text;
  const std::string quoted = "parsing port \"" + std::string(text) + "\": ";
  // from_chars reads a minus but no plus, so the plus was cut off above; without this test "+-5"
  // would pass as -5.
  if (digits.empty() || (plus && digits[0] == '-')) {
    return errors::Fail(quoted + "invalid syntax");
  }
  int64_t value = 0;
  const char* end = digits.data() + digits.size();
  auto [ptr, ec] = std::from_chars(digits.data(), end, value);
  if (ec == std::errc::result_out_of_range) {
    return errors::Fail(quoted + "value out of range");
  }
  if (ec != std::errc{} || ptr != end) {
    return errors::Fail(quoted + "invalid syntax");
  }
  return value;
}

// RTMPS keeps the old address; RTMP moves to the port just below it.
errors::Status MoveRTMPForTLS(RTMPSettings& rtmp, const std::string& address) {
  rtmp.Enable = true;
  rtmp.AddressTLS = address;
  const auto hp = ORVA_TRY(value::SplitHostPort(address));
  const auto port = ORVA_TRY(ParsePort(hp.port));
  const std::string moved = std::to_string(port - 1);
  // SplitHostPort removed the brackets, and an IPv6 host needs them back: "[::1]:1935" becomes
  // "[::1]:1934".
  if (hp.host.find(':') != std::string::npos) {
    rtmp.Address = "[" + hp.host + "]:" + moved;
  } else {
    rtmp.Address = hp.host + ":" + moved;
  }
  return {};
}

}  // namespace

errors::Result<v2::Data> MergeV1ToV2(v2::Data& data, const v1::Data& from) {
  // Work on a copy, so that a failed address move leaves the caller's record untouched.
  v2::Data d = data;
  CopySharedGroups(d, from);
  d.TLS = from.TLS;
  d.Storage = from.Storage;
  Present(d);

  // AddressTLS keeps the layout-2 default unless RTMPS takes the address.
  d.RTMP.Enable = from.RTMP.Enable;
  d.RTMP.EnableTLS = from.RTMP.EnableTLS;
  d.RTMP.Address = from.RTMP.Address;
  d.RTMP.App = from.RTMP.App;
  d.RTMP.Token = from.RTMP.Token;
  // The path must start with a slash: "live" becomes "/live", and an empty one becomes "/".
  if (d.RTMP.App.empty() || d.RTMP.App[0] != '/') d.RTMP.App = "/" + d.RTMP.App;

  // Must follow the plain copy above, whose Enable and Address it overrides.
  if (from.RTMP.EnableTLS) {
    ORVA_TRY_WRAP(MoveRTMPForTLS(d.RTMP, from.RTMP.Address),
                  "migrating rtmp.address to rtmp.address_tls failed");
  }

  d.Version = v2::kVersion;
  data = d;
  return d;
}

errors::Result<v2::Data> UpgradeV1ToV2(const v1::Data& from) {
  auto cfg = ORVA_TRY(v2::New());
  return MergeV1ToV2(cfg->data, from);
}

}  // namespace orva::config::upgrade
