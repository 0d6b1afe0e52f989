// Allocations that fail on demand, for the tests of what a failed request
// handler leaves behind: while armed on a thread, every operator new of at
// least the given size made on it throws std::bad_alloc. Not available
// where a sanitizer owns the allocator.
#pragma once

#include <cstddef>

namespace test {

bool AllocationFaultsAvailable();
// 0 disarms.
void FailAllocationsFrom(std::size_t bytes);

}  // namespace test
