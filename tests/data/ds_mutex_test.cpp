// "DsMutex": mutual exclusion between threads that queue on it, and a holder
// that takes it again inside its own critical section.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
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

// The game thread is biased and takes the lock without atomic operations
// (by turns through Lock, through TryLockBiased and through TryEnterBiased,
// giving way or falling back to Lock as their callers do); two other threads take it the shared way
// while the game thread keeps taking it (nested) until they are done, so the
// ways overlap. The counter is guarded by nothing but the lock: a lost
// increment, or a race the thread checker sees, is a hole in the exclusion.
TEST(DsMutex, BiasedThreadAndOtherThreadsExcludeEachOther) {
    // A lock of each run's own: a repeated run is biased again.
    const auto held = std::make_unique<DsMutex>();
    DsMutex& mutex = *held;
    constexpr int kOthers = 2, kOtherRounds = 3000;
    int64_t counter = 0;
    int inside = 0;
    auto bump = [&] {
        mutex.Lock();
        EXPECT_EQ(inside++, 0);
        int64_t seen = counter;
        mutex.Lock();
        counter = seen + 1;
        mutex.Unlock();
        std::this_thread::yield();
        --inside;
        mutex.Unlock();
    };
    auto bumpTrying = [&] {
        const DsMutex::Entry entry = mutex.TryLockBiased();
        if (entry != DsMutex::kEntered) {
            if (entry == DsMutex::kGiveWay) mutex.GiveWay();
            return bump();
        }
        EXPECT_EQ(inside++, 0);
        counter = counter + 1;
        --inside;
        mutex.UnlockBiased();
    };
    // The way in that never waits, alone and inside a hold of Lock's (where
    // another thread wanting the lock turns it back too).
    auto bumpEntering = [&](bool nested) {
        if (nested) mutex.Lock();
        uint32_t depth = 0;
        if (!mutex.TryEnterBiased(&depth)) {
            if (nested) mutex.Unlock();
            return bump();
        }
        EXPECT_EQ(depth, nested ? 1u : 0u);
        if (!nested) {
            EXPECT_EQ(inside, 0);
        }
        counter = counter + 1;
        mutex.LeaveBiased(depth);
        if (nested) mutex.Unlock();
    };
    std::atomic<bool> biasTaken{false}, biased{false};
    std::atomic<int> othersDone{0};
    int64_t gameRounds = 0;
    std::thread game([&] {
        mutex.BiasToThisThread();
        biased = mutex.BiasedHere();
        biasTaken = true;
        while (othersDone.load() < kOthers || gameRounds < 1000) {
            switch (gameRounds % 4) {
                case 0: bump(); break;
                case 1: bumpTrying(); break;
                default: bumpEntering(gameRounds % 4 == 3);
            }
            ++gameRounds;
        }
    });
    std::vector<std::thread> others;
    for (int t = 0; t < kOthers; ++t)
        others.emplace_back([&] {
            while (!biasTaken.load()) std::this_thread::yield();
            EXPECT_FALSE(mutex.BiasedHere());
            EXPECT_EQ(mutex.TryLockBiased(), DsMutex::kNotBiased);
            uint32_t depth = 0;
            EXPECT_FALSE(mutex.TryEnterBiased(&depth));
            for (int i = 0; i < kOtherRounds; ++i) bump();
            ++othersDone;
        });
    for (std::thread& th : others) th.join();
    game.join();
    EXPECT_EQ(counter, gameRounds + int64_t{kOthers} * kOtherRounds);
    // Where the system has no process barrier no thread is biased, and the
    // test has checked the shared way alone.
    if (!biased) GTEST_SKIP() << "no process-wide barrier here: the lock is not biased";
}

// A second thread asking for the bias is refused: one thread holds it.
TEST(DsMutex, OnlyTheFirstThreadIsBiased) {
    const auto held = std::make_unique<DsMutex>();
    DsMutex& mutex = *held;
    bool first = false, second = true;
    std::thread([&] {
        mutex.BiasToThisThread();
        first = mutex.BiasedHere();
    }).join();
    std::thread([&] {
        mutex.BiasToThisThread();
        second = mutex.BiasedHere();
        mutex.Lock();  // the shared way still works beside the bias
        mutex.Unlock();
    }).join();
    EXPECT_FALSE(second);
    if (!first) GTEST_SKIP() << "no process-wide barrier here: the lock is not biased";
}
