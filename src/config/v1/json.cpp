// The JSON tables of layout 1's own groups, and the layout-1 record made
// from them and the shared groups.
#include "config/layout_fields.h"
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

}  // namespace orva::config::v1

namespace orva::config {

// The storage groups with one extension list, which layout 2 uses too.
template struct DiskCacheOf<Strings>;
template struct DiskSettingsOf<Strings>;
template struct StorageSettingsOf<Strings>;
template struct Layout<v1::TLSSettings, v1::StorageSettings, v1::RTMPSettings>;

}  // namespace orva::config
