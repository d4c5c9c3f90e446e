// The configuration object of layout 3: the variable registry and the
// record it is bound to. Every registered value points into `data`, so a
// configuration is never copied or moved; Clone builds a new one whose
// registry is bound to its own record.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "config/data.h"
#include "config/vars/vars.h"
#include "errors/errors.h"

namespace orva::config {

class Config;
using ConfigPtr = std::unique_ptr<Config>;

// A configuration holding every default, with the identity, name and
// secrets freshly generated. Fails only when the secure random source does:
// a configuration without random secrets must not be used.
errors::Result<ConfigPtr> New();

class Config {
 public:
  Config(const Config&) = delete;
  Config& operator=(const Config&) = delete;

  // An independent copy: same record, own lists and maps, a new registry
  // with the merged flags of this one and no messages.
  errors::Result<ConfigPtr> Clone() const;

  // Applies the environment (see vars::Variables::Merge).
  void Merge() { vars.Merge(); }
  // The whole-configuration check; with `reset_logs` earlier messages are
  // dropped first.
  void Validate(bool reset_logs);
  bool HasErrors() const { return vars.HasErrors(); }
  void Messages(const vars::MessageFn& fn) const { vars.Messages(fn); }
  std::vector<std::string> Overrides() const { return vars.Overrides(); }

  vars::Variables vars;
  Data data;

 private:
  Config() = default;
  errors::Status init();

  friend errors::Result<ConfigPtr> New();
};

}  // namespace orva::config
