/*
 * Reads the game file's texture groups into one list, where a group's position is its number, and
 * reports how far each has loaded. Parsing fills the list; once the page map is known, page
 * indices are turned into texture slots and each slot is stamped with its group.
 * TextureGroup_UpdateStatus then derives the group's flags from its slots, and
 * TextureGroup_GetStatus combines those flags with the load manager's requests. Group pointers
 * handed out point into the list, so they die when it is parsed again or cleared.
 */
#include "graphics/texture_groups.h"

#include <strings.h>

#include <cstring>

#include "graphics/texture_load_manager.h"
#include "graphics/texture_object.h"
#include "graphics/texture_table.h"
#include "runner/game_data_reader.h"
#include "runner/game_file.h"

namespace {
std::vector<TextureGroup> s_groups;

constexpr char kDefaultGroupPrefix[] = "__QB__";

// A count and that many 32-bit indices at a file offset (0: an empty list).
bool ReadList(DataReader& file, uint32_t at, std::vector<int32_t>* out) {
    out->clear();
    if (at == 0) return true;
    const uint32_t count = file.U32(at);
    // The count is checked against the file before the resize, so a bad one cannot cause a huge
    // allocation. The 64-bit sum keeps at + 4 from wrapping.
    if (!file.ok || !file.Table(uint64_t{at} + 4, count, 4)) return false;
    out->resize(count);
    if (count) file.Bytes(uint64_t{at} + 4, out->data(), uint64_t{count} * 4);
    return file.ok;
}

// A group is eight 32-bit words: name, directory, extension, load type, then the offsets of its
// four lists.
bool ReadGroup(DataReader& file, uint32_t at, TextureGroup* g) {
    uint32_t words[8];
    file.Bytes(at, words, sizeof words);
    if (!file.ok) return false;
    bool textsOk = true;
    const char* name = GameFile_Text(words[0], &textsOk);
    // A missing name becomes an empty string because the name comparisons below need a real
    // string.
    g->name = name ? name : "";
    g->directory = GameFile_Text(words[1], &textsOk);
    g->extension = GameFile_Text(words[2], &textsOk);
    g->loadType = static_cast<int32_t>(words[3]);
    if (!textsOk) return false;
    if (!ReadList(file, words[4], &g->textures) || !ReadList(file, words[5], &g->sprites) ||
        !ReadList(file, words[6], &g->fonts) || !ReadList(file, words[7], &g->tilesets))
        return false;
    // Groups of the default type start as loaded; others wait for a status update.
    g->loaded = g->loadType == kTextureGroupDefault;
    g->fetched = g->failed = 0;
    return true;
}
}  // namespace

bool TextureGroup_ParseChunk(uint8_t* body, uint32_t size, uint8_t*) {
    s_groups.clear();
    DataReader in(body, size);
    // Two readers are needed: the chunk holds only the version, count and offsets, while those
    // offsets lead anywhere in the whole file.
    DataReader file(g_GameFileBase, g_GameFileSize);
    const uint32_t version = in.U32(0);
    if (!in.ok || version > 1) {
        GameFile_Refuse("TGIN version %u is not known", version);
        return false;
    }
    uint32_t count = in.U32(4);
    if (!in.ok || !in.Table(8, count, 4)) {
        GameFile_Refuse("TGIN count %u does not fit its chunk", count);
        return false;
    }
    // Built aside and moved in at the end, so a refused chunk leaves the list empty, never half
    // filled.
    std::vector<TextureGroup> groups(count);
    for (uint32_t i = 0; i < count; ++i) {
        if (!ReadGroup(file, in.U32(8 + uint64_t{i} * 4), &groups[i])) {
            GameFile_Refuse("TGIN group %u leaves the file", i);
            return false;
        }
    }
    s_groups = std::move(groups);
    // The TXTR pages came first: their slots are known now.
    if (g_GameFileTables.texturePageMap) TextureGroup_TexturesLoaded();
    return true;
}

// Overwrites the indices in place, so it may run only once per parsed list: a second pass would
// look up slots as if they were pages. Indices outside the map stay as they are.
void TextureGroup_RemapTextureIndices() {
    const GameFileTables& t = g_GameFileTables;
    for (TextureGroup& g : s_groups)
        for (int32_t& page : g.textures)
            if (t.texturePageMap && page >= 0 && static_cast<uint32_t>(page) < t.texturePageCount)
                page = t.texturePageMap[page];
}

