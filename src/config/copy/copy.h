// Copies of configuration lists and maps that share nothing with their
// source. An absent source gives an empty, present copy.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "config/value/value.h"

namespace orva::config::copy {

template <class T>
std::optional<std::vector<T>> Slice(const std::optional<std::vector<T>>& src) {
  return src.value_or(std::vector<T>{});
}

// As Slice; each tenant's user list is copied too (and becomes present).
value::Tenants TenantSlice(const value::Tenants& src);

value::StringMap StringMap(const value::StringMap& src);

}  // namespace orva::config::copy
