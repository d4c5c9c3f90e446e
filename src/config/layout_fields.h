// The JSON tables of the record templates in config/data.h, in field order,
// which is also the order the keys are written in. A layout's folder
// includes this in the one file that instantiates its record:
//   template struct orva::config::Layout<TLSSettings, StorageSettings, RTMPSettings>;
#pragma once

#include "config/data.h"
#include "config/timecodec.h"
#include "encoding/json/json.h"

namespace orva::config {

// The return type trails the parameter list so that DiskCacheOf can be named there without its
// template arguments, being already in class scope.
template <class CacheTypes>
auto DiskCacheOf<CacheTypes>::JsonFields() -> const encoding::json::Fields<DiskCacheOf>& {
  namespace json = encoding::json;
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid; each instantiation has its own table. The strings are the keys in the file and differ
  // from the members, as Size and max_size_mbytes do: changing one stops existing files from
  // matching.
  static const json::Fields<DiskCacheOf> fields{
      json::Field<&DiskCacheOf::Enable>("enable"),
      json::Field<&DiskCacheOf::Size>("max_size_mbytes"),
      json::Field<&DiskCacheOf::TTL>("ttl_seconds"),
      json::Field<&DiskCacheOf::FileSize>("max_file_size_mbytes"),
      json::Field<&DiskCacheOf::Types>("types"),
  };
  return fields;
}

template <class CacheTypes>
auto DiskSettingsOf<CacheTypes>::JsonFields() -> const encoding::json::Fields<DiskSettingsOf>& {
  namespace json = encoding::json;
  // The cache group is nested here as one member, and its keys come from its own table.
  static const json::Fields<DiskSettingsOf> fields{
      json::Field<&DiskSettingsOf::Dir>("dir"),
      json::Field<&DiskSettingsOf::Size>("max_size_mbytes"),
      json::Field<&DiskSettingsOf::Cache>("cache"),
  };
  return fields;
}

template <class CacheTypes>
auto StorageSettingsOf<CacheTypes>::JsonFields()
    -> const encoding::json::Fields<StorageSettingsOf>& {
  namespace json = encoding::json;
  // The key mimetypes_file is written after the three groups, as its place in this list decides.
  static const json::Fields<StorageSettingsOf> fields{
      json::Field<&StorageSettingsOf::Disk>("disk"),
      json::Field<&StorageSettingsOf::Memory>("memory"),
      json::Field<&StorageSettingsOf::CORS>("cors"),
      json::Field<&StorageSettingsOf::MimeTypes>("mimetypes_file"),
  };
  return fields;
}

// The three parameters are the groups that can differ between layouts; the top-level keys are the
// same for all of them.
template <class TLSGroup, class StorageGroup, class RTMPGroup>
auto Layout<TLSGroup, StorageGroup, RTMPGroup>::JsonFields()
    -> const encoding::json::Fields<Layout>& {
  namespace json = encoding::json;
  // CreatedAt is the one member with a codec of its own, which writes it as an RFC 3339 string. A
  // member left out of this list is not written, which keeps LoadedAt and UpdatedAt out of the
  // file. The order is pinned by data_test.cpp.
  static const json::Fields<Layout> fields{
      json::Field<&Layout::CreatedAt, TimeCodec>("created_at"),
      json::Field<&Layout::Version>("version"),
      json::Field<&Layout::ID>("id"),
      json::Field<&Layout::Name>("name"),
      json::Field<&Layout::Address>("address"),
      json::Field<&Layout::CheckForUpdates>("update_check"),
      json::Field<&Layout::Log>("log"),
      json::Field<&Layout::DB>("db"),
      json::Field<&Layout::Host>("host"),
      json::Field<&Layout::API>("api"),
      json::Field<&Layout::TLS>("tls"),
      json::Field<&Layout::Storage>("storage"),
      json::Field<&Layout::RTMP>("rtmp"),
      json::Field<&Layout::SRT>("srt"),
      json::Field<&Layout::FFmpeg>("ffmpeg"),
      json::Field<&Layout::Playout>("playout"),
      json::Field<&Layout::Debug>("debug"),
      json::Field<&Layout::Metrics>("metrics"),
      json::Field<&Layout::Sessions>("sessions"),
      json::Field<&Layout::Service>("service"),
      json::Field<&Layout::Router>("router"),
  };
  return fields;
}

}  // namespace orva::config
