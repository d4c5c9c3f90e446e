/*
 * Turns the command line of orva-migrate into Options for a run or a check, or into an
 * ArgumentsOutcome holding an exit status and the text to show instead of working. Nothing here
 * prints or exits; that is left to the caller. The lock timeout is first taken out of a copy of
 * the arguments, wherever it stands, so that what remains consists of words without values. A help
 * or version request is answered next, then the plain flags are collected, and only after that are
 * their combinations judged.
 */
#include "app/migrate/options.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <vector>

#include "io/lock/duration.h"

#ifndef ORVA_MIGRATE_VERSION
// Joined with the string literals around it in CheckArguments, so a build that defines it must
// supply a quoted string; a bare 1.2 would not compile.
#define ORVA_MIGRATE_VERSION "unknown"
#endif

namespace orva::app::migrate {
namespace {

// An option lives in three places that have to agree: this text, the parsing below and the list in
// Unexpected. The default of 10m stated here must match what a default Options holds, since the
// parser leaves lock_timeout alone when the option is absent.
constexpr std::string_view kUsage =
    "Usage: orva-migrate [--lock-timeout DURATION] [--verbose]\n"
    "       orva-migrate --check [--detailed-exitcode] [--json]\n"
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
    "             locked or removed. The check never waits: a lock held by\n"
    "             another run fails it at once, so it takes no\n"
    "             --lock-timeout.\n"
    "  --detailed-exitcode\n"
    "             with --check: exit 0 when the run would change nothing\n"
    "             (a configuration file rewritten with only its new write\n"
    "             time counts as nothing), 2 when it would change a file,\n"
    "             1 on any error\n"
    "  --json     with --check: also print what the check found as one JSON\n"
    "             document on standard output (the files the run would\n"
    "             touch, the database counts, every WARN and ERROR); the\n"
    "             log lines still go to standard error\n"
    "  --lock-timeout DURATION\n"
    "             the longest wait for another run's lock on the\n"
    "             configuration or the database, e.g. 30s, 10m, 1h30m;\n"
    "             0 waits for ever (default 10m). Past it the run fails\n"
    "             and names the lock and the process that holds it.\n"
    "             The run only: the check never waits.\n"
    "  --verbose  the run also says what --check reports: the configuration\n"
    "             file created (its absolute path) or upgraded, each unknown\n"
    "             key dropped, an ignored .env, deprecated variable names,\n"
    "             the FFmpeg used (path and version) and whose settings are\n"
    "             in play. The run only.\n"
    "  -h, --help show this text and exit\n"
    "  --version  show the version and exit\n"
    "\n"
    "Examples:\n"
    "  orva-migrate --check --detailed-exitcode\n"
    "             say what a start would do; exit 2 if it would change a file\n"
    "  ORVA_CONFIGFILE=/config/config.json orva-migrate --lock-timeout 1m\n"
    "             the run before the server starts, waiting at most a minute\n"
    "             for another run on the same files\n";

// Takes "--lock-timeout DURATION" (or "--lock-timeout=DURATION") out of
// `args` into `options`; a missing, repeated or bad value is refused.
// Whether it was given is `given`.
std::optional<ArgumentsOutcome> TakeLockTimeout(std::vector<const char*>& args, Options& options,
                                                bool& given) {
  // Writes through to the caller, which needs to know that the option was given even when its
  // value equals the default.
  bool& seen = given;
  // No step in the loop header: erasing moves the next argument into position i, so only an
  // argument that stays advances i. Index 0 is the program name.
  for (std::size_t i = 1; i < args.size();) {
    constexpr std::string_view kOption = "--lock-timeout";
    const std::string_view arg = args[i];
    std::size_t taken = 1;
    std::optional<std::string_view> value;
    if (arg == kOption) {
      // The next argument is the value whatever it looks like: in "--lock-timeout --check" the
      // word --check goes to ParseDuration and is not seen as an option. As the last argument the
      // option leaves value empty, which is refused below.
      if (i + 1 < args.size()) value = args[i + 1];
      taken = 2;
    } else if (arg.starts_with(kOption) && arg.substr(kOption.size()).starts_with('=')) {
      // "--lock-timeout=30s" gives "30s". With nothing after the sign the value is an empty text,
      // not a missing one, so a refusal of it speaks of an invalid duration.
      value = arg.substr(kOption.size() + 1);
    } else {
      // Also reached by longer words such as "--lock-timeouts", which stay in the list for
      // CheckArguments to refuse.
      ++i;
      continue;
    }
    const auto duration = value ? io::lock::ParseDuration(*value) : std::nullopt;
    if (!duration || seen) {
      // A missing value is named first, then a repetition, so a second --lock-timeout with a bad
      // value is reported as given twice. The value is dereferenced only in the last case, where
      // it is known to exist.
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
    // From "orva-migrate --lock-timeout 30s --check" this removes positions 1 and 2 and leaves
    // --check at 1. The value viewed above points into argv, not into the vector.
    args.erase(args.begin() + static_cast<std::ptrdiff_t>(i),
               args.begin() + static_cast<std::ptrdiff_t>(std::min(i + taken, args.size())));
  }
  return std::nullopt;
}

// A refusal: one line on standard error that ends by pointing to --help.
ArgumentsOutcome Refused(const std::string& why) {
  return ArgumentsOutcome{1, "", "orva-migrate: " + why + " (see --help)\n"};
}

// Serves unknown words and repeated flags alike, as well as anything that follows a help or
// version request.
ArgumentsOutcome Unexpected(std::string_view arg) {
  return Refused("unexpected argument \"" + std::string(arg) +
                 "\": the settings come from the file named by ORVA_CONFIGFILE and the "
                 "environment; the options are --check (with --detailed-exitcode and --json), "
                 "--lock-timeout DURATION, --verbose, -h or --help, and --version");
}

}  // namespace

// The unexpected side means "stop here", not always failure: help and version come back through it
// with status 0. Refusals carry status 1.
std::expected<Options, ArgumentsOutcome> CheckArguments(int argc, const char* const* argv) {
  Options options;
  std::vector<const char*> args(argv, argv + argc);
  bool lock_timeout = false;
  // Has to come before the look at args[1]: "--lock-timeout 1m --help" still shows the help, while
  // a bad duration is refused even beside --help.
  if (auto refused = TakeLockTimeout(args, options, lock_timeout)) {
    return std::unexpected(std::move(*refused));
  }
  // Nothing left but the program name, or not even that when argc is 0: a plain run, with the lock
  // timeout if one was given.
  if (args.size() <= 1) return options;
  const std::string_view first = args[1];
  // Recognised only as the first remaining argument and only alone. "--check --help" goes on to
  // the flag loop, where --help is refused as unexpected.
  if (first == "--help" || first == "-h" || first == "--version") {
    if (args.size() > 2) return std::unexpected(Unexpected(args[2]));
    if (first == "--version") {
      return std::unexpected(ArgumentsOutcome{0, "orva-migrate " ORVA_MIGRATE_VERSION "\n", ""});
    }
    return std::unexpected(ArgumentsOutcome{0, std::string(kUsage), ""});
  }
  // Kept out of Options because the two end up combined in options.mode.
  bool check = false;
  bool detailed = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    bool* flag = arg == "--check"               ? &check
                 : arg == "--detailed-exitcode" ? &detailed
                 : arg == "--verbose"           ? &options.verbose
                 : arg == "--json"              ? &options.json
                                                : nullptr;
    // A flag that is already true was given before, so "--check --check" is refused. This relies
    // on verbose and json being false in a default Options.
    if (flag == nullptr || *flag) return std::unexpected(Unexpected(arg));
    *flag = true;
  }
  // The combinations are judged after the loop so that the order of the flags does not matter:
  // "--detailed-exitcode --check" is as good as the reverse.
  if (detailed && !check) {
    return std::unexpected(Refused(
        "--detailed-exitcode needs --check: it gives the check's exit status 2 when a run "
        "would change a file"));
  }
  if (options.json && !check) {
    return std::unexpected(Refused(
        "--json needs --check: it prints the check's findings as JSON; a run logs its lines "
        "only"));
  }
  // Tests whether the option was given, not its value, so even "--lock-timeout 0" is refused with
  // --check.
  if (check && lock_timeout) {
    return std::unexpected(Refused(
        "--check takes no --lock-timeout: the check never waits, a lock held by another run "
        "fails it at once"));
  }
  if (check && options.verbose) {
    return std::unexpected(Refused(
        "--check takes no --verbose: the check says all that --verbose adds to a run"));
  }
  // Without --check the mode stays as Options sets it. A detailed flag without --check has been
  // refused above, so it cannot get lost here.
  if (check) options.mode = detailed ? Mode::kCheckDetailed : Mode::kCheck;
  return options;
}

}  // namespace orva::app::migrate
