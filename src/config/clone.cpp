#include "config/config.h"
#include "config/present.h"

namespace orva::config {

errors::Result<ConfigPtr> Config::Clone() const {
  ConfigPtr c = ORVA_TRY(New());

  // The new registry stays bound to c->data; replacing the record's
  // content overwrites the freshly generated defaults. The copy gets lists
  // and maps of its own, absent ones present and empty.
  c->data = data;
  Present(c->data);

  c->vars.Transfer(vars);
  return c;
}

}  // namespace orva::config
