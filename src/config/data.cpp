// The JSON tables of the layout-3 record: one table per group, in field
// order, which is also the order the keys are written in.
#include "config/data.h"

#include "config/timecodec.h"
#include "encoding/json/json.h"

namespace orva::config {

namespace json = encoding::json;

#define ORVA_JSON_TABLE(Type, ...)                            \
  const json::Fields<Type>& Type::JsonFields() {              \
    static const json::Fields<Type> fields{__VA_ARGS__};      \
    return fields;                                            \
  }

ORVA_JSON_TABLE(AllowBlock,
                json::Field<&AllowBlock::Allow>("allow"),
                json::Field<&AllowBlock::Block>("block"))

ORVA_JSON_TABLE(LogSettings,
                json::Field<&LogSettings::Level>("level"),
                json::Field<&LogSettings::Topics>("topics"),
                json::Field<&LogSettings::MaxLines>("max_lines"))

ORVA_JSON_TABLE(DBSettings, json::Field<&DBSettings::Dir>("dir"))

ORVA_JSON_TABLE(HostSettings,
                json::Field<&HostSettings::Name>("name"),
                json::Field<&HostSettings::Auto>("auto"))

ORVA_JSON_TABLE(APIAccess,
                json::Field<&APIAccess::HTTP>("http"),
                json::Field<&APIAccess::HTTPS>("https"))

ORVA_JSON_TABLE(JWTSettings, json::Field<&JWTSettings::Secret>("secret"))

ORVA_JSON_TABLE(Auth0Settings,
                json::Field<&Auth0Settings::Enable>("enable"),
                json::Field<&Auth0Settings::Tenants>("tenants"))

ORVA_JSON_TABLE(APIAuth,
                json::Field<&APIAuth::Enable>("enable"),
                json::Field<&APIAuth::DisableLocalhost>("disable_localhost"),
                json::Field<&APIAuth::Username>("username"),
                json::Field<&APIAuth::Password>("password"),
                json::Field<&APIAuth::JWT>("jwt"),
                json::Field<&APIAuth::Auth0>("auth0"))

ORVA_JSON_TABLE(APISettings,
                json::Field<&APISettings::ReadOnly>("read_only"),
                json::Field<&APISettings::Access>("access"),
                json::Field<&APISettings::Auth>("auth"))

ORVA_JSON_TABLE(TLSSettings,
                json::Field<&TLSSettings::Address>("address"),
                json::Field<&TLSSettings::Enable>("enable"),
                json::Field<&TLSSettings::Auto>("auto"),
                json::Field<&TLSSettings::Email>("email"),
                json::Field<&TLSSettings::CertFile>("cert_file"),
                json::Field<&TLSSettings::KeyFile>("key_file"))

ORVA_JSON_TABLE(DiskCache,
                json::Field<&DiskCache::Enable>("enable"),
                json::Field<&DiskCache::Size>("max_size_mbytes"),
                json::Field<&DiskCache::TTL>("ttl_seconds"),
                json::Field<&DiskCache::FileSize>("max_file_size_mbytes"),
                json::Field<&DiskCache::Types>("types"))

ORVA_JSON_TABLE(DiskSettings,
                json::Field<&DiskSettings::Dir>("dir"),
                json::Field<&DiskSettings::Size>("max_size_mbytes"),
                json::Field<&DiskSettings::Cache>("cache"))

ORVA_JSON_TABLE(MemoryAuth,
                json::Field<&MemoryAuth::Enable>("enable"),
                json::Field<&MemoryAuth::Username>("username"),
                json::Field<&MemoryAuth::Password>("password"))

ORVA_JSON_TABLE(MemorySettings,
                json::Field<&MemorySettings::Auth>("auth"),
                json::Field<&MemorySettings::Size>("max_size_mbytes"),
                json::Field<&MemorySettings::Purge>("purge"))

ORVA_JSON_TABLE(CORSSettings, json::Field<&CORSSettings::Origins>("origins"))

ORVA_JSON_TABLE(StorageSettings,
                json::Field<&StorageSettings::Disk>("disk"),
                json::Field<&StorageSettings::Memory>("memory"),
                json::Field<&StorageSettings::CORS>("cors"),
                json::Field<&StorageSettings::MimeTypes>("mimetypes_file"))

ORVA_JSON_TABLE(RTMPSettings,
                json::Field<&RTMPSettings::Enable>("enable"),
                json::Field<&RTMPSettings::EnableTLS>("enable_tls"),
                json::Field<&RTMPSettings::Address>("address"),
                json::Field<&RTMPSettings::AddressTLS>("address_tls"),
                json::Field<&RTMPSettings::App>("app"),
                json::Field<&RTMPSettings::Token>("token"))

ORVA_JSON_TABLE(SRTLog,
                json::Field<&SRTLog::Enable>("enable"),
                json::Field<&SRTLog::Topics>("topics"))

ORVA_JSON_TABLE(SRTSettings,
                json::Field<&SRTSettings::Enable>("enable"),
                json::Field<&SRTSettings::Address>("address"),
                json::Field<&SRTSettings::Passphrase>("passphrase"),
                json::Field<&SRTSettings::Token>("token"),
                json::Field<&SRTSettings::Log>("log"))

ORVA_JSON_TABLE(FFmpegAccess,
                json::Field<&FFmpegAccess::Input>("input"),
                json::Field<&FFmpegAccess::Output>("output"))

ORVA_JSON_TABLE(FFmpegLog,
                json::Field<&FFmpegLog::MaxLines>("max_lines"),
                json::Field<&FFmpegLog::MaxHistory>("max_history"))

ORVA_JSON_TABLE(FFmpegSettings,
                json::Field<&FFmpegSettings::Binary>("binary"),
                json::Field<&FFmpegSettings::MaxProcesses>("max_processes"),
                json::Field<&FFmpegSettings::Access>("access"),
                json::Field<&FFmpegSettings::Log>("log"))

ORVA_JSON_TABLE(PlayoutSettings,
                json::Field<&PlayoutSettings::Enable>("enable"),
                json::Field<&PlayoutSettings::MinPort>("min_port"),
                json::Field<&PlayoutSettings::MaxPort>("max_port"))

ORVA_JSON_TABLE(DebugSettings,
                json::Field<&DebugSettings::Profiling>("profiling"),
                json::Field<&DebugSettings::ForceGC>("force_gc"))

ORVA_JSON_TABLE(MetricsSettings,
                json::Field<&MetricsSettings::Enable>("enable"),
                json::Field<&MetricsSettings::EnablePrometheus>("enable_prometheus"),
                json::Field<&MetricsSettings::Range>("range_sec"),
                json::Field<&MetricsSettings::Interval>("interval_sec"))

ORVA_JSON_TABLE(SessionsSettings,
                json::Field<&SessionsSettings::Enable>("enable"),
                json::Field<&SessionsSettings::IPIgnoreList>("ip_ignorelist"),
                json::Field<&SessionsSettings::SessionTimeout>("session_timeout_sec"),
                json::Field<&SessionsSettings::Persist>("persist"),
                json::Field<&SessionsSettings::PersistInterval>("persist_interval_sec"),
                json::Field<&SessionsSettings::MaxBitrate>("max_bitrate_mbit"),
                json::Field<&SessionsSettings::MaxSessions>("max_sessions"))

ORVA_JSON_TABLE(ServiceSettings,
                json::Field<&ServiceSettings::Enable>("enable"),
                json::Field<&ServiceSettings::Token>("token"),
                json::Field<&ServiceSettings::URL>("url"))

ORVA_JSON_TABLE(RouterSettings,
                json::Field<&RouterSettings::BlockedPrefixes>("blocked_prefixes"),
                json::Field<&RouterSettings::Routes>("routes"),
                json::Field<&RouterSettings::UIPath>("ui_path"))

ORVA_JSON_TABLE(Data,
                json::Field<&Data::CreatedAt, TimeCodec>("created_at"),
                json::Field<&Data::Version>("version"),
                json::Field<&Data::ID>("id"),
                json::Field<&Data::Name>("name"),
                json::Field<&Data::Address>("address"),
                json::Field<&Data::CheckForUpdates>("update_check"),
                json::Field<&Data::Log>("log"),
                json::Field<&Data::DB>("db"),
                json::Field<&Data::Host>("host"),
                json::Field<&Data::API>("api"),
                json::Field<&Data::TLS>("tls"),
                json::Field<&Data::Storage>("storage"),
                json::Field<&Data::RTMP>("rtmp"),
                json::Field<&Data::SRT>("srt"),
                json::Field<&Data::FFmpeg>("ffmpeg"),
                json::Field<&Data::Playout>("playout"),
                json::Field<&Data::Debug>("debug"),
                json::Field<&Data::Metrics>("metrics"),
                json::Field<&Data::Sessions>("sessions"),
                json::Field<&Data::Service>("service"),
                json::Field<&Data::Router>("router"))

#undef ORVA_JSON_TABLE

}  // namespace orva::config
