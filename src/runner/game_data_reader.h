// Bounded little-endian reads from the game data file. The file is untrusted:
// a read outside its range gives 0 and clears `ok`, so that a loader reads
// every field it needs and then checks `ok` once.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

// One line on the debug console saying why the game file is refused.
void GameFile_Refuse(const char* format, ...) __attribute__((format(printf, 1, 2)));

static_assert(std::endian::native == std::endian::little, "the game data file is read in place, little-endian");

class DataReader {
public:
    DataReader(const uint8_t* data, uint64_t size) : m_data(data), m_size(data ? size : 0) {}

    // True when n bytes starting at `at` lie inside the data.
    bool Has(uint64_t at, uint64_t n) const { return at <= m_size && n <= m_size - at; }

    uint8_t U8(uint64_t at) { return Read<uint8_t>(at); }
    uint16_t U16(uint64_t at) { return Read<uint16_t>(at); }
    int16_t I16(uint64_t at) { return Read<int16_t>(at); }
    uint32_t U32(uint64_t at) { return Read<uint32_t>(at); }
    int32_t I32(uint64_t at) { return Read<int32_t>(at); }
    uint64_t U64(uint64_t at) { return Read<uint64_t>(at); }
    float F32(uint64_t at) { return Read<float>(at); }
    // Copies n bytes (zeros and a clear `ok` when they are not all there).
    void Bytes(uint64_t at, void* out, uint64_t n) {
        if (Has(at, n)) {
            memcpy(out, m_data + at, n);
        } else {
            memset(out, 0, n);
            ok = false;
        }
    }
    // A table of `count` elements of `width` bytes at `at` must fit.
    bool Table(uint64_t at, uint64_t count, uint64_t width) {
        if (width != 0 && count > (m_size - (at <= m_size ? at : m_size)) / width) ok = false;
        if (at > m_size) ok = false;
        return ok;
    }

    // The u32 count at 0 of a chunk body whose table of count entries of
    // `width` bytes follows it; false (and the refusal) when it does not fit.
    bool Count(const char* chunk, uint32_t* count, uint64_t width = 4) {
        *count = U32(0);
        if (ok && Table(4, *count, width)) return true;
        GameFile_Refuse("%s count %u does not fit its chunk", chunk, *count);
        return false;
    }

    const uint8_t* Data() const { return m_data; }
    uint64_t Size() const { return m_size; }

    bool ok = true;

private:
    template <typename T>
    T Read(uint64_t at) {
        T value{};
        if (Has(at, sizeof(T)))
            memcpy(&value, m_data + at, sizeof(T));
        else
            ok = false;
        return value;
    }

    const uint8_t* m_data;
    uint64_t m_size;
};

inline uint32_t LoadU32(const uint8_t* p) {
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}
inline void StoreU32(uint8_t* p, uint32_t v) { memcpy(p, &v, 4); }
