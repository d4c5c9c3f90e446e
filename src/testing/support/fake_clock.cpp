#include "testing/support/fake_clock.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

namespace orva::testing::support {
namespace {

std::atomic<bool> active{false};
std::atomic<time_t> fakeSeconds{0};
std::atomic<long> fakeNanos{0};

}  // namespace

FakeClock::FakeClock(timespec now) {
  fakeSeconds = now.tv_sec;
  fakeNanos = now.tv_nsec;
  active = true;
}

FakeClock::~FakeClock() { active = false; }

}  // namespace orva::testing::support

// The program's own definition wins over the C library's for every caller,
// the C++ library's clocks included.
extern "C" int clock_gettime(clockid_t id, struct timespec* ts) {
  namespace support = orva::testing::support;
  if (id == CLOCK_REALTIME && support::active) {
    ts->tv_sec = support::fakeSeconds;
    ts->tv_nsec = support::fakeNanos;
    return 0;
  }
  return static_cast<int>(::syscall(SYS_clock_gettime, id, ts));
}
