// Growing a thread's heap ahead of the records it is about to make.
#pragma once

#include <cstddef>

namespace orva::encoding::json::internal {

// Makes room for about `bytes` of small blocks in the calling thread's
// heap in a few large steps, and hands the room back at once. glibc grows
// the heap of a thread other than the main one by exactly the page or two
// each new block needs, with an mprotect each time (about 10,000 of them
// for a 100 MB database), and every one of them takes the address space's
// lock that the page faults of all other threads wait for. Memory once
// made accessible stays so when the heap shrinks again (its pages are
// only given back), so the records that follow grow into it without a
// system call. No page is kept: the peak memory does not change.
// Below 256 KiB it does nothing.
void GrowHeapAhead(std::size_t bytes);

}  // namespace orva::encoding::json::internal
