// Reporting a failure: the program's ERROR line, and the error handed up.
#pragma once

#include <string_view>

#include "errors/errors.h"
#include "log/logger.h"

namespace orva::app::migrate {

// Logs `err` at ERROR with `message` (the field "error" holds its text) and
// gives back what the caller returns: `err` wrapped as "context: <err>", or
// `err` itself without a context. Fields the line should carry go on
// `logger` first.
errors::Error LogFailure(const log::LoggerPtr& logger, std::string_view message,
                         const errors::Error& err, std::string_view context = {});

}  // namespace orva::app::migrate
