// Memory for images and pages: large blocks are whole pages from the
// system, backed by huge pages where the kernel allows it, so that filling
// tens of MiB costs a few page faults rather than thousands; small ones
// come from the heap. Always zeroed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace vx {

struct LargeBufferRelease {
    size_t mapped = 0;  // the size of a block from the system; 0 for one from the heap
    void operator()(uint8_t* data) const;
};
using LargeBuffer = std::unique_ptr<uint8_t[], LargeBufferRelease>;

// `size` zero bytes; null when the system has none to give.
LargeBuffer AllocateLarge(size_t size);

}  // namespace vx
