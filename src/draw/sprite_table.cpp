/*
 * Keeps the table of sprites that the SPRT chunk of the game file fills and that run-time code
 * grows, shrinks and deletes from, and answers lookups by index or name. A load runs from
 * Sprite_Load through LoadEntry to a payload reader picked by the sprite's kind; a refusal there
 * empties the whole table, while skeleton data that cannot be built is only reported. Sprite
 * objects, name strings and the name map have to change together, so the functions that add or
 * remove a sprite handle them in step. Sequences and skeletons are built through installed service
 * functions, which must be set before the load.
 */
#include "draw/sprite_table.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "core/console.h"
#include "core/memory_manager.h"
#include "core/string_hash_map.h"
#include "draw/asset_chunk.h"
#include "draw/nine_slice.h"
#include "draw/sprite_runtime.h"
#include "draw/vector_sprite.h"
#include "graphics/texture_table.h"
#include "runner/game_data_reader.h"
#include "runner/game_file.h"
#include "value/gc_barrier.h"
#include "value/instance.h"
#include "world/room.h"

namespace {

// sprites and names run in parallel and have the same length. A deleted sprite leaves null in
// both, so the indexes of the others do not shift. The table owns the strings, and CSprite::name
// points at the same memory, so a string may be freed only when its sprite is going away too.
struct SpriteTable {
    std::vector<std::unique_ptr<CSprite>> sprites;
    std::vector<char*> names;
    // Null until Sprite_Init or the first Sprite_TableGrow, and again after Sprite_Free, which is
    // why lookups test it.
    std::unique_ptr<CHashMap_Str<int32_t>> nameMap;
};
SpriteTable s_table;
SpriteSequenceServices s_sequenceServices;
SpriteSkeletonServices s_skeletonServices;
int32_t s_skeletonErrorCount = 0;
char s_skeletonLastError[512];

constexpr uint32_t kEntryBytes = 22;  // a TPAG record

void FreeNames() {
    for (char* n : s_table.names) MemoryManager::Free(n);
    s_table.names.clear();
}

// The remainder takes the sign of the frame, so negatives are shifted up: with 4 frames, -1 gives
// 3 and 5 gives 1. A count of zero or less gives 0 instead of dividing by it.
int32_t Wrap(int32_t frame, int32_t count) {
    if (count <= 0) return 0;
    int32_t i = frame % count;
    return i < 0 ? i + count : i;
}

// The frame list and mask block of a bitmap payload at `at` (a file offset).
bool ReadBitmapPayload(DataReader& file, CSprite* s, uint64_t at, const char* name) {
    const uint32_t n = file.U32(at);
    if (!file.ok || !file.Table(at + 4, n, 4)) {
        GameFile_Refuse("SPRT \"%s\": frame list does not fit the file", name);
        return false;
    }
    s->pageEntries.assign(n, nullptr);
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t offset = file.U32(at + 4 + uint64_t{i} * 4);
        // A zero offset leaves the entry null but still counts as a frame, so users of PageEntry
        // must expect null for a frame within range.
        if (offset == 0) continue;
        if (!file.Has(offset, kEntryBytes)) {
            GameFile_Refuse("SPRT \"%s\": frame %u lies outside the file", name, i);
            return false;
        }
        // The entry points into the file image itself and is not a copy: the image has to outlive
        // the sprite, and a write through the entry changes the image.
        s->pageEntries[i] = reinterpret_cast<TexturePageEntry*>(const_cast<uint8_t*>(file.Data()) + offset);
    }
    s->frameCount = static_cast<int32_t>(n);
    const uint64_t maskAt = at + 4 + uint64_t{n} * 4;
    const uint32_t m = file.U32(maskAt);
    // Mask rows take one bit per pixel and are padded to whole bytes: a 10 x 4 sprite needs 2
    // bytes a row, 8 in all. The size is tested for being positive first, as a negative one would
    // turn huge when made unsigned.
    const uint64_t maskBytes =
        s->width > 0 && s->height > 0 ? uint64_t(s->height) * ((uint64_t(s->width) + 7) / 8) : 0;
    if (!file.ok || !file.Table(maskAt + 4, m, maskBytes)) {
        GameFile_Refuse("SPRT \"%s\": %u masks do not fit the file", name, m);
        return false;
    }
    s->fileMaskCount = static_cast<int32_t>(m);
    s->fileMasks = m > 0 ? file.Data() + maskAt + 4 : nullptr;
    // Masks are per frame only when there is one for each frame; 1 mask for 8 frames gives false.
    if (m > 0) s->maskPerFrame = m == n;
    s->ComputeBoundingRadius();
    return true;
}

