// The body of the process database file.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "encoding/json/compact_value.h"
#include "relay/app/process.h"

namespace orva::relay::store {

// The format version this tool reads and writes.
inline constexpr std::uint64_t version = 4;

// Free-form data the server keeps beside the processes: system-wide, and
// per process id. Nothing here looks into the values, so each is kept as
// its compact encoding, which costs a fraction of a Value tree; they are
// written back as a Value would be.
struct StoreMetadata {
  using Object = std::map<std::string, encoding::json::CompactValue>;

  std::optional<Object> System;
  std::optional<std::map<std::string, std::optional<Object>>> Process;

  static const encoding::json::Fields<StoreMetadata>& JsonFields();
};

struct StoreData {
  std::uint64_t Version = 0;
  // By process id; a null entry in the file is kept as an empty pointer.
  std::optional<std::map<std::string, std::unique_ptr<app::Process>>> Process;
  StoreMetadata Metadata;

  // No processes and no metadata; absent maps count as empty.
  bool IsEmpty() const;

  static const encoding::json::Fields<StoreData>& JsonFields();
};

// Version 4 with empty process and metadata maps.
StoreData NewStoreData();

}  // namespace orva::relay::store
