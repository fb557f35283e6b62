// "DsMutex": mutual exclusion between threads that queue on it, and a holder
// that takes it again inside its own critical section.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "data/ds_tables.h"

TEST(DsMutex, ExcludesOtherThreadsAndNests) {
    constexpr int kThreads = 4, kRounds = 20000;
    int64_t counter = 0;  // guarded by nothing but the lock
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&counter] {
            for (int i = 0; i < kRounds; ++i) {
                DsLockGuard outer;
                int64_t seen = counter;
                {
                    DsLockGuard inner;  // the holder takes it again
                    counter = seen + 1;
                }
                // Giving back the inner hold keeps the lock held.
                seen = counter;
                std::this_thread::yield();
                counter = seen + 1;
            }
        });
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(counter, int64_t{2} * kThreads * kRounds);
}
