/*
 * Holds the backgrounds read from the game file, looked up by asset index or by name.
 * Background_Load walks the chunk, has LoadEntry check and decode each entry, and keeps either the
 * whole chunk or nothing. Page entries and frame tables are not copied but point into the loaded
 * file, so that memory must outlive the table. Pointers handed out by Background_Get belong to the
 * table and end with the next load, clear or free.
 */
#include "draw/background_table.h"

#include <cstring>
#include <memory>

#include "core/memory_manager.h"
#include "draw/asset_chunk.h"
#include "graphics/texture_emitters.h"
#include "graphics/texture_table.h"
#include "runner/game_data_reader.h"
#include "runner/game_file.h"

namespace {

// Two parallel arrays of equal length. An index without an asset holds null in both, which keeps
// the later ids in place.
struct BackgroundTable {
    std::vector<std::unique_ptr<CBackground>> backgrounds;
    std::vector<char*> names;
};
BackgroundTable s_table;

// The file range [start, end) of the BGND chunk: a frame table must lie in it.
struct ChunkRange {
    uint64_t start, end;
};

// Fills b from the entry, checking each range before reading it. On false b may be half filled, so
// the caller must drop it.
bool LoadEntry(DataReader& file, CBackground* b, uint32_t entry, uint32_t index, ChunkRange chunk) {
    if (!file.Has(entry, 24)) {
        GameFile_Refuse("BGND entry %u does not fit the file", index);
        return false;
    }
    b->transparent = file.U32(entry + 4) != 0;
    b->smooth = file.U32(entry + 8) != 0;
    b->preload = file.U32(entry + 12) != 0;
    const uint32_t page = file.U32(entry + 16);
    // Offset 0 means no page entry; DrawGeneral then draws from textureSlot instead.
    if (page != 0) {
        if (!file.Has(page, sizeof(TexturePageEntry))) {
            GameFile_Refuse("BGND entry %u: page entry outside the file", index);
            return false;
        }
        b->pageEntry = reinterpret_cast<TexturePageEntry*>(const_cast<uint8_t*>(file.Data()) + page);
        b->width = b->pageEntry->boundWidth;
        b->height = b->pageEntry->boundHeight;
    }
    const uint32_t version = file.U32(entry + 20);
    // Versions 0 and 1 end after the first 24 bytes, so the tile fields must not be read for them.
    if (version <= 1) return true;
    if (!file.Has(entry, 64)) {
        GameFile_Refuse("BGND entry %u: tile set does not fit the file", index);
        return false;
    }
    b->tileWidth = file.I32(entry + 24);
    b->tileHeight = file.I32(entry + 28);
    b->tileBorderX = file.I32(entry + 32);
    b->tileBorderY = file.I32(entry + 36);
    b->tileColumns = file.U32(entry + 40);
    b->framesPerTile = file.I32(entry + 44);
    b->tileCount = file.I32(entry + 48);
    b->reserved = file.U32(entry + 52);
    b->frameTime = static_cast<int64_t>(file.U64(entry + 56));
    // Multiplied in 64 bits, as 70000 tiles of 70000 frames would overflow 32. Two negative
    // factors would give a positive product, which is why each sign is tested separately below,
    // before the product is used.
    const int64_t frames = int64_t{b->tileCount} * b->framesPerTile;
    // The frames follow the 64-byte header: an entry at 1000 with 2 tiles of 3 frames has its
    // table at 1064 up to 1088.
    const uint64_t table = uint64_t{entry} + 64;
    if (b->tileCount < 0 || b->framesPerTile < 0 || !file.Table(table, uint64_t(frames), 4)) {
        GameFile_Refuse("BGND entry %u: frame table does not fit the file", index);
        return false;
    }
    // Past its chunk the table would read the following chunks' words as frames.
    if (table < chunk.start || table + uint64_t(frames) * 4 > chunk.end) {
        GameFile_Refuse("BGND entry %u: frame table does not fit the BGND chunk", index);
        return false;
    }
    b->frameTable = file.Data() + entry + 64;
    return true;
}

}  // namespace

