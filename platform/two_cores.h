// Work split in two: one half on a helper thread while the calling thread
// does the other. The helpers live as long as the process (a thread made
// for each film cost more than the work it took), as many as the machine
// has cores, and when all are busy both halves run here, one after the other.
#pragma once

#include <cstdint>
#include <functional>

namespace vx {

void OnTwoCores(const std::function<void()>& there, const std::function<void()>& here);

// Whether work over this many bytes gains from two cores: the machine has
// them, and the work is large enough to pay for the hand-over.
bool WorthTwoCores(uint64_t bytes);

}  // namespace vx
