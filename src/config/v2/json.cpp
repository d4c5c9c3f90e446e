// The JSON table of the layout-2 record; its groups are bound by the tables
// of layout 1 (TLS, storage) and layout 3 (all others).
#include "config/timecodec.h"
#include "config/v2/data.h"
#include "encoding/json/json.h"

namespace orva::config::v2 {

namespace json = encoding::json;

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

}  // namespace orva::config::v2
