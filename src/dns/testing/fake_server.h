// A small DNS responder on 127.0.0.1 for tests: it answers A and AAAA
// questions from a table, so resolver behaviour can be exercised without
// sending anything beyond the loopback interface.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "os/fd/fd.h"

namespace orva::dns::testing {

enum class Reply {
  kAddresses,  // NOERROR with the given addresses (none: "no data")
  kNXDomain,
  kServFail,
  kSilence,    // no reply at all, so the client runs into its deadline
};

class FakeServer {
 public:
  FakeServer();
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  // How to answer questions of `type` (1 = A, 28 = AAAA) for `name`. Names
  // without any entry get NXDOMAIN; a name with entries only for the other
  // type gets an empty NOERROR answer.
  void Answer(const std::string& name, int type, Reply reply,
              std::vector<std::string> addresses = {});

  // "127.0.0.1:<port>", the form the resolver options take.
  std::string Address() const;
  // Questions received for `name` so far, of any type.
  int Questions(const std::string& name) const;

 private:
  struct Entry {
    Reply reply;
    std::vector<std::string> addresses;
  };
  void Serve();
  std::vector<unsigned char> Respond(const unsigned char* query, size_t len);

  os::fd::Fd fd_;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mu_;
  std::map<std::pair<std::string, int>, Entry> table_;
  std::map<std::string, int> questions_;
  std::thread thread_;
};

}  // namespace orva::dns::testing
