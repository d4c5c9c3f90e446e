// The seam between the migration's steps and what they write. One flow
// (run.h, Carry) takes the configuration, FFmpeg, its version and the
// database in turn; at each point where a run writes, it hands over to a
// Writes. The run's writes go through io/file and the stores; the check's
// (check.h) record each intended write, ask io/file how it would make it,
// and judge that record before anything is written.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "app/migrate/migration_plan.h"
#include "app/migrate/steps.h"
#include "config/store/store.h"
#include "errors/errors.h"

namespace orva::app::migrate {

struct Prepared;

class Writes {
 public:
  virtual ~Writes() = default;

  // Before anything is read: a check also fails where a run would wait for
  // another one.
  virtual errors::Status Begin(const std::string& config_path) = 0;
  // The configuration cannot be read (`read`, logged by the caller): the
  // error that names the file as the run's opening of the store does.
  virtual errors::Error Unreadable(const std::string& config_path, const errors::Error& read) = 0;
  // The configuration as read, before it is prepared: what its write back
  // would be.
  virtual void Read(const std::string& config_path, const config::store::Forecast& forecast) = 0;
  // FFmpeg probed and its version known, before anything is written.
  virtual void Probed(const Prepared&) {}
  // The configuration written back, once the run is known to go ahead.
  // Failures are logged.
  virtual errors::Status Configuration(const std::string& config_path) = 0;
  // FFmpeg 4: nothing more to write.
  virtual void Nothing(const Prepared& prepared) = 0;
  // FFmpeg 5: the database migrated. Failures are logged.
  virtual errors::Status Database(const Prepared& prepared) = 0;
  // The flow stopped at a failure that has been logged.
  virtual void Stopped() = 0;
  // Every step went through: the writes are judged (a check) and the end
  // is reported. Failures are logged.
  virtual errors::Status Finish() = 0;
};

// The database step's writes (CarryDatabase, migrate_database.h): one flow
// plans the migration and takes its steps in turn, and hands each write to
// these calls. The run's make the write through io/file and the store and
// say what they did; the check's (forecast_database.h) record the write
// for the pre-flight rules (write_check.h), count what the store would
// write, and say at the end what the run would do. The ERROR lines and
// the errors returned are the flow's, the same for both.
class DatabaseWrites {
 public:
  virtual ~DatabaseWrites() = default;

  // Which of the action's two lines this side logs.
  virtual std::string_view Says(const ActionText& text) const = 0;
  // Plans the migration with the flow's hooks (the first backup beside the
  // load); the run also reports a long copy or load while it waits.
  virtual std::expected<MigrationPlan, StepFailure> Plan(const DatabaseDir& dir,
                                                         PlanHooks hooks) = 0;
  // A copy of `from` to the new name `to` in `dir`, `bytes` long as its
  // status said, never over an existing entry: a copy that fails removes
  // what it made, and one that finds `to` taken fails with EEXIST. Nothing
  // is logged.
  virtual errors::Status Copy(const DatabaseDir& dir, std::string_view from, std::string_view to,
                              std::uint64_t bytes) = 0;
  // Whether a copy of this flow made a file.
  virtual bool Made() const = 0;
  // A copy made under `backup` (its path), said once it is known to stay.
  virtual void Created(const std::string& backup) = 0;
  // The resumed store begins.
  virtual void Resuming(const MigrationPlan& plan) = 0;
  // Around the rewrite in memory.
  virtual void Rewriting() = 0;
  virtual void Rewritten(const MigrationPlan& plan, const RewriteCount& count,
                         std::chrono::steady_clock::duration took) = 0;
  // db.json replaced by the plan's data, as its store writes it. Nothing
  // is logged.
  virtual errors::Status Replace(MigrationPlan& plan) = 0;
  // The backup `backup` (its path) this flow made, removed after a failure
  // while db.json still equals it; failures are logged.
  virtual void Remove(const DatabaseDir& dir, const std::string& backup) = 0;
  // Every step went through.
  virtual void Done(const MigrationPlan& plan) = 0;
};

}  // namespace orva::app::migrate
