/*
 * Copies tenant lists and string maps by value.
 */
#include "config/copy/copy.h"

namespace orva::config::copy {

value::Tenants TenantSlice(const value::Tenants& src) {
  value::Tenants out = Slice(src);
  // Slice made `out` present, so the dereference holds for an absent source too.
  for (value::Auth0Tenant& t : *out) t.Users = Slice(t.Users);
  return out;
}

value::StringMap StringMap(const value::StringMap& src) {
  return src.value_or(std::map<std::string, std::string>{});
}

}  // namespace orva::config::copy
