// The layout-2 configuration object: the registration table of layout 3
// (config/registration.h) bound to a layout-2 record, without the
// variables layout 2 has no field for. It only serves as the starting point
// of the upgrade from layout 1; nothing merges, validates or writes it.
#pragma once

#include <memory>

#include "config/v2/data.h"
#include "config/vars/vars.h"
#include "errors/errors.h"

namespace orva::config::v2 {

// Every registered value points into `data`, so the object stays where New
// made it.
struct Config {
  Config() = default;
  Config(const Config&) = delete;
  Config& operator=(const Config&) = delete;

  vars::Variables vars;
  Data data;
};

using ConfigPtr = std::unique_ptr<Config>;

// A configuration holding every layout-2 default. Fails only when the
// secure random source does.
errors::Result<ConfigPtr> New();

}  // namespace orva::config::v2
