#include "encoding/json/heap_ahead.h"

#include <cstdlib>
#include <vector>

namespace orva::encoding::json::internal {

void GrowHeapAhead(std::size_t bytes) {
  // Below malloc's smallest threshold for a mapping of a block's own
  // (128 KiB), so that each block comes from the heap.
  constexpr std::size_t kStep = std::size_t{120} << 10;
  constexpr std::size_t kAtLeast = std::size_t{256} << 10;
  if (bytes < kAtLeast) return;
  std::vector<void*> blocks;
  blocks.reserve(bytes / kStep + 1);
  for (std::size_t n = 0; n < bytes; n += kStep) {
    void* block = std::malloc(kStep);
    if (block == nullptr) break;  // only less room ahead
    blocks.push_back(block);
  }
  for (void* block : blocks) std::free(block);
}

}  // namespace orva::encoding::json::internal
