#include "large_buffer.h"

#include <new>

#include <sys/mman.h>

namespace vx {
namespace {

// Below a huge page, the heap serves as well and costs no system call.
constexpr size_t kHugePage = 2u << 20;

}  // namespace

void LargeBufferRelease::operator()(uint8_t* data) const {
    if (!data) return;
    if (mapped) {
        ::munmap(data, mapped);
    } else {
        delete[] data;
    }
}

LargeBuffer AllocateLarge(size_t size) {
    if (size == 0) return LargeBuffer(nullptr, {0});
    if (size < kHugePage) return LargeBuffer(new (std::nothrow) uint8_t[size](), {0});
    void* data = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (data == MAP_FAILED) return LargeBuffer(nullptr, {0});
    ::madvise(data, size, MADV_HUGEPAGE);  // a hint: refused where huge pages are off
    // Every page at once: one system call costs less than a fault per page
    // (much less in a virtual machine). Kernels before 5.14 fault as usual.
    ::madvise(data, size, MADV_POPULATE_WRITE);
    return LargeBuffer(static_cast<uint8_t*>(data), {size});
}

}  // namespace vx
