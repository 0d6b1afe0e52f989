#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "two_cores.h"

namespace {

// Both halves run, whichever throws; what one throws comes out where the
// work was split, never in the helper (where it would end the process).
TEST(TwoCores, BothHalvesRunAndWhatEitherThrowsComesBack) {
    const struct { const char* why; bool thereThrows, hereThrows; } cases[] = {
        {"nothing thrown", false, false},
        {"the helper's half throws", true, false},
        {"this thread's half throws", false, true},
        {"both throw", true, true},
    };
    for (const auto& c : cases) {
        std::atomic<int> ran{0};
        const auto half = [&](bool fails) {
            ++ran;
            if (fails) throw std::runtime_error("no memory");
        };
        bool thrown = false;
        try {
            vx::OnTwoCores([&] { half(c.thereThrows); }, [&] { half(c.hereThrows); });
        } catch (const std::runtime_error&) {
            thrown = true;
        }
        EXPECT_EQ(ran.load(), 2) << c.why;
        EXPECT_EQ(thrown, c.thereThrows || c.hereThrows) << c.why;
    }
}

// More splits at once than there are helpers, nested too: every half runs
// (on a helper, or here when none is free), and none waits for ever.
TEST(TwoCores, MoreSplitsThanHelpersAllFinish) {
    std::atomic<int> halves{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < 8; ++t)
        callers.emplace_back([&] {
            for (int i = 0; i < 50; ++i)
                vx::OnTwoCores([&] { vx::OnTwoCores([&] { ++halves; }, [&] { ++halves; }); }, [&] { ++halves; });
        });
    for (std::thread& t : callers) t.join();
    EXPECT_EQ(halves.load(), 8 * 50 * 3);
}

}  // namespace
