// Environment variables changed for one test.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace orva::testing::support {

// Sets or unsets environment variables and, when the object goes, puts each
// one back exactly as it was: unset, set to "", or set to its old text.
//
//   ScopedEnv env;
//   env.Set("ORVA_DB_DIR", dir).Unset("ORVA_CONFIGFILE");
class ScopedEnv {
 public:
  ScopedEnv() = default;
  // One variable: set to `value`, or unset when it is nullopt.
  ScopedEnv(std::string name, std::optional<std::string> value);
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv();

  ScopedEnv& Set(std::string name, const std::string& value);
  ScopedEnv& Unset(std::string name);

 private:
  struct Saved {
    std::string name;
    std::optional<std::string> value;
  };
  void Save(std::string name);

  // In the order of the changes; put back from the last, so that a variable
  // changed twice ends as it was before the first change.
  std::vector<Saved> saved_;
};

}  // namespace orva::testing::support
