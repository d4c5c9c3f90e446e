// The lines a run writes about another run's lock, for the configuration's
// locks and the database directory's alike: the lock itself reports what
// it saw, and these say it.
#pragma once

#include "io/lock/lock.h"
#include "log/logger.h"

namespace orva::config::store {

// INFO "Waiting for another run to finish" and "Still waiting for another
// run to finish" (with "waited"), ERROR "Timed out waiting for another run
// to finish" (the error, and "waited": the timeout) and "Another run is in
// progress" (the error), each with "dir" or "file" and the holder's "pid"
// where known. A holder that is not another run (another program, or a
// process that inherited the lock from one that has exited) is named
// instead: "Waiting for the lock held by flock (pid 12)", "Still waiting
// for the lock held ...", "Timed out waiting for the lock held ..." and
// "The lock is held ...", with "pid" the process that holds it now (where
// found), "holder" its command and "holder_exited" the pid that took the
// lock and has exited. Without a logger, nothing.
io::lock::Observer LockLines(log::LoggerPtr logger);

}  // namespace orva::config::store
