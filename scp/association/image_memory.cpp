#include "image_memory.h"

#include <algorithm>
#include <atomic>
#include <new>

#include <unistd.h>

#include "large_buffer.h"
#include "palisandervox.h"

namespace pvx {

uint64_t DefaultImageMemoryLimit() {
    const long pages = ::sysconf(_SC_PHYS_PAGES), pageSize = ::sysconf(_SC_PAGESIZE);
    const uint64_t half = pages > 0 && pageSize > 0 ? uint64_t(pages) * uint64_t(pageSize) / 2 : UINT64_MAX;
    return std::min<uint64_t>(4ull << 30, half);
}

namespace {

std::atomic<uint64_t> limit{DefaultImageMemoryLimit()};
std::atomic<uint64_t> inUse{0};
// Blocks kept for the next film take an eighth of the bound at most (under
// a small bound the memory goes to the films being received), 128 MiB.
std::atomic<uint64_t> keptCap{std::min<uint64_t>(128u << 20, DefaultImageMemoryLimit() / 8)};

// What kept blocks may take now: the bound's room beyond an eighth to
// spare, within their own most. Set at each change of the shares, so that
// a block given back while the bound is nearly full (under load, where
// what the films hold besides their images needs the room) is not kept.
void SetKeptRoom() {
    const uint64_t bound = limit.load(), used = inUse.load(), spare = bound / 8;
    vx::KeepLargeBlocksUpTo(std::min(used + spare < bound ? bound - spare - used : 0, keptCap.load()));
}

}  // namespace

uint64_t ImageMemoryLimit() { return limit.load(); }

uint64_t ImageMemoryInUse() { return inUse.load(); }

bool ImageMemoryGrant::Resize(uint64_t bytes) {
    if (bytes <= bytes_) {
        inUse -= bytes_ - bytes;
        bytes_ = bytes;
        SetKeptRoom();
        return true;
    }
    const uint64_t more = bytes - bytes_;
    // Blocks kept for reuse are within the bound too, and only while it
    // has room to spare: given back to the system when the share would
    // leave less than an eighth of it beside them (a bound nearly full is
    // one under load, where what the films hold besides their images
    // needs the room). Checked with every try, so that shares taken at
    // once by several associations cannot together pass the bound.
    bool returned = false;
    uint64_t used = inUse.load();
    for (;;) {
        const uint64_t bound = limit.load();
        if (used + more > bound || used + more < used) return false;
        if (!returned && used + more + vx::LargeBlocksKept() > bound - bound / 8) {
            vx::ReturnKeptLargeBlocks();
            returned = true;
        }
        if (inUse.compare_exchange_weak(used, used + more)) break;
    }
    bytes_ = bytes;
    SetKeptRoom();
    return true;
}

bool ReserveCounted(std::vector<uint8_t>& bytes, ImageMemoryGrant& memory, size_t capacity) {
    try {
        if (capacity <= bytes.capacity()) return true;
        // The old block and the new one, side by side while the content moves.
        if (!memory.Resize(bytes.capacity() + capacity)) throw std::bad_alloc();
        bytes.reserve(capacity);  // exactly what the grant stands for
        memory.Resize(capacity);
        return true;
    } catch (const std::bad_alloc&) {
        std::vector<uint8_t>().swap(bytes);
        memory.Resize(0);
        return false;
    }
}

}  // namespace pvx

PALISANDERVOX_API void SetImageMemoryLimit(uint64_t bytes) {
    if (bytes == 0) return;
    pvx::limit = bytes;
    pvx::keptCap = std::min<uint64_t>(128u << 20, bytes / 8);
    pvx::SetKeptRoom();
}

PALISANDERVOX_API uint64_t ImageMemoryHeld(void) { return pvx::ImageMemoryInUse(); }
PALISANDERVOX_API uint64_t ImageMemoryBound(void) { return pvx::ImageMemoryLimit(); }
