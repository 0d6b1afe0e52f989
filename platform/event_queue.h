// A thread-safe queue of service events: connection threads post and never
// wait for the receiver; the control program drains it on its own thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

namespace vx {

struct EventMessage {
    uint16_t code;
    uint32_t value;
    std::string text;  // what the value cannot carry (names, an address); mostly empty
};

class EventQueue {
public:
    // Called after every post, on the posting thread; it must not block
    // (a user interface uses it to schedule a drain on its own thread).
    explicit EventQueue(std::function<void()> onPosted = {}) : onPosted_(std::move(onPosted)) {}

    void Post(uint16_t code, uint32_t value, std::string text = {}) {
        {
            std::lock_guard lock(mutex_);
            messages_.push_back({code, value, std::move(text)});
        }
        ready_.notify_one();
        if (onPosted_) onPosted_();
    }

    bool TryTake(EventMessage& out) {
        std::lock_guard lock(mutex_);
        return PopLocked(out);
    }

    bool WaitTake(EventMessage& out, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        ready_.wait_for(lock, timeout, [this] { return !messages_.empty(); });
        return PopLocked(out);
    }

private:
    bool PopLocked(EventMessage& out) {
        if (messages_.empty()) return false;
        out = messages_.front();
        messages_.pop_front();
        return true;
    }

    std::function<void()> onPosted_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<EventMessage> messages_;
};

}  // namespace vx
