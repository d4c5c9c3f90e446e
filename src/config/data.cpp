// The JSON tables of the groups in config/data.h, one per group, in field
// order, which is also the order the keys are written in; and the layout-3
// record made from them. The tables of the record templates are in
// config/layout_fields.h.
#include "config/data.h"

#include "config/layout_fields.h"
#include "encoding/json/json.h"

namespace orva::config {

namespace json = encoding::json;

// The table is a function static: it is built on the first call, once even when threads race, and
// lives until the program ends, so callers may keep the reference. Each entry ties a member, given
// as a template argument, to its key. A misspelt member does not compile, but a misspelt key or a
// forgotten member does, and the forgotten one still takes part in operator==.
const json::Fields<AllowBlock>& AllowBlock::JsonFields() {
  static const json::Fields<AllowBlock> fields{
      json::Field<&AllowBlock::Allow>("allow"),
      json::Field<&AllowBlock::Block>("block"),
  };
  return fields;
}

const json::Fields<LogSettings>& LogSettings::JsonFields() {
  static const json::Fields<LogSettings> fields{
      json::Field<&LogSettings::Level>("level"),
      json::Field<&LogSettings::Topics>("topics"),
      json::Field<&LogSettings::MaxLines>("max_lines"),
  };
  return fields;
}

// A group of one member keeps its own table, so the value stays nested as "db", then "dir", rather
// than moving up to the record.
const json::Fields<DBSettings>& DBSettings::JsonFields() {
  static const json::Fields<DBSettings> fields{json::Field<&DBSettings::Dir>("dir")};
  return fields;
}

const json::Fields<HostSettings>& HostSettings::JsonFields() {
  static const json::Fields<HostSettings> fields{
      json::Field<&HostSettings::Name>("name"),
      json::Field<&HostSettings::Auto>("auto"),
  };
  return fields;
}

// Both members have the same type and so share the AllowBlock table; only the keys here tell the
// two apart.
const json::Fields<APIAccess>& APIAccess::JsonFields() {
  static const json::Fields<APIAccess> fields{
      json::Field<&APIAccess::HTTP>("http"),
      json::Field<&APIAccess::HTTPS>("https"),
  };
  return fields;
}

const json::Fields<JWTSettings>& JWTSettings::JsonFields() {
  static const json::Fields<JWTSettings> fields{json::Field<&JWTSettings::Secret>("secret")};
  return fields;
}

const json::Fields<Auth0Settings>& Auth0Settings::JsonFields() {
  static const json::Fields<Auth0Settings> fields{
      json::Field<&Auth0Settings::Enable>("enable"),
      json::Field<&Auth0Settings::Tenants>("tenants"),
  };
  return fields;
}

// The keys along the path give the dotted name of a variable: "api", "auth" and "username" match
// api.auth.username in the registry. Renaming a key here alone would make the file and the
// registry disagree.
const json::Fields<APIAuth>& APIAuth::JsonFields() {
  static const json::Fields<APIAuth> fields{
      json::Field<&APIAuth::Enable>("enable"),
      json::Field<&APIAuth::DisableLocalhost>("disable_localhost"),
      json::Field<&APIAuth::Username>("username"),
      json::Field<&APIAuth::Password>("password"),
      json::Field<&APIAuth::JWT>("jwt"),
      json::Field<&APIAuth::Auth0>("auth0"),
  };
  return fields;
}

const json::Fields<APISettings>& APISettings::JsonFields() {
  static const json::Fields<APISettings> fields{
      json::Field<&APISettings::ReadOnly>("read_only"),
      json::Field<&APISettings::Access>("access"),
      json::Field<&APISettings::Auth>("auth"),
  };
  return fields;
}

// The keys match the ones APIAuth uses for its own members of these names, but the types are
// separate, so a change to one leaves the other as it was.
const json::Fields<MemoryAuth>& MemoryAuth::JsonFields() {
  static const json::Fields<MemoryAuth> fields{
      json::Field<&MemoryAuth::Enable>("enable"),
      json::Field<&MemoryAuth::Username>("username"),
      json::Field<&MemoryAuth::Password>("password"),
  };
  return fields;
}

// The member is plain Size and the unit shows only in the key. The number is signed here, while
// the disk cache has an unsigned one under the same key.
const json::Fields<MemorySettings>& MemorySettings::JsonFields() {
  static const json::Fields<MemorySettings> fields{
      json::Field<&MemorySettings::Auth>("auth"),
      json::Field<&MemorySettings::Size>("max_size_mbytes"),
      json::Field<&MemorySettings::Purge>("purge"),
  };
  return fields;
}

const json::Fields<CORSSettings>& CORSSettings::JsonFields() {
  static const json::Fields<CORSSettings> fields{json::Field<&CORSSettings::Origins>("origins")};
  return fields;
}

const json::Fields<SRTLog>& SRTLog::JsonFields() {
  static const json::Fields<SRTLog> fields{
      json::Field<&SRTLog::Enable>("enable"),
      json::Field<&SRTLog::Topics>("topics"),
  };
  return fields;
}

const json::Fields<SRTSettings>& SRTSettings::JsonFields() {
  static const json::Fields<SRTSettings> fields{
      json::Field<&SRTSettings::Enable>("enable"),
      json::Field<&SRTSettings::Address>("address"),
      json::Field<&SRTSettings::Passphrase>("passphrase"),
      json::Field<&SRTSettings::Token>("token"),
      json::Field<&SRTSettings::Log>("log"),
  };
  return fields;
}

const json::Fields<FFmpegAccess>& FFmpegAccess::JsonFields() {
  static const json::Fields<FFmpegAccess> fields{
      json::Field<&FFmpegAccess::Input>("input"),
      json::Field<&FFmpegAccess::Output>("output"),
  };
  return fields;
}

// A key needs to be unique only within its own object: "max_lines" is also a key of LogSettings.
const json::Fields<FFmpegLog>& FFmpegLog::JsonFields() {
  static const json::Fields<FFmpegLog> fields{
      json::Field<&FFmpegLog::MaxLines>("max_lines"),
      json::Field<&FFmpegLog::MaxHistory>("max_history"),
  };
  return fields;
}

const json::Fields<FFmpegSettings>& FFmpegSettings::JsonFields() {
  static const json::Fields<FFmpegSettings> fields{
      json::Field<&FFmpegSettings::Binary>("binary"),
      json::Field<&FFmpegSettings::MaxProcesses>("max_processes"),
      json::Field<&FFmpegSettings::Access>("access"),
      json::Field<&FFmpegSettings::Log>("log"),
  };
  return fields;
}

const json::Fields<PlayoutSettings>& PlayoutSettings::JsonFields() {
  static const json::Fields<PlayoutSettings> fields{
      json::Field<&PlayoutSettings::Enable>("enable"),
      json::Field<&PlayoutSettings::MinPort>("min_port"),
      json::Field<&PlayoutSettings::MaxPort>("max_port"),
  };
  return fields;
}

const json::Fields<DebugSettings>& DebugSettings::JsonFields() {
  static const json::Fields<DebugSettings> fields{
      json::Field<&DebugSettings::Profiling>("profiling"),
      json::Field<&DebugSettings::ForceGC>("force_gc"),
  };
  return fields;
}

// Range and Interval carry no unit in their names; the "_sec" in the keys is where it is stated.
const json::Fields<MetricsSettings>& MetricsSettings::JsonFields() {
  static const json::Fields<MetricsSettings> fields{
      json::Field<&MetricsSettings::Enable>("enable"),
      json::Field<&MetricsSettings::EnablePrometheus>("enable_prometheus"),
      json::Field<&MetricsSettings::Range>("range_sec"),
      json::Field<&MetricsSettings::Interval>("interval_sec"),
  };
  return fields;
}

// Keys cannot be derived from member names by a fixed rule: IPIgnoreList is "ip_ignorelist" while
// MaxSessions is "max_sessions". Spell each one out, and keep it once files use it.
const json::Fields<SessionsSettings>& SessionsSettings::JsonFields() {
  static const json::Fields<SessionsSettings> fields{
      json::Field<&SessionsSettings::Enable>("enable"),
      json::Field<&SessionsSettings::IPIgnoreList>("ip_ignorelist"),
      json::Field<&SessionsSettings::SessionTimeout>("session_timeout_sec"),
      json::Field<&SessionsSettings::Persist>("persist"),
      json::Field<&SessionsSettings::PersistInterval>("persist_interval_sec"),
      json::Field<&SessionsSettings::MaxBitrate>("max_bitrate_mbit"),
      json::Field<&SessionsSettings::MaxSessions>("max_sessions"),
  };
  return fields;
}

const json::Fields<ServiceSettings>& ServiceSettings::JsonFields() {
  static const json::Fields<ServiceSettings> fields{
      json::Field<&ServiceSettings::Enable>("enable"),
      json::Field<&ServiceSettings::Token>("token"),
      json::Field<&ServiceSettings::URL>("url"),
  };
  return fields;
}

const json::Fields<RouterSettings>& RouterSettings::JsonFields() {
  static const json::Fields<RouterSettings> fields{
      json::Field<&RouterSettings::BlockedPrefixes>("blocked_prefixes"),
      json::Field<&RouterSettings::Routes>("routes"),
      json::Field<&RouterSettings::UIPath>("ui_path"),
  };
  return fields;
}

// Here "address" comes before "enable", unlike in the RTMP group. The order shapes the written
// file, so sorting the entries for looks would change the output.
const json::Fields<TLSSettings>& TLSSettings::JsonFields() {
  static const json::Fields<TLSSettings> fields{
      json::Field<&TLSSettings::Address>("address"),
      json::Field<&TLSSettings::Enable>("enable"),
      json::Field<&TLSSettings::Auto>("auto"),
      json::Field<&TLSSettings::Email>("email"),
      json::Field<&TLSSettings::CertFile>("cert_file"),
      json::Field<&TLSSettings::KeyFile>("key_file"),
  };
  return fields;
}

// Layout 2 uses this group as well, so a key added, renamed or moved here changes the files of
// both layouts.
const json::Fields<RTMPSettings>& RTMPSettings::JsonFields() {
  static const json::Fields<RTMPSettings> fields{
      json::Field<&RTMPSettings::Enable>("enable"),
      json::Field<&RTMPSettings::EnableTLS>("enable_tls"),
      json::Field<&RTMPSettings::Address>("address"),
      json::Field<&RTMPSettings::AddressTLS>("address_tls"),
      json::Field<&RTMPSettings::App>("app"),
      json::Field<&RTMPSettings::Token>("token"),
  };
  return fields;
}

// The layout-3 record and its storage groups.
template struct DiskCacheOf<AllowBlock>;
// Explicit instantiation emits the members of these templates here, JsonFields among them. Code
// that includes only data.h sees a declaration, and would fail to link without these lines.
template struct DiskSettingsOf<AllowBlock>;
template struct StorageSettingsOf<AllowBlock>;
// These arguments must stay the same as those of the Data alias in data.h; with others, the
// functions emitted would belong to a different type and Data::JsonFields would be left undefined.
template struct Layout<TLSSettings, StorageSettings, RTMPSettings>;

}  // namespace orva::config
