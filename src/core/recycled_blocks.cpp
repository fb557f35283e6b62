#include "core/recycled_blocks.h"

#include <cstring>
#include <new>

namespace {
// Its address names the thread.
thread_local char t_threadMark;
// Blocks freed beyond the limit by one call at most.
constexpr int32_t kTrimPerCall = 8;
}  // namespace

RecycledBlocks::~RecycledBlocks() { TrimTo(0); }

// A list is claimed only while the pools are on, and they are never turned
// off again, so its owner need not ask the manager.
bool RecycledBlocks::OwnedHere() {
    const void* owner = m_owner.load(std::memory_order_relaxed);
    if (owner == &t_threadMark) return true;
    if (owner || !Memory_PoolsEnabled()) return false;
    return m_owner.compare_exchange_strong(owner, &t_threadMark, std::memory_order_relaxed);
}

void* RecycledBlocks::Take(bool clear) {
    if (!OwnedHere()) {
        void* block = ::operator new(m_blockSize);
        m_otherInUse.fetch_add(1, std::memory_order_relaxed);
        return block;
    }
    void* block = m_waiting;
    if (block) {
        memcpy(&m_waiting, block, sizeof(void*));
        --m_waitingCount;
        // The list is a chain through cold blocks: the next link's load
        // starts now rather than at the next Take.
        __builtin_prefetch(m_waiting);
        if (clear) memset(block, 0, m_blockSize);
    } else {
        block = ::operator new(m_blockSize);
    }
    m_peak.Note(++m_ownerInUse + m_otherInUse.load(std::memory_order_relaxed));
    return block;
}

void RecycledBlocks::Give(void* block) {
    if (!block) return;
    if (!OwnedHere()) {
        m_otherInUse.fetch_sub(1, std::memory_order_relaxed);
        ::operator delete(block);
        return;
    }
    const int64_t inUse = --m_ownerInUse + m_otherInUse.load(std::memory_order_relaxed);
    const int64_t peak = m_peak.Value();
    const int64_t limit = peak > inUse ? peak - inUse : 0;
    if (m_waitingCount < limit) {
        memcpy(block, &m_waiting, sizeof(void*));
        m_waiting = block;
        ++m_waitingCount;
        return;
    }
    ::operator delete(block);
    TrimTo(limit);
}

void RecycledBlocks::TrimTo(int64_t limit) {
    for (int32_t n = 0; m_waitingCount > limit && (n < kTrimPerCall || limit == 0); ++n) {
        void* block = m_waiting;
        memcpy(&m_waiting, block, sizeof(void*));
        --m_waitingCount;
        ::operator delete(block);
    }
}
