/*
 * Checks a whole configuration for settings that may be valid one by one but don't fit together,
 * and logs each finding as an error on the variable concerned instead of stopping. ValidateWith
 * runs the per-value checks first and then the groups of cross-field checks. Two steps also change
 * the record: an empty tls.email gets its default under automatic TLS, and credentials merged from
 * the environment decide the memory storage's authentication. A wrong layout version ends the run
 * early.
 */
#include "config/validate.h"

#include <optional>
#include <string>
#include <vector>

namespace orva::config {
namespace {

constexpr vars::Level kError = vars::Level::kError;

// An absent list and an empty one count the same; the null test must come first, as the list is
// dereferenced after it.
bool Empty(const Strings& list) { return !list || list->empty(); }

void CheckAPIAuth(Config& cfg) {
  const APIAuth& auth = cfg.data.API.Auth;
  if (auth.Enable && (auth.Username.empty() || auth.Password.empty())) {
    cfg.vars.Log(kError, "api.auth.enable",
                 "api.auth.username and api.auth.password must be set");
  }
  if (!auth.Auth0.Enable) return;
  const Tenants& tenants = auth.Auth0.Tenants;
  if (!tenants || tenants->empty()) {
    cfg.vars.Log(kError, "api.auth.auth0.enable",
                 "at least one tenants must be set");
    // Leaving here also protects the loop below, which dereferences the list.
    return;
  }
  for (size_t i = 0; i < tenants->size(); ++i) {
    const Auth0Tenant& t = (*tenants)[i];
    if (t.Domain.empty() || t.Audience.empty() || t.ClientID.empty()) {
      cfg.vars.Log(kError, "api.auth.auth0.tenants",
                   "domain, audience, and clientid must be set (tenant %d)", i);
    }
  }
}

// Automatic certificates are only issued for names that resolve publicly,
// so every entry is looked up.
void CheckAutoTLSHosts(Config& cfg, const dns::Options& options) {
  const Strings& names = cfg.data.Host.Name;
  if (Empty(names)) {
    cfg.vars.Log(kError, "host.name",
                 "a hostname must be set in order to get an automatic TLS "
                 "certificate");
    return;
  }
  // The names are looked up together under one deadline: one after the
  // other, every name without an answer would cost the whole deadline.
  std::vector<bool> resolved(names->size(), false);
  // Every name starts as unresolved, so if no resolver can be made, each one is reported as such
  // below.
  if (auto resolver = dns::Resolver::New(options)) {
    const auto answers = resolver->LookupAll(*names);
    // Answers are matched to the names by position.
    for (size_t i = 0; i < answers.size(); ++i) resolved[i] = answers[i].has_value();
  }
  for (size_t i = 0; i < names->size(); ++i) {
    const std::string& name = (*names)[i];
    // The loop doesn't skip ahead after this message: an address literal is reported a second time
    // below if its entry is unresolved.
    if (dns::IsIPLiteral(name)) {
      cfg.vars.Log(kError, "host.name",
                   "only host names are allowed if automatic TLS is enabled, "
                   "but found IP address: %s",
                   name);
    }
    if (!resolved[i]) {
      cfg.vars.Log(kError, "host.name",
                   "the host '%s' can't be resolved and will not work with "
                   "automatic TLS",
                   name);
    }
  }
}

void CheckRTMPS(Config& cfg) {
  const RTMPSettings& rtmp = cfg.data.RTMP;
  if (!rtmp.EnableTLS) return;
  if (!rtmp.Enable) {
    cfg.vars.Log(kError, "rtmp.enable",
                 "RTMP server must be enabled if RTMPS server is enabled");
  }
  if (!cfg.data.TLS.Enable) {
    cfg.vars.Log(kError, "rtmp.enable_tls",
                 "RTMPS server can only be enabled if TLS is enabled");
  }
  if (rtmp.AddressTLS.empty()) {
    cfg.vars.Log(kError, "rtmp.address_tls", "RTMPS server address must be set");
  }
  if (rtmp.Enable && rtmp.Address == rtmp.AddressTLS) {
    cfg.vars.Log(kError, "rtmp.address",
                 "The RTMP and RTMPS server can't listen on the same address");
  }
}

// Credentials given through the environment decide about the memory
// storage's basic authentication: both set switches it on, both empty off.
void MemoryAuthFromEnvironment(Config& cfg) {
  MemoryAuth& auth = cfg.data.Storage.Memory.Auth;
  // A variable set to an empty text counts as merged, so two empty values switch the
  // authentication off. With just one of them empty it is on, and the check below reports the
  // missing half.
  if (cfg.vars.IsMerged("storage.memory.auth.username") &&
      cfg.vars.IsMerged("storage.memory.auth.password")) {
    auth.Enable = true;
    if (auth.Username.empty() && auth.Password.empty()) auth.Enable = false;
  }
  if (auth.Enable && (auth.Username.empty() || auth.Password.empty())) {
    cfg.vars.Log(kError, "storage.memory.auth.enable",
                 "storage.memory.auth.username and storage.memory.auth.password "
                 "must be set");
  }
}

// Each check applies only while its feature is enabled, so a bad number in a switched-off group
// goes unreported here.
void CheckRanges(Config& cfg) {
  const Data& d = cfg.data;
  // Equal ports are refused too: 10000 to 10000 fails, 10000 to 10001 passes.
  if (d.Playout.Enable && d.Playout.MinPort >= d.Playout.MaxPort) {
    cfg.vars.Log(kError, "playout.min_port",
                 "playout.min_port must be smaller than playout.max_port");
  }
  if (d.Storage.Disk.Cache.Enable && d.Storage.Disk.Cache.TTL < 0) {
    cfg.vars.Log(kError, "storage.disk.cache.ttl_seconds",
                 "must be equal or greater than 0");
  }
  if (d.Sessions.Enable && d.Sessions.SessionTimeout < 1) {
    cfg.vars.Log(kError, "sessions.session_timeout_sec",
                 "must be equal or greater than 1");
  }
  if (d.Sessions.Enable && d.Sessions.PersistInterval < 0) {
    cfg.vars.Log(kError, "sessions.persist_interval_sec",
                 "must be at equal or greater than 0");
  }
  if (d.Service.Enable) {
    if (d.Service.Token.empty()) {
      cfg.vars.Log(kError, "service.token", "must be non-empty");
    }
    if (d.Service.URL.empty()) {
      cfg.vars.Log(kError, "service.url", "must be non-empty");
    }
  }
  if (d.Metrics.Enable) {
    if (d.Metrics.Range < 1) {
      cfg.vars.Log(kError, "metrics.range_seconds", "must be greater 0");
    }
    if (d.Metrics.Interval < 1) {
      cfg.vars.Log(kError, "metrics.interval_seconds", "must be greater 0");
    }
    // Independent of the two minimum checks: range 0 with interval 2 gives two messages, one for
    // the range and one here, while 5 and 5 passes.
    if (d.Metrics.Range < d.Metrics.Interval) {
      cfg.vars.Log(kError, "metrics.interval_seconds",
                   "must be smaller than the range");
    }
  }
}

}  // namespace

void ValidateWith(Config& cfg, bool reset_logs, const dns::Options& resolver) {
  if (reset_logs) cfg.vars.ResetLogs();

  // Nothing else is meaningful for a record of another layout.
  if (cfg.data.Version != kVersion) {
    cfg.vars.Log(kError, "version",
                 "unknown configuration layout version (found version %d, "
                 "expecting version %d)",
                 cfg.data.Version, kVersion);
    return;
  }

  cfg.vars.Validate();
  CheckAPIAuth(cfg);

  const TLSSettings& tls = cfg.data.TLS;
  if (tls.Enable && !tls.Auto && (tls.CertFile.empty() || tls.KeyFile.empty())) {
    cfg.vars.Log(kError, "tls.enable", "tls.certfile and tls.keyfile must be set");
  }
  if (tls.Enable && tls.Auto) {
    CheckAutoTLSHosts(cfg, resolver);
    // SetDefault writes into the record, so code reading tls.email after validation finds it
    // filled.
    if (cfg.data.TLS.Email.empty()) cfg.vars.SetDefault("tls.email");
  }

  CheckRTMPS(cfg);
  MemoryAuthFromEnvironment(cfg);
  CheckRanges(cfg);
}

void Config::Validate(bool reset_logs) {
  ValidateWith(*this, reset_logs, dns::SystemOptions());
}

}  // namespace orva::config
