/*
 * Logs the bare error before wrapping it, so the context reaches the caller but not the log line.
 */
#include "app/migrate/log_failure.h"

namespace orva::app::migrate {

errors::Error LogFailure(const log::LoggerPtr& logger, std::string_view message,
                         const errors::Error& err, std::string_view context) {
  logger->Error()->WithError(err)->Log(message);
  return context.empty() ? err : errors::Wrap(context, err);
}

}  // namespace orva::app::migrate
