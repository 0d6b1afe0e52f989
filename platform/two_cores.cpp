#include "two_cores.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include <pthread.h>

namespace vx {
namespace {

// Read once: the standard library asks the system at every call.
unsigned Cores() {
    static const unsigned cores = std::thread::hardware_concurrency();
    return cores;
}

struct Task {
    const std::function<void()>* work;
    bool done = false;
    std::exception_ptr failed;  // what the work threw, thrown again where it was handed over
};

class Helpers {
public:
    // False when no helper is free and none can be started.
    bool Hand(Task& task) {
        std::lock_guard guard(lock_);
        if (idle_ <= tasks_.size()) {
            // Nested splits (a film's document made beside its pictures, each
            // split again) may want more than one helper a core.
            const size_t most = std::max(2u, Cores());
            if (threads_.size() >= most) return false;
            try {
                threads_.emplace_back([this] { Serve(); });
            } catch (const std::exception&) {  // no thread, or no room to note it
                return false;
            }
            ++idle_;
        }
        tasks_.push_back(&task);
        changed_.notify_all();
        return true;
    }

    void Wait(Task& task) {
        std::unique_lock lock(lock_);
        changed_.wait(lock, [&] { return task.done; });
    }

private:
    void Serve() {
        pthread_setname_np(pthread_self(), "two-cores");
        std::unique_lock lock(lock_);
        for (;;) {
            changed_.wait(lock, [&] { return !tasks_.empty(); });
            Task* task = tasks_.front();
            tasks_.pop_front();
            --idle_;
            lock.unlock();
            std::exception_ptr failed;
            try {
                (*task->work)();
            } catch (...) {
                failed = std::current_exception();
            }
            lock.lock();
            task->failed = failed;
            ++idle_;
            task->done = true;
            changed_.notify_all();
        }
    }

    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::thread> threads_;
    std::deque<Task*> tasks_;
    size_t idle_ = 0;
};

// Never destroyed: a film may still be made while the process ends.
Helpers& TheHelpers() {
    static Helpers* helpers = new Helpers;
    return *helpers;
}

}  // namespace

bool WorthTwoCores(uint64_t bytes) {
    constexpr uint64_t kSplitFrom = 1 << 20;  // below this the hand-over costs more than it saves
    return bytes >= kSplitFrom && Cores() > 1;
}

void OnTwoCores(const std::function<void()>& there, const std::function<void()>& here) {
    Task task{&there};
    Helpers& helpers = TheHelpers();
    if (!helpers.Hand(task)) {
        here();
        there();
        return;
    }
    // The helper's half is waited for whatever this one does.
    std::exception_ptr failed;
    try {
        here();
    } catch (...) {
        failed = std::current_exception();
    }
    helpers.Wait(task);
    if (!failed) failed = task.failed;
    if (failed) std::rethrow_exception(failed);
}

}  // namespace vx
