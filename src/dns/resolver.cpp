/*
 * Looks names up through c-ares, with IP literals and hosts-file entries answered before a query
 * is sent. New builds a configured channel; LookupAll starts an A and an AAAA query on it for each
 * remaining name, Drive polls the sockets until OnAnswer has marked them done or the deadline
 * cancels the rest, and Collect joins each pair into one result. c-ares holds raw pointers to the
 * Query objects, so they must outlive Drive.
 */
#include "dns/resolver.h"

#include <arpa/inet.h>
#include <ares.h>
#include <poll.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <span>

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
  bool timedOut = false;  // still open when the deadline came
  int status = ARES_SUCCESS;
  std::vector<std::string> addresses;
};

void ParseAnswer(Query& q, const unsigned char* abuf, int alen) {
  char text[INET6_ADDRSTRLEN];
  // count goes in as the room in the array and comes back as the number of entries filled, so at
  // most 32 addresses are taken from one answer.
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

// The callback given to ares_search, with the Query as arg. done is set whatever the outcome, as
// Drive's loop ends on it. ParseAnswer may then replace a successful status, so a reply that
// cannot be parsed counts as a failed query.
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

// The answer for `name` from its two finished queries.
errors::Result<std::vector<std::string>> Collect(const std::string& name,
                                                 const Query& a, const Query& aaaa) {
  const std::string context = "lookup " + name;
  // Tested before the statuses: a query cancelled at the deadline carries ARES_ECANCELLED, which
  // would otherwise be reported in place of the timeout.
  if (a.timedOut || aaaa.timedOut) return errors::Fail(context + ": i/o timeout");
  // One bad family fails the name: with an A address found and AAAA ending in ARES_ESERVFAIL, the
  // address is dropped. With ARES_ENODATA for AAAA, the A address alone is the answer.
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

  // Runs c-ares until every query finished or the deadline passed; at the
  // deadline the open queries are marked and cancelled, which ends them with
  // ECANCELLED.
  void Drive(std::span<Query* const> queries, Clock::time_point deadline) {
    const auto open = [&] {
      return std::ranges::any_of(queries, [](const Query* q) { return !q->done; });
    };
    while (open()) {
      const auto now = Clock::now();
      if (now >= deadline) {
        // Marked before the cancel, because ares_cancel runs OnAnswer for the open queries, which
        // sets done; afterwards nothing here would tell them from answered ones.
        for (Query* q : queries) q->timedOut = !q->done;
        ares_cancel(handle);
        return;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - now);
      timeval max{static_cast<time_t>(left.count() / 1000),
                  static_cast<suseconds_t>(left.count() % 1000 * 1000)};
      timeval tv{};
      // c-ares may have to act before the deadline, for instance to resend a query; the shorter of
      // the two times is returned.
      const timeval* wait = ares_timeout(handle, &max, &tv);
      int wait_ms = static_cast<int>(wait->tv_sec * 1000 + wait->tv_usec / 1000);

      ares_socket_t socks[ARES_GETSOCK_MAXNUM];
      // Fetched anew each round, as c-ares opens and closes sockets while it works; only slots
      // flagged in mask hold one.
      const int mask = ares_getsock(handle, socks, ARES_GETSOCK_MAXNUM);
      std::vector<pollfd> fds;
      for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
        short events = 0;
        if (ARES_GETSOCK_READABLE(mask, i)) events |= POLLIN;
        if (ARES_GETSOCK_WRITABLE(mask, i)) events |= POLLOUT;
        if (events != 0) fds.push_back(pollfd{socks[i], events, 0});
      }
      // At least 1 ms: a remainder below that rounds down to 0, and poll would then return at once
      // and make this a busy loop.
      const int ready = poll(fds.data(), fds.size(), std::max(wait_ms, 1));
      if (ready <= 0) {
        // No socket is ready, or poll was interrupted. The call without descriptors still lets
        // c-ares handle expired tries, by resending or ending a query.
        ares_process_fd(handle, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
        continue;
      }
      for (const pollfd& p : fds) {
        // Errors and hang-ups count as readable, so that c-ares reads the socket and learns of the
        // failure.
        const bool in = (p.revents & (POLLIN | POLLERR | POLLHUP)) != 0;
        const bool out = (p.revents & POLLOUT) != 0;
        if (in || out) {
          ares_process_fd(handle, in ? p.fd : ARES_SOCKET_BAD,
                          out ? p.fd : ARES_SOCKET_BAD);
        }
      }
    }
  }
};

Options SystemOptions() { return Options{}; }

bool IsIPLiteral(std::string_view text) {
  // inet_pton needs a terminated string, which a string_view does not promise; buf has room for
  // the larger of the two address kinds.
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
  // opts only borrows its strings: lookups, options and domains must stay alive until
  // ares_init_options has returned.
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
// Defaulted here rather than in the header, where Channel is incomplete and unique_ptr could not
// delete it.
Resolver::Resolver(Resolver&&) noexcept = default;
Resolver& Resolver::operator=(Resolver&&) noexcept = default;
Resolver::~Resolver() = default;

errors::Result<std::vector<std::string>> Resolver::Lookup(
    std::string_view host) {
  const std::string name(host);
  return std::move(LookupAll(std::span(&name, 1)).front());
}

std::vector<errors::Result<std::vector<std::string>>> Resolver::LookupAll(
    std::span<const std::string> hosts) {
  // Both families of every name that needs a name server, all in flight on
  // the one channel at once.
  struct Pending {
    Pending() {
      a.type = kTypeA;
      aaaa.type = kTypeAAAA;
    }
    Query a;
    Query aaaa;
  };
  std::vector<errors::Result<std::vector<std::string>>> results;
  results.reserve(hosts.size());
  // Pending entries stay where they are once queries point to them.
  std::vector<std::unique_ptr<Pending>> pending(hosts.size());
  std::vector<Query*> queries;
  // Taken before the loop, so time spent reading the hosts file counts against the deadline too.
  const auto deadline = Clock::now() + options_.deadline;
  for (size_t i = 0; i < hosts.size(); ++i) {
    const std::string& name = hosts[i];
    results.emplace_back(std::vector<std::string>{});
    if (IsIPLiteral(name)) {
      results[i] = std::vector<std::string>{name};
      continue;
    }
    if (name.empty()) {
      results[i] = errors::Fail("lookup : no such host");
      continue;
    }
    if (auto listed = HostsFileLookup(options_.hostsFile, name); !listed.empty()) {
      results[i] = std::move(listed);
      continue;
    }
    pending[i] = std::make_unique<Pending>();
    Pending& p = *pending[i];
    queries.push_back(&p.a);
    queries.push_back(&p.aaaa);
    // OnAnswer may run inside ares_search when a query ends at once, so the Query must be fully
    // set up before this call.
    ares_search(channel_->handle, name.c_str(), kClassIN, kTypeA, OnAnswer, &p.a);
    ares_search(channel_->handle, name.c_str(), kClassIN, kTypeAAAA, OnAnswer, &p.aaaa);
  }
  channel_->Drive(queries, deadline);

  for (size_t i = 0; i < hosts.size(); ++i) {
    // A null entry already got its result in the loop above.
    if (pending[i] != nullptr) results[i] = Collect(hosts[i], pending[i]->a, pending[i]->aaaa);
  }
  return results;
}

}  // namespace orva::dns
