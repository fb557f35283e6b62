// A recursive lock biased towards one thread, whose way in and out is a
// few plain loads and stores, inline.
#pragma once

#include <atomic>
#include <cstdint>

// Recursive, and biased towards one thread: the one that takes it around
// almost every use (the game thread), while other threads take it only now
// and then.
//
// The biased thread takes and gives back the lock with plain stores and loads,
// no atomic read-modify-write and no fence: it counts itself one deeper inside,
// then looks whether another thread wants the lock. Another thread first queues on a
// futex lock among the other threads, marks that it wants the lock, and then
// makes every thread of the process pass a full memory barrier (membarrier)
// before it looks whether the biased thread is inside. So of two threads that
// both mark and look, at least one sees the other's mark: the biased thread
// then steps back until the other has given the lock back, the other sleeps
// until the biased thread leaves. Without membarrier no thread is biased and
// every thread takes the futex lock.
//
// Constant-initialised and never destroyed, so it is usable from any static
// initialiser or destructor.
class BiasedMutex {
public:
    constexpr BiasedMutex() = default;
    BiasedMutex(const BiasedMutex&) = delete;
    BiasedMutex& operator=(const BiasedMutex&) = delete;

    void Lock() {
        if (!BiasedHere()) return LockShared();
        // Only this thread writes its count, so a plain read of it is exact.
        const uint32_t depth = m_biasedInside.load(std::memory_order_relaxed);
        if (kAnnotated && depth == 0) AnnotateLock(true);
        m_biasedInside.store(depth + 1, std::memory_order_relaxed);
        // The look must not move above the mark; the other side's membarrier
        // orders the two for the processor. A thread that wants the lock while
        // this one already holds it waits for the count to reach 0.
        std::atomic_signal_fence(std::memory_order_seq_cst);
        if (__builtin_expect(m_othersWant.load(std::memory_order_acquire) != 0, 0) && depth == 0) StepBack();
        if (kAnnotated && depth == 0) AnnotateLock(false);
    }
    void Unlock() {
        if (!BiasedHere()) return UnlockShared();
        UnlockBiased();
    }

    // The biased thread's way in when it need not wait, with no call on it:
    // kEntered when the calling thread is the biased one and now holds the
    // lock (it gives it back with UnlockBiased); kNotBiased, holding
    // nothing, on any other thread; kGiveWay when another thread wants the
    // lock: the caller takes its mark back with GiveWay before it takes
    // Lock's way. Lets a caller keep its common path free of calls.
    enum Entry { kNotBiased, kEntered, kGiveWay };
    Entry TryLockBiased() {
        if (!BiasedHere()) return kNotBiased;
        const uint32_t depth = m_biasedInside.load(std::memory_order_relaxed);
        m_biasedInside.store(depth + 1, std::memory_order_relaxed);
        std::atomic_signal_fence(std::memory_order_seq_cst);
        if (__builtin_expect(m_othersWant.load(std::memory_order_acquire) != 0, 0) && depth == 0) return kGiveWay;
        if (kAnnotated && depth == 0) {
            AnnotateLock(true);
            AnnotateLock(false);
        }
        return kEntered;
    }
    // After kGiveWay: the mark taken back as Unlock takes it (a thread that
    // saw it is woken); the lock is not held.
    [[gnu::cold]] void GiveWay() { Leave<false>(0); }
    // Unlock on the biased thread (after Lock, or TryLockBiased's kEntered).
    void UnlockBiased() { Leave<true>(m_biasedInside.load(std::memory_order_relaxed) - 1); }

    // The biased thread's way in for a caller that never waits nor gives
    // way itself: true when the calling thread is the biased one and now
    // holds the lock, *depth receiving how deep it was inside before (for
    // LeaveBiased); false, holding nothing, on any other thread and whenever
    // another thread wants the lock (the caller then takes Lock's way, which
    // waits if it must). Its common way is a load, a store and a test after
    // the thread's.
    bool TryEnterBiased(uint32_t* depth) {
        if (!BiasedHere()) return false;
        const uint32_t before = m_biasedInside.load(std::memory_order_relaxed);
        m_biasedInside.store(before + 1, std::memory_order_relaxed);
        std::atomic_signal_fence(std::memory_order_seq_cst);
        if (__builtin_expect(m_othersWant.load(std::memory_order_acquire) != 0, 0)) return StepAside(before);
        if (kAnnotated && before == 0) {
            AnnotateLock(true);
            AnnotateLock(false);
        }
        *depth = before;
        return true;
    }
    // Gives back the lock TryEnterBiased took (depth: what it received).
    void LeaveBiased(uint32_t depth) { Leave<true>(depth); }

    // Makes the calling thread the biased one, when no thread is yet and the
    // system has the process-wide barrier. Called by the thread that takes it most;
    // a thread that holds the lock is left as it is.
    void BiasToThisThread();
    // Whether the calling thread is the biased one.
    bool BiasedHere() const { return BiasedFor() == this; }

private:
    static constexpr uint32_t kFree = 0, kHeld = 1, kWaited = 2;  // kWaited: held, a thread may sleep on it
#if defined(__SANITIZE_THREAD__)
    static constexpr bool kAnnotated = true;
#else
    static constexpr bool kAnnotated = false;
#endif

    // The mutex the calling thread is biased for (one at most).
    static const BiasedMutex*& BiasedFor() {
        static thread_local const BiasedMutex* mutex = nullptr;
        return mutex;
    }
    static const void* ThreadToken() {
        static thread_local char token;
        return &token;
    }
    void LockShared();
    void UnlockShared();
    // The biased thread's count set back to depth (one less than it is).
    template <bool kAnnotate>
    void Leave(uint32_t depth) {
        if (kAnnotated && kAnnotate && depth == 0) AnnotateUnlock(true);
        m_biasedInside.store(depth, std::memory_order_release);
        std::atomic_signal_fence(std::memory_order_seq_cst);
        if (__builtin_expect(m_othersWant.load(std::memory_order_relaxed) != 0, 0)) WakeIfOutside(depth);
        if (kAnnotated && kAnnotate && depth == 0) AnnotateUnlock(false);
    }
    void StepBack();
    // Another thread wants the lock: woken when the biased thread is outside.
    [[gnu::cold, gnu::noinline]] void WakeIfOutside(uint32_t depth) {
        if (depth == 0) WakeWaitingForBiased();
    }
    // TryEnterBiased's mark taken back (the count set back to depth).
    [[gnu::cold, gnu::noinline]] bool StepAside(uint32_t depth) {
        Leave<false>(depth);
        return false;
    }
    void WakeWaitingForBiased();
    // Tells the thread checker that this is a lock (it cannot see through the
    // atomics to lock order); nothing in other builds.
    void AnnotateLock(bool before);
    void AnnotateUnlock(bool before);

    // The biased thread's side: how deep it is inside (0: outside); only the
    // biased thread writes it.
    std::atomic<uint32_t> m_biasedInside{0};
    // The other threads' side: the futex lock they queue on, whether the one
    // holding it wants or holds the lock, its token and depth.
    std::atomic<uint32_t> m_state{kFree};
    std::atomic<uint32_t> m_othersWant{0};
    std::atomic<const void*> m_owner{nullptr};
    uint32_t m_depth = 0;  // read and written by the holder only
    bool m_biased = false;  // a thread is biased; written and read under m_state
    char m_checkerName = 0;  // the address the thread checker knows the lock by; never read or written
};

#if !defined(__SANITIZE_THREAD__)
inline void BiasedMutex::AnnotateLock(bool) {}
inline void BiasedMutex::AnnotateUnlock(bool) {}
#endif
