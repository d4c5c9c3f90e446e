/*
 * Turns what a lock reports while it is waited for or checked into log lines, one for each
 * sighting of a kind listed here. The holder decides the fields and the wording; the kind then
 * picks the level, one of the four texts, and whether the error and the time waited go along.
 * Nothing is kept between sightings but the logger.
 */
#include "config/store/lock_lines.h"

#include <string>
#include <utility>

#include "io/lock/duration.h"

namespace orva::config::store {

using io::lock::Sighting;

namespace {

// The messages for a holder taken for another run of this program, and
// for any other: those name the holder, as its lock is not a run's.
struct Messages {
  std::string waiting;
  std::string still;
  std::string timed_out;
  std::string busy;
};

Messages MessagesFor(const std::optional<io::lock::Holder>& holder) {
  // An unknown holder is worded as another run; testing for it first also guards the call.
  if (!holder || holder->AnotherRun()) {
    return {"Waiting for another run to finish", "Still waiting for another run to finish",
            "Timed out waiting for another run to finish", "Another run is in progress"};
  }
  // The text brings its own "by": "by sleep (pid 12)" gives "The lock is held by sleep (pid 12)".
  const std::string how = holder->How();
  return {"Waiting for the lock held " + how, "Still waiting for the lock held " + how,
          "Timed out waiting for the lock held " + how, "The lock is held " + how};
}

log::Fields FieldsFor(const Sighting& seen) {
  log::Fields fields{
      {seen.target == Sighting::Target::kDir ? "dir" : "file", std::string(seen.path)}};
  if (!seen.holder) return fields;
  const io::lock::Process* current = seen.holder->Current();
  if (current != nullptr) fields.emplace("pid", current->pid);
  // Another run's lines keep the fields they always had.
  if (seen.holder->AnotherRun()) return fields;
  if (current != nullptr && !current->command.empty()) fields.emplace("holder", current->command);
  // With taker 40 gone and its child 41 holding the lock, "pid" is 41 and this is 40.
  if (seen.holder->exited) fields.emplace("holder_exited", seen.holder->taker.pid);
  return fields;
}

}  // namespace

io::lock::Observer LockLines(log::LoggerPtr logger) {
  if (!logger) return {};
  return [logger = std::move(logger)](const Sighting& seen) {
    const log::Fields fields = FieldsFor(seen);
    const Messages msg = MessagesFor(seen.holder);
    const std::string waited = io::lock::FormatDuration(seen.waited);
    switch (seen.kind) {
      case Sighting::Kind::kWaiting:
        logger->Info()->WithFields(fields)->Log(msg.waiting);
        return;
      case Sighting::Kind::kStillWaiting:
        logger->Info()->WithField("waited", waited)->WithFields(fields)->Log(msg.still);
        return;
      case Sighting::Kind::kTimedOut:
        // The error is dereferenced unchecked here and for kBusy, so sightings of both kinds must
        // carry one.
        logger->Error()
            ->WithError(*seen.error)
            ->WithFields(fields)
            ->WithField("waited", waited)
            ->Log(msg.timed_out);
        return;
      case Sighting::Kind::kBusy:
        logger->Error()->WithError(*seen.error)->WithFields(fields)->Log(msg.busy);
        return;
    }
  };
}

}  // namespace orva::config::store
