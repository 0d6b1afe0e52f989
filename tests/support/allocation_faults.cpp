/*
 * Replaces the program's global operator new and delete with versions over malloc and free that
 * can be told to fail. The threshold is thread-local, so arming one thread leaves the others
 * allocating as usual. In a sanitized build the replacements are left out, and arming has no
 * effect.
 */
#include "allocation_faults.h"

#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VELMORA_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VELMORA_SANITIZED 1
#endif
#endif

namespace test {
namespace {
thread_local std::size_t failFrom = 0;
}

#ifdef VELMORA_SANITIZED
bool AllocationFaultsAvailable() { return false; }
#else
bool AllocationFaultsAvailable() { return true; }
#endif

void FailAllocationsFrom(std::size_t bytes) { failFrom = bytes; }

}  // namespace test

#ifndef VELMORA_SANITIZED
// This program's operator new, in front of the library's: the C library's
// allocator as before, unless armed.
__attribute__((visibility("default"))) void* operator new(std::size_t size) {
    // The test for 0 comes first because every size is at least 0: without it, a disarmed thread
    // would fail each allocation.
    if (test::failFrom != 0 && size >= test::failFrom) throw std::bad_alloc();
    // malloc(0) may return null, which would be taken for exhausted memory, so a zero size asks
    // for one byte.
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
__attribute__((visibility("default"))) void* operator new[](std::size_t size) { return ::operator new(size); }
__attribute__((visibility("default"))) void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return ::operator new(size);
    } catch (...) {
        return nullptr;
    }
}
__attribute__((visibility("default"))) void* operator new[](std::size_t size, const std::nothrow_t& n) noexcept {
    return ::operator new(size, n);
}
__attribute__((visibility("default"))) void operator delete(void* p) noexcept { std::free(p); }
__attribute__((visibility("default"))) void operator delete[](void* p) noexcept { std::free(p); }
__attribute__((visibility("default"))) void operator delete(void* p, std::size_t) noexcept { std::free(p); }
__attribute__((visibility("default"))) void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
#endif
