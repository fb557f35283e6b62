// The fuzz targets' split of one input into reads: each a length byte and
// that many bytes (the last one cut short by the end of the input).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

inline std::vector<std::vector<uint8_t>> Reads(const uint8_t* data, size_t size) {
    std::vector<std::vector<uint8_t>> reads;
    while (size > 0) {
        size_t n = data[0];
        ++data;
        --size;
        if (n > size) n = size;
        reads.emplace_back(data, data + n);
        data += n;
        size -= n;
    }
    return reads;
}
