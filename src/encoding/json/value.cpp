#include "encoding/json/value.h"

#include <vector>

namespace orva::encoding::json {

namespace {

bool IsContainer(const Value& v) { return v.IsArray() || v.IsObject(); }

bool HasNestedContainer(const Value& v) {
  if (v.IsArray()) {
    for (const Value& c : v.AsArray()) {
      if (IsContainer(c)) return true;
    }
  } else if (v.IsObject()) {
    for (const auto& [k, c] : v.AsObject()) {
      if (IsContainer(c)) return true;
    }
  }
  return false;
}

// Moves the containers held directly by `v` to `out`; what stays behind
// in `v` is flat and is destroyed without recursion.
void DetachContainers(Value& v, std::vector<Value>& out) {
  if (v.IsArray()) {
    for (Value& c : v.AsArray()) {
      if (IsContainer(c)) out.push_back(std::move(c));
    }
  } else if (v.IsObject()) {
    for (auto& [k, c] : v.AsObject()) {
      if (IsContainer(c)) out.push_back(std::move(c));
    }
  }
}

}  // namespace

Value::~Value() {
  if (!HasNestedContainer(*this)) return;
  std::vector<Value> pending;
  DetachContainers(*this, pending);
  while (!pending.empty()) {
    Value v = std::move(pending.back());
    pending.pop_back();
    DetachContainers(v, pending);
  }
}

}  // namespace orva::encoding::json
