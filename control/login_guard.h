// Wrong passwords of the status page, counted per client address. A few
// are let through; past them the address is locked out for a while that
// doubles with each further wrong password (up to a quarter of an hour),
// and while it is locked out a try is refused at once, before any hashing:
// guessing costs the guesser time and the service nothing. Each wrong
// password is a line of the log until the lock-out, which is one line.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

namespace velmora {

class LoginGuard {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kFreeTries = 5;
    static constexpr std::chrono::seconds kFirstLockOut{2}, kLongestLockOut{15 * 60};
    // Wrong passwords are forgotten this long after the last one.
    static constexpr std::chrono::seconds kMemory{15 * 60};

    // How long the address must still wait before it may try (0: now).
    std::chrono::seconds LockedFor(const std::string& address, Clock::time_point now = Clock::now());
    // A wrong password from the address: counted and logged.
    void Failed(const std::string& address, Clock::time_point now = Clock::now());
    // The right one: the address starts afresh.
    void Succeeded(const std::string& address);

private:
    struct Client {
        int failures = 0;
        Clock::time_point last, lockedUntil;
    };
    void Forget(Clock::time_point now);

    std::mutex lock_;
    std::unordered_map<std::string, Client> clients_;
};

}  // namespace velmora
