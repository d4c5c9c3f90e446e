/*
 * Allocates the layout-2 object first, then registers its variables against that final address.
 */
#include "config/v2/config.h"

#include "config/registration.h"

namespace orva::config::v2 {

errors::Result<ConfigPtr> New() {
  auto cfg = std::make_unique<Config>();
  ORVA_TRY(registration::Fill(cfg->vars, cfg->data, kVersion));
  return cfg;
}

}  // namespace orva::config::v2
