#include "session/collector.h"

namespace orva::session {

// Anchors the interface's vtable in this library.
Collector::~Collector() = default;

}  // namespace orva::session
