// The layout-2 configuration object: a registry bound to a layout-2
// record, filled like the layout-3 object except for the fields layout 2
// does not have. It only serves as the starting point of the upgrade from
// layout 1; nothing merges, validates or writes it.
#pragma once

#include <memory>

#include "config/v2/data.h"
#include "config/vars/vars.h"
#include "errors/errors.h"

namespace orva::config::v2 {

class Config;
using ConfigPtr = std::unique_ptr<Config>;

// A configuration holding every layout-2 default. Fails only when the
// secure random source does.
errors::Result<ConfigPtr> New();

class Config {
 public:
  Config(const Config&) = delete;
  Config& operator=(const Config&) = delete;

  vars::Variables vars;
  Data data;

 private:
  Config() = default;
  errors::Status init();

  friend errors::Result<ConfigPtr> New();
};

}  // namespace orva::config::v2
