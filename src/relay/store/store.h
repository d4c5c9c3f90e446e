// The process database file: read whole, written whole.
#pragma once

#include <memory>
#include <string>

#include "errors/errors.h"
#include "log/logger.h"
#include "relay/store/data.h"

namespace orva::relay::store {

class ProcessStore {
 public:
  virtual ~ProcessStore() = default;

  // Reads the database. A missing file is an empty database of the
  // current version; a file of another version is refused ("unsupported
  // version of the DB file (want: 4, have: 3)"); decoding errors name line
  // and character.
  virtual errors::Result<StoreData> Load() = 0;

  // Replaces the file with `data` ("invalid version (have: %d, want: 4)"
  // for data of another version). The new content goes to a temporary
  // file in the same directory, which is synced and renamed into place;
  // failures read "failed to store data: <cause>".
  virtual errors::Status Store(const StoreData& data) = 0;
};

// A store for the file at `filepath`. `ffversion` is kept for the server's
// sake and not used. Without a logger the store's debug entries go nowhere.
std::unique_ptr<ProcessStore> NewJSONStore(std::string filepath, std::string ffversion,
                                           log::LoggerPtr logger);

}  // namespace orva::relay::store
