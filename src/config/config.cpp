#include "config/config.h"

#include "config/registration.h"

namespace orva::config {

errors::Result<ConfigPtr> New() {
  ConfigPtr cfg(new Config());
  if (auto st = cfg->init(); !st) {
    return errors::Fail(st.error().Wrap("creating the configuration"));
  }
  return cfg;
}

// Every field gets its default and every variable is registered, through
// the table in registration.h.
errors::Status Config::init() { return registration::Fill(vars, data, kVersion); }

}  // namespace orva::config
