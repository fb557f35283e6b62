// Blocks of one size that the game thread takes and gives back in bulk every
// frame (an object made and freed by the thousand): a freed block waits on a
// free list for the next one, up to the recent peak of blocks in use
// (DecayingPeak), and what lies beyond it goes back to the memory manager.
// Blocks come zero-filled, as from operator new, unless the taker asks for
// a recycled one as it was (an object whose constructor sets every member).
//
// The list belongs to the first thread that takes a block; other threads'
// blocks go straight to and from the memory manager. With the manager's
// pools off (the sanitizer builds) nothing is kept, so that every block is
// the sanitizers' own.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "core/decaying_peak.h"

class RecycledBlocks {
public:
    explicit RecycledBlocks(size_t blockSize) : m_blockSize(blockSize) {}
    ~RecycledBlocks();
    RecycledBlocks(const RecycledBlocks&) = delete;
    RecycledBlocks& operator=(const RecycledBlocks&) = delete;

    // Throws std::bad_alloc as operator new does. Without clear, a recycled
    // block keeps the bytes of its last use (a new one is zeroed still).
    void* Take(bool clear = true);
    void Give(void* block);
    // Free blocks waiting.
    int64_t Waiting() const { return m_waitingCount; }

private:
    // Frees waiting blocks beyond the limit, a few at a call: the storage
    // of a burst goes back over the next calls, never in one long stop.
    void TrimTo(int64_t limit);
    bool OwnedHere();

    const size_t m_blockSize;
    void* m_waiting = nullptr;  // linked through their first word
    int64_t m_waitingCount = 0;
    // Blocks in use: their sum. The owning thread keeps its count without
    // an atomic operation; other threads' takes and gives go to the other.
    int64_t m_ownerInUse = 0;
    std::atomic<int64_t> m_otherInUse{0};
    std::atomic<const void*> m_owner{nullptr};
    DecayingPeak m_peak;
};
