/*
 * Each client address has an entry with its failure count, the time of its last failure and the
 * end of its lock-out, all under one mutex. Failed raises the count and sets the lock-out,
 * LockedFor reads it, and Succeeded erases the entry. Failed refuses nothing itself, so the caller
 * has to ask LockedFor before it checks a password.
 */
#include "login_guard.h"

#include <algorithm>

#include "log_line.h"

namespace velmora {
namespace {

// Addresses remembered at most: past it the oldest failures are forgotten first.
constexpr size_t kMostClients = 4096;

}  // namespace

std::chrono::seconds LoginGuard::LockedFor(const std::string& address, Clock::time_point now) {
    std::lock_guard guard(lock_);
    const auto it = clients_.find(address);
    if (it == clients_.end() || it->second.lockedUntil <= now) return std::chrono::seconds(0);
    // Rounded up: 0.2 s left gives 1, not the 0 that means it may try now.
    return std::chrono::ceil<std::chrono::seconds>(it->second.lockedUntil - now);
}

void LoginGuard::Failed(const std::string& address, Clock::time_point now) {
    std::string line;
    {
        std::lock_guard guard(lock_);
        if (clients_.size() >= kMostClients) Forget(now);
        Client& c = clients_[address];
        if (now - c.last > kMemory) c.failures = 0;
        c.last = now;
        ++c.failures;
        if (c.failures < kFreeTries) {
            line = "the status page: a wrong password from " + address + " (" + std::to_string(c.failures) + " in a row)";
        } else {
            // Failure 5 locks for 2 s, failure 6 for 4 s, failure 13 for 512 s; failure 14 would
            // give 1024 s and is held to 900 s. The limit of 16 keeps the shift within an int.
            const int doublings = std::min(c.failures - kFreeTries, 16);
            const auto lockOut = std::min<std::chrono::seconds>(kFirstLockOut * (1 << doublings), kLongestLockOut);
            c.lockedUntil = now + lockOut;
            line = "the status page: a wrong password from " + address + " (" + std::to_string(c.failures) +
                   " in a row); it may try again in " + std::to_string(lockOut.count()) + " s";
        }
    }
    // Logged after the lock is released, so slow output does not hold up other addresses.
    LogNotice(line);
}

void LoginGuard::Succeeded(const std::string& address) {
    std::lock_guard guard(lock_);
    clients_.erase(address);
}

// The caller holds lock_. Expired entries go first, then the oldest until one place is free.
void LoginGuard::Forget(Clock::time_point now) {
    std::erase_if(clients_, [now](const auto& entry) { return now - entry.second.last > kMemory && entry.second.lockedUntil <= now; });
    while (clients_.size() >= kMostClients) {
        const auto oldest = std::min_element(clients_.begin(), clients_.end(),
                                             [](const auto& a, const auto& b) { return a.second.last < b.second.last; });
        clients_.erase(oldest);
    }
}

}  // namespace velmora
