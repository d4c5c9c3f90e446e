#include "app/migrate/run.h"

#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <vector>

#include "app/migrate/check.h"
#include "app/migrate/check_json.h"
#include "app/migrate/downgrade.h"
#include "app/migrate/keep_owner.h"
#include "app/migrate/log_failure.h"
#include "app/migrate/migrate_database.h"
#include "app/migrate/said_lines.h"
#include "app/migrate/steps.h"
#include "app/migrate/stop_line.h"
#include "ffmpeg/ffmpeg.h"
#include "log/console.h"
#include "log/tee.h"
#include "os/interrupt/interrupt.h"
#include "os/user/user.h"
#include "semver/semver.h"

namespace orva::app::migrate {
namespace {

// "[a: text b: text]", the way the list of error messages is reported.
std::string ListText(const std::vector<std::string>& items) {
  // No items give "[]"; the separator goes before each item but the first, so none trails.
  std::string text = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) text += ' ';
    text += items[i];
  }
  text += ']';
  return text;
}

// Fails on every path, which lets Prepare take .error() from the result without testing it. The
// same messages go out twice: one log line each with the variable's details, and joined into the
// returned error.
errors::Status ReportConfigErrors(const log::LoggerPtr& logger,
                                  const config::Config& cfg) {
  logger->Error()->Log("The configuration contains errors");
  std::vector<std::string> errors_seen;
  cfg.Messages([&](config::vars::Level level, std::string_view message,
                   const config::vars::Variable& v) {
    // Messages of other levels are passed over, so they appear neither in the log here nor in the
    // returned error.
    if (level != config::vars::Level::kError) return;
    logger->Error()
        ->WithFields({{"variable", v.Name},
                      {"value", v.Value},
                      {"env", v.EnvName},
                      {"description", v.Description}})
        ->Log(message);
    // Only name and message go into the error; the value, the environment name and the description
    // are in the log line alone.
    errors_seen.push_back(v.Name + ": " + std::string(message));
  });
  return errors::Fail("the configuration contains errors: " +
                      ListText(errors_seen));
}

}  // namespace

namespace {

// Who controls the FFmpeg setting: the one that names the binary, and, for
// a bare name, PATH, which finds it.
os::user::Controllers BinaryControllers(const Origins& origins, const config::Config& cfg,
                                        const ConfigAccess& access) {
  os::user::Controllers who = SettingControllers(origins, cfg, access, "ffmpeg.binary");
  if (cfg.data.FFmpeg.Binary.find('/') == std::string::npos) who.Add(origins.OfEnv({"PATH"}));
  return who;
}

// Whether a root run acts for other users than root: then one line says
// whose settings are in play, and who FFmpeg runs as.
bool ActsForOthers(const Origins& origins, const os::user::Controllers& settings,
                   const os::user::Controllers& binary) {
  return origins.self.root && !(settings.RootAlone() && binary.RootAlone());
}

// Whose settings are in play and who FFmpeg runs as (the one user or group
// that alone controls its setting); a user's own run acts as that user.
void LogActingFor(const log::LoggerPtr& logger, const Origins& origins,
                  const os::user::Controllers& settings, const os::user::Controllers& binary) {
  const std::string self = origins.self.root ? "root" : os::user::Describe(origins.self.uid);
  logger->Info()
      ->WithFields({{"settings", settings.RootAlone() ? self : settings.Describe()},
                    {"ffmpeg_runs_as", binary.RootAlone() ? self : binary.Describe()}})
      ->Log("Acting for the users who control the settings");
}

}  // namespace

errors::Result<Prepared> Prepare(const log::LoggerPtr& logger, const config::store::Store& store,
                                 const Origins& origins, const ConfigAccess& access) {
  auto cfg = store.Get();
  if (!cfg) {
    return errors::Fail(LogFailed(logger, TextOf(Step::kConfiguration).failed, cfg.error()));
  }
  config::Config& c = **cfg;
  c.Merge();
  c.Validate(false);
  if (c.HasErrors()) return errors::Fail(ReportConfigErrors(logger, c).error());

  ffmpeg::HandleConfig handle_config;
  handle_config.Binary = c.data.FFmpeg.Binary;
  handle_config.BinaryControllers = BinaryControllers(origins, c, access);
  handle_config.Self = origins.self;
  auto handle = ffmpeg::New(handle_config);
  if (!handle) {
    return errors::Fail(LogFailed(logger, TextOf(Step::kFFmpeg).failed, handle.error()));
  }

  if (ActsForOthers(origins, access.settings, handle_config.BinaryControllers)) {
    LogActingFor(logger, origins, access.settings, handle_config.BinaryControllers);
  }
  std::string text = (*handle)->Skills().FFmpeg.Version;
  auto version = semver::Parse(text);
  if (!version) {
    return errors::Fail(LogFailed(logger, TextOf(Step::kVersion).failed, version.error()));
  }
  return Prepared{std::move(*cfg), std::move(text), version->major, (*handle)->Binary(),
                  access.settings, std::move(handle_config.BinaryControllers)};
}

