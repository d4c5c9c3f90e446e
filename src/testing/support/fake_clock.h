// A wall clock that a test sets. Linking this library replaces the C
// library's clock_gettime in the whole test program: while a FakeClock
// lives, CLOCK_REALTIME reads the time it was given, from every caller; all
// other clocks, and CLOCK_REALTIME otherwise, read the kernel's as before.
// Link it only into test programs of their own, never beside other tests.
#pragma once

#include <ctime>

namespace orva::testing::support {

class FakeClock {
 public:
  explicit FakeClock(timespec now);
  FakeClock(const FakeClock&) = delete;
  FakeClock& operator=(const FakeClock&) = delete;
  ~FakeClock();
};

}  // namespace orva::testing::support
