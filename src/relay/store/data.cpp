#include "relay/store/data.h"

#include "encoding/json/json.h"

namespace orva::relay::store {

namespace json = ::orva::encoding::json;

const json::Fields<StoreMetadata>& StoreMetadata::JsonFields() {
  static const json::Fields<StoreMetadata> fields{
      json::Field<&StoreMetadata::System>("system"),
      json::Field<&StoreMetadata::Process>("process"),
  };
  return fields;
}

const json::Fields<StoreData>& StoreData::JsonFields() {
  static const json::Fields<StoreData> fields{
      json::Field<&StoreData::Version>("version"),
      json::Field<&StoreData::Process>("process"),
      json::Field<&StoreData::Metadata>("metadata"),
  };
  return fields;
}

bool StoreData::IsEmpty() const {
  return (!Process || Process->empty()) && (!Metadata.Process || Metadata.Process->empty()) &&
         (!Metadata.System || Metadata.System->empty());
}

StoreData NewStoreData() {
  StoreData data;
  data.Version = version;
  data.Process.emplace();
  data.Metadata.System.emplace();
  data.Metadata.Process.emplace();
  return data;
}

}  // namespace orva::relay::store
