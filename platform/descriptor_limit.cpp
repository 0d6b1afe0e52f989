/*
 * Reads and raises the soft open-file limit, and judges descriptor numbers against it as it stands
 * at each call.
 */
#include "descriptor_limit.h"

#include <algorithm>

#include <sys/resource.h>

namespace vx {

long RaiseDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return -1;
    const rlim_t wanted = std::min<rlim_t>(limit.rlim_max, rlim_t(1) << 20);
    if (limit.rlim_cur < wanted) {
        limit.rlim_cur = wanted;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    // Read back rather than assumed, so a refused raise reports the limit still in force.
    return DescriptorLimit();
}

long DescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return -1;
    return limit.rlim_cur == RLIM_INFINITY ? (1L << 20) : long(limit.rlim_cur);
}

bool DescriptorNearLimit(int fd) {
    const long limit = DescriptorLimit();
    // Divides first: 1024 gives 102 * 9 = 918.
    return limit > 0 && fd >= 0 && long(fd) >= limit / 10 * 9;
}

}  // namespace vx
