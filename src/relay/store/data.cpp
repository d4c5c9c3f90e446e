#include "relay/store/data.h"

#include "encoding/json/json.h"
#include "encoding/json/shares.h"
#include "encoding/json/stream.h"

namespace orva::relay::store {

namespace json = ::orva::encoding::json;

// The maps hold an entry per process (or metadata key) and can be large: the
// store writes them in chunks and pieces (see encoding/json/stream.h), and
// the two that grow with the processes are read in shares on several
// threads (encoding/json/shares.h).
template <class M>
using Large = json::LargeMapCodec<M>;
template <class M>
using Shared = json::SharedMapCodec<M>;

const json::Fields<StoreMetadata>& StoreMetadata::JsonFields() {
  static const json::Fields<StoreMetadata> fields{
      json::Field<&StoreMetadata::System, Large<decltype(System)>>("system"),
      json::Field<&StoreMetadata::Process, Shared<decltype(Process)>>("process"),
  };
  return fields;
}

const json::Fields<StoreData>& StoreData::JsonFields() {
  static const json::Fields<StoreData> fields{
      json::Field<&StoreData::Version>("version"),
      json::Field<&StoreData::Process, Shared<decltype(Process)>>("process"),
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
