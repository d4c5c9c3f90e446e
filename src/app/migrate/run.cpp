#include "app/migrate/run.h"

#include <cstdlib>
#include <string_view>
#include <vector>

#include "app/migrate/check.h"
#include "app/migrate/keep_owner.h"
#include "app/migrate/log_failure.h"
#include "app/migrate/migrate_database.h"
#include "app/migrate/steps.h"
#include "app/migrate/stop_line.h"
#include "ffmpeg/ffmpeg.h"
#include "io/lock/duration.h"
#include "os/interrupt/interrupt.h"
#include "semver/semver.h"

#ifndef ORVA_MIGRATE_VERSION
#define ORVA_MIGRATE_VERSION "unknown"
#endif

namespace orva::app::migrate {
namespace {

constexpr std::string_view kUsage =
    "Usage: orva-migrate [--check [--detailed-exitcode]] [--lock-timeout DURATION]\n"
    "       orva-migrate -h | --help | --version\n"
    "\n"
    "Prepares the media server's configuration and process database for the\n"
    "installed FFmpeg. Run it once before the server starts.\n"
    "\n"
    "It opens the configuration file, upgrades it to the current layout and\n"
    "writes it back, applies the environment overrides and validates the\n"
    "result. It then asks the configured FFmpeg for its version. With FFmpeg\n"
    "4 nothing else happens. With FFmpeg 5 the process database db.json is\n"
    "copied to db_ff4.json once and rewritten so that RTSP inputs use\n"
    "-timeout instead of -stimeout. Other FFmpeg versions are refused.\n"
    "\n"
    "Settings come from the configuration file and the environment (the\n"
    "options below only choose what the tool does):\n"
    "  ORVA_CONFIGFILE     path of the configuration file; unset or empty\n"
    "                      means the defaults and no file\n"
    "  ORVA_FFMPEG_BINARY  FFmpeg executable (default: ffmpeg, found in PATH)\n"
    "  ORVA_DB_DIR         directory of db.json (default: ./config)\n"
    "  ORVA_*              any other configuration setting\n"
    "  NO_COLOR            when set and not empty, log lines are not coloured\n"
    "  TERM                \"dumb\": log lines are not coloured either\n"
    "A file .env in the working directory can supply variables that are not\n"
    "set already.\n"
    "\n"
    "Started as root, the tool reads, writes and runs only what every user who\n"
    "controls a setting or the place it names could (the writers of .env, of\n"
    "the configuration file and of the directories and links on the way), as\n"
    "the kernel decides for each of them; replaced files keep their owner,\n"
    "group, mode and ACL.\n"
    "\n"
    "Files:\n"
    "  $ORVA_CONFIGFILE    read, and written back in the current layout\n"
    "  $ORVA_CONFIGFILE.v1, .v2\n"
    "                      the file as it was before its upgrade from layout\n"
    "                      1 or 2, kept once and never replaced\n"
    "  <db dir>/db.json    read and rewritten (FFmpeg 5 only)\n"
    "  <db dir>/db_ff4.json\n"
    "                      backup of db.json from before the migration; while\n"
    "                      it exists the database is migrated again only when\n"
    "                      it holds RTSP inputs with -stimeout again\n"
    "  <db dir>/db_ff4-<UTC time>.json\n"
    "                      backup of db.json made before such a further\n"
    "                      migration (db_ff4.json is kept as it is)\n"
    "\n"
    "Progress and errors are logged to standard error. A backup copy, load\n"
    "or store that takes longer than 5 seconds is reported every 5 seconds\n"
    "(\"Still running\", with the step and how far it got).\n"
    "\n"
    "Exit status: 0 on success or when there is nothing to do, 1 on any\n"
    "failure; with --check --detailed-exitcode 2 when a run would change a\n"
    "file.\n"
    "\n"
    "Options:\n"
    "  --check    do everything up to the first write, then say what a run\n"
    "             would do and whether each file it would write can be\n"
    "             written (permissions, read-only file system, free space),\n"
    "             and exit: it passes exactly when the same user's run would\n"
    "             pass, and fails with 1 and an ERROR line per problem.\n"
    "             WARN lines name what the run would drop or ignore: unknown\n"
    "             keys of the configuration file, an unusable .env file,\n"
    "             deprecated variable names. Nothing is created, changed,\n"
    "             locked or removed; a lock held by another run fails the\n"
    "             check.\n"
    "  --detailed-exitcode\n"
    "             with --check: exit 0 when the run would change nothing\n"
    "             (a configuration file rewritten with only its new write\n"
    "             time counts as nothing), 2 when it would change a file,\n"
    "             1 on any error\n"
    "  --lock-timeout DURATION\n"
    "             the longest wait for another run's lock on the\n"
    "             configuration or the database, e.g. 30s, 10m, 1h30m;\n"
    "             0 waits for ever (default 10m). Past it the run fails\n"
    "             and names the lock and the process that holds it.\n"
    "  -h, --help show this text and exit\n"
    "  --version  show the version and exit\n";

// Takes "--lock-timeout DURATION" (or "--lock-timeout=DURATION") out of
// `args` into `options`; a missing, repeated or bad value is refused.
std::optional<ArgumentsOutcome> TakeLockTimeout(std::vector<const char*>& args, Options& options) {
  bool seen = false;
  for (std::size_t i = 1; i < args.size();) {
    constexpr std::string_view kOption = "--lock-timeout";
    const std::string_view arg = args[i];
    std::size_t taken = 1;
    std::optional<std::string_view> value;
    if (arg == kOption) {
      if (i + 1 < args.size()) value = args[i + 1];
      taken = 2;
    } else if (arg.starts_with(kOption) && arg.substr(kOption.size()).starts_with('=')) {
      value = arg.substr(kOption.size() + 1);
    } else {
      ++i;
      continue;
    }
    const auto duration = value ? io::lock::ParseDuration(*value) : std::nullopt;
    if (!duration || seen) {
      const std::string what = !value  ? "needs a duration"
                               : seen ? "is given twice"
                                      : "has an invalid duration \"" + std::string(*value) + "\"";
      return ArgumentsOutcome{1, "",
                              "orva-migrate: --lock-timeout " + what +
                                  ": give whole hours, minutes or seconds such as 30s, 10m "
                                  "or 1h30m, or 0 to wait for ever (see --help)\n"};
    }
    seen = true;
    options.lock_timeout = *duration;
    args.erase(args.begin() + static_cast<std::ptrdiff_t>(i),
               args.begin() + static_cast<std::ptrdiff_t>(std::min(i + taken, args.size())));
  }
  return std::nullopt;
}

// "[a: text b: text]", the way the list of error messages is reported.
std::string ListText(const std::vector<std::string>& items) {
  std::string text = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) text += ' ';
    text += items[i];
  }
  text += ']';
  return text;
}

