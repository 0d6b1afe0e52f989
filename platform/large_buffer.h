// Memory for images and pages: large blocks are whole pages from the
// system, backed by huge pages where the kernel allows it, so that filling
// tens of MiB costs a few page faults rather than thousands; small ones
// come from the heap. A large block given back is kept for the next one of
// its size (a film's images and page, then the next film's), up to a bound
// its owner may take back: memory the kernel has already zeroed and mapped
// costs less to fill again than fresh memory, whose zeroing was the largest
// part of a film's cost.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace vx {

struct LargeBufferRelease {
    size_t mapped = 0;  // the size of a block from the system; 0 for one from the heap
    bool keep = false;  // kept for reuse when given back
    void operator()(uint8_t* data) const;
};
using LargeBuffer = std::unique_ptr<uint8_t[], LargeBufferRelease>;

enum class Content { Zeroed, Any };
enum class Reuse { No, Yes };

// `size` bytes, zero unless the caller writes every one of them itself
// (Content::Any); null when the system has none to give. A block of
// Reuse::Yes is kept when given back; its owner counts what is kept
// (LargeBlocksKept) in its bound.
LargeBuffer AllocateLarge(size_t size, Content content = Content::Zeroed, Reuse reuse = Reuse::No);

// Bytes of blocks kept for reuse, their bound (128 MiB unless set), and
// their return to the system.
uint64_t LargeBlocksKept();
void KeepLargeBlocksUpTo(uint64_t bytes);
void ReturnKeptLargeBlocks();

}  // namespace vx
