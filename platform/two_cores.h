// Work split in two: one half on a thread of its own while this thread does
// the other, or both here, one after the other, where no thread is to be had.
#pragma once

#include <system_error>
#include <thread>

namespace vx {

template <typename There, typename Here>
void OnTwoCores(There&& there, Here&& here) {
    try {
        std::thread other(there);
        here();
        other.join();
    } catch (const std::system_error&) {
        here();
        there();
    }
}

}  // namespace vx
