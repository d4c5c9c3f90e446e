#include "dns/resolver.h"

#include <arpa/inet.h>
#include <ares.h>
#include <poll.h>

#include <algorithm>
#include <mutex>

#include "dns/hosts.h"

namespace orva::dns {
namespace {

constexpr int kClassIN = 1;
constexpr int kTypeA = 1;
constexpr int kTypeAAAA = 28;

using Clock = std::chrono::steady_clock;

std::string LowerFirst(std::string text) {
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

// One address family's query. c-ares calls OnAnswer exactly once, also when
// the query is cancelled, so the state can live on the caller's stack.
struct Query {
  int type = 0;
  bool done = false;
  int status = ARES_SUCCESS;
  std::vector<std::string> addresses;
};

void ParseAnswer(Query& q, const unsigned char* abuf, int alen) {
  char text[INET6_ADDRSTRLEN];
  int count = 32;
  if (q.type == kTypeA) {
    ares_addrttl found[32];
    q.status = ares_parse_a_reply(abuf, alen, nullptr, found, &count);
    for (int i = 0; q.status == ARES_SUCCESS && i < count; ++i) {
      if (inet_ntop(AF_INET, &found[i].ipaddr, text, sizeof text)) {
        q.addresses.emplace_back(text);
      }
    }
  } else {
    ares_addr6ttl found[32];
    q.status = ares_parse_aaaa_reply(abuf, alen, nullptr, found, &count);
    for (int i = 0; q.status == ARES_SUCCESS && i < count; ++i) {
      if (inet_ntop(AF_INET6, &found[i].ip6addr, text, sizeof text)) {
        q.addresses.emplace_back(text);
      }
    }
  }
}

void OnAnswer(void* arg, int status, int /*timeouts*/, unsigned char* abuf,
              int alen) {
  auto* q = static_cast<Query*>(arg);
  q->done = true;
  q->status = status;
  if (status == ARES_SUCCESS) ParseAnswer(*q, abuf, alen);
}

// "No such name" and "no data" only say that this family has no address;
// everything else means the answer cannot be trusted.
bool IsAnswer(int status) {
  return status == ARES_SUCCESS || status == ARES_ENODATA ||
         status == ARES_ENOTFOUND;
}

void LibraryInit() {
  static std::once_flag once;
  std::call_once(once, [] { ares_library_init(ARES_LIB_INIT_ALL); });
}

}  // namespace

struct Resolver::Channel {
  ares_channel handle = nullptr;
  ~Channel() {
    if (handle != nullptr) ares_destroy(handle);
  }

