/*
 * Answers DNS questions over UDP on a loopback port from a thread of its own. The constructor
 * binds the socket and starts the thread, which passes each datagram to Respond and sends back
 * what that builds, or nothing when the result is empty. Tests script answers and read question
 * counts from their own thread while this one runs, so both maps are used under the mutex.
 */
#include "dns/testing/fake_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstdlib>
#include <cstdio>
#include <optional>

namespace orva::dns::testing {
namespace {

constexpr int kTypeA = 1;
constexpr int kTypeAAAA = 28;

// DNS names are compared without regard to ASCII case. Stored, counted and looked-up names all
// pass through here, so their spelling does not matter.
std::string Lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// Network byte order, high byte first: 0xC00C is written as C0 0C.
void Put16(std::vector<unsigned char>& out, unsigned v) {
  out.push_back(static_cast<unsigned char>(v >> 8));
  out.push_back(static_cast<unsigned char>(v & 0xff));
}

}  // namespace

FakeServer::FakeServer() {
  fd_.Reset(socket(AF_INET, SOCK_DGRAM, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The port in addr is still 0, so bind picks a free one, and getsockname writes it back into
  // addr for port_.
  if (!fd_.valid() || bind(fd_.get(), reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    std::perror("fake dns server");
    std::abort();
  }
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { Serve(); });
}

FakeServer::~FakeServer() {
  // Serve checks the flag between polls. The join has to come before the members go, since the
  // thread uses the socket, the maps and the mutex.
  stop_ = true;
  thread_.join();
}

void FakeServer::Answer(const std::string& name, int type, Reply reply,
                        std::vector<std::string> addresses) {
  std::lock_guard lock(mu_);
  table_[{Lower(name), type}] = Entry{reply, std::move(addresses)};
}

std::string FakeServer::Address() const {
  return "127.0.0.1:" + std::to_string(port_);
}

int FakeServer::Questions(const std::string& name) const {
  std::lock_guard lock(mu_);
  auto it = questions_.find(Lower(name));
  return it == questions_.end() ? 0 : it->second;
}

void FakeServer::Serve() {
  unsigned char buf[1500];
  while (!stop_) {
    pollfd p{fd_.get(), POLLIN, 0};
    // The timeout of 20 ms lets the loop notice stop_ when no datagram arrives.
    if (poll(&p, 1, 20) <= 0) continue;
    sockaddr_in from{};
    socklen_t from_len = sizeof from;
    ssize_t n = recvfrom(fd_.get(), buf, sizeof buf, 0,
                         reinterpret_cast<sockaddr*>(&from), &from_len);
    if (n <= 0) continue;
    std::vector<unsigned char> reply = Respond(buf, static_cast<size_t>(n));
    if (!reply.empty()) {
      sendto(fd_.get(), reply.data(), reply.size(), 0,
             reinterpret_cast<sockaddr*>(&from), from_len);
    }
  }
}

std::vector<unsigned char> FakeServer::Respond(const unsigned char* q,
                                               size_t len) {
  if (len < 12) return {};
  // Question: labels up to the root label, then type and class.
  size_t pos = 12;
  std::string name;
  while (pos < len && q[pos] != 0) {
    size_t label = q[pos];
    // The length byte and the label must both lie within the datagram. For "ok" at 12 the next
    // label starts at 15.
    if (pos + 1 + label > len) return {};
    if (!name.empty()) name += '.';
    name.append(reinterpret_cast<const char*>(q + pos + 1), label);
    pos += 1 + label;
  }
  // Five bytes remain: the root label, two of type and two of class.
  if (pos + 5 > len) return {};
  const size_t question_end = pos + 5;
  const int type = q[pos + 1] << 8 | q[pos + 2];
  name = Lower(name);

  std::optional<Entry> entry;
  bool known = false;
  {
    // The entry is copied so that the reply can be built without the lock. The question is counted
    // before the reply is chosen, so silent names count too.
    std::lock_guard lock(mu_);
    ++questions_[name];
    if (auto it = table_.find({name, type}); it != table_.end()) entry = it->second;
    known = table_.contains({name, kTypeA}) || table_.contains({name, kTypeAAAA});
  }
  int rcode = 0;
  if (!known) {
    rcode = 3;
  } else if (entry && entry->reply == Reply::kSilence) {
    return {};
  } else if (entry && entry->reply == Reply::kNXDomain) {
    rcode = 3;
  } else if (entry && entry->reply == Reply::kServFail) {
    rcode = 2;
  }

  std::vector<std::vector<unsigned char>> rdata;
  if (rcode == 0 && entry) {
    for (const std::string& a : entry->addresses) {
      unsigned char bytes[16];
      const int family = type == kTypeA ? AF_INET : AF_INET6;
      // An address of the other family does not parse and is left out.
      if (inet_pton(family, a.c_str(), bytes) == 1) {
        rdata.emplace_back(bytes, bytes + (type == kTypeA ? 4 : 16));
      }
    }
  }

  std::vector<unsigned char> out;
  out.push_back(q[0]);
  out.push_back(q[1]);
  out.push_back(static_cast<unsigned char>(0x80 | (q[2] & 0x01)));  // QR, RD
  out.push_back(static_cast<unsigned char>(0x80 | rcode));           // RA
  Put16(out, 1);
  Put16(out, static_cast<unsigned>(rdata.size()));
  Put16(out, 0);
  Put16(out, 0);
  // Only the question is echoed; additional records of the query are dropped, matching the zero
  // count above.
  out.insert(out.end(), q + 12, q + question_end);
  for (const auto& r : rdata) {
    Put16(out, 0xC00C);  // pointer to the question's name
    Put16(out, static_cast<unsigned>(type));
    Put16(out, 1);
    // The time to live has 32 bits, written as two halves: 0 and 60 make 60 seconds.
    Put16(out, 0);
    Put16(out, 60);
    Put16(out, static_cast<unsigned>(r.size()));
    out.insert(out.end(), r.begin(), r.end());
  }
  return out;
}

}  // namespace orva::dns::testing
