/*
 * dummy::Get fails with the shared error that Init fills, so Init must run first for it to carry
 * its message.
 */
#include "net/portrange.h"

namespace orva::net {

std::array<std::uint8_t, 4> defaultIPv4Mask{};
errors::Error ErrNoPortrangerProvided;

Portranger::~Portranger() = default;

errors::Result<int> dummy::Get() { return errors::Fail(ErrNoPortrangerProvided); }

void Init() {
  defaultIPv4Mask = {0xff, 0xff, 0xff, 0x00};
  ErrNoPortrangerProvided = errors::Error("no portranger provided");
}

}  // namespace orva::net
