#include "connection_registry.h"

#include <algorithm>
#include <atomic>
#include <array>
#include <chrono>
#include <list>
#include <map>
#include <optional>
#include <string>
#include <mutex>

#include "palisandervox.h"
#include "printer_table.h"

namespace pvx {
namespace {

// In line with common DICOM servers: half a minute to associate, a minute of silence.
std::atomic<int> associateMilliseconds{30000};
std::atomic<int> idleMilliseconds{60000};
// A PDU must come at 64 KiB/s at least, after 10 s of grace: a peer that
// trickles bytes, never idle long enough to be cut, cannot hold its buffer.
std::atomic<int> floorBytesPerSecond{64 * 1024};
std::atomic<int> graceMilliseconds{10000};
// A stall is cut this long after the last window that got its share.
constexpr auto kFloorWindow = std::chrono::milliseconds(5000);
std::atomic<int> connectionLimit{500};
// One host cannot take every place: a few dozen connections per address.
std::atomic<int> peerConnectionLimit{32};
constexpr auto kOverBoundReport = std::chrono::minutes(1);

using Clock = std::chrono::steady_clock;
using Address = std::optional<std::array<uint8_t, 16>>;

struct AdmittedConnection {
    int socket;
    Address address;
    bool associated = false;
    bool evicted = false;  // shut down to make room; its thread is ending
    Clock::time_point lastWork{};  // its association's last request other than C-ECHO
};

// Oldest first. Sockets are shut down only under the lock and forgotten
// under it before they are closed, so a number is never shut down after reuse.
std::mutex lock;
std::list<AdmittedConnection> connections;

std::map<std::array<uint8_t, 16>, Clock::time_point> overBoundReported;  // by address

std::list<AdmittedConnection>::iterator Find(int socket) {
    return std::find_if(connections.begin(), connections.end(), [&](const AdmittedConnection& c) { return c.socket == socket; });
}

// Whether a connection may make room for a newcomer: it has not associated,
// or its association has only echoed for longer than the idle timeout.
bool Idle(const AdmittedConnection& c, Clock::time_point now) {
    if (c.evicted) return false;
    return !c.associated || now - c.lastWork > std::chrono::milliseconds(idleMilliseconds.load());
}

// The address over its bound is said once a minute, not once per connection.
void ReportOverBound(const std::array<uint8_t, 16>& address, int socket, Clock::time_point now) {
    auto& last = overBoundReported[address];
    if (last != Clock::time_point{} && now - last < kOverBoundReport) return;
    last = now;
    std::erase_if(overBoundReported, [&](const auto& r) { return now - r.second >= kOverBoundReport && r.first != address; });
    std::string text = vx::PeerAddressText(socket);
    PostServiceEvent(PeerOverBound, uint32_t(peerConnectionLimit.load()), text.substr(0, text.rfind(':')));
}

// When every place is held by associations at work, an address below its
// share (the limit over the addresses served, the newcomer's counted) still
// gets its turn: the association idle the longest of the address that holds
// the most places, past its share, makes room. A few hosts cannot lock a
// new modality out. Called with the lock held; the end of the list when
// none may make room.
std::list<AdmittedConnection>::iterator RoomForNewcomer(const Address& newcomer) {
    std::map<Address, int> held;
    for (const AdmittedConnection& c : connections)
        if (!c.evicted) ++held[c.address];
    const int addresses = int(held.size()) + (held.count(newcomer) ? 0 : 1);
    const int share = std::max(1, connectionLimit.load() / addresses);
    const auto most = std::max_element(held.begin(), held.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    if (held[newcomer] >= share || most == held.end() || most->second <= share) return connections.end();
    auto longest = connections.end();
    for (auto c = connections.begin(); c != connections.end(); ++c)
        if (!c->evicted && c->address == most->first && (longest == connections.end() || c->lastWork < longest->lastWork))
            longest = c;
    if (longest != connections.end()) {
        std::string text = vx::PeerAddressText(longest->socket);
        PostServiceEvent(ConnectionMadeRoom, uint32_t(share), text.substr(0, text.rfind(':')));
    }
    return longest;
}

}  // namespace

ConnectionTimeouts CurrentTimeouts() { return {associateMilliseconds.load(), idleMilliseconds.load()}; }

vx::SocketReader::Floor TransferFloor() {
    return {uint64_t(std::max(1, floorBytesPerSecond.load())), std::chrono::milliseconds(graceMilliseconds.load()),
            kFloorWindow};
}

vx::Deadline AssociationDeadline() {
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(associateMilliseconds.load());
}

void MarkAssociated(int socket) {
    std::lock_guard guard(lock);
    if (auto c = Find(socket); c != connections.end()) {
        c->associated = true;
        c->lastWork = Clock::now();
    }
}

void NoteWork(int socket) {
    std::lock_guard guard(lock);
    if (auto c = Find(socket); c != connections.end()) c->lastWork = Clock::now();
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

PALISANDERVOX_API void SetPeerConnectionLimit(int32_t maxConnections) {
    if (maxConnections > 0) pvx::peerConnectionLimit = maxConnections;
}

PALISANDERVOX_API int32_t AdmitConnection(intptr_t socket) {
    using namespace pvx;
    const Address address = vx::PeerAddressBytes(int(socket));
    const auto now = Clock::now();
    std::lock_guard guard(lock);
    if (address) {
        const auto fromPeer = std::count_if(connections.begin(), connections.end(),
                                            [&](const AdmittedConnection& c) { return !c.evicted && c.address == address; });
        if (fromPeer >= peerConnectionLimit.load()) {
            ReportOverBound(*address, int(socket), now);
            return 0;
        }
    }
    const auto serving = std::count_if(connections.begin(), connections.end(), [](const AdmittedConnection& c) { return !c.evicted; });
    if (serving >= connectionLimit.load()) {
        // Peers that associate do so at once, and print; the oldest idle
        // connection is the one most likely to be forgotten or hostile.
        auto idle = std::find_if(connections.begin(), connections.end(), [&](const AdmittedConnection& c) { return Idle(c, now); });
        if (idle == connections.end()) idle = RoomForNewcomer(address);
        if (idle == connections.end()) return 0;
        vx::ShutdownBoth(idle->socket);
        idle->evicted = true;
    }
    connections.push_back({int(socket), address});
    return 1;
}

PALISANDERVOX_API void WithdrawConnection(intptr_t socket) { pvx::ForgetConnection(int(socket)); }

PALISANDERVOX_API void EndAllConnections(void) {
    using namespace pvx;
    std::lock_guard guard(lock);
    for (AdmittedConnection& c : connections) {
        vx::ShutdownBoth(c.socket);
        c.evicted = true;
    }
}

PALISANDERVOX_API int32_t AssociationsOpen(void) {
    using namespace pvx;
    std::lock_guard guard(lock);
    return int32_t(std::count_if(connections.begin(), connections.end(), [](const auto& c) { return c.associated; }));
}

PALISANDERVOX_API int32_t ConnectionsServed(void) {
    using namespace pvx;
    std::lock_guard guard(lock);
    return int32_t(connections.size());
}
