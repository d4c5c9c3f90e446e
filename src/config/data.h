// The configuration record of every layout: the body of the configuration
// file. The three layouts share every group but three (TLS, storage, RTMP),
// so the record is one template over those three, and each group is
// declared once, with the JSON key of each member beside it. Members are
// declared in the order their keys are written. This header has the shared
// groups, the template and layout 3; config/v1 and config/v2 name the
// older layouts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "config/value/value.h"
#include "encoding/json/fwd.h"

namespace orva::config {

using value::Auth0Tenant;
using value::StringMap;
using value::Strings;
using value::Tenants;
using value::Time;

// An allow list and a block list, a shape that recurs in several groups.
struct AllowBlock {
  Strings Allow;  // "allow"
  Strings Block;  // "block"
  bool operator==(const AllowBlock&) const = default;
  static const encoding::json::Fields<AllowBlock>& JsonFields();
};

struct LogSettings {
  std::string Level;     // "level"
  Strings Topics;        // "topics"
  int64_t MaxLines = 0;  // "max_lines"
  bool operator==(const LogSettings&) const = default;
  static const encoding::json::Fields<LogSettings>& JsonFields();
};

struct DBSettings {
  std::string Dir;  // "dir"
  bool operator==(const DBSettings&) const = default;
  static const encoding::json::Fields<DBSettings>& JsonFields();
};

struct HostSettings {
  Strings Name;       // "name"
  bool Auto = false;  // "auto"
  bool operator==(const HostSettings&) const = default;
  static const encoding::json::Fields<HostSettings>& JsonFields();
};

struct APIAccess {
  AllowBlock HTTP;   // "http"
  AllowBlock HTTPS;  // "https"
  bool operator==(const APIAccess&) const = default;
  static const encoding::json::Fields<APIAccess>& JsonFields();
};

struct JWTSettings {
  std::string Secret;  // "secret"
  bool operator==(const JWTSettings&) const = default;
  static const encoding::json::Fields<JWTSettings>& JsonFields();
};

struct Auth0Settings {
  bool Enable = false;  // "enable"
  value::Tenants Tenants;  // "tenants"
  bool operator==(const Auth0Settings&) const = default;
  static const encoding::json::Fields<Auth0Settings>& JsonFields();
};

struct APIAuth {
  bool Enable = false;            // "enable"
  bool DisableLocalhost = false;  // "disable_localhost"
  std::string Username;           // "username"
  std::string Password;           // "password"
  JWTSettings JWT;                // "jwt"
  Auth0Settings Auth0;            // "auth0"
  bool operator==(const APIAuth&) const = default;
  static const encoding::json::Fields<APIAuth>& JsonFields();
};

struct APISettings {
  bool ReadOnly = false;  // "read_only"
  APIAccess Access;       // "access"
  APIAuth Auth;           // "auth"
  bool operator==(const APISettings&) const = default;
  static const encoding::json::Fields<APISettings>& JsonFields();
};

struct MemoryAuth {
  bool Enable = false;   // "enable"
  std::string Username;  // "username"
  std::string Password;  // "password"
  bool operator==(const MemoryAuth&) const = default;
  static const encoding::json::Fields<MemoryAuth>& JsonFields();
};

struct MemorySettings {
  MemoryAuth Auth;     // "auth"
  int64_t Size = 0;    // "max_size_mbytes"
  bool Purge = false;  // "purge"
  bool operator==(const MemorySettings&) const = default;
  static const encoding::json::Fields<MemorySettings>& JsonFields();
};

struct CORSSettings {
  Strings Origins;  // "origins"
  bool operator==(const CORSSettings&) const = default;
  static const encoding::json::Fields<CORSSettings>& JsonFields();
};

// The storage groups take the shape of the cache's extension lists as a
// parameter: layout 3 has an allow and a block list (AllowBlock), layouts 1
// and 2 one list of the extensions to cache (Strings).
template <class CacheTypes>
struct DiskCacheOf {
  bool Enable = false;    // "enable"
  uint64_t Size = 0;      // "max_size_mbytes"
  int64_t TTL = 0;        // "ttl_seconds"
  uint64_t FileSize = 0;  // "max_file_size_mbytes"
  CacheTypes Types;       // "types"
  bool operator==(const DiskCacheOf&) const = default;
  static const encoding::json::Fields<DiskCacheOf>& JsonFields();
};

template <class CacheTypes>
struct DiskSettingsOf {
  std::string Dir;                // "dir"
  int64_t Size = 0;               // "max_size_mbytes"
  DiskCacheOf<CacheTypes> Cache;  // "cache"
  bool operator==(const DiskSettingsOf&) const = default;
  static const encoding::json::Fields<DiskSettingsOf>& JsonFields();
};

template <class CacheTypes>
struct StorageSettingsOf {
  DiskSettingsOf<CacheTypes> Disk;  // "disk"
  MemorySettings Memory;            // "memory"
  CORSSettings CORS;                // "cors"
  std::string MimeTypes;            // "mimetypes_file"
  bool operator==(const StorageSettingsOf&) const = default;
  static const encoding::json::Fields<StorageSettingsOf>& JsonFields();
};

struct SRTLog {
  bool Enable = false;  // "enable"
  Strings Topics;       // "topics"
  bool operator==(const SRTLog&) const = default;
  static const encoding::json::Fields<SRTLog>& JsonFields();
};

struct SRTSettings {
  bool Enable = false;     // "enable"
  std::string Address;     // "address"
  std::string Passphrase;  // "passphrase"
  std::string Token;       // "token"
  SRTLog Log;              // "log"
  bool operator==(const SRTSettings&) const = default;
  static const encoding::json::Fields<SRTSettings>& JsonFields();
};

struct FFmpegAccess {
  AllowBlock Input;   // "input"
  AllowBlock Output;  // "output"
  bool operator==(const FFmpegAccess&) const = default;
  static const encoding::json::Fields<FFmpegAccess>& JsonFields();
};

struct FFmpegLog {
  int64_t MaxLines = 0;    // "max_lines"
  int64_t MaxHistory = 0;  // "max_history"
  bool operator==(const FFmpegLog&) const = default;
  static const encoding::json::Fields<FFmpegLog>& JsonFields();
};

struct FFmpegSettings {
  std::string Binary;        // "binary"
  int64_t MaxProcesses = 0;  // "max_processes"
  FFmpegAccess Access;       // "access"
  FFmpegLog Log;             // "log"
  bool operator==(const FFmpegSettings&) const = default;
  static const encoding::json::Fields<FFmpegSettings>& JsonFields();
};

struct PlayoutSettings {
  bool Enable = false;  // "enable"
  int64_t MinPort = 0;  // "min_port"
  int64_t MaxPort = 0;  // "max_port"
  bool operator==(const PlayoutSettings&) const = default;
  static const encoding::json::Fields<PlayoutSettings>& JsonFields();
};

struct DebugSettings {
  bool Profiling = false;  // "profiling"
  int64_t ForceGC = 0;     // "force_gc"
  bool operator==(const DebugSettings&) const = default;
  static const encoding::json::Fields<DebugSettings>& JsonFields();
};

struct MetricsSettings {
  bool Enable = false;            // "enable"
  bool EnablePrometheus = false;  // "enable_prometheus"
  int64_t Range = 0;              // "range_sec"
  int64_t Interval = 0;           // "interval_sec"
  bool operator==(const MetricsSettings&) const = default;
  static const encoding::json::Fields<MetricsSettings>& JsonFields();
};

struct SessionsSettings {
  bool Enable = false;          // "enable"
  Strings IPIgnoreList;         // "ip_ignorelist"
  int64_t SessionTimeout = 0;   // "session_timeout_sec"
  bool Persist = false;         // "persist"
  int64_t PersistInterval = 0;  // "persist_interval_sec"
  uint64_t MaxBitrate = 0;      // "max_bitrate_mbit"
  uint64_t MaxSessions = 0;     // "max_sessions"
  bool operator==(const SessionsSettings&) const = default;
  static const encoding::json::Fields<SessionsSettings>& JsonFields();
};

struct ServiceSettings {
  bool Enable = false;  // "enable"
  std::string Token;    // "token"
  std::string URL;      // "url"
  bool operator==(const ServiceSettings&) const = default;
  static const encoding::json::Fields<ServiceSettings>& JsonFields();
};

struct RouterSettings {
  Strings BlockedPrefixes;  // "blocked_prefixes"
  StringMap Routes;         // "routes"
  std::string UIPath;       // "ui_path"
  bool operator==(const RouterSettings&) const = default;
  static const encoding::json::Fields<RouterSettings>& JsonFields();
};

// The record of one layout. CreatedAt is bound with TimeCodec
// (config/timecodec.h); LoadedAt and UpdatedAt are never read or written.
// The JSON table is in config/layout_fields.h, instantiated once for each
// layout by that layout's own folder.
template <class TLSGroup, class StorageGroup, class RTMPGroup>
struct Layout {
  Time CreatedAt;                // "created_at"
  Time LoadedAt;                 // memory only
  Time UpdatedAt;                // memory only
  int64_t Version = 0;           // "version"
  std::string ID;                // "id"
  std::string Name;              // "name"
  std::string Address;           // "address"
  bool CheckForUpdates = false;  // "update_check"
  LogSettings Log;               // "log"
  DBSettings DB;                 // "db"
  HostSettings Host;             // "host"
  APISettings API;               // "api"
  TLSGroup TLS;                  // "tls"
  StorageGroup Storage;          // "storage"
  RTMPGroup RTMP;                // "rtmp"
  SRTSettings SRT;               // "srt"
  FFmpegSettings FFmpeg;         // "ffmpeg"
  PlayoutSettings Playout;       // "playout"
  DebugSettings Debug;           // "debug"
  MetricsSettings Metrics;       // "metrics"
  SessionsSettings Sessions;     // "sessions"
  ServiceSettings Service;       // "service"
  RouterSettings Router;         // "router"