// Reports skeleton data that cannot be built; loading goes on.
void ReportSkeletonError(const char* name, const char* why) {
    snprintf(s_skeletonLastError, sizeof s_skeletonLastError, "Spine Error Detected: %s - %s\n", name, why);
    // The count grows with each report, while the text buffer holds only the latest one, cut to
    // its 512 bytes.
    ++s_skeletonErrorCount;
    const char* bar = "!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!\n";
    g_ReleaseConsole->Output("%s%s%s%s%s", bar, bar, s_skeletonLastError, bar, bar);
}

// The skeleton payload: g page entries, then the data version, a word not
// read, the JSON and atlas text lengths; then by version three values (0, 1)
// or a page count (2, 3), the two texts and (2, 3) one 12-byte record per
// page. Every length is checked against the file before the skeleton
// subsystem unscrambles anything.
bool ReadSpinePayload(DataReader& file, CSprite* s, uint64_t at, const char* name) {
    const uint32_t g = file.U32(at);
    if (!file.ok || !file.Table(at + 4, g, 4)) {
        GameFile_Refuse("SPRT \"%s\": atlas page list does not fit the file", name);
        return false;
    }
    s->pageEntries.assign(g, nullptr);
    for (uint32_t i = 0; i < g; ++i) {
        const uint32_t offset = file.U32(at + 4 + uint64_t{i} * 4);
        if (offset == 0) continue;
        if (!file.Has(offset, kEntryBytes)) {
            GameFile_Refuse("SPRT \"%s\": atlas page %u lies outside the file", name, i);
            return false;
        }
        s->pageEntries[i] = reinterpret_cast<TexturePageEntry*>(const_cast<uint8_t*>(file.Data()) + offset);
    }
    // A skeleton has no frame list, so the count is the largest int32: Wrap then leaves ordinary
    // frame numbers as they are (5 stays 5), and PageEntry bounds them by the length of the page
    // list instead.
    s->frameCount = 0x7FFFFFFF;
    const uint64_t header = at + 4 + uint64_t{g} * 4;
    if (!file.Has(header, 16)) {
        GameFile_Refuse("SPRT \"%s\": skeleton data lies outside the file", name);
        return false;
    }
    const uint32_t version = file.U32(header);
    // Returning true keeps the sprite in the table without skeleton data; returning false would
    // fail the load of all sprites.
    if (version > 3) {
        ReportSkeletonError(name, "unsupported skeleton data format");
        return true;
    }
    const uint32_t jsonLength = file.U32(header + 8), atlasLength = file.U32(header + 12);
    const uint64_t words = version <= 1 ? 3 : 1;
    // The texts start at header + 28 for versions 0 and 1 (three words) and at header + 20 for 2
    // and 3 (one word).
    const uint64_t texts = header + 16 + words * 4;
    // Added in 64 bits, as the sum of two 32-bit lengths could wrap and pass the range test.
    const uint64_t textBytes = uint64_t{jsonLength} + atlasLength;
    const uint32_t pageCount = version <= 1 ? 0 : file.U32(header + 16);
    // The order of the tests matters: pageCount is used in the last one only after the first has
    // shown that its word lies in the file.
    if (!file.Has(header + 16, words * 4) || !file.Has(texts, textBytes) ||
        !file.Table(texts + textBytes, pageCount, 12)) {
        GameFile_Refuse("SPRT \"%s\": skeleton data lies outside the file", name);
        return false;
    }
    const SpriteSkeletonServices& skeleton = s_skeletonServices;
    // The loaders get writable pointers into the file image, so anything they change there stays
    // changed for later readers.
    uint8_t* base = const_cast<uint8_t*>(file.Data());
    SkeletonSpriteData* data = nullptr;
    if (version <= 1 && skeleton.loadChunkV1)
        data = skeleton.loadChunkV1(base + texts, jsonLength, atlasLength, file.U32(header + 16),
                                    file.U32(header + 20), file.U32(header + 24), base + texts + textBytes,
                                    file.Size() - (texts + textBytes));
    else if (version >= 2 && skeleton.loadChunk)
        data = skeleton.loadChunk(base + texts, jsonLength, atlasLength, pageCount, base + texts + textBytes,
                                  s->pageEntries.data(), s->pageEntries.size());
    // Ownership is taken before the validity test, so that data found invalid is released by the
    // reset below. The error text is copied by ReportSkeletonError before that reset, while the
    // data still exists.
    s->skeletonData.reset(data);
    if (!data || !skeleton.isValid || !skeleton.isValid(data)) {
        ReportSkeletonError(name, data && skeleton.error ? skeleton.error(data) : "no skeleton runtime");
        s->skeletonData.reset();  // only valid data is kept
    }
    return true;
}