  // Runs c-ares until both queries finished or the deadline passed; at the
  // deadline the queries are cancelled, which ends them with ECANCELLED.
  bool Drive(const Query& a, const Query& b, Clock::time_point deadline) {
    while (!a.done || !b.done) {
      const auto now = Clock::now();
      if (now >= deadline) {
        ares_cancel(handle);
        return false;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - now);
      timeval max{static_cast<time_t>(left.count() / 1000),
                  static_cast<suseconds_t>(left.count() % 1000 * 1000)};
      timeval tv{};
      const timeval* wait = ares_timeout(handle, &max, &tv);
      int wait_ms = static_cast<int>(wait->tv_sec * 1000 + wait->tv_usec / 1000);

      ares_socket_t socks[ARES_GETSOCK_MAXNUM];
      const int mask = ares_getsock(handle, socks, ARES_GETSOCK_MAXNUM);
      std::vector<pollfd> fds;
      for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
        short events = 0;
        if (ARES_GETSOCK_READABLE(mask, i)) events |= POLLIN;
        if (ARES_GETSOCK_WRITABLE(mask, i)) events |= POLLOUT;
        if (events != 0) fds.push_back(pollfd{socks[i], events, 0});
      }
      const int ready = poll(fds.data(), fds.size(), std::max(wait_ms, 1));
      if (ready <= 0) {
        ares_process_fd(handle, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
        continue;
      }
      for (const pollfd& p : fds) {
        const bool in = (p.revents & (POLLIN | POLLERR | POLLHUP)) != 0;
        const bool out = (p.revents & POLLOUT) != 0;
        if (in || out) {
          ares_process_fd(handle, in ? p.fd : ARES_SOCKET_BAD,
                          out ? p.fd : ARES_SOCKET_BAD);
        }
      }
    }
    return true;
  }
};

Options SystemOptions() { return Options{}; }

bool IsIPLiteral(std::string_view text) {
  std::string s(text);
  unsigned char buf[sizeof(in6_addr)];
  return inet_pton(AF_INET, s.c_str(), buf) == 1 ||
         inet_pton(AF_INET6, s.c_str(), buf) == 1;
}

errors::Result<Resolver> Resolver::New(const Options& options) {
  LibraryInit();
  ares_options opts{};
  int mask = 0;
  // Hosts-file answers come from HostsFileLookup so that its path can be
  // chosen; c-ares itself only talks to name servers.
  std::string lookups = "b";
  opts.lookups = lookups.data();
  mask |= ARES_OPT_LOOKUPS;
  if (!options.resolvConf.empty()) {
    opts.resolvconf_path = const_cast<char*>(options.resolvConf.c_str());
    mask |= ARES_OPT_RESOLVCONF;
  }
  std::vector<char*> domains;
  if (options.searchDomains) {
    for (const std::string& d : *options.searchDomains) {
      domains.push_back(const_cast<char*>(d.c_str()));
    }
    opts.domains = domains.data();
    opts.ndomains = static_cast<int>(domains.size());
    mask |= ARES_OPT_DOMAINS;
  }

  auto channel = std::make_unique<Channel>();
  int status = ares_init_options(&channel->handle, &opts, mask);
  if (status != ARES_SUCCESS) {
    return errors::Fail("initialising resolver: " +
                        LowerFirst(ares_strerror(status)));
  }
  if (!options.servers.empty()) {
    std::string csv;
    for (const std::string& s : options.servers) {
      if (!csv.empty()) csv += ",";
      csv += s;
    }
    status = ares_set_servers_ports_csv(channel->handle, csv.c_str());
    if (status != ARES_SUCCESS) {
      return errors::Fail("setting name servers '" + csv +
                          "': " + LowerFirst(ares_strerror(status)));
    }
  }
  return Resolver(std::move(channel), options);
}

Resolver::Resolver(std::unique_ptr<Channel> channel, Options options)
    : channel_(std::move(channel)), options_(std::move(options)) {}
Resolver::Resolver(Resolver&&) noexcept = default;
Resolver& Resolver::operator=(Resolver&&) noexcept = default;
Resolver::~Resolver() = default;

errors::Result<std::vector<std::string>> Resolver::Lookup(
    std::string_view host) {
  const std::string name(host);
  const std::string context = "lookup " + name;
  if (IsIPLiteral(name)) return std::vector<std::string>{name};
  if (name.empty()) return errors::Fail(context + ": no such host");

  if (auto listed = HostsFileLookup(options_.hostsFile, name); !listed.empty()) {
    return listed;
  }

  const auto deadline = Clock::now() + options_.deadline;
  Query a;
  a.type = kTypeA;
  Query aaaa;
  aaaa.type = kTypeAAAA;
  ares_search(channel_->handle, name.c_str(), kClassIN, kTypeA, OnAnswer, &a);
  ares_search(channel_->handle, name.c_str(), kClassIN, kTypeAAAA, OnAnswer,
              &aaaa);
  if (!channel_->Drive(a, aaaa, deadline)) {
    return errors::Fail(context + ": i/o timeout");
  }

  for (const Query* q : {&a, &aaaa}) {
    if (!IsAnswer(q->status)) {
      return errors::Fail(context + ": " + LowerFirst(ares_strerror(q->status)));
    }
  }
  std::vector<std::string> addresses = a.addresses;
  addresses.insert(addresses.end(), aaaa.addresses.begin(), aaaa.addresses.end());
  if (addresses.empty()) return errors::Fail(context + ": no such host");
  return addresses;
}

}  // namespace orva::dns