  bool operator==(const Layout&) const = default;
  static const encoding::json::Fields<Layout>& JsonFields();
};

// Layout 3's shape of the three groups that differ between layouts;
// layout 2 has this RTMP group too.
struct TLSSettings {
  std::string Address;   // "address"
  bool Enable = false;   // "enable"
  bool Auto = false;     // "auto"
  std::string Email;     // "email"
  std::string CertFile;  // "cert_file"
  std::string KeyFile;   // "key_file"
  bool operator==(const TLSSettings&) const = default;
  static const encoding::json::Fields<TLSSettings>& JsonFields();
};

using StorageSettings = StorageSettingsOf<AllowBlock>;

struct RTMPSettings {
  bool Enable = false;     // "enable"
  bool EnableTLS = false;  // "enable_tls"
  std::string Address;     // "address"
  std::string AddressTLS;  // "address_tls"
  std::string App;         // "app"
  std::string Token;       // "token"
  bool operator==(const RTMPSettings&) const = default;
  static const encoding::json::Fields<RTMPSettings>& JsonFields();
};

// The layout-3 record.
using Data = Layout<TLSSettings, StorageSettings, RTMPSettings>;

// The layout version this record describes.
inline constexpr int64_t kVersion = 3;

// Defaults of this tool's own making.
inline constexpr std::string_view kDefaultTLSEmail = "cert-admin@orva.invalid";
inline constexpr std::string_view kDefaultServiceURL =
    "https://service.orva.invalid/";

}  // namespace orva::config
