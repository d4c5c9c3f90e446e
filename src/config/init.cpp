// Creating a layout-3 configuration: every field gets its default and every
// variable is registered, through the table in registration.h.
#include "config/config.h"
#include "config/registration.h"

namespace orva::config {

errors::Status Config::init() {
  auto generated = registration::Generate();
  if (!generated) return errors::Fail(generated.error());
  auto rows = registration::Rows(data, kVersion, *generated);
  registration::Register(vars, rows);
  return {};
}

}  // namespace orva::config