void LogProbed(const log::LoggerPtr& logger, const Origins& origins, const Prepared& prepared) {
  logger->Info()
      ->WithFields({{"binary", prepared.binary}, {"version", prepared.version}})
      ->Log("Using FFmpeg");
  // Said already where the run acts for others.
  if (!ActsForOthers(origins, prepared.settings, prepared.binary_controllers)) {
    LogActingFor(logger, origins, prepared.settings, prepared.binary_controllers);
  }
}

errors::Status UnsupportedVersion(const log::LoggerPtr& logger, std::uint64_t major) {
  const errors::Error unknown("unknown FFmpeg version found: " + std::to_string(major));
  return errors::Fail(LogFailed(logger, TextOf(Step::kUnsupportedVersion).failed, unknown));
}

namespace {

// What the prepared run does to the database for its FFmpeg version.
errors::Status Migrate(const log::LoggerPtr& logger, const Prepared& prepared,
                       std::chrono::nanoseconds lock_timeout) {
  switch (prepared.major) {
    case 4:
      return {};
    case 5:
      return MigrateDatabase(logger, prepared.config->data.DB.Dir,
                             MigrateOptions{.lock_timeout = lock_timeout});
    default:
      return UnsupportedVersion(logger, prepared.major);
  }
}

}  // namespace

errors::Status DecideDatabaseFor(const log::LoggerPtr& logger, const Origins& origins,
                                 const ConfigAccess& access, const Prepared& prepared) {
  if (prepared.major != 5) return {};
  return DecideDatabaseDir(logger, origins, access, prepared);
}

errors::Status DecideDatabaseDir(const log::LoggerPtr& logger, const Origins& origins,
                                 const ConfigAccess& access, const Prepared& prepared) {
  const config::Config& cfg = *prepared.config;
  const auto env = cfg.vars.EnvNames("db.dir");
  return DecideDatabase(logger, origins.self, SettingControllers(origins, cfg, access, "db.dir"),
                        cfg.data.DB.Dir,
                        env.empty() ? "ORVA_DB_DIR" : env.front());
}

errors::Status doMigration(log::LoggerPtr logger, const config::store::Store& store,
                           std::chrono::nanoseconds lock_timeout) {
  if (!logger) logger = log::New("");
  const Prepared prepared = ORVA_TRY(Prepare(logger, store, CurrentOrigins(), {}));
  return Migrate(logger, prepared, lock_timeout);
}

log::LoggerPtr NewRunLogger(std::shared_ptr<log::Stream> stream,
                            std::shared_ptr<log::Writer> also) {
  std::shared_ptr<log::Writer> output =
      log::NewConsoleWriter(std::move(stream), log::Level::Info, true);
  if (also) output = log::NewTeeWriter({std::move(output), std::move(also)});
  auto root = log::New("Migration")->WithOutput(std::move(output));
  return root->WithFields({{"from", "ffmpeg4"}, {"to", "ffmpeg5"}});
}

Origins CurrentOrigins() { return Origins{os::user::Current(), {}, {}}; }

namespace {

// The run's writes: through the configuration store and the database
// migration, which write through io/file. A verbose run also says what
// the check would have said of them, once they are made.
class RealWrites final : public Writes {
 public:
  RealWrites(log::LoggerPtr logger, const Options& options, const Origins& origins)
      : logger_(std::move(logger)),
        lock_timeout_(options.lock_timeout),
        verbose_(options.verbose),
        origins_(origins) {}

  errors::Status Begin(const std::string&) override {
    if (verbose_) LogIgnoredDotEnv(logger_, origins_);
    return {};
  }

  errors::Error Unreadable(const std::string& config_path, const errors::Error& read) override {
    // What the forecast foresees fails the store's opening too, which
    // names the file as a run always has.
    auto opened = config::store::NewJSON(config_path, nullptr, {lock_timeout_, logger_, nullptr});
    return opened ? read : opened.error();
  }

  void Read(const std::string&, const config::store::Forecast& forecast) override {
    if (!verbose_) return;
    LogDeprecatedNames(logger_, *forecast.store);
    // What the write back does, said once it is done; the store stays
    // with the forecast.
    read_.file = forecast.file;
    read_.layout = forecast.layout;
    read_.unknown_keys = forecast.unknown_keys;
  }

  void Probed(const Prepared& prepared) override {
    if (verbose_) LogProbed(logger_, origins_, prepared);
  }