errors::Status ReportConfigErrors(const log::LoggerPtr& logger,
                                  const config::Config& cfg) {
  logger->Error()->Log("The configuration contains errors");
  std::vector<std::string> errors_seen;
  cfg.Messages([&](config::vars::Level level, std::string_view message,
                   const config::vars::Variable& v) {
    if (level != config::vars::Level::kError) return;
    logger->Error()
        ->WithFields({{"variable", v.Name},
                      {"value", v.Value},
                      {"env", v.EnvName},
                      {"description", v.Description}})
        ->Log(message);
    errors_seen.push_back(v.Name + ": " + std::string(message));
  });
  return errors::Fail("the configuration contains errors: " +
                      ListText(errors_seen));
}

}  // namespace

std::expected<Options, ArgumentsOutcome> CheckArguments(int argc, const char* const* argv) {
  Options options;
  std::vector<const char*> args(argv, argv + argc);
  if (auto refused = TakeLockTimeout(args, options)) return std::unexpected(std::move(*refused));
  argc = static_cast<int>(args.size());
  argv = args.data();
  if (argc <= 1) return options;
  std::string_view first = argv[1];
  if (argc == 2 && first == "--check") {
    options.mode = Mode::kCheck;
    return options;
  }
  if (argc == 3) {
    const std::string_view second = argv[2];
    if ((first == "--check" && second == "--detailed-exitcode") ||
        (first == "--detailed-exitcode" && second == "--check")) {
      options.mode = Mode::kCheckDetailed;
      return options;
    }
  }

  if (argc == 2 && (first == "--help" || first == "-h")) {
    return std::unexpected(ArgumentsOutcome{0, std::string(kUsage), ""});
  }
  if (argc == 2 && first == "--version") {
    return std::unexpected(ArgumentsOutcome{0, "orva-migrate " ORVA_MIGRATE_VERSION "\n", ""});
  }
  std::string_view stray = first;
  if (argc > 2 && (first == "--help" || first == "-h" || first == "--version" ||
                   first == "--check" || first == "--detailed-exitcode")) {
    stray = argv[2];
  }
  return std::unexpected(ArgumentsOutcome{
      1, "",
      "orva-migrate: unexpected argument \"" + std::string(stray) +
          "\": the settings come from the file named by ORVA_CONFIGFILE and the "
          "environment; the options are --check (with --detailed-exitcode), "
          "--lock-timeout DURATION, -h or --help, and --version (see --help)\n"});
}

