// Local-variable names read from untrusted game data: the first two bytes
// pick where the FUNC tail starts inside the rest, which stands for the file.
#include <cstddef>
#include <cstdint>

#include "value/variable_names.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    size_t tail = (static_cast<size_t>(data[0]) | static_cast<size_t>(data[1]) << 8);
    const uint8_t* file = data + 2;
    size_t fileSize = size - 2;
    if (tail > fileSize) tail = fileSize;
    Code_LoadLocalNames(file + tail, fileSize - tail, file, fileSize);
    for (int32_t i = 0; i < Code_LocalNameEntryCount(); ++i) {
        const LocalNameEntry* e = Code_GetLocalNameEntry(i);
        for (int32_t j = 0; j < e->localCount; ++j) (void)e->localNames[j];
    }
    Code_FreeLocalNames();
    return 0;
}