void TextureGroup_AssignSlots() {
    for (size_t i = 0; i < s_groups.size(); ++i) {
        const TextureGroup& g = s_groups[i];
        // Compares the prefix without its terminator, so any name starting with it matches; case
        // matters here.
        const bool isDefault = strncmp(g.name, kDefaultGroupPrefix, sizeof kDefaultGroupPrefix - 1) == 0;
        for (int32_t slot : g.textures) {
            TextureSlot* s = slot >= 0 && slot < GR_Texture_Count() ? GR_Texture_GetEntry(slot) : nullptr;
            if (!s) continue;
            // A slot listed in several groups ends up with the last one.
            s->group = static_cast<int32_t>(i);
            s->defaultGroup = isDefault ? 1 : 0;
        }
    }
}

void TextureGroup_TexturesLoaded() {
    // Must come first: the slot assignment reads the remapped indices.
    TextureGroup_RemapTextureIndices();
    TextureGroup_AssignSlots();
}

void TextureGroup_Clear() {
    s_groups.clear();
    s_groups.shrink_to_fit();
}

int32_t TextureGroup_Count() { return static_cast<int32_t>(s_groups.size()); }

TextureGroup* TextureGroup_Get(int32_t group) {
    return group >= 0 && group < TextureGroup_Count() ? &s_groups[size_t(group)] : nullptr;
}

const char* TextureGroup_Name(int32_t group) {
    const TextureGroup* g = TextureGroup_Get(group);
    return g ? g->name : nullptr;
}

bool TextureGroup_IsDynamic(int32_t group) {
    const TextureGroup* g = TextureGroup_Get(group);
    return g && g->loadType == kTextureGroupDynamic;
}

// Ignores case and returns the first match. The index is set to -1 up front, so it is valid even
// for a null or unknown name.
TextureGroup* TextureGroup_FindByName(const char* name, int32_t* index) {
    if (index) *index = -1;
    if (!name) return nullptr;
    for (size_t i = 0; i < s_groups.size(); ++i) {
        if (strcasecmp(s_groups[i].name, name) != 0) continue;
        if (index) *index = static_cast<int32_t>(i);
        return &s_groups[i];
    }
    return nullptr;
}

// Expects a slot, so it matches correctly only after remapping. The first group listing it wins.
TextureGroup* TextureGroup_FindByTexture(int32_t slot) {
    for (TextureGroup& g : s_groups)
        for (int32_t t : g.textures)
            if (t == slot) return &g;
    return nullptr;
}

void TextureGroup_UpdateStatus(int32_t group) {
    TextureGroup* g = TextureGroup_Get(group);
    if (!g) return;
    // Starts from the best state and lowers it slot by slot, so a group without textures ends as
    // loaded and fetched.
    g->loaded = g->fetched = 1;
    g->failed = 0;
    for (int32_t slot : g->textures) {
        const TextureSlot* s = GR_Texture_GetEntry(slot);
        if (!s) {
            g->loaded = g->fetched = 0;
            return;
        }
        // Noted before the test that may end the scan, so a page that failed and has no texture
        // still marks the group.
        if (s->loadError != 0) g->failed = 1;
        // A borrowed texture is not the slot's own, so it counts as not loaded.
        if (!s->texture || s->borrowed) {
            g->loaded = g->fetched = 0;
            return;
        }
        // Clears only fetched: the texture is in memory, so the group can still be loaded.
        if (!(s->texture->flags & kTexUploaded)) g->fetched = 0;
    }
}

void TextureGroup_UpdateStatusForTexture(int32_t slot) {
    if (const TextureSlot* s = GR_Texture_GetEntry(slot)) TextureGroup_UpdateStatus(s->group);
}

int32_t TextureGroup_GetStatus(int32_t group) {
    const TextureGroup* g = TextureGroup_Get(group);
    if (!g) return -1;
    // Answered before the load manager is consulted, so a fetched group reports its state even
    // when the manager is not initialised.
    if (g->fetched) return kTextureGroupFetched;
    if (!g_TextureLoadManager.Initialised()) return -1;
    const int32_t status = g_TextureLoadManager.HasGroupRequest(group, false) ? kTextureGroupLoading
                                                                              : kTextureGroupUnloaded;
    // Loaded outranks a request still pending for the group.
    return g->loaded ? kTextureGroupLoaded : status;
}

void TextureGroup_Prefetch(int32_t group) {
    // Also turns away unknown group numbers, which are never dynamic.
    if (!TextureGroup_IsDynamic(group)) return;
    g_TextureLoadManager.LoadGroup(group, true, g_TextureLoadManager.AsynchronousLoading());
}
