// Random texts from the system's secure random source. Nothing here falls
// back to a weaker generator: when the source fails, the caller gets the
// error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "errors/errors.h"

namespace orva::math::rand {

// Fills `out` from getrandom(2).
errors::Status Read(std::span<uint8_t> out);

// A uniformly drawn number in [0, n); n must be at least 1.
errors::Result<uint64_t> Below(uint64_t n);

// `n` characters, each drawn independently and uniformly from the bytes of
// `charset` (a byte that occurs twice is twice as likely).
errors::Result<std::string> StringWithCharset(size_t n, std::string_view charset);

// A random version-4 UUID in its canonical 36-character lower-case form.
errors::Result<std::string> UUIDv4();

}  // namespace orva::math::rand
