// The largest count of something over the last few frames: what a table or
// a cache keeps room for, so that the same work frame after frame finds its
// storage ready, while storage taken for a burst goes back a few frames
// after it. A frame's peak is kept whole through the next frame and halves
// with every frame after that in which the count stays lower. Frames are
// Memory_FrameCount's.
#pragma once

#include <cstdint>

#include "core/memory_frames.h"

class DecayingPeak {
public:
    void Note(int64_t count) {
        Roll();
        if (count > m_current) m_current = count;
    }
    // The count to keep room for; callers keep room for the present count too.
    int64_t Value() {
        Roll();
        return m_current > m_kept ? m_current : m_kept;
    }

private:
    void Roll() {
        const uint64_t frame = Memory_FrameCount();
        if (frame == m_frame) return;
        const uint64_t passed = frame - m_frame;
        const int64_t previous = m_current > m_kept / 2 ? m_current : m_kept / 2;
        m_kept = passed - 1 >= 63 ? 0 : previous >> (passed - 1);
        m_current = 0;
        m_frame = frame;
    }

    uint64_t m_frame = 0;
    int64_t m_current = 0;  // this frame's peak
    int64_t m_kept = 0;     // the earlier frames' peak, decayed
};
