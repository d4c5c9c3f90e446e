#include "config/config.h"

namespace orva::config {

errors::Result<ConfigPtr> New() {
  ConfigPtr cfg(new Config());
  if (auto st = cfg->init(); !st) {
    return errors::Fail(st.error().Wrap("creating the configuration"));
  }
  return cfg;
}

}  // namespace orva::config
