// The walk over an asset chunk of the game file (SPRT, BGND): a u32 count,
// then count u32 file offsets of entries (0: no asset at that index), each
// entry opening with the file offset of its name. Every offset and the name
// are checked against the file; a chunk that does not fit is refused with a
// message naming the tag.
#pragma once

#include <cstdint>

#include "runner/game_data_reader.h"
#include "runner/game_file.h"

// begin(count) sizes the tables; visit(index, file, entry offset, name)
// reads one entry and gives false to refuse the chunk. False when the chunk
// is refused.
template <typename Begin, typename Visit>
bool AssetChunk_Walk(uint8_t* body, uint32_t size, const char* tag, Begin begin, Visit visit) {
    DataReader in(body, size);
    uint32_t n = 0;
    if (!in.Count(tag, &n)) return false;
    begin(n);
    DataReader file(g_GameFileBase, g_GameFileSize);
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t entry = in.U32(4 + uint64_t{i} * 4);
        if (entry == 0) continue;
        bool ok = file.Has(entry, 4);
        const char* name = ok ? GameFile_Text(file.U32(entry), &ok) : nullptr;
        if (!ok) {
            GameFile_Refuse("%s entry %u lies outside the file", tag, i);
            return false;
        }
        if (!visit(i, file, entry, name ? name : "")) return false;
    }
    return true;
}
