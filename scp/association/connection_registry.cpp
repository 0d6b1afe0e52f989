#include "connection_registry.h"

#include <algorithm>
#include <atomic>
#include <list>
#include <mutex>

#include "palisandervox.h"

namespace pvx {
namespace {

// In line with common DICOM servers: half a minute to associate, a minute of silence.
std::atomic<int> associateMilliseconds{30000};
std::atomic<int> idleMilliseconds{60000};
// A PDU must come at 64 KiB/s at least, after 10 s of grace: a peer that
// trickles bytes, never idle long enough to be cut, cannot hold its buffer.
std::atomic<int> floorBytesPerSecond{64 * 1024};
std::atomic<int> graceMilliseconds{10000};
std::atomic<int> connectionLimit{500};

struct Connection {
    int socket;
    bool associated = false;
    bool evicted = false;  // shut down to make room; its thread is ending
};

// Oldest first. Sockets are shut down only under the lock and forgotten
// under it before they are closed, so a number is never shut down after reuse.
std::mutex lock;
std::list<Connection> connections;

std::list<Connection>::iterator Find(int socket) {
    return std::find_if(connections.begin(), connections.end(), [&](const Connection& c) { return c.socket == socket; });
}

}  // namespace

ConnectionTimeouts CurrentTimeouts() { return {associateMilliseconds.load(), idleMilliseconds.load()}; }

vx::Deadline TransferDeadline(uint64_t bytes) {
    const uint64_t rate = std::max<int64_t>(1, floorBytesPerSecond.load());
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(graceMilliseconds.load()) +
           std::chrono::milliseconds(bytes * 1000 / rate);
}

vx::Deadline AssociationDeadline() {
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(associateMilliseconds.load());
}

void MarkAssociated(int socket) {
    std::lock_guard guard(lock);
    if (auto c = Find(socket); c != connections.end()) c->associated = true;
}

void ForgetConnection(int socket) {
    std::lock_guard guard(lock);
    if (auto c = Find(socket); c != connections.end()) connections.erase(c);
}

}  // namespace pvx

PALISANDERVOX_API void SetConnectionTimeouts(int32_t associateMs, int32_t idleMs) {
    if (associateMs > 0) pvx::associateMilliseconds = associateMs;
    if (idleMs > 0) pvx::idleMilliseconds = idleMs;
}

PALISANDERVOX_API void SetTransferFloor(int32_t bytesPerSecond, int32_t graceMilliseconds) {
    if (bytesPerSecond > 0) pvx::floorBytesPerSecond = bytesPerSecond;
    if (graceMilliseconds > 0) pvx::graceMilliseconds = graceMilliseconds;
}

PALISANDERVOX_API void SetConnectionLimit(int32_t maxConnections) {
    if (maxConnections > 0) pvx::connectionLimit = maxConnections;
}

PALISANDERVOX_API int32_t AdmitConnection(intptr_t socket) {
    using namespace pvx;
    std::lock_guard guard(lock);
    const auto serving = std::count_if(connections.begin(), connections.end(), [](const Connection& c) { return !c.evicted; });
    if (serving >= connectionLimit.load()) {
        // Peers that associate do so at once; the oldest connection still
        // without an association is the one most likely to be idle or hostile.
        const auto idle = std::find_if(connections.begin(), connections.end(),
                                       [](const Connection& c) { return !c.associated && !c.evicted; });
        if (idle == connections.end()) return 0;
        vx::ShutdownBoth(idle->socket);
        idle->evicted = true;
    }
    connections.push_back({int(socket)});
    return 1;
}

PALISANDERVOX_API void WithdrawConnection(intptr_t socket) { pvx::ForgetConnection(int(socket)); }

PALISANDERVOX_API void EndAllConnections(void) {
    using namespace pvx;
    std::lock_guard guard(lock);
    for (Connection& c : connections) {
        vx::ShutdownBoth(c.socket);
        c.evicted = true;
    }
}

PALISANDERVOX_API int32_t ConnectionsServed(void) {
    using namespace pvx;
    std::lock_guard guard(lock);
    return int32_t(connections.size());
}