// The vector payload: the format number, from format 8 a table of page-entry
// offsets (the pages of the vector's bitmaps and gradients), then the vector
// data, read to the end of the file at most.
bool ReadVectorPayload(DataReader& file, CSprite* s, uint64_t at, const char* name) {
    const uint32_t format = file.U32(at);
    std::vector<TexturePageEntry*> entries;
    at += 4;
    if (file.ok && format >= 8) {
        const uint32_t count = file.U32(at);
        if (!file.ok || !file.Table(at + 4, count, 4)) {
            GameFile_Refuse("SPRT \"%s\": vector page entries do not fit the file", name);
            return false;
        }
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t offset = file.U32(at + 4 + uint64_t{i} * 4);
            // Unlike in the frame lists, a zero offset is not skipped: each offset adds one entry,
            // so positions in the list stay those of the file.
            if (!file.Has(offset, kEntryBytes)) {
                GameFile_Refuse("SPRT \"%s\": vector page entry %u lies outside the file", name, i);
                return false;
            }
            entries.push_back(reinterpret_cast<TexturePageEntry*>(const_cast<uint8_t*>(file.Data()) + offset));
        }
        at += 4 + uint64_t{count} * 4;
    }
    // This also keeps the length passed below, Size() - at, from wrapping below zero.
    if (!file.ok || at > file.Size()) {
        GameFile_Refuse("SPRT \"%s\": vector data lies outside the file", name);
        return false;
    }
    std::string error;
    if (!Sprite_LoadVectorData(s, file.Data() + at, size_t(file.Size() - at), s->originX, s->originY,
                               std::move(entries), &error)) {
        GameFile_Refuse("SPRT \"%s\": vector data refused: %s", name, error.c_str());
        return false;
    }
    return true;
}