  errors::Status Configuration(const std::string& config_path) override {
    os::interrupt::SetStage(stage::kWritingConfiguration);
    auto store = config::store::NewJSON(config_path, nullptr, {lock_timeout_, logger_, nullptr});
    if (!store) {
      return errors::Fail(LogFailure(logger_, TextOf(Step::kConfiguration).failed, store.error()));
    }
    os::interrupt::SetStage(stage::kConfigurationWritten);
    if (verbose_) {
      // Absolute, so that a mistyped ORVA_CONFIGFILE shows where the
      // defaults went.
      std::error_code ec;
      const std::filesystem::path absolute = std::filesystem::absolute(config_path, ec);
      LogCreatedOrUpgraded(logger_, ec ? config_path : absolute.string(), read_, Tense::kDone);
      LogUnknownKeys(logger_, config_path, read_, Tense::kDone);
    }
    return {};
  }

  // The default run reads nothing more for FFmpeg 4.
  void Nothing(const Prepared& prepared) override {
    if (verbose_) WarnDowngrade(logger_, origins_, prepared);
  }

  errors::Status Database(const Prepared& prepared) override {
    return MigrateDatabase(logger_, prepared.config->data.DB.Dir,
                           MigrateOptions{.lock_timeout = lock_timeout_});
  }

  void Stopped() override {}
  errors::Status Finish() override { return {}; }

 private:
  log::LoggerPtr logger_;
  std::chrono::nanoseconds lock_timeout_;
  bool verbose_;
  const Origins& origins_;
  config::store::Forecast read_;  // without its store
};

}  // namespace

errors::Status Carry(const log::LoggerPtr& logger, const std::string& config_path,
                     const Origins& origins, Writes& writes) {
  const std::string_view loading_failed = TextOf(Step::kConfiguration).failed;
  ORVA_TRY(writes.Begin(config_path));
  // Everything is decided before the first write: who may read and write
  // the configuration, what FFmpeg is and who runs it, and who may touch
  // the database. The configuration is read for that without writing.
  if (auto kept = CheckOwnerKept(config_path); !kept) {
    return errors::Fail(LogFailure(logger, loading_failed, kept.error()));
  }
  const ConfigAccess access = ORVA_TRY(DecideConfiguration(logger, origins, config_path));
  auto read = config::store::ForecastJSON(config_path);
  if (!read) {
    return errors::Fail(
        LogFailure(logger, loading_failed, writes.Unreadable(config_path, read.error())));
  }
  writes.Read(config_path, *read);
  auto prepared = Prepare(logger, *read->store, origins, access);
  if (!prepared) {
    writes.Stopped();
    return errors::Fail(prepared.error());
  }
  writes.Probed(*prepared);
  ORVA_TRY(DecideDatabaseFor(logger, origins, access, *prepared));
  ORVA_TRY(writes.Configuration(config_path));
  switch (prepared->major) {
    case 4:
      writes.Nothing(*prepared);
      break;
    case 5:
      ORVA_TRY(writes.Database(*prepared));
      break;
    default:
      writes.Stopped();
      return UnsupportedVersion(logger, prepared->major);
  }
  return writes.Finish();
}

namespace {

// The check with its findings also as JSON on `out`. The exit status is the
// check's; a document that cannot be written is a failure.
int CheckWithJson(std::shared_ptr<log::Stream> stream, const Options& options,
                  const Origins& origins, const std::string& path,
                  std::shared_ptr<log::Stream> out) {
  auto recorder = std::make_shared<MessageRecorder>();
  auto logger = NewRunLogger(std::move(stream), recorder);
  CheckReport report;
  auto checked = doCheck(logger, path, origins, &report);
  int status = !checked ? 1 : options.mode == Mode::kCheckDetailed && checked->changes ? 2 : 0;
  auto document = EncodeCheckReport(checked.has_value(), report, recorder->Messages());
  if (!out) out = log::NewFdStream(1, "/dev/stdout");
  errors::Status written = document ? out->Write(*document) : errors::Fail(document.error());
  if (!written) {
    logger->Error()->WithError(written.error())->Log("Writing the JSON report failed");
    return 1;
  }
  return status;
}

}  // namespace

int Entry(std::shared_ptr<log::Stream> stream, const Options& options, const Origins& origins,
          std::shared_ptr<log::Stream> out) {
  const char* env = std::getenv("ORVA_CONFIGFILE");
  const std::string path = env != nullptr ? env : "";
  if (options.mode != Mode::kRun && options.json) {
    return CheckWithJson(std::move(stream), options, origins, path, std::move(out));
  }
  auto logger = NewRunLogger(std::move(stream));
  if (options.mode != Mode::kRun) {
    auto checked = doCheck(logger, path, origins);
    if (!checked) return 1;
    return options.mode == Mode::kCheckDetailed && checked->changes ? 2 : 0;
  }
  // The run has logged its own failures; the errors are not printed again.
  RealWrites writes(logger, options, origins);
  return Carry(logger, path, origins, writes) ? 0 : 1;
}

}  // namespace orva::app::migrate
