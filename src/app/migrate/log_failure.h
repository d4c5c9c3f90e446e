// Reporting a failure: the program's ERROR line, and the error handed up.
#pragma once

#include <string_view>

#include "errors/errors.h"
#include "log/logger.h"

namespace orva::app::migrate {

// Logs `err` at ERROR with `message` (the field "error" holds its text) and
// gives back what the caller returns: `err` itself. Fields the line should
// carry go on `logger` first.
errors::Error LogFailure(const log::LoggerPtr& logger, std::string_view message,
                         const errors::Error& err);

// As LogFailure, and the error given back is `err` wrapped in the line
// itself, its first letter lowered: "Loading database failed" gives
// "loading database failed: <err>". The text is written once, for both.
errors::Error LogFailed(const log::LoggerPtr& logger, std::string_view message,
                        const errors::Error& err);

}  // namespace orva::app::migrate
