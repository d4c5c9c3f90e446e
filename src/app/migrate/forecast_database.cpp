#include "app/migrate/forecast_database.h"

#include "app/migrate/migrate_database.h"
#include "app/migrate/migration_plan.h"
#include "app/migrate/writes.h"
#include "encoding/json/json.h"
#include "encoding/json/stream.h"
#include "io/file/file.h"
#include "relay/store/leave_to_exit.h"

namespace orva::app::migrate {
namespace {

// What a copy would fail with before it writes anything: the source
// cannot be found or opened as a data file, as the copy opens it.
errors::Status CopySourceOpens(const DatabaseDir& dir, std::string_view from) {
  auto place = dir.Find(from);
  if (!place) return errors::Fail(place.error().Wrap("failed to open source file"));
  if (auto file = io::file::OpenData(*place); !file) {
    return errors::Fail(file.error().Wrap("failed to open source file"));
  }
  return {};
}

// The length of the database as the store would write it, encoded the same
// way but counted instead of kept.
errors::Result<std::uintmax_t> StoredBytes(const relay::store::StoreData& data) {
  std::uintmax_t bytes = 0;
  ORVA_TRY(encoding::json::StreamTo(
      [&bytes](std::string_view text) -> errors::Status {
        bytes += text.size();
        return {};
      },
      data));
  return bytes;
}

// The ids as one comma-separated text, which the line quotes like any
// other text, so that a logfmt parser reads it as one value.
std::string IdsText(const std::vector<std::string>& ids) {
  std::string text;
  for (const std::string& id : ids) {
    if (!text.empty()) text += ',';
    text += id;
  }
  return text;
}

// The fields of the check's line for a rewrite.
log::LoggerPtr WithCounts(const log::LoggerPtr& logger, const DatabaseForecast& f) {
  std::string ids = IdsText(f.ids);
  return logger->WithFields({{"processes", f.processes},
                             {"processes_changed", f.processes_changed},
                             {"options_changed", f.options_changed},
                             {"ids", std::move(ids)}});
}

// The check's side of the database step: each write recorded, with what
// the store would write counted, and one line at the end that says what
// the run would do.
class RecordedDatabaseWrites final : public DatabaseWrites {
 public:
  explicit RecordedDatabaseWrites(log::LoggerPtr logger) : logger_(std::move(logger)) {}

  DatabaseForecast forecast;

  std::string_view Says(const ActionText& text) const override { return text.check; }

  std::expected<MigrationPlan, StepFailure> Plan(const DatabaseDir& dir,
                                                 PlanHooks hooks) override {
    auto planned = PlanMigration(dir, hooks);
    if (planned) forecast.action = planned->action;
    return planned;
  }

  errors::Status Copy(const DatabaseDir& dir, std::string_view from, std::string_view to,
                      std::uint64_t bytes) override {
    ORVA_TRY(CopySourceOpens(dir, from));
    const std::string source = dir.path() + "/" + std::string(from);
    recorded_.push_back({dir.path() + "/" + std::string(to), PlannedWrite::How::kCopy, bytes, source});
    return {};
  }

  // The check makes nothing, and so has nothing to say or remove.
  bool Made() const override { return false; }
  void Created(const std::string&) override {}
  void Resuming(const MigrationPlan&) override {}
  void Rewriting() override {}
  void Rewritten(const MigrationPlan&, const RewriteCount&, std::chrono::steady_clock::duration) override {}
  void Remove(const DatabaseDir&, const std::string&) override {}

  // A database that cannot be encoded fails the run's store.
  errors::Status Replace(MigrationPlan& plan) override {
    forecast.stored_bytes = ORVA_TRY(StoredBytes(*plan.data));
    recorded_.push_back({plan.paths.database, PlannedWrite::How::kReplace, forecast.stored_bytes, {}});
    return {};
  }

  void Done(const MigrationPlan& plan) override {
    forecast.database = plan.paths.database;
    forecast.backup = plan.backup;
    forecast.database_bytes = plan.database_bytes;
    forecast.processes = plan.processes;
    forecast.processes_changed = plan.rewrite.processes;
    forecast.options_changed = plan.rewrite.options;
    forecast.ids = plan.rewrite.first_ids;
    forecast.writes = std::move(recorded_);
    auto line = WithCounts(logger_, forecast)->Info();
    switch (plan.action) {
      case DatabaseAction::kResume:
        line = line->WithField("backup", plan.paths.backup);
        break;
      case DatabaseAction::kMigrate:
        line = line->WithFields({{"database", plan.paths.database}, {"backup", plan.backup}});
        break;
      default:
        line = line->WithFields({{"database", plan.paths.database},
                                 {"backup", plan.backup},
                                 {"migrated_backup", plan.paths.backup}});
        break;
    }
    line->Log(TextOf(plan.action).check);
  }

 private:
  log::LoggerPtr logger_;
  std::vector<PlannedWrite> recorded_;
};

}  // namespace

bool DatabaseForecast::Changes() const { return ChangesFiles(action); }

errors::Result<DatabaseForecast> ForecastDatabase(const log::LoggerPtr& logger,
                                                  const std::string& dir) {
  RecordedDatabaseWrites writes(logger);
  ORVA_TRY(CarryDatabase(logger, DatabaseDir::Resolve(dir), writes));
  return std::move(writes.forecast);
}

}  // namespace orva::app::migrate
