/*
 * Defines the tables that tie the members of the process configuration types to their JSON keys.
 * Each JsonFields function builds its table on the first call and returns a reference to that same
 * object from then on. Nothing is read or written here; the tables only describe the mapping.
 */
#include "relay/app/process.h"

#include "encoding/json/json.h"

namespace orva::relay::app {

namespace json = ::orva::encoding::json;

const json::Fields<ConfigIOCleanup>& ConfigIOCleanup::JsonFields() {
  // A function-local static is initialised once, even with concurrent first calls, and lives until
  // program exit, so the returned reference stays valid.
  static const json::Fields<ConfigIOCleanup> fields{
      json::Field<&ConfigIOCleanup::Pattern>("pattern"),
      json::Field<&ConfigIOCleanup::MaxFiles>("max_files"),
      json::Field<&ConfigIOCleanup::MaxFileAge>("max_file_age_seconds"),
      json::Field<&ConfigIOCleanup::PurgeOnDelete>("purge_on_delete"),
  };
  return fields;
}

const json::Fields<ConfigIO>& ConfigIO::JsonFields() {
  static const json::Fields<ConfigIO> fields{
      json::Field<&ConfigIO::ID>("id"),
      json::Field<&ConfigIO::Address>("address"),
      json::Field<&ConfigIO::Options>("options"),
      json::Field<&ConfigIO::Cleanup>("cleanup"),
  };
  return fields;
}

const json::Fields<Config>& Config::JsonFields() {
  // The keys are spelled out separately from the members, so renaming a member leaves the JSON
  // unchanged. Several keys also carry a unit that the member name omits, as with StaleTimeout and
  // "stale_timeout_seconds".
  static const json::Fields<Config> fields{
      json::Field<&Config::ID>("id"),
      json::Field<&Config::Reference>("reference"),
      json::Field<&Config::FFVersion>("ffversion"),
      json::Field<&Config::Input>("input"),
      json::Field<&Config::Output>("output"),
      json::Field<&Config::Options>("options"),
      json::Field<&Config::Reconnect>("reconnect"),
      json::Field<&Config::ReconnectDelay>("reconnect_delay_seconds"),
      json::Field<&Config::Autostart>("autostart"),
      json::Field<&Config::StaleTimeout>("stale_timeout_seconds"),
      json::Field<&Config::LimitCPU>("limit_cpu_usage"),
      json::Field<&Config::LimitMemory>("limit_memory_bytes"),
      json::Field<&Config::LimitWaitFor>("limit_waitfor_seconds"),
  };
  return fields;
}

const json::Fields<Process>& Process::JsonFields() {
  static const json::Fields<Process> fields{
      json::Field<&Process::ID>("id"),
      json::Field<&Process::Reference>("reference"),
      json::Field<&Process::Config>("config"),
      json::Field<&Process::CreatedAt>("created_at"),
      json::Field<&Process::Order>("order"),
  };
  return fields;
}

}  // namespace orva::relay::app
