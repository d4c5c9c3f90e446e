// Port allocation for processes that need a local port, and the network
// constants set up at program start.
#pragma once

#include <array>
#include <cstdint>

#include "errors/errors.h"

namespace orva::net {

class Portranger {
 public:
  virtual ~Portranger();
  virtual errors::Result<int> Get() = 0;
  virtual void Put(int port) = 0;
};

// The allocator used when none is configured: it has no ports to give.
class dummy final : public Portranger {
 public:
  errors::Result<int> Get() override;
  void Put(int) override {}
};

// Set by Init; empty (all zero, no message) before it runs.
extern std::array<std::uint8_t, 4> defaultIPv4Mask;
extern errors::Error ErrNoPortrangerProvided;

// Sets the values above. Called once by the program's entry before anything
// else runs; kept out of static initialisation on purpose.
void Init();

}  // namespace orva::net
