/*
 * Checks origins by plain, case-sensitive text comparison, without parsing them as URLs; an empty
 * list passes.
 */
#include "http/cors/cors.h"

namespace orva::http::cors {

errors::Status Validate(const std::vector<std::string>& origins) {
  for (const std::string& origin : origins) {
    // A "*" anywhere is enough, so "*.lan" passes without a scheme.
    if (origin.find('*') != std::string::npos) continue;
    bool known = false;
    for (const std::string_view schema : DefaultSchemas) {
      if (origin.starts_with(schema)) {
        known = true;
        break;
      }
    }
    if (known) continue;
    std::string message = "bad origin: origins must contain '*' or include ";
    for (size_t i = 0; i < DefaultSchemas.size(); ++i) {
      if (i > 0) message += ", or ";
      message += DefaultSchemas[i];
    }
    return errors::Fail(std::move(message));
  }
  return {};
}

}  // namespace orva::http::cors
