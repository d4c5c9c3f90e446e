// Not called by this tool beyond Init at start: declared for the FFmpeg
// handle's interface. Port allocation for processes that need a local port,
// and two values set at start that the tool never reads.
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

// All zero and without a message until Init runs.
extern std::array<std::uint8_t, 4> defaultIPv4Mask;
extern errors::Error ErrNoPortrangerProvided;

// Sets the two values; main calls it once at start.
void Init();

}  // namespace orva::net
