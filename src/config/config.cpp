#include "config/config.h"

#include "config/registration.h"

namespace orva::config {

errors::Result<ConfigPtr> New() {
  ConfigPtr cfg(new Config());
  ORVA_TRY_WRAP(cfg->init(), "creating the configuration");
  return cfg;
}

// Every field gets its default and every variable is registered, through
// the table in registration.h.
errors::Status Config::init() { return registration::Fill(vars, data, kVersion); }

}  // namespace orva::config
