// The seam between the migration's steps and what they write. One flow
// (run.h, Carry) takes the configuration, FFmpeg, its version and the
// database in turn; at each point where a run writes, it hands over to a
// Writes. The run's writes go through io/file and the stores; the check's
// (check.h) record each intended write, ask io/file how it would make it,
// and judge that record before anything is written.
#pragma once

#include <string>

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

}  // namespace orva::app::migrate
