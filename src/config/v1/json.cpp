// The JSON tables of the layout-1 record; groups that layout 3 still has
// unchanged are bound by their own tables.
#include "config/timecodec.h"
#include "config/v1/data.h"
#include "encoding/json/json.h"

namespace orva::config::v1 {

namespace json = encoding::json;

const json::Fields<TLSSettings>& TLSSettings::JsonFields() {
  static const json::Fields<TLSSettings> fields{
      json::Field<&TLSSettings::Address>("address"),
      json::Field<&TLSSettings::Enable>("enable"),
      json::Field<&TLSSettings::Auto>("auto"),
      json::Field<&TLSSettings::CertFile>("cert_file"),
      json::Field<&TLSSettings::KeyFile>("key_file"),
  };
  return fields;
}

const json::Fields<DiskCache>& DiskCache::JsonFields() {
  static const json::Fields<DiskCache> fields{
      json::Field<&DiskCache::Enable>("enable"),
      json::Field<&DiskCache::Size>("max_size_mbytes"),
      json::Field<&DiskCache::TTL>("ttl_seconds"),
      json::Field<&DiskCache::FileSize>("max_file_size_mbytes"),
      json::Field<&DiskCache::Types>("types"),
  };
  return fields;
}

const json::Fields<DiskSettings>& DiskSettings::JsonFields() {
  static const json::Fields<DiskSettings> fields{
      json::Field<&DiskSettings::Dir>("dir"),
      json::Field<&DiskSettings::Size>("max_size_mbytes"),
      json::Field<&DiskSettings::Cache>("cache"),
  };
  return fields;
}

const json::Fields<StorageSettings>& StorageSettings::JsonFields() {
  static const json::Fields<StorageSettings> fields{
      json::Field<&StorageSettings::Disk>("disk"),
      json::Field<&StorageSettings::Memory>("memory"),
      json::Field<&StorageSettings::CORS>("cors"),
      json::Field<&StorageSettings::MimeTypes>("mimetypes_file"),
  };
  return fields;
}

const json::Fields<RTMPSettings>& RTMPSettings::JsonFields() {
  static const json::Fields<RTMPSettings> fields{
      json::Field<&RTMPSettings::Enable>("enable"),
      json::Field<&RTMPSettings::EnableTLS>("enable_tls"),
      json::Field<&RTMPSettings::Address>("address"),
      json::Field<&RTMPSettings::App>("app"),
      json::Field<&RTMPSettings::Token>("token"),
  };
  return fields;
}

const json::Fields<Data>& Data::JsonFields() {
  static const json::Fields<Data> fields{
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
      json::Field<&Data::Router>("router"),
  };
  return fields;
}

}  // namespace orva::config::v1
