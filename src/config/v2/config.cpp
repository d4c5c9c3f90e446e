// Creating a layout-2 configuration: the layout-3 registration table on the
// layout-2 record, which has no "tls.email" and one extension list
// "storage.disk.cache.types" in place of the allow and block lists.
#include "config/v2/config.h"

#include "config/registration.h"

namespace orva::config::v2 {

errors::Result<ConfigPtr> New() {
  ConfigPtr cfg(new Config());
  if (auto st = cfg->init(); !st) return errors::Fail(st.error());
  return cfg;
}

errors::Status Config::init() {
  auto generated = registration::Generate();
  if (!generated) return errors::Fail(generated.error());
  auto rows = registration::Rows(data, kVersion, *generated);
  registration::Register(vars, rows);
  return {};
}

}  // namespace orva::config::v2
