#include "relay/store/data.h"

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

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

namespace {

// Maps with fewer entries are freed by the map itself.
constexpr std::size_t kParallelFree = 4096;

// Frees the values of a large map on a few threads, each taking one run of
// entries (the runs are those a quick load read on one thread, roughly, so
// each thread mostly gives memory back to one allocator arena). The map
// itself, with its keys, is left to its destructor.
template <class Map, class Clear>
void ClearValuesInParallel(std::optional<Map>& map, Clear clear) {
  if (!map || map->size() < kParallelFree) return;
  const std::size_t parts = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
  std::vector<typename Map::iterator> bounds{map->begin()};
  const std::size_t step = map->size() / parts + 1;
  for (auto it = map->begin(); it != map->end();) {
    it = std::next(it, static_cast<std::ptrdiff_t>(
                           std::min<std::size_t>(step, std::distance(it, map->end()))));
    bounds.push_back(it);
  }
  auto run = [&clear](typename Map::iterator from, typename Map::iterator to) {
    for (; from != to; ++from) clear(from->second);
  };
  std::vector<std::thread> threads;
  for (std::size_t i = 1; i + 1 < bounds.size(); ++i) {
    try {
      threads.emplace_back(run, bounds[i], bounds[i + 1]);
    } catch (const std::system_error&) {
      run(bounds[i], bounds[i + 1]);
    }
  }
  run(bounds[0], bounds[1]);
  for (std::thread& t : threads) t.join();
}

}  // namespace

StoreData::~StoreData() {
  ClearValuesInParallel(Process, [](std::unique_ptr<app::Process>& p) { p.reset(); });
  ClearValuesInParallel(Metadata.Process,
                        [](std::optional<StoreMetadata::Object>& o) { o.reset(); });
  ClearValuesInParallel(Metadata.System, [](encoding::json::Value& v) { v = {}; });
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
