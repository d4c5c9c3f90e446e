#include "relay/store/leave_to_exit.h"

#include <memory>
#include <utility>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define ORVA_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#define ORVA_LEAK_CHECKED 1
#endif
#endif

namespace orva::relay::store {

void LeaveToExit(StoreData&& data) {
#ifdef ORVA_LEAK_CHECKED
  StoreData dropped = std::move(data);
#else
  // Never destroyed, not even by the destructors of statics at exit, which
  // would free the records after all; reachable, so that a leak checker
  // counts them as kept, not lost.
  static auto* const kept = new std::vector<std::unique_ptr<StoreData>>();
  kept->push_back(std::make_unique<StoreData>(std::move(data)));
#endif
}

}  // namespace orva::relay::store
