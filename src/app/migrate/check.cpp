#include "app/migrate/check.h"

#include <vector>

#include "app/migrate/downgrade.h"
#include "app/migrate/forecast_database.h"
#include "app/migrate/run.h"
#include "app/migrate/said_lines.h"
#include "app/migrate/write_check.h"
#include "app/migrate/writes.h"
#include "config/store/lock_lines.h"
#include "config/store/store.h"
#include "io/lock/lock.h"

namespace orva::app::migrate {
namespace {

using config::store::FileAction;

// Times and generated names make the configuration's text a few bytes
// longer or shorter from one opening to the next.
constexpr std::uintmax_t kConfigSlack = 64;

void LogConfigForecast(const log::LoggerPtr& logger, const std::string& path,
                       const config::store::Forecast& forecast) {
  switch (forecast.file) {
    case FileAction::kNone:
      logger->Info()->Log("No configuration file, the defaults would be used");
      return;
    case FileAction::kCreate:
      LogCreatedOrUpgraded(logger, path, forecast, Tense::kWould);
      return;
    case FileAction::kUpgrade:
      LogCreatedOrUpgraded(logger, path, forecast, Tense::kWould);
      if (!forecast.kept_fails.empty()) {
        // The run warns and goes on: the upgrade itself is not stopped.
        logger->Warn()
            ->WithFields({{"file", forecast.kept},
                          {"layout", forecast.layout},
                          {"error", forecast.kept_fails}})
            ->Log("Keeping the old configuration would fail");
        return;
      }
      logger->Info()
          ->WithFields({{"file", forecast.kept}, {"layout", forecast.layout}})
          ->Log(forecast.kept_exists ? "Old configuration kept before, would not be replaced"
                                     : "Old configuration would be kept");
      return;
    case FileAction::kRewrite:
      logger->Info()
          ->WithFields({{"file", path},
                        {"content", forecast.content_changes ? "changed"
                                                             : "unchanged apart from created_at"}})
          ->Log("Configuration file would be written back in layout 3");
      return;
  }
}

// A rewrite counts only when the content differs: if just created_at would move, this returns
// false although the write is still planned and tested.
bool ConfigChanges(const config::store::Forecast& forecast) {
  switch (forecast.file) {
    case FileAction::kNone:
      return false;
    case FileAction::kRewrite:
      return forecast.content_changes;
    case FileAction::kCreate:
    case FileAction::kUpgrade:
      return true;
  }
  // Reached only by a value outside the enumeration, which is then reported as a change rather
  // than missed.
  return true;
}

void AddDatabaseWrites(std::vector<PlannedWrite>& writes, const DatabaseForecast& db) {
  writes.insert(writes.end(), db.writes.begin(), db.writes.end());
}

// Logs each write the run could not make; fails when there is one.
errors::Status ReportWrites(const log::LoggerPtr& logger,
                            const std::vector<PlannedWrite>& writes) {
  const std::vector<WriteProblem> problems = CheckWrites(writes);
  for (const WriteProblem& p : problems) {
    logger->Error()->WithError(p.error)->WithField("file", p.file)->Log("Cannot write file");
  }
  // Every problem has been logged by now, but the status carries only the first one, wrapped with
  // its file name. An empty list of writes passes.
  if (problems.empty()) return {};
  return errors::Fail(problems.front().error.Wrap("cannot write " + problems.front().file));
}

// The check's writes: each one the run would make is said and recorded,
// and the record is judged where the run would have written.
class RecordedWrites final : public Writes {
 public:
  RecordedWrites(log::LoggerPtr logger, const Origins& origins, CheckOutcome& outcome,
                 CheckReport* report)
      : logger_(std::move(logger)), origins_(origins), outcome_(outcome), report_(report) {}

  errors::Status Begin(const std::string& config_path) override {
    LogIgnoredDotEnv(logger_, origins_);
    // A run would wait for the other one and then find other files.
    return config::store::EnsureUnlocked(config_path, logger_);
  }

  errors::Error Unreadable(const std::string&, const errors::Error& read) override { return read; }

  void Read(const std::string& config_path, const config::store::Forecast& forecast) override {
    LogConfigForecast(logger_, config_path, forecast);
    LogUnknownKeys(logger_, config_path, forecast, Tense::kWould);
    LogDeprecatedNames(logger_, *forecast.store);
    outcome_.changes = ConfigChanges(forecast);
    if (report_ != nullptr) report_->Configuration(config_path, forecast);
    if (forecast.file != FileAction::kNone) {
      writes_.push_back({config_path, PlannedWrite::How::kReplace,
                         forecast.text_size + kConfigSlack, {}});
    }
  }

  // Recorded when it was read.
  errors::Status Configuration(const std::string&) override { return {}; }

  void Nothing(const Prepared& prepared) override {
    logger_->Info()
        ->WithField("version", prepared.version)
        ->Log("Nothing would be done for FFmpeg 4");
    WarnDowngrade(logger_, origins_, prepared);
  }

  errors::Status Database(const Prepared& prepared) override {
    ORVA_TRY(io::lock::EnsureFree(prepared.config->data.DB.Dir, config::store::LockLines(logger_)));
    auto db = ForecastDatabase(logger_, prepared.config->data.DB.Dir);
    if (!db) {
      Stopped();
      return errors::Fail(db.error());
    }
    AddDatabaseWrites(writes_, *db);
    if (report_ != nullptr) report_->Database(prepared.config->data.DB.Dir, *db);
    outcome_.changes = outcome_.changes || db->Changes();
    return {};
  }

  // The problems of the writes recorded so far are reported whatever
  // stopped the check after the configuration was read.
  void Stopped() override { (void)ReportWrites(logger_, writes_); }

  errors::Status Finish() override {
    ORVA_TRY(ReportWrites(logger_, writes_));
    logger_->Info()->Log("Check passed");
    return {};
  }

 private:
  log::LoggerPtr logger_;
  const Origins& origins_;
  CheckOutcome& outcome_;
  CheckReport* report_;  // nothing unless asked for
  std::vector<PlannedWrite> writes_;
};

}  // namespace

errors::Result<CheckOutcome> doCheck(const log::LoggerPtr& logger, const std::string& config_path,
                                     const Origins& origins, CheckReport* report) {
  CheckOutcome outcome;
  RecordedWrites writes(logger, origins, outcome, report);
  errors::Status carried = Carry(logger, config_path, origins, writes);
  if (report != nullptr) report->changes = outcome.changes;
  ORVA_TRY(std::move(carried));
  return outcome;
}

}  // namespace orva::app::migrate
