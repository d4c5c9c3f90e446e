// orva-migrate: readies the media server's configuration and process
// database for the installed FFmpeg before the server starts.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <utility>

#include "app/migrate/dotenv.h"
#include "app/migrate/out_of_memory.h"
#include "app/migrate/run.h"
#include "app/migrate/stop_line.h"
#include "log/console.h"
#include "net/portrange.h"
#include "os/interrupt/interrupt.h"
#include "psutil/psutil.h"

int main(int argc, char** argv) {
  namespace migrate = orva::app::migrate;
  // A reader of standard error that went away (a log shipper, a closed
  // pipe) must not kill the run half-way: writes then fail with EPIPE and
  // the logger drops the line.
  std::signal(SIGPIPE, SIG_IGN);
  // Likewise a file-size limit (ulimit -f) below a file the run writes:
  // the write fails with EFBIG, which the writer reports and cleans up
  // after, instead of the process dying half-way with a temporary left.
  // Children get default handling of every signal back (os/exec).
  std::signal(SIGXFSZ, SIG_IGN);
  orva::os::interrupt::InstallHandlers();
  migrate::InstallStopReport();
  migrate::InstallOutOfMemoryHandler();
  // Arguments first: --help and --version must not read or write anything.
  const auto options = migrate::CheckArguments(argc, argv);
  if (!options) {
    const migrate::ArgumentsOutcome& outcome = options.error();
    std::fputs(outcome.out.c_str(), stdout);
    std::fputs(outcome.err.c_str(), stderr);
    // A usage text that never arrived (closed or full stdout) is a failure:
    // one longer than the buffer is written at once, so the flush alone
    // would not see that.
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) return 1;
    return outcome.status;
  }
  auto stream = orva::log::NewFdStream(2, "/dev/stderr");
  // Who the process is, and who controls what .env sets: a root run acts
  // for them where they control what it touches (access.h).
  migrate::Origins origins = migrate::CurrentOrigins();
  auto dotenv = migrate::LoadDotEnv(migrate::kDotEnvFile, origins.self);
  origins.dotenv_keys = std::move(dotenv.keys);
  origins.dotenv = std::move(dotenv.controllers);
  orva::net::Init();
  {
    // The sampler's thread inherits a mask that blocks the terminating
    // signals, so they are always handled on this thread, which alone
    // starts children.
    orva::os::interrupt::Deferred deferred;
    // Nothing in the run reads the sampler: without memory for its thread
    // the run goes on without it.
    try {
      orva::psutil::StartDefault();
    } catch (const std::system_error&) {
    }
  }
  return migrate::Entry(std::move(stream), *options, origins);
}
