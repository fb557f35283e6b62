/*
 * Finds images by name in records read from the game file, and serves others from a packed table
 * compiled into the program. Parsing fills the record list, from which the fallback is then
 * picked; the records point into the game file, so it must stay loaded while they are used. The
 * built-in half is independent: its table is inflated once and installed, and the count, data and
 * range queries read whichever table is installed.
 */
#include "graphics/embedded_images.h"

#include <zlib.h>

#include <cstring>
#include <vector>

#include "core/console.h"
#include "graphics/texture_object.h"
#include "graphics/texture_table.h"
#include "graphics/texture_upload.h"
#include "runner/game_data_reader.h"
#include "runner/game_file.h"

#include "graphics/builtin_images.inc"

namespace {
std::vector<EmbeddedImage> s_images;
EmbeddedImage* s_fallback = nullptr;

const uint8_t* s_table = nullptr;
// One past the last byte of the furthest image, or null without a table.
const uint8_t* s_tableEnd = nullptr;

// The position is in bytes, and a table must be installed.
uint32_t TableWord(size_t at) { return LoadU32(s_table + at); }
}  // namespace

// ---- EMBI ----

bool EmbeddedImage_ParseChunk(uint8_t* body, uint32_t size, uint8_t*) {
    // Clearing first means a refused chunk leaves no records and no fallback pointer into a freed
    // list.
    EmbeddedImage_Clear();
    DataReader in(body, size);
    const uint32_t version = in.U32(0);
    if (!in.ok || version != 1) {
        GameFile_Refuse("EMBI version %u is not known", version);
        return false;
    }
    uint32_t count = in.U32(4);
    // The count is checked before it sizes the vector, so a damaged one cannot ask for a huge
    // allocation.
    if (!in.ok || !in.Table(8, count, 8)) {
        GameFile_Refuse("EMBI count %u does not fit its chunk", count);
        return false;
    }
    std::vector<EmbeddedImage> images(count);
    DataReader file(g_GameFileBase, g_GameFileSize);
    for (uint32_t i = 0; i < count; ++i) {
        // Records of 8 bytes follow an 8-byte header: record 2 has its name offset at 24 and its
        // entry offset at 28.
        const uint32_t nameAt = in.U32(8 + uint64_t{i} * 8), entryAt = in.U32(12 + uint64_t{i} * 8);
        bool ok = true;
        images[i].name = GameFile_Text(nameAt, &ok);
        // Offset 0 means no entry and is accepted; any other must have a whole entry inside the
        // file.
        if (entryAt != 0 && file.Has(entryAt, sizeof(TexturePageEntry)))
            images[i].entry = reinterpret_cast<TexturePageEntry*>(g_GameFileBase + entryAt);
        else if (entryAt != 0)
            ok = false;
        if (!ok) {
            GameFile_Refuse("EMBI image %u leaves the file", i);
            return false;
        }
    }
    // The list is replaced only once every record has passed.
    s_images = std::move(images);
    return true;
}

bool EmbeddedImage_LoadChunk(uint8_t* body, uint32_t size, uint8_t* base) {
    if (!EmbeddedImage_ParseChunk(body, size, base)) return false;
    EmbeddedImage_InitFallback();
    return true;
}

EmbeddedImage* EmbeddedImage_Find(const char* name, bool substring) {
    if (!name) return nullptr;
    for (EmbeddedImage& image : s_images) {
        if (!image.name) continue;
        if (substring ? strstr(image.name, name) != nullptr : strcmp(image.name, name) == 0) return &image;
    }
    return nullptr;
}

// The result points into s_images, so this has to run again after each parse.
void EmbeddedImage_InitFallback() { s_fallback = EmbeddedImage_Find("fallbacktexture", true); }
EmbeddedImage* EmbeddedImage_Fallback() { return s_fallback; }

int32_t EmbeddedImage_FallbackSlot() {
    return s_fallback && s_fallback->entry ? s_fallback->entry->page : -1;
}

int32_t EmbeddedImage_Count() { return static_cast<int32_t>(s_images.size()); }

void EmbeddedImage_Clear() {
    s_images.clear();
    s_images.shrink_to_fit();
    s_fallback = nullptr;
}

// ---- the built-in image table ----

const uint8_t* BuiltinImage_ProgramTable() {
    // Inflated on first use and kept: objects made from it point into it.
    static const uint8_t* const table = [] {
        auto* block = new uint8_t[kBuiltinImageTableSize];
        uLongf length = kBuiltinImageTableSize;
        if (uncompress(block, &length, kBuiltinImageTablePacked, sizeof kBuiltinImageTablePacked) != Z_OK ||
            length != kBuiltinImageTableSize) {
            g_DebugConsole->Output("The built-in image table does not inflate\n");
            delete[] block;
            // The static keeps this null, so a failed inflation is not tried again.
            return static_cast<const uint8_t*>(nullptr);
        }
        return static_cast<const uint8_t*>(block);
    }();
    return table;
}

void BuiltinImage_SetTable(const uint8_t* table) {
    s_table = table;
    s_tableEnd = table;
    if (!table) return;
    // The extent ends where the furthest image ends.
    const uint32_t count = TableWord(0);
    for (uint32_t i = 0; i < count; ++i) {
        // An image of 16384 bytes at offset 256 ends at 16640. Taking the maximum means images
        // need not be stored in order of offset.
        const uint8_t* end = table + TableWord(8 + size_t(i) * 8) + TableWord(4 + size_t(i) * 8);
        if (end > s_tableEnd) s_tableEnd = end;
    }
}

void BuiltinImage_InstallProgramTable() { BuiltinImage_SetTable(BuiltinImage_ProgramTable()); }

int32_t BuiltinImage_Count() { return s_table ? static_cast<int32_t>(TableWord(0)) : 0; }

const uint8_t* BuiltinImage_Data(int32_t i, int32_t* length) {
    // Without a table the count is 0, so every index is refused before the table is read.
    if (i < 0 || i >= BuiltinImage_Count()) return nullptr;
    if (length) *length = static_cast<int32_t>(TableWord(4 + size_t(i) * 8));
    return s_table + TableWord(8 + size_t(i) * 8);
}

TextureObject* BuiltinImage_CreateTexture(int32_t i) {
    int32_t length = 0;
    const uint8_t* data = BuiltinImage_Data(i, &length);
    TextureObject* t =
        Graphics::CreateTextureFromData(const_cast<uint8_t*>(data), data ? length : 0, nullptr, 0, 1);
    Graphics::ReadTextureHeader(t);
    return t;
}

bool BuiltinImage_Contains(const void* pointer) {
    const auto* p = static_cast<const uint8_t*>(pointer);
    // The end is exclusive: a pointer equal to s_tableEnd is outside.
    return s_table && p >= s_table && p < s_tableEnd;
}

const uint8_t* BuiltinImage_DebugFontMetrics(int32_t character) {
    if (character < kBuiltinDebugFontFirstChar || character > kBuiltinDebugFontLastChar) return nullptr;
    // Rows start at character 32, so "A" (65) reads row 33.
    return kBuiltinDebugFontMetrics[character - kBuiltinDebugFontFirstChar];
}
