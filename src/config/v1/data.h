// The layout-1 configuration record. It exists only to be read from an old
// file and upgraded. Layouts 1 and 2 share the groups declared here; every
// group that did not change since reuses the layout-3 type.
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

// "types" is a single list: the file extensions to cache.
struct DiskCache {
  bool Enable = false;    // "enable"
  uint64_t Size = 0;      // "max_size_mbytes"
  int64_t TTL = 0;        // "ttl_seconds"
  uint64_t FileSize = 0;  // "max_file_size_mbytes"
  Strings Types;          // "types"
  bool operator==(const DiskCache&) const = default;
  static const encoding::json::Fields<DiskCache>& JsonFields();
};

struct DiskSettings {
  std::string Dir;   // "dir"
  int64_t Size = 0;  // "max_size_mbytes"
  DiskCache Cache;   // "cache"
  bool operator==(const DiskSettings&) const = default;
  static const encoding::json::Fields<DiskSettings>& JsonFields();
};

struct StorageSettings {
  DiskSettings Disk;      // "disk"
  MemorySettings Memory;  // "memory"
  CORSSettings CORS;      // "cors"
  std::string MimeTypes;  // "mimetypes_file"
  bool operator==(const StorageSettings&) const = default;
  static const encoding::json::Fields<StorageSettings>& JsonFields();
};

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

struct Data {
  Time CreatedAt;  // "created_at"
  Time LoadedAt;   // memory only
  Time UpdatedAt;  // memory only
  int64_t Version = 0;           // "version"
  std::string ID;                // "id"
  std::string Name;              // "name"
  std::string Address;           // "address"
  bool CheckForUpdates = false;  // "update_check"
  LogSettings Log;               // "log"
  DBSettings DB;                 // "db"
  HostSettings Host;             // "host"
  APISettings API;               // "api"
  TLSSettings TLS;               // "tls"
  StorageSettings Storage;       // "storage"
  RTMPSettings RTMP;             // "rtmp"
  SRTSettings SRT;               // "srt"
  FFmpegSettings FFmpeg;         // "ffmpeg"
  PlayoutSettings Playout;       // "playout"
  DebugSettings Debug;           // "debug"
  MetricsSettings Metrics;       // "metrics"
  SessionsSettings Sessions;     // "sessions"
  ServiceSettings Service;       // "service"
  RouterSettings Router;         // "router"

  static const encoding::json::Fields<Data>& JsonFields();
  bool operator==(const Data&) const = default;
};

inline constexpr int64_t kVersion = 1;

}  // namespace orva::config::v1
