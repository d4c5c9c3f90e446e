// Whole-configuration checks with an injectable resolver, so tests can point
// the host-name checks at a name server of their own. Config::Validate runs
// these with the system's resolver settings.
#pragma once

#include "config/config.h"
#include "dns/resolver.h"

namespace orva::config {

void ValidateWith(Config& cfg, bool reset_logs, const dns::Options& resolver);

}  // namespace orva::config