// Reads the fixed fields, then decides between the short bitmap entry and the extended one. False
// means the file is refused and the caller must drop the sprite, which may be partly filled.
bool LoadEntry(DataReader& file, CSprite* s, uint32_t entry, const char* name) {
    if (!file.Has(entry, 60)) {
        GameFile_Refuse("SPRT \"%s\": entry does not fit the file", name);
        return false;
    }
    s->width = file.I32(entry + 4);
    s->height = file.I32(entry + 8);
    // The file stores the box as left, right, bottom, top, not in the order SetManualBBox takes.
    s->bboxLeft = static_cast<float>(file.I32(entry + 12));
    s->bboxRight = static_cast<float>(file.I32(entry + 16));
    s->bboxBottom = static_cast<float>(file.I32(entry + 20));
    s->bboxTop = static_cast<float>(file.I32(entry + 24));
    s->transparent = file.U32(entry + 28) != 0;
    s->smooth = file.U32(entry + 32) != 0;
    s->preload = file.U32(entry + 36) != 0;
    s->bboxMode = file.I32(entry + 40);
    s->collisionKind = file.I32(entry + 44);
    s->originX = file.I32(entry + 48);
    s->originY = file.I32(entry + 52);
    s->fromGameData = true;
    // Word 56 is both marker and data: -1 announces the extended entry, and anything else means a
    // bitmap. A value such as 4 is itself the frame count, so the payload then starts at this very
    // word.
    const int32_t word56 = file.I32(entry + 56);
    if (word56 != -1) {
        s->kind = kSpriteKindBitmap;
        // A zero word 56 moves the frame count to word 60: the frame list starts there.
        return ReadBitmapPayload(file, s, entry + (word56 != 0 ? 56 : 60), name);
    }
    if (!file.Has(entry, 76)) {
        GameFile_Refuse("SPRT \"%s\": entry does not fit the file", name);
        return false;
    }
    const int32_t version = file.I32(entry + 60);
    s->kind = file.I32(entry + 64);
    s->playbackSpeed = file.F32(entry + 68);
    s->playbackSpeedType = file.I32(entry + 72);
    uint64_t payload = entry + 76;
    uint32_t nineSliceOffset = 0;
    // Each version adds one word in front of the payload, which starts at entry + 76 below version
    // 2, at + 80 for 2 and at + 84 from 3 on. These words lie beyond the 76 bytes checked above,
    // hence the test of file.ok after them.
    if (version >= 2) s->sequenceOffset = file.U32(entry + 76), payload = entry + 80;
    if (version >= 3) nineSliceOffset = file.U32(entry + 80), payload = entry + 84;
    if (!file.ok) {
        GameFile_Refuse("SPRT \"%s\": entry does not fit the file", name);
        return false;
    }
    s->payloadOffset = static_cast<uint32_t>(payload);
    if (s->sequenceOffset && !file.Has(s->sequenceOffset, 4)) {
        GameFile_Refuse("SPRT \"%s\": sequence lies outside the file", name);
        return false;
    }
    if (s->sequenceOffset && s_sequenceServices.load) {
        // The sequence data follows a word the reader has no use for.
        float originX = 0, originY = 0;
        s->sequence = s_sequenceServices.load(uint64_t{s->sequenceOffset} + 4, &originX, &originY);
        if (!s->sequence) {
            GameFile_Refuse("SPRT \"%s\": its sequence cannot be read", name);
            return false;
        }
        // The sequence's origin replaces the one of the entry, with fractions cut off. This has to
        // happen before the payload is read, because the bitmap reader computes the radius from
        // the origin and the vector reader passes it on.
        s->originX = static_cast<int32_t>(originX);
        s->originY = static_cast<int32_t>(originY);
    }
    if (nineSliceOffset) {
        if (!file.Has(nineSliceOffset, 40)) {
            GameFile_Refuse("SPRT \"%s\": nine-slice lies outside the file", name);
            return false;
        }
        auto* nine = new NineSlice();
        nine->left = file.I32(nineSliceOffset);
        nine->top = file.I32(nineSliceOffset + 4);
        nine->right = file.I32(nineSliceOffset + 8);
        nine->bottom = file.I32(nineSliceOffset + 12);
        nine->enabled = file.I32(nineSliceOffset + 16) != 0;
        for (int32_t i = 0; i < kNineSliceModes; ++i) nine->tileModes[i] = file.I32(nineSliceOffset + 20 + 4 * i);
        s->SetNineSlice(nine);
    }
    switch (s->kind) {
        case kSpriteKindBitmap: return ReadBitmapPayload(file, s, payload, name);
        case kSpriteKindVector: return ReadVectorPayload(file, s, payload, name);
        case kSpriteKindSpine: return ReadSpinePayload(file, s, payload, name);
        // An unknown kind keeps its header fields, reads no payload and does not fail the load.
        default: return true;
    }
}

// The nine-slices the table's sprites hold are roots of every collection.
void ReportHeldNineSlices(void*) {
    // Only sprites in the table are walked, so a nine-slice stops being a root here once its
    // sprite is deleted or given another one.
    for (const auto& s : s_table.sprites)
        if (s && s->nineSlice) GC_MarkRoot(s->nineSlice);
}

}  // namespace

