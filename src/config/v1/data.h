// The layout-1 configuration record. It exists only to be read from an old
// file and upgraded. It is the record of config/data.h with two groups of
// its own, TLS and RTMP, and the storage group with one extension list;
// layout 2 shares the TLS and storage groups declared here.
#pragma once

#include <cstdint>
#include <string>

#include "config/data.h"
#include "encoding/json/fwd.h"

namespace orva::config::v1 {

// Without the e-mail address for automatic certificates.
struct TLSSettings {
  std::string Address;   // "address"
  bool Enable = false;   // "enable"
  bool Auto = false;     // "auto"
  std::string CertFile;  // "cert_file"
  std::string KeyFile;   // "key_file"
  bool operator==(const TLSSettings&) const = default;
  static const encoding::json::Fields<TLSSettings>& JsonFields();
};

// "types" in "cache" is a single list: the file extensions to cache.
using StorageSettings = StorageSettingsOf<Strings>;

// Without a separate RTMPS address.
struct RTMPSettings {
  bool Enable = false;     // "enable"
  bool EnableTLS = false;  // "enable_tls"
  std::string Address;     // "address"
  std::string App;         // "app"
  std::string Token;       // "token"
  bool operator==(const RTMPSettings&) const = default;
  static const encoding::json::Fields<RTMPSettings>& JsonFields();
};

using Data = Layout<TLSSettings, StorageSettings, RTMPSettings>;

inline constexpr int64_t kVersion = 1;

}  // namespace orva::config::v1
