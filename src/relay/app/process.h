// The stored form of the FFmpeg jobs ("processes") the media server runs.
// The file format is the server's: every field is carried from reading to
// writing, also those this tool never looks at. Lists and references are
// nullable so that a null in the file stays null and [] stays [].
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "encoding/json/fwd.h"
#include "relay/app/string_list.h"

namespace orva::relay::app {

// A rule for removing the files an output leaves behind.
struct ConfigIOCleanup {
  std::string Pattern;
  std::size_t MaxFiles = 0;
  std::size_t MaxFileAge = 0;
  bool PurgeOnDelete = false;

  static const encoding::json::Fields<ConfigIOCleanup>& JsonFields();
};

// One FFmpeg input or output. Options are command-line words, an option
// name and its value being separate elements.
struct ConfigIO {
  std::string ID;
  std::string Address;
  std::optional<StringList> Options;
  std::optional<std::vector<ConfigIOCleanup>> Cleanup;

  static const encoding::json::Fields<ConfigIO>& JsonFields();
};

// What a process runs.
struct Config {
  std::string ID;
  std::string Reference;
  std::string FFVersion;
  std::optional<std::vector<ConfigIO>> Input;
  std::optional<std::vector<ConfigIO>> Output;
  std::optional<std::vector<std::string>> Options;
  bool Reconnect = false;
  std::uint64_t ReconnectDelay = 0;
  bool Autostart = false;
  std::uint64_t StaleTimeout = 0;
  double LimitCPU = 0;
  std::uint64_t LimitMemory = 0;
  std::uint64_t LimitWaitFor = 0;

  static const encoding::json::Fields<Config>& JsonFields();
};

struct Process {
  std::string ID;
  std::string Reference;
  // Absent when the file says null.
  std::unique_ptr<::orva::relay::app::Config> Config;
  std::int64_t CreatedAt = 0;
  std::string Order;

  static const encoding::json::Fields<Process>& JsonFields();
};

}  // namespace orva::relay::app
