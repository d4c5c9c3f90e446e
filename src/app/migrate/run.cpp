#include "app/migrate/run.h"

#include <cstdlib>
#include <string_view>
#include <vector>

#include "app/migrate/check.h"
#include "app/migrate/migrate_database.h"
#include "ffmpeg/ffmpeg.h"
#include "semver/semver.h"

#ifndef ORVA_MIGRATE_VERSION
#define ORVA_MIGRATE_VERSION "unknown"
#endif

namespace orva::app::migrate {
namespace {

constexpr std::string_view kUsage =
    "Usage: orva-migrate [--check]\n"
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
    "Files:\n"
    "  $ORVA_CONFIGFILE    read, and written back in the current layout\n"
    "  <db dir>/db.json    read and rewritten (FFmpeg 5 only)\n"
    "  <db dir>/db_ff4.json\n"
    "                      backup of db.json; while it exists the database\n"
    "                      is not migrated again\n"
    "\n"
    "Progress and errors are logged to standard error. A backup copy, load\n"
    "or store that takes longer than 5 seconds is reported every 5 seconds\n"
    "(\"Still running\", with the step and how far it got).\n"
    "\n"
    "Exit status: 0 on success or when there is nothing to do, 1 on any\n"
    "failure.\n"
    "\n"
    "Options:\n"
    "  --check    do everything up to the first write, then say what a run\n"
    "             would do and exit: 0 when a run would succeed on the same\n"
    "             files, 1 with the error a run would log. Nothing is\n"
    "             created, changed, locked or removed, so it works read-only.\n"
    "             A run can still fail where only writing tells: no write\n"
    "             permission, a full disk, a file changed in between.\n"
    "  -h, --help show this text and exit\n"
    "  --version  show the version and exit\n";

Mode requested_mode = Mode::kRun;

void LogError(const log::LoggerPtr& logger, const errors::Error& err,
              std::string_view message) {
  logger->Error()->WithError(err)->Log(message);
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

std::optional<ArgumentsOutcome> CheckArguments(int argc,
                                               const char* const* argv) {
  requested_mode = Mode::kRun;
  if (argc <= 1) return std::nullopt;
  std::string_view first = argv[1];
  if (argc == 2 && first == "--check") {
    requested_mode = Mode::kCheck;
    return std::nullopt;
  }
  if (argc == 2 && (first == "--help" || first == "-h")) {
    return ArgumentsOutcome{0, std::string(kUsage), ""};
  }
  if (argc == 2 && first == "--version") {
    return ArgumentsOutcome{0, "orva-migrate " ORVA_MIGRATE_VERSION "\n", ""};
  }
  std::string_view stray = first;
  if (first == "--help" || first == "-h" || first == "--version" || first == "--check") {
    stray = argv[2];
  }
  return ArgumentsOutcome{
      1, "",
      "orva-migrate: unexpected argument \"" + std::string(stray) +
          "\": the tool takes no arguments (only --check, --help or --version, "
          "alone); the configuration comes from the file named by "
          "ORVA_CONFIGFILE and the environment (see --help)\n"};
}

errors::Result<Prepared> Prepare(const log::LoggerPtr& logger,
                                 const config::store::Store& store) {
  auto cfg = store.Get();
  if (!cfg) {
    LogError(logger, cfg.error(), "Loading configuration failed");
    return errors::Fail(cfg.error().Wrap("loading configuration failed"));
  }
  config::Config& c = **cfg;
  c.Merge();
  c.Validate(false);
  if (c.HasErrors()) return errors::Fail(ReportConfigErrors(logger, c).error());

  ffmpeg::HandleConfig handle_config;
  handle_config.Binary = c.data.FFmpeg.Binary;
  auto handle = ffmpeg::New(handle_config);
  if (!handle) {
    LogError(logger, handle.error(), "Loading FFmpeg binary failed");
    return errors::Fail(handle.error().Wrap("loading FFmpeg binary failed"));
  }

  std::string text = (*handle)->Skills().FFmpeg.Version;
  auto version = semver::Parse(text);
  if (!version) {
    LogError(logger, version.error(), "Parsing FFmpeg version failed");
    return errors::Fail(version.error().Wrap("parsing FFmpeg version failed"));
  }
  return Prepared{std::move(*cfg), std::move(text), version->major};
}

errors::Status UnsupportedVersion(const log::LoggerPtr& logger, std::uint64_t major) {
  errors::Error unknown("unknown FFmpeg version found: " + std::to_string(major));
  LogError(logger, unknown, "Unsupported FFmpeg version found");
  return errors::Fail(unknown.Wrap("unsupported FFmpeg version found"));
}

errors::Status doMigration(log::LoggerPtr logger,
                           const config::store::Store& store) {
  if (!logger) logger = log::New("");
  auto prepared = Prepare(logger, store);
  if (!prepared) return errors::Fail(prepared.error());
  switch (prepared->major) {
    case 4:
      return {};
    case 5:
      return MigrateDatabase(logger, prepared->config->data.DB.Dir);
    default:
      return UnsupportedVersion(logger, prepared->major);
  }
}

log::LoggerPtr NewRunLogger(std::shared_ptr<log::Stream> stream) {
  auto root = log::New("Migration")->WithOutput(
      log::NewConsoleWriter(std::move(stream), log::Level::Info, true));
  return root->WithFields({{"from", "ffmpeg4"}, {"to", "ffmpeg5"}});
}

int Entry(std::shared_ptr<log::Stream> stream) {
  return Entry(std::move(stream), requested_mode);
}

int Entry(std::shared_ptr<log::Stream> stream, Mode mode) {
  auto logger = NewRunLogger(std::move(stream));
  const char* env = std::getenv("ORVA_CONFIGFILE");
  const std::string path = env != nullptr ? env : "";
  if (mode == Mode::kCheck) return doCheck(logger, path) ? 0 : 1;

  auto store = config::store::NewJSON(path, nullptr);
  if (!store) {
    LogError(logger, store.error(), "Loading configuration failed");
    return 1;
  }
  // The run has logged its own failure; the error is not printed again.
  return doMigration(logger, **store) ? 0 : 1;
}

}  // namespace orva::app::migrate
