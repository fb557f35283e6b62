// A read cursor over the game data for the sequence records (ACRV curves,
// and the SEQN sequences, tracks and keyframes with their embedded curves):
// little-endian fields read in order, each reader advancing past what it
// consumed. The data is untrusted: a read outside it gives 0 and leaves the
// cursor not Ok(), so a reader reads what it needs and checks once; counts
// are checked with Fits before anything is allocated for them.
#pragma once

#include <cstdint>
#include <cstring>

#include "runner/game_data_reader.h"

class SequenceDataCursor {
public:
    // Over the whole game data (string fields are offsets into it), at `at`.
    SequenceDataCursor(DataReader& data, uint64_t at) : m_data(data), m_at(at) {}

    uint32_t U32() { return m_data.U32(Advance(4)); }
    int32_t I32() { return m_data.I32(Advance(4)); }
    float F32() { return m_data.F32(Advance(4)); }
    // A string field: the text at that offset, null for 0; a text outside the
    // data, or not ended inside it, gives null and makes the cursor not Ok().
    const char* Text() {
        const uint32_t offset = U32();
        if (offset == 0 || !Ok()) return nullptr;
        const uint8_t* base = m_data.Data();
        if (offset < m_data.Size() && memchr(base + offset, 0, m_data.Size() - offset))
            return reinterpret_cast<const char*>(base + offset);
        m_data.ok = false;
        return nullptr;
    }
    // True when `count` records of at least `width` bytes each could follow.
    bool Fits(uint64_t count, uint64_t width) {
        if (!m_data.Table(m_at, count, width)) return false;
        return Ok();
    }
    // Moves to the next multiple of 4 from the start of the data.
    void AlignTo4() { m_at = (m_at + 3) & ~uint64_t{3}; }

    uint64_t Position() const { return m_at; }
    bool Ok() const { return m_data.ok; }

private:
    uint64_t Advance(uint64_t n) {
        const uint64_t at = m_at;
        m_at += n;
        return at;
    }

    DataReader& m_data;
    uint64_t m_at;
};
