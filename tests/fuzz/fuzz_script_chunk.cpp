// The SCPT chunk read from untrusted game data: the first two bytes pick
// where the chunk body starts inside the rest, which stands for the file;
// every record's name is then read through the lookups.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "vm/scripts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    size_t body = (static_cast<size_t>(data[0]) | static_cast<size_t>(data[1]) << 8);
    const uint8_t* file = data + 2;
    size_t fileSize = size - 2;
    if (body > fileSize) body = fileSize;
    if (Script_LoadChunk(file + body, static_cast<uint32_t>(fileSize - body), file, fileSize)) {
        for (int32_t i = 0; i < Script_Count(); ++i) {
            const char* name = Script_GetName(i);
            (void)Script_Find(name);
            (void)strlen(name);
        }
    }
    Script_Init();
    return 0;
}