namespace {

// Who controls the FFmpeg setting: the one that names the binary, and, for
// a bare name, PATH, which finds it.
os::user::Controllers BinaryControllers(const Origins& origins, const config::Config& cfg,
                                        const ConfigAccess& access) {
  os::user::Controllers who = SettingControllers(origins, cfg, access, "ffmpeg.binary");
  if (cfg.data.FFmpeg.Binary.find('/') == std::string::npos) who.Add(origins.OfEnv({"PATH"}));
  return who;
}

// When settings of other users are in play, one line says whose, and who
// FFmpeg runs as (the one user or group that alone controls its setting).
void LogActingFor(const log::LoggerPtr& logger, const ConfigAccess& access,
                  const os::user::Controllers& binary) {
  if (access.settings.RootAlone() && binary.RootAlone()) return;
  logger->Info()
      ->WithFields({{"settings", access.settings.Describe()},
                    {"ffmpeg_runs_as", binary.RootAlone() ? "root" : binary.Describe()}})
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

  if (origins.self.root) LogActingFor(logger, access, handle_config.BinaryControllers);
  std::string text = (*handle)->Skills().FFmpeg.Version;
  auto version = semver::Parse(text);
  if (!version) {
    return errors::Fail(LogFailed(logger, TextOf(Step::kVersion).failed, version.error()));
  }
  return Prepared{std::move(*cfg), std::move(text), version->major};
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

log::LoggerPtr NewRunLogger(std::shared_ptr<log::Stream> stream) {
  auto root = log::New("Migration")->WithOutput(
      log::NewConsoleWriter(std::move(stream), log::Level::Info, true));
  return root->WithFields({{"from", "ffmpeg4"}, {"to", "ffmpeg5"}});
}

Origins CurrentOrigins() { return Origins{os::user::Current(), {}, {}}; }

namespace {

// The run's writes: through the configuration store and the database
// migration, which write through io/file.
class RealWrites final : public Writes {
 public:
  RealWrites(log::LoggerPtr logger, std::chrono::nanoseconds lock_timeout)
      : logger_(std::move(logger)), lock_timeout_(lock_timeout) {}

  errors::Status Begin(const std::string&) override { return {}; }

  errors::Error Unreadable(const std::string& config_path, const errors::Error& read) override {
    // What the forecast foresees fails the store's opening too, which
    // names the file as a run always has.
    auto opened = config::store::NewJSON(config_path, nullptr, {lock_timeout_, logger_, nullptr});
    return opened ? read : opened.error();
  }

  void Read(const std::string&, const config::store::Forecast&) override {}

  errors::Status Configuration(const std::string& config_path) override {
    os::interrupt::SetStage(stage::kWritingConfiguration);
    auto store = config::store::NewJSON(config_path, nullptr, {lock_timeout_, logger_, nullptr});
    if (!store) {
      return errors::Fail(LogFailure(logger_, TextOf(Step::kConfiguration).failed, store.error()));
    }
    os::interrupt::SetStage(stage::kConfigurationWritten);
    return {};
  }

  void Nothing(const Prepared&) override {}

  errors::Status Database(const Prepared& prepared) override {
    return MigrateDatabase(logger_, prepared.config->data.DB.Dir,
                           MigrateOptions{.lock_timeout = lock_timeout_});
  }

  void Stopped() override {}
  errors::Status Finish() override { return {}; }

 private:
  log::LoggerPtr logger_;
  std::chrono::nanoseconds lock_timeout_;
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

int Entry(std::shared_ptr<log::Stream> stream, const Options& options, const Origins& origins) {
  auto logger = NewRunLogger(std::move(stream));
  const char* env = std::getenv("ORVA_CONFIGFILE");
  const std::string path = env != nullptr ? env : "";
  if (options.mode != Mode::kRun) {
    auto checked = doCheck(logger, path, origins);
    if (!checked) return 1;
    return options.mode == Mode::kCheckDetailed && checked->changes ? 2 : 0;
  }
  // The run has logged its own failures; the errors are not printed again.
  RealWrites writes(logger, options.lock_timeout);
  return Carry(logger, path, origins, writes) ? 0 : 1;
}

}  // namespace orva::app::migrate
