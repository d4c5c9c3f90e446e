#include "config/store/lock_lines.h"

#include <utility>

#include "io/lock/duration.h"

namespace orva::config::store {

using io::lock::Sighting;

io::lock::Observer LockLines(log::LoggerPtr logger) {
  if (!logger) return {};
  return [logger = std::move(logger)](const Sighting& seen) {
    log::Fields fields{{seen.target == Sighting::Target::kDir ? "dir" : "file",
                        std::string(seen.path)}};
    if (seen.holder) fields.emplace("pid", *seen.holder);
    const std::string waited = io::lock::FormatDuration(seen.waited);
    switch (seen.kind) {
      case Sighting::Kind::kWaiting:
        logger->Info()->WithFields(fields)->Log("Waiting for another run to finish");
        return;
      case Sighting::Kind::kStillWaiting:
        logger->Info()
            ->WithField("waited", waited)
            ->WithFields(fields)
            ->Log("Still waiting for another run to finish");
        return;
      case Sighting::Kind::kTimedOut:
        logger->Error()
            ->WithError(*seen.error)
            ->WithFields(fields)
            ->WithField("waited", waited)
            ->Log("Timed out waiting for another run to finish");
        return;
      case Sighting::Kind::kBusy:
        logger->Error()->WithError(*seen.error)->WithFields(fields)->Log("Another run is in progress");
        return;
    }
  };
}

}  // namespace orva::config::store
