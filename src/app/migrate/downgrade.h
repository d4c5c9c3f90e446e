// A database migrated for FFmpeg 5 under FFmpeg 4 again: an image rolled
// back after the migration. FFmpeg 4's RTSP demuxer reads "-timeout" as the
// wait for incoming connections, which implies listen mode, so every pull
// of a migrated input becomes a listener (FFmpeg 5 renamed that option
// listen_timeout and gave -timeout the meaning -stimeout had).
#pragma once

#include "app/migrate/access.h"
#include "app/migrate/run.h"
#include "log/logger.h"

namespace orva::app::migrate {

// For FFmpeg 4 with a db_ff4.json in the database directory: one WARN
// "RTSP inputs carry -timeout, which FFmpeg 4 takes for listen mode" with
// the `database`, the count of such `inputs` and the `restore` recipe,
// when db.json has RTSP inputs with "-timeout". Says nothing otherwise,
// also where the database cannot be read or a root run may not read it
// for those who control the setting (access.h): the lookup is advice, and
// the run does not depend on it. Reads db.json; only the check and a
// verbose run ask.
void WarnDowngrade(const log::LoggerPtr& logger, const Origins& origins, const Prepared& prepared);

}  // namespace orva::app::migrate
