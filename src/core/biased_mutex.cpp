#include "core/biased_mutex.h"

#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

#include "core/fault.h"

namespace {

// Makes every running thread of the process pass a full memory barrier:
// when it returns, each has either published all it stored before or will
// see all this thread stored before.
bool ProcessBarrier() {
    return syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0) == 0;
}

bool RegisterProcessBarrier() {
    return syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0 && ProcessBarrier();
}

}  // namespace

// The other threads take the classic three-state futex lock among
// themselves (whoever has to wait marks it as waited on, so that the holder
// wakes one sleeper when it gives it back), then wait for the biased thread
// to be outside.
void BiasedMutex::LockShared() {
    const void* me = ThreadToken();
    // Only this thread ever stores its own token, so seeing it means this
    // thread holds the lock.
    if (m_owner.load(std::memory_order_relaxed) == me) {
        ++m_depth;
        return;
    }
    AnnotateLock(true);
    uint32_t seen = kFree;
    if (!m_state.compare_exchange_strong(seen, kHeld, std::memory_order_acquire, std::memory_order_relaxed)) {
        if (seen != kWaited) seen = m_state.exchange(kWaited, std::memory_order_acquire);
        while (seen != kFree) {
            m_state.wait(kWaited, std::memory_order_relaxed);
            seen = m_state.exchange(kWaited, std::memory_order_acquire);
        }
    }
    if (m_biased) {
        // The mark and the looks below are sequentially consistent, so the
        // mark is ordered before them; after the barrier the biased thread's
        // mark, if it made one, is visible from here on, or it will see this
        // thread's.
        m_othersWant.store(1, std::memory_order_seq_cst);
        if (!ProcessBarrier()) WF_FATAL("biased lock: the process barrier failed");
    } else {
        m_othersWant.store(1, std::memory_order_relaxed);
    }
    for (uint32_t inside; (inside = m_biasedInside.load(std::memory_order_seq_cst)) != 0;)
        m_biasedInside.wait(inside, std::memory_order_relaxed);
    AnnotateLock(false);
    m_owner.store(me, std::memory_order_relaxed);
    m_depth = 1;
}

void BiasedMutex::UnlockShared() {
    if (--m_depth) return;
    m_owner.store(nullptr, std::memory_order_relaxed);
    AnnotateUnlock(true);
    m_othersWant.store(0, std::memory_order_release);
    if (m_biased) m_othersWant.notify_all();  // the biased thread may be stepping back
    if (m_state.exchange(kFree, std::memory_order_release) == kWaited) m_state.notify_one();
    AnnotateUnlock(false);
}

// The biased thread found another thread wanting the lock: it takes its
// mark back, waits until no other thread wants the lock, and tries again.
void BiasedMutex::StepBack() {
    for (;;) {
        m_biasedInside.store(0, std::memory_order_release);
        m_biasedInside.notify_all();
        for (uint32_t want; (want = m_othersWant.load(std::memory_order_acquire)) != 0;)
            m_othersWant.wait(want, std::memory_order_relaxed);
        m_biasedInside.store(1, std::memory_order_relaxed);
        std::atomic_signal_fence(std::memory_order_seq_cst);
        if (!m_othersWant.load(std::memory_order_acquire)) return;
    }
}

void BiasedMutex::WakeWaitingForBiased() { m_biasedInside.notify_all(); }

void BiasedMutex::BiasToThisThread() {
    if (BiasedFor() || m_owner.load(std::memory_order_relaxed) == ThreadToken()) return;
    // Taken the other threads' way, so that no thread is inside while the
    // bias comes in and every later taker of that way sees it.
    LockShared();
    bool mine = !m_biased && RegisterProcessBarrier();
    if (mine) m_biased = true;
    UnlockShared();
    if (mine) BiasedFor() = this;
}

#if defined(__SANITIZE_THREAD__)
// The checker keeps one clock per address for a lock and for an atomic
// alike, and an atomic's release store replaces that clock: the lock is
// named by a byte of its own that nothing reads or writes (at the first
// field, the biased count, the biased thread's giving way wiped out what
// the last holder had released).
void BiasedMutex::AnnotateLock(bool before) {
    if (before) __tsan_mutex_pre_lock(&m_checkerName, 0);
    else __tsan_mutex_post_lock(&m_checkerName, 0, 0);
}
void BiasedMutex::AnnotateUnlock(bool before) {
    if (before) __tsan_mutex_pre_unlock(&m_checkerName, 0);
    else __tsan_mutex_post_unlock(&m_checkerName, 0);
}
#endif
