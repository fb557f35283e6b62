// Fuzzes every reader of ds container text: the stack, queue, list, map
// (hexadecimal and legacy map text), priority and grid readers in every value
// layout, and the JSON form of maps. The first byte picks the reader, the
// legacy flag and whether the rest is taken as text or hex-encoded first (so
// that raw bytes reach the value readers). A text that reads must write a
// text that reads back to the same text.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/memory_manager.h"
#include "data/ds_grid.h"
#include "data/ds_list.h"
#include "data/ds_map.h"
#include "data/ds_stack_queue_priority.h"
#include "data/ds_tables.h"
#include "data/ds_written_text.h"
#include "data/json_builtins.h"
#include "value/gc_barrier.h"

namespace {

// read(container, text, legacy): the written text is always in the current
// layout. A map may first drop the repeated keys that legacy map text keeps,
// so for maps the text must settle after one more round.
template <class T, class Read>
void RoundTrip(const std::string& text, bool legacy, Read read, int rounds = 1) {
    T first;
    if (!read(first, text.c_str(), legacy)) return;
    std::string once = Ds_Text(first);
    for (int i = 1; i < rounds; ++i) {
        T again;
        if (!read(again, once.c_str(), false)) abort();
        once = Ds_Text(again);
    }
    T second;
    if (!read(second, once.c_str(), false) || Ds_Text(second) != once) abort();
}

template <class T>
void Fuzz(const std::string& text, bool legacy) {
    RoundTrip<T>(text, legacy, [](T& c, const char* t, bool l) { return c.Read(t, l) == 1; });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t mode = data[0];
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    if (mode & 0x10) {
        static const char digits[] = "0123456789ABCDEF";
        std::string hex;
        for (unsigned char c : text) {
            hex += digits[c >> 4];
            hex += digits[c & 15];
        }
        text = hex;
    }
    const bool legacy = mode & 0x08;
    switch (mode & 7) {
        case 0: Fuzz<CDS_Stack>(text, legacy); break;
        case 1: Fuzz<CDS_Queue>(text, legacy); break;
        case 2: Fuzz<CDS_List>(text, legacy); break;
        case 3: RoundTrip<CDS_Map>(text, false, [](CDS_Map& m, const char* t, bool) { return m.Read(t) == 1; }, 2); break;
        case 4: Fuzz<CDS_Priority>(text, legacy); break;
        case 5: Fuzz<CDS_Grid>(text, legacy); break;
        default: {
            int32_t index = DsMap_FromJsonText(text.c_str(), -1);
            if (index < 0) break;
            char* json = nullptr;
            DsMap_ToJsonText(index, &json);
            if (!json) abort();
            MemoryManager::Free(json);
            break;
        }
    }
    Ds_FreeAllMaps();
    GC_FreeAllObjects();
    return 0;
}