// ---- CSprite ----

void SkeletonSpriteDataRelease::operator()(SkeletonSpriteData* data) const {
    // The skeleton services must stay installed as long as a sprite holds skeleton data, since the
    // release goes through them.
    if (s_skeletonServices.dispose) s_skeletonServices.dispose(data);
}

// The services are copied, so later changes to the caller's struct have no effect.
// ReadSpinePayload uses what is installed at that moment; sprites loaded earlier are not built
// again.
void Sprite_SetSkeletonServices(const SpriteSkeletonServices& services) { s_skeletonServices = services; }
const SpriteSkeletonServices& Sprite_GetSkeletonServices() { return s_skeletonServices; }
int32_t Sprite_SkeletonErrorCount() { return s_skeletonErrorCount; }
const char* Sprite_SkeletonLastError() { return s_skeletonLastError; }

bool CSprite::NineSliceEnabled() const { return nineSlice && nineSlice->enabled; }

// The first non-null nine-slice registers one enumerator, which covers all sprites because it
// walks the table; the flag keeps it from being added twice. The former nine-slice is dropped
// without a delete and left to the collector.
void CSprite::SetNineSlice(NineSlice* next) {
    static bool s_reporting = false;
    if (next && !s_reporting) {
        GC_AddRootEnumerator(ReportHeldNineSlices, nullptr);
        s_reporting = true;
    }
    nineSlice = next;
}

// The wrapped frame is checked against the list as well, because frameCount can exceed the number
// of entries, as it does for skeletons. Null means there is no entry to draw from.
TexturePageEntry* CSprite::PageEntry(int32_t frame) const {
    if (kind == kSpriteKindVector || pageEntries.empty() || frameCount <= 0) return nullptr;
    const int32_t i = Wrap(frame, frameCount);
    return i < static_cast<int32_t>(pageEntries.size()) ? pageEntries[size_t(i)] : nullptr;
}

// Wraps and bounds the frame as PageEntry does, but over the slots of run-time frames; -1 stands
// for no slot.
int32_t CSprite::TextureSlot(int32_t frame) const {
    if (kind == kSpriteKindVector || textures.empty() || frameCount <= 0) return -1;
    const int32_t i = Wrap(frame, frameCount);
    return i < static_cast<int32_t>(textures.size()) ? textures[size_t(i)] : -1;
}

// Writes left, top, right, bottom. The frame is not wrapped here: one out of range, or without an
// entry, gives four zeros.
void CSprite::GetFrameBounds(int32_t frame, float out[4]) const {
    out[0] = out[1] = out[2] = out[3] = 0;
    if (frame < 0 || frame >= frameCount) return;
    if (kind == kSpriteKindVector) {
        // The timeline frame's bounds (stored left, right, top, bottom).
        if (!vectorData || size_t(frame) >= vectorData->timeline.frames.size()) return;
        const float* b = vectorData->timeline.frames[size_t(frame)].bounds;
        out[0] = b[0], out[1] = b[2], out[2] = b[1], out[3] = b[3];
        return;
    }
    const TexturePageEntry* e = frame < static_cast<int32_t>(pageEntries.size()) ? pageEntries[size_t(frame)] : nullptr;
    if (!e) return;
    out[0] = e->targetX;
    out[1] = e->targetY;
    // The right and bottom edges lie one past the last pixel: targetX 3 with sourceWidth 10 gives
    // 13. The box of ComputeBBox ends on the last pixel instead.
    out[2] = float(e->targetX) + float(e->sourceWidth);
    out[3] = float(e->targetY) + float(e->sourceHeight);
}

