/*
 * Writes one ERROR line for a failure and hands back the error to return, either as it came or
 * wrapped in the text just logged.
 */
#include "app/migrate/log_failure.h"

#include <string>

namespace orva::app::migrate {

errors::Error LogFailure(const log::LoggerPtr& logger, std::string_view message,
                         const errors::Error& err) {
  logger->Error()->WithError(err)->Log(message);
  return err;
}

errors::Error LogFailed(const log::LoggerPtr& logger, std::string_view message,
                        const errors::Error& err) {
  logger->Error()->WithError(err)->Log(message);
  // The lines are English sentences: only an ASCII capital starts one.
  std::string context(message);
  if (!context.empty() && context.front() >= 'A' && context.front() <= 'Z') {
    // 'L' - 'A' + 'a' is 'l'; an empty message never reaches front().
    context.front() = static_cast<char>(context.front() - 'A' + 'a');
  }
  return errors::Wrap(context, err);
}

}  // namespace orva::app::migrate
