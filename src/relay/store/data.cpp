#include "relay/store/data.h"

#include <system_error>
#include <thread>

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

namespace {

// Databases with fewer processes and metadata entries are freed at once.
constexpr std::size_t kFreeLater = 4096;

std::size_t Entries(const StoreData& d) {
  return (d.Process ? d.Process->size() : 0) + (d.Metadata.Process ? d.Metadata.Process->size() : 0) +
         (d.Metadata.System ? d.Metadata.System->size() : 0);
}

}  // namespace

// Freeing the millions of small records of a large database takes a tenth
// of a second that nobody needs to wait for: a thread of its own frees
// them while the program goes on, or ends (then the system takes the
// memory back at once).
StoreData::~StoreData() {
  if (Entries(*this) < kFreeLater) return;
  struct Parts {
    decltype(StoreData::Process) process;
    decltype(StoreMetadata::Process) metadata;
    decltype(StoreMetadata::System) system;
  };
  auto parts = std::make_unique<Parts>(
      Parts{std::move(Process), std::move(Metadata.Process), std::move(Metadata.System)});
  try {
    std::thread([p = std::move(parts)]() mutable { p.reset(); }).detach();
  } catch (const std::system_error&) {
    // No thread: `parts` is freed here after all (if the lambda did not take it).
  }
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
