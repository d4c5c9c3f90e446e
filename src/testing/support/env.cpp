/*
 * Records a variable's current state in saved_ before each change, then undoes the records in the
 * destructor.
 */
#include "testing/support/env.h"

#include <stdlib.h>

#include <cstdlib>

namespace orva::testing::support {

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) {
  if (value) {
    Set(std::move(name), *value);
  } else {
    Unset(std::move(name));
  }
}

ScopedEnv::~ScopedEnv() {
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    if (it->value) {
      ::setenv(it->name.c_str(), it->value->c_str(), 1);
    } else {
      ::unsetenv(it->name.c_str());
    }
  }
}

ScopedEnv& ScopedEnv::Set(std::string name, const std::string& value) {
  // Must come before the change, or the old value is lost.
  Save(name);
  ::setenv(saved_.back().name.c_str(), value.c_str(), 1);
  return *this;
}

ScopedEnv& ScopedEnv::Unset(std::string name) {
  Save(name);
  ::unsetenv(saved_.back().name.c_str());
  return *this;
}

void ScopedEnv::Save(std::string name) {
  const char* old = std::getenv(name.c_str());
  // Copies the old text, since a later setenv or unsetenv may invalidate the pointer getenv
  // returned.
  saved_.push_back({std::move(name), old ? std::optional<std::string>(old) : std::nullopt});
}

}  // namespace orva::testing::support