// The radius is the distance from the origin to the farthest corner, rounded up, so a circle
// around the origin covers the sprite at any rotation. For 32 x 32 with origin (16, 16) each
// square is 512, the root about 22.6 and the radius 23; with origin (0, 0) it is 46.
void CSprite::ComputeBoundingRadius() {
    // In 64-bit differences and double squares: a sprite entry may carry any
    // 32-bit size and origin, and the radius saturates rather than wrapping.
    const double ox = originX, oy = originY, rx = double(int64_t{width} - originX),
                 ry = double(int64_t{height} - originY);
    const double squares[4] = {ox * ox + oy * oy, rx * rx + oy * oy, ox * ox + ry * ry, rx * rx + ry * ry};
    double radius = 0;
    for (double sq : squares) radius = std::max(radius, double(std::ceil(std::sqrt(float(sq)))));
    // Converting a double beyond the int32 range is undefined, so the limit is tested before the
    // cast.
    boundingRadius = radius >= double(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(radius);
}

// Only the radius depends on the origin; the bounding box is left as it is.
void CSprite::SetOffset(int32_t x, int32_t y) {
    originX = x;
    originY = y;
    ComputeBoundingRadius();
}

// Setting the current mode again recomputes nothing. A change to mode 2 keeps the box of the
// former mode until SetManualBBox replaces it, as ComputeBBox returns early in that mode.
void CSprite::SetBBoxMode(int32_t mode) {
    if (mode > 2 || mode == bboxMode) return;
    bboxMode = mode;
    ComputeBBox();
}

// Ignored unless the mode is already 2, so SetBBoxMode(2) has to come first.
void CSprite::SetManualBBox(float left, float top, float right, float bottom) {
    if (bboxMode != 2) return;
    bboxLeft = left;
    bboxTop = top;
    bboxRight = right;
    bboxBottom = bottom;
}

// Works through the cases in order: a manual box is kept, an opaque sprite or mode 1 takes the
// full size, and only then do the contents count. The radius is refreshed in every case, even for
// a manual box.
void CSprite::ComputeBBox() {
    ComputeBoundingRadius();
    if (bboxMode == 2) return;
    if (!transparent || bboxMode == 1) {
        bboxLeft = bboxTop = 0;
        // The edges are inclusive: a width of 32 gives 0 to 31.
        bboxRight = float(width - 1);
        bboxBottom = float(height - 1);
        return;
    }
    if (frameCount == 0) {
        bboxLeft = bboxTop = bboxRight = bboxBottom = 0;
        return;
    }
    if (kind == kSpriteKindVector) {
        // The bounds of the vector timeline.
        if (!vectorData) return;
        const VectorTimeline& t = vectorData->timeline;
        bboxLeft = t.left, bboxTop = t.top, bboxRight = t.right, bboxBottom = t.bottom;
        return;
    }
    // Other kinds, skeletons among them, leave here with the box they already had.
    if (kind == kSpriteKindBitmap) Sprite_ComputeAutomaticBBox(this);
}

// ---- the table ----

void Sprite_Init() {
    // The sprites go before the names because their name fields point at those strings.
    s_table.sprites.clear();
    s_skeletonErrorCount = 0;
    s_skeletonLastError[0] = 0;
    FreeNames();
    s_table.nameMap = std::make_unique<CHashMap_Str<int32_t>>();
}

// The first callback sizes the table from the entry count, so a sprite's index is its position in
// the chunk; the second fills one slot. When the walk fails, Sprite_Init removes what was loaded
// so far, and callers see an empty table rather than half of one.
bool Sprite_Load(uint8_t* body, uint32_t size, uint8_t*) {
    const bool ok = AssetChunk_Walk(
        body, size, "SPRT",
        [](uint32_t n) {
            Sprite_Init();
            s_table.sprites.resize(n);
            s_table.names.assign(n, nullptr);
        },
        [](uint32_t i, DataReader& file, uint32_t entry, const char* name) {
            // The sprite is built outside the table and moved in only after LoadEntry succeeds, so
            // a refused entry never becomes visible to lookups.
            auto sprite = std::make_unique<CSprite>();
            if (!LoadEntry(file, sprite.get(), entry, name)) return false;
            char* copy = MemoryManager::StrDup(name);
            s_table.names[i] = copy;
            s_table.nameMap->Insert(copy, static_cast<int32_t>(i));
            sprite->index = static_cast<int32_t>(i);
            sprite->name = copy;
            s_table.sprites[i] = std::move(sprite);
            return true;
        });
    if (!ok) Sprite_Init();
    return ok;
}

bool Sprite_Exists(int32_t index) { return Sprite_Data(index) != nullptr; }

// Null covers both an index out of range and an empty slot. The pointer survives growth of the
// table, as the vector moves only the owning pointers, but not the deletion of the sprite.
CSprite* Sprite_Data(int32_t index) {
    if (index < 0 || index >= static_cast<int32_t>(s_table.sprites.size())) return nullptr;
    return s_table.sprites[size_t(index)].get();
}

const char* Sprite_GetName(int32_t index) {
    const CSprite* s = Sprite_Data(index);
    return s && s->name ? s->name : "<undefined>";
}

// A sprite from Sprite_TableGrow cannot be found by its name until Sprite_TableInsertName has
// entered it.
int32_t Sprite_Find(const char* name) {
    if (!name || !s_table.nameMap) return -1;
    const int32_t* found = s_table.nameMap->Find(name);
    return found ? *found : -1;
}

// Appends in rising order and does not clear the list first.
void Sprite_GetIds(std::vector<int32_t>* out) {
    for (size_t i = 0; i < s_table.sprites.size(); ++i)
        if (s_table.sprites[i]) out->push_back(static_cast<int32_t>(i));
}

// Counts only occupied slots, so after a deletion it is smaller than Sprite_TableSize, which is
// the bound for indexes.
int32_t Sprite_Count() {
    int32_t n = 0;
    for (const auto& s : s_table.sprites) n += s ? 1 : 0;
    return n;
}

int32_t Sprite_TableSize() { return static_cast<int32_t>(s_table.sprites.size()); }

void Sprite_Free() {
    // Clear runs on each sprite while the table and the names still exist; they are released
    // afterwards. With the map gone too, Sprite_Find returns -1 until a load or Sprite_TableGrow
    // makes a new one.
    for (auto& s : s_table.sprites)
        if (s) s->Clear();
    s_table.sprites.clear();
    s_table.sprites.shrink_to_fit();
    FreeNames();
    s_table.nameMap.reset();
}

// ---- run-time changes ----

namespace {
// Index 12 gives "__newsprite12". The longest result has 22 characters, so the buffer of 32 is
// enough. The caller owns the string.
char* NewSpriteName(int32_t index) {
    char name[32];
    snprintf(name, sizeof name, "__newsprite%d", index);
    return MemoryManager::StrDup(name);
}
}  // namespace

// Appends at the end even when deletions have left empty slots, so a deleted index is not handed
// out again by growth. The map is created if needed, but the name is not entered in it.
int32_t Sprite_TableGrow() {
    if (!s_table.nameMap) s_table.nameMap = std::make_unique<CHashMap_Str<int32_t>>();
    const int32_t index = static_cast<int32_t>(s_table.sprites.size());
    auto sprite = std::make_unique<CSprite>();
    sprite->index = index;
    char* name = NewSpriteName(index);
    sprite->name = name;
    s_table.sprites.push_back(std::move(sprite));
    s_table.names.push_back(name);
    return index;
}

// Takes off the last slot, occupied or empty.
void Sprite_TableShrink() {
    if (s_table.sprites.empty()) return;
    if (CSprite* s = s_table.sprites.back().get()) s->Clear();
    if (char* name = s_table.names.back()) {
        // The map entry goes only if it leads to this slot, since another sprite may be registered
        // under the same name. It has to be removed before the string is freed, as the removal
        // reads the text.
        if (s_table.nameMap && Sprite_Find(name) == int32_t(s_table.sprites.size()) - 1) s_table.nameMap->Remove(name);
        MemoryManager::Free(name);
    }
    s_table.sprites.pop_back();
    s_table.names.pop_back();
}

// Refills an empty slot within the table but never extends it; an index outside gives null. An
// existing sprite or name is kept.
CSprite* Sprite_TableEnsure(int32_t index) {
    if (index < 0 || index >= static_cast<int32_t>(s_table.sprites.size())) return nullptr;
    auto& slot = s_table.sprites[size_t(index)];
    if (!slot) slot = std::make_unique<CSprite>();
    if (!s_table.names[size_t(index)]) s_table.names[size_t(index)] = NewSpriteName(index);
    slot->index = index;
    slot->name = s_table.names[size_t(index)];
    return slot.get();
}

void Sprite_TableInsertName(int32_t index) {
    CSprite* s = Sprite_TableEnsure(index);
    if (!s) return;
    // The map needs no test here: a table with slots came from Sprite_Init or Sprite_TableGrow,
    // and both create it.
    s_table.nameMap->Insert(s->name, index);
}

// Empties the slot without closing the gap, so other indexes stay valid.
bool Sprite_TableDelete(int32_t index) {
    CSprite* s = Sprite_Data(index);
    if (!s) return false;
    s->Clear();
    char*& name = s_table.names[size_t(index)];
    if (name && s_table.nameMap) {
        const int32_t* found = s_table.nameMap->Find(name);
        // If sprites 3 and 7 share a name and the map leads to 3, deleting 7 must leave the entry
        // alone, or 3 could no longer be found.
        if (found && *found == index) s_table.nameMap->Remove(name);
    }
    MemoryManager::Free(name);
    name = nullptr;
    s_table.sprites[size_t(index)].reset();
    return true;
}

// To be called when a sprite's shape or size changes, so that instances showing it do not go on
// with their old boxes. Without a running room there is nothing to mark.
void Sprite_MarkInstancesDirty(int32_t index) {
    if (!g_RunRoom) return;
    void (*markDirty)(Instance*) = Instance_GetServices().collisionMarkDirty;
    // Deactivated instances are marked too; otherwise one activated later would come back with a
    // stale box.
    for (const RoomInstanceList* list : {&g_RunRoom->active, &g_RunRoom->deactivated}) {
        for (Instance* inst = list->head; inst; inst = Room_NextInList(inst)) {
            if (inst->i_spriteindex != index) continue;
            inst->m_Instflags |= INSTFLAG_BBOX_DIRTY;
            if (markDirty) markDirty(inst);
        }
    }
}

// Brings a into the range from 0 up to but not including b: for -1 and 4 the inner fmod gives -1,
// adding 4 gives 3. The outer fmod is needed for positive values (5 gives 1 + 4 = 5, then 1) and
// for tiny negatives whose sum rounds to b. A b of zero or less returns a unchanged.
float Math_FModPositive(float a, float b) {
    if (b <= 0 || (a >= 0 && a < b)) return a;
    return std::fmod(std::fmod(a, b) + b, b);
}

// Must be set before Sprite_Load: without a load function the sequence is skipped and the origin
// stays that of the entry.
void Sprite_SetSequenceServices(const SpriteSequenceServices& services) { s_sequenceServices = services; }
const SpriteSequenceServices& Sprite_GetSequenceServices() { return s_sequenceServices; }

// The output is reset first, so the sequence fields keep their defaults for a sprite without one.
// For a loaded skeleton, frameCount is the 0x7FFFFFFF placeholder, not a number of frames to loop
// over.
bool Sprite_GetInfo(int32_t index, SpriteInfo* out) {
    const CSprite* s = Sprite_Data(index);
    if (!s) return false;
    *out = SpriteInfo{};
    if (s->sequence && s_sequenceServices.info)
        s_sequenceServices.info(s->sequence, &out->sequenceLength, &out->sequenceFirstFramePos);
    out->bboxLeft = s->bboxLeft;
    out->bboxTop = s->bboxTop;
    out->bboxRight = s->bboxRight;
    out->bboxBottom = s->bboxBottom;
    out->originX = s->originX;
    out->originY = s->originY;
    out->frameCount = s->frameCount;
    out->kind = s->kind;
    out->collisionKind = s->collisionKind;
    out->nineSlice = s->NineSliceEnabled();
    return true;
}

// On false the outputs are left untouched, so the caller must test the result before using them.
bool Sprite_GetSize(int32_t index, int32_t* width, int32_t* height) {
    const CSprite* s = Sprite_Data(index);
    if (!s) return false;
    *width = s->width;
    *height = s->height;
    return true;
}
