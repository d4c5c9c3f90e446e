// Host-name resolution for checks that must know whether a name will work on
// the public network. The resolver reads the hosts file and the resolver
// configuration and asks the name servers itself, so the answer does not
// depend on the C library's resolver or on name-service plugins.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "errors/errors.h"

namespace orva::dns {

struct Options {
  // Name servers as "ip:port" or "[ipv6]:port"; empty means the ones of the
  // resolver configuration.
  std::vector<std::string> servers;
  std::string hostsFile = "/etc/hosts";
  std::string resolvConf = "/etc/resolv.conf";
  // Search domains; unset means the ones of the resolver configuration.
  std::optional<std::vector<std::string>> searchDomains;
  // Each Lookup or LookupAll call gets this much time, for all its names
  // together.
  std::chrono::milliseconds deadline{10000};
};

// The options used outside tests.
Options SystemOptions();

// True for a literal IPv4 address in dotted-decimal form or a literal IPv6
// address in textual form, without brackets or zone.
bool IsIPLiteral(std::string_view text);

class Resolver {
 public:
  static errors::Result<Resolver> New(const Options& options);

  Resolver(Resolver&&) noexcept;
  Resolver& operator=(Resolver&&) noexcept;
  ~Resolver();

  // The IPv4 and IPv6 addresses of `host` in textual form. A literal IP
  // address is its own answer. Strict: when either address family or any name
  // of the search list fails with anything but "no such name" or "no data",
  // the whole look-up fails rather than give a partial answer.
  errors::Result<std::vector<std::string>> Lookup(std::string_view host);

  // Lookup for every name of `hosts` at once, under one deadline for all of
  // them: the answers in the order of `hosts`, each as Lookup would give it.
  std::vector<errors::Result<std::vector<std::string>>> LookupAll(
      std::span<const std::string> hosts);

 private:
  struct Channel;
  Resolver(std::unique_ptr<Channel> channel, Options options);

  std::unique_ptr<Channel> channel_;
  Options options_;
};

}  // namespace orva::dns
