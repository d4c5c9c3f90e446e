/*
 * Turns a layout-1 record into a layout-2 one. UpgradeV1ToV2 takes a fresh default record from New
 * and hands it to MergeV1ToV2, which works on a copy: shared groups are copied over, lists made
 * present, and the RTMP group carried field by field. With RTMPS on, MoveRTMPForTLS splits the one
 * old address through SplitHostPort and ParsePort, and a failure there ends the merge before the
 * caller's record is written.
 */
#include "config/v2/upgrade.h"

#include <charconv>
#include <string>

#include "config/v1/lists.h"
#include "config/v2/config.h"

namespace orva::config::v2 {
namespace {

errors::Error AddressError(std::string_view address, std::string_view why) {
  return errors::Error("address " + std::string(address) + ": " +
                       std::string(why));
}

// A decimal integer with an optional sign, nothing else.
errors::Result<int64_t> ParsePort(std::string_view text) {
  // std::from_chars takes a leading '-' but no '+', so a plus is cut off here; "+-5" must then be
  // refused by hand, or it would pass as -5.
  const bool plus = !text.empty() && text[0] == '+';
  const std::string_view digits = plus ? text.substr(1) : text;
  const std::string quoted = "parsing port \"" + std::string(text) + "\": ";
  if (digits.empty() || (plus && digits[0] == '-')) {
    return errors::Fail(quoted + "invalid syntax");
  }
  int64_t value = 0;
  const char* end = digits.data() + digits.size();
  auto [ptr, ec] = std::from_chars(digits.data(), end, value);
  // Tested before the syntax check: a number too large for 64 bits is reported as out of range
  // even with other characters after it.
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
  // RTMP is switched on even if the old file had it off; validation refuses RTMPS without it.
  // ":1935" becomes AddressTLS ":1935" and Address ":1934".
  rtmp.Enable = true;
  rtmp.AddressTLS = address;
  auto hp = SplitHostPort(address);
  if (!hp) return errors::Fail(hp.error());
  auto port = ParsePort(hp->port);
  if (!port) return errors::Fail(port.error());
  const std::string moved = std::to_string(*port - 1);
  // SplitHostPort removed the brackets, so an IPv6 host gets them back: "[::1]:1935" yields
  // "[::1]:1934".
  if (hp->host.find(':') != std::string::npos) {
    rtmp.Address = "[" + hp->host + "]:" + moved;
  } else {
    rtmp.Address = hp->host + ":" + moved;
  }
  return {};
}

}  // namespace

errors::Result<HostPort> SplitHostPort(std::string_view address) {
  const size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) {
    return errors::Fail(AddressError(address, "missing port in address"));
  }
  HostPort out;
  size_t open_from = 0;   // where a stray '[' would begin
  size_t close_from = 0;  // where a stray ']' would begin
  if (!address.empty() && address[0] == '[') {
    const size_t end = address.find(']');
    if (end == std::string_view::npos) {
      return errors::Fail(AddressError(address, "missing ']' in address"));
    }
    // The ']' must stand right before the last colon. "[::1]" has nothing after it and lacks a
    // port; "[::1]:1:2" has a colon there but a later one too.
    if (end + 1 != colon) {
      const bool colon_follows = end + 1 < address.size() && address[end + 1] == ':';
      return errors::Fail(AddressError(
          address, colon_follows ? "too many colons in address"
                                 : "missing port in address"));
    }
    out.host = std::string(address.substr(1, end - 1));
    open_from = 1;
    close_from = end + 1;
  } else {
    out.host = std::string(address.substr(0, colon));
    if (out.host.find(':') != std::string::npos) {
      return errors::Fail(AddressError(address, "too many colons in address"));
    }
  }
  // Both searches start past an accepted bracket pair, so only a further bracket is an error.
  if (address.find('[', open_from) != std::string_view::npos) {
    return errors::Fail(AddressError(address, "unexpected '[' in address"));
  }
  if (address.find(']', close_from) != std::string_view::npos) {
    return errors::Fail(AddressError(address, "unexpected ']' in address"));
  }
  out.port = std::string(address.substr(colon + 1));
  return out;
}

errors::Result<Data> MergeV1ToV2(Data& data, const v1::Data& from) {
  Data d = data;
  d.CreatedAt = from.CreatedAt;
  d.LoadedAt = from.LoadedAt;
  d.UpdatedAt = from.UpdatedAt;
  d.ID = from.ID;
  d.Name = from.Name;
  d.Address = from.Address;
  d.CheckForUpdates = from.CheckForUpdates;
  d.Log = from.Log;
  d.DB = from.DB;
  d.Host = from.Host;
  d.API = from.API;
  d.TLS = from.TLS;
  d.Storage = from.Storage;
  d.SRT = from.SRT;
  d.FFmpeg = from.FFmpeg;
  d.Playout = from.Playout;
  d.Debug = from.Debug;
  d.Metrics = from.Metrics;
  d.Sessions = from.Sessions;
  d.Service = from.Service;
  d.Router = from.Router;
  // Runs after the copies above, which may have brought in absent lists.
  v1::Present(d.Log);
  v1::Present(d.Host);
  v1::Present(d.API);
  v1::Present(d.Storage);
  v1::Present(d.SRT);
  v1::Present(d.FFmpeg);
  v1::Present(d.Sessions);
  v1::Present(d.Router);

  // AddressTLS keeps the layout-2 default unless RTMPS takes the address.
  d.RTMP.Enable = from.RTMP.Enable;
  d.RTMP.EnableTLS = from.RTMP.EnableTLS;
  d.RTMP.Address = from.RTMP.Address;
  d.RTMP.App = from.RTMP.App;
  d.RTMP.Token = from.RTMP.Token;
  // "live" becomes "/live", and an empty name becomes "/".
  if (d.RTMP.App.empty() || d.RTMP.App[0] != '/') d.RTMP.App = "/" + d.RTMP.App;

  if (from.RTMP.EnableTLS) {
    if (auto st = MoveRTMPForTLS(d.RTMP, from.RTMP.Address); !st) {
      return errors::Fail(errors::Wrap(
          "migrating rtmp.address to rtmp.address_tls failed", st.error()));
    }
  }

  d.Version = kVersion;
  data = d;
  return d;
}

errors::Result<Data> UpgradeV1ToV2(const v1::Data& from) {
  auto cfg = New();
  if (!cfg) return errors::Fail(cfg.error());
  // The result is a copy, so it outlives the configuration object that ends here.
  return MergeV1ToV2((*cfg)->data, from);
}

}  // namespace orva::config::v2
