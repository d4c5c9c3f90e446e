// The layout-2 configuration record: layout 1 with the separate RTMPS
// address. Read from old files and upgraded; never written.
#pragma once

#include <cstdint>
#include <string>

#include "config/data.h"
#include "config/v1/data.h"
#include "encoding/json/fwd.h"

namespace orva::config::v2 {

using v1::StorageSettings;
using v1::TLSSettings;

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

inline constexpr int64_t kVersion = 2;

}  // namespace orva::config::v2
