#include "large_buffer.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include <sys/mman.h>

namespace vx {
namespace {

// Below a huge page, the heap serves as well and costs no system call.
constexpr size_t kHugePage = 2u << 20;
// Blocks kept at most: a few films' images and pages.
std::atomic<uint64_t> keptMost{128u << 20};

struct Kept {
    uint8_t* data;
    size_t mapped;
};

std::mutex keptLock;
std::vector<Kept> kept;
std::atomic<uint64_t> keptBytes{0};

// Whole pages; not rounded up to a huge page, which would map all of a last
// huge page once any byte of it is used.
size_t MappedSize(size_t size) { return (size + 4095) / 4096 * 4096; }

// A kept block of exactly this mapped size, or null.
uint8_t* TakeKept(size_t mapped) {
    std::lock_guard guard(keptLock);
    for (size_t i = kept.size(); i-- > 0;) {
        if (kept[i].mapped != mapped) continue;
        uint8_t* data = kept[i].data;
        kept.erase(kept.begin() + long(i));
        keptBytes -= mapped;
        return data;
    }
    return nullptr;
}

}  // namespace

void LargeBufferRelease::operator()(uint8_t* data) const {
    if (!data) return;
    if (!mapped) {
        delete[] data;
        return;
    }
    {
        std::lock_guard guard(keptLock);
        if (keep && keptBytes + mapped <= keptMost) {
            try {
                kept.push_back({data, mapped});
                keptBytes += mapped;
                return;
            } catch (const std::bad_alloc&) {
            }
        }
    }
    ::munmap(data, mapped);
}

LargeBuffer AllocateLarge(size_t size, Content content, Reuse reuse) {
    if (size == 0) return LargeBuffer(nullptr, {});
    if (size < kHugePage)
        return LargeBuffer(content == Content::Zeroed ? new (std::nothrow) uint8_t[size]() : new (std::nothrow) uint8_t[size], {});
    const size_t mapped = MappedSize(size);
    const bool keep = reuse == Reuse::Yes;
    if (uint8_t* reused = keep ? TakeKept(mapped) : nullptr) {
        if (content == Content::Zeroed) std::memset(reused, 0, size);
        return LargeBuffer(reused, {mapped, keep});
    }
    void* data = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (data == MAP_FAILED) return LargeBuffer(nullptr, {});
    ::madvise(data, mapped, MADV_HUGEPAGE);  // a hint: refused where huge pages are off
    // Every page at once: one system call costs less than a fault per page
    // (much less in a virtual machine). Kernels before 5.14 fault as usual.
    ::madvise(data, mapped, MADV_POPULATE_WRITE);
    return LargeBuffer(static_cast<uint8_t*>(data), {mapped, keep});
}

uint64_t LargeBlocksKept() { return keptBytes.load(); }

void KeepLargeBlocksUpTo(uint64_t bytes) {
    keptMost = bytes;
    if (keptBytes > bytes) ReturnKeptLargeBlocks();
}

void ReturnKeptLargeBlocks() {
    std::vector<Kept> all;
    {
        std::lock_guard guard(keptLock);
        all.swap(kept);
        keptBytes = 0;
    }
    for (const Kept& k : all) ::munmap(k.data, k.mapped);
}

}  // namespace vx