// Gives 0 without a frame table or for an index outside it; 10 tiles of 4 frames accept 0 to 39.
// The value is copied with memcpy because the table may lie unaligned in the file.
int32_t CBackground::Frame(int32_t i) const {
    if (!frameTable || i < 0 || int64_t{i} >= int64_t{tileCount} * framesPerTile) return 0;
    int32_t v;
    memcpy(&v, frameTable + size_t(i) * 4, 4);
    return v;
}

bool CBackground::DrawGeneral(uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float left, float top,
                              float w, float h, float x, float y, float xScale, float yScale, float angleDegrees,
                              float alpha) {
    // The drawing calls take radians, so 90 degrees is passed on as about 1.5708.
    const float radians = angleDegrees * 3.1415927f / 180.0f;
    if (pageEntry)
        return GR_TPE_DrawGeneral(pageEntry, c1, c2, c3, c4, left, top, w, h, x, y, xScale, yScale, radians, alpha);
    return GR_Texture_DrawGeneral(textureSlot, c1, c2, c3, c4, left, top, w, h, x, y, xScale, yScale, radians, alpha);
}

// The names are raw allocations of MemoryManager and must be freed before their pointers are
// dropped; the backgrounds free themselves.
void Background_Clear() {
    s_table.backgrounds.clear();
    for (char* n : s_table.names) MemoryManager::Free(n);
    s_table.names.clear();
}

bool Background_Load(uint8_t* body, uint32_t size, uint8_t*) {
    // Entry offsets count from the start of the file, as the walk reads them.
    const uint64_t start = uint64_t(body - g_GameFileBase);
    const ChunkRange chunk{start, start + size};
    // The old table is emptied once the count is accepted, so a refused load does not bring it
    // back: the result is an empty table. The name is duplicated, which lets Background_Clear free
    // it.
    const bool ok = AssetChunk_Walk(
        body, size, "BGND",
        [](uint32_t n) {
            Background_Clear();
            s_table.backgrounds.resize(n);
            s_table.names.assign(n, nullptr);
        },
        [chunk](uint32_t i, DataReader& file, uint32_t entry, const char* name) {
            auto background = std::make_unique<CBackground>();
            if (!LoadEntry(file, background.get(), entry, i, chunk)) return false;
            s_table.names[i] = MemoryManager::StrDup(name);
            s_table.backgrounds[i] = std::move(background);
            return true;
        });
    if (!ok) Background_Clear();
    return ok;
}

// Null for an id out of range and for an index without an asset.
CBackground* Background_Get(int32_t id) {
    if (id < 0 || id >= static_cast<int32_t>(s_table.backgrounds.size())) return nullptr;
    return s_table.backgrounds[size_t(id)].get();
}

bool Background_Exists(int32_t id) { return Background_Get(id) != nullptr; }

const char* Background_GetName(int32_t id) {
    return Background_Get(id) && s_table.names[size_t(id)] ? s_table.names[size_t(id)] : "<undefined>";
}

// A linear, case-sensitive search; with duplicate names the lowest index wins.
int32_t Background_Find(const char* name) {
    if (!name) return -1;
    for (size_t i = 0; i < s_table.backgrounds.size(); ++i)
        if (s_table.backgrounds[i] && s_table.names[i] && strcmp(s_table.names[i], name) == 0)
            return static_cast<int32_t>(i);
    return -1;
}

// Appends in ascending order and keeps what out already holds.
void Background_GetIds(std::vector<int32_t>* out) {
    for (size_t i = 0; i < s_table.backgrounds.size(); ++i)
        if (s_table.backgrounds[i]) out->push_back(static_cast<int32_t>(i));
}

// The texture slots are released first, because Background_Clear destroys the objects that hold
// their numbers.
void Background_Free() {
    for (auto& b : s_table.backgrounds)
        if (b && b->textureSlot >= 0) GR_Texture_Free(b->textureSlot);
    Background_Clear();
    s_table.backgrounds.shrink_to_fit();
    s_table.names.shrink_to_fit();
}

bool Background_GetSize(int32_t id, int32_t* width, int32_t* height) {
    const CBackground* b = Background_Get(id);
    // The outputs stay untouched on failure.
    if (!b) return false;
    *width = b->width;
    *height = b->height;
    return true;
}
