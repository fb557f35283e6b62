/*
 * Keeps the tags of assets in two tables that are created on first use and emptied by
 * TagManager_Reset. Names are interned: a tag text, from the chunk or from a script, is first
 * turned into its one stored pointer, and the per-asset lists are then searched by pointer alone.
 * The chunk loader fills both tables, checking counts and offsets before it reads, and clears them
 * again on failure. The built-ins resolve an asset and a list of names from their arguments, then
 * call the TagManager functions, which treat a negative index as an asset without tags.
 */
#include "runner/asset_tags.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>

#include "core/console.h"
#include "core/robin_hood.h"
#include "core/string_hash_map.h"
#include "data/builtin_support.h"
#include "runner/asset_lookup.h"
#include "runner/game_file.h"
#include "value/array_values.h"
#include "value/runtime_error.h"
#include "value/shared_array.h"

namespace {

constexpr uint32_t kTagsVersion = 1;

// One asset's tags. The list is a heap vector so that the table may move its
// entries freely.
struct AssetEntry {
    int32_t hash;  // 31-bit; 0 marks an empty slot
    uint32_t key;
    // Owned by the table: made in ListFor, deleted in TagManager_Reset.
    std::vector<const char*>* tags;
};
struct AssetTable {
    int32_t capacity = 0, count = 0, mask = 0, growThreshold = 0;
    AssetEntry* entries = nullptr;
};

// Key and value are the same pointer, so the text must outlive the map.
std::unique_ptr<CHashMap_Str<const char*>> s_names;
// Held behind pointers because a short std::string may keep its text inside itself; growing the
// vector would then move text that tags point at.
std::vector<std::unique_ptr<std::string>> s_ownedNames;  // names scripts added
AssetTable s_assets;

CHashMap_Str<const char*>& Names() {
    if (!s_names) s_names = std::make_unique<CHashMap_Str<const char*>>();
    return *s_names;
}

// The first call after a reset allocates 8 slots; the functions below rely on entries being set.
AssetTable& Assets() {
    if (!s_assets.entries) robin_hood::Allocate(&s_assets, 8);
    return s_assets;
}

// Type 1, index 5 gives 0x01000005. Callers turn away negative indices first, since -1 would be
// masked to index 0xFFFFFF.
uint32_t Key(int32_t index, int32_t type) {
    return (static_cast<uint32_t>(type) << 24) | (static_cast<uint32_t>(index) & 0xFFFFFFu);
}

int32_t KeyHash(uint32_t key) {
    uint32_t h = key;  // the 32-bit finaliser of MurmurHash3
    h ^= h >> 16;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    h *= 0xC2B2AE35u;
    h ^= h >> 16;
    // Cut to 31 bits to fit the signed field. Key 0, object 0, mixes to 0, which would read as an
    // empty slot, so it is stored as 1.
    h &= 0x7FFFFFFFu;
    return static_cast<int32_t>(h ? h : 1);
}

// The list stays where it is when the table grows, so the pointer holds until TagManager_Reset.
std::vector<const char*>* FindList(uint32_t key) {
    AssetTable& t = Assets();
    const int32_t at = robin_hood::Find(&t, KeyHash(key), [key](const AssetEntry& e) { return e.key == key; });
    return at < 0 ? nullptr : t.entries[at].tags;
}

// The asset's list, made empty when it has none.
std::vector<const char*>* ListFor(uint32_t key) {
    if (std::vector<const char*>* list = FindList(key)) return list;
    auto* list = new std::vector<const char*>();
    robin_hood::Insert(
        &Assets(), AssetEntry{KeyHash(key), key, list},
        [](const AssetEntry& a, const AssetEntry& b) { return a.key == b.key; }, [](AssetEntry*) {});
    return list;
}

const char* StoredName(const char* name) {
    const char** stored = Names().Find(name);
    return stored ? *stored : nullptr;
}

// The stored copy of a name read from the file (the file's pointer when new).
const char* StoreFileName(const char* name) {
    if (const char* stored = StoredName(name)) return stored;
    // No copy is made: the game file image must stay loaded while the tables hold its names.
    Names().Insert(name, name);
    return name;
}

// ---- reading the chunk ----

struct ChunkReader {
    const uint8_t* file;
    uint64_t fileSize;

    // Copied bytewise because an offset from the file need not be 4-byte aligned.
    static uint32_t U32(const uint8_t* p) {
        uint32_t v;
        memcpy(&v, p, 4);
        return v;
    }
    // The zero-terminated text at a file offset: null for 0; false when it
    // lies outside the file or runs past its end.
    bool Text(uint32_t offset, const char** out) const {
        *out = nullptr;
        if (offset == 0) return true;
        if (offset >= fileSize) return false;
        // The search stops at the end of the file, so an unterminated last text is refused rather
        // than read past.
        const void* end = memchr(file + offset, 0, fileSize - offset);
        if (!end) return false;
        *out = reinterpret_cast<const char*>(file + offset);
        return true;
    }
};

// What a TAGS chunk gave: tables, none for a version this reader does not
// know (the game still runs), or a body whose counts or offsets lie.
enum class TagsChunk { kLoaded, kUnknownVersion, kMalformed };

TagsChunk Malformed(const char* why) {
    g_ReleaseConsole->Output("TAGS chunk: %s\n", why);
    // Entries read before the fault go too; a refused chunk leaves no half-filled tables.
    TagManager_Reset();
    return TagsChunk::kMalformed;
}

TagsChunk LoadChunkFrom(const uint8_t* body, uint32_t size, const uint8_t* file, uint64_t fileSize) {
    TagManager_Reset();
    const ChunkReader r{file, fileSize};
    if (size < 4) return Malformed("the body is too short");
    const uint32_t version = ChunkReader::U32(body);
    if (version != kTagsVersion) {
        g_ReleaseConsole->Output("unknown TAGS_VERSION:%d expected:%d\n", static_cast<int32_t>(version),
                                 static_cast<int32_t>(kTagsVersion));
        return TagsChunk::kUnknownVersion;
    }
    uint64_t at = 4;
    auto count = [&](int32_t* out) {  // a signed count of u32 words that must fit in the body
        // at stays within size, so the subtraction cannot wrap. With a 20-byte body and at 4,
        // reading the count leaves 12 bytes, so a count above 3 is refused.
        if (size - at < 4) return false;
        *out = static_cast<int32_t>(ChunkReader::U32(body + at));
        at += 4;
        return *out >= 0 && static_cast<uint64_t>(*out) <= (size - at) / 4;
    };
    int32_t tagCount = 0;
    if (!count(&tagCount)) return Malformed("the tag list runs past its end");
    // at ends just past the name offsets, where the asset count stands.
    for (int32_t i = 0; i < tagCount; ++i, at += 4) {
        const char* name = nullptr;
        if (!r.Text(ChunkReader::U32(body + at), &name)) return Malformed("a tag name lies outside the file");
        if (name) StoreFileName(name);
    }
    int32_t assetCount = 0;
    if (!count(&assetCount)) return Malformed("the asset list runs past its end");
    for (int32_t i = 0; i < assetCount; ++i, at += 4) {
        const uint64_t entry = ChunkReader::U32(body + at);
        // The test against fileSize comes before the subtraction, which would otherwise wrap. The
        // 8 bytes are the key and the tag count.
        if (entry == 0 || entry > fileSize || fileSize - entry < 8) return Malformed("an asset entry lies outside the file");
        const uint32_t key = ChunkReader::U32(file + entry);
        const int32_t tags = static_cast<int32_t>(ChunkReader::U32(file + entry + 4));
        // Dividing what is left avoids an overflowing product: with 100 bytes in the file and an
        // entry at 80, 12 bytes remain, room for 3 tags.
        if (tags < 0 || static_cast<uint64_t>(tags) > (fileSize - entry - 8) / 4)
            return Malformed("an asset entry's tags run past the end of the file");
        std::vector<const char*>* list = ListFor(key);
        // A second entry for the same key replaces the first list instead of adding to it.
        list->clear();
        for (int32_t k = 0; k < tags; ++k) {
            const char* name = nullptr;
            if (!r.Text(ChunkReader::U32(file + entry + 8 + 4 * static_cast<uint64_t>(k)), &name))
                return Malformed("a tag name lies outside the file");
            // A tag absent from the chunk's own tag list is stored here too, so its pointer is
            // still the single one.
            if (name) list->push_back(StoreFileName(name));
        }
    }
    return TagsChunk::kLoaded;
}

// Only a damaged chunk refuses the game.
bool LoadGameChunk(uint8_t* body, uint32_t size, uint8_t*) {
    // An unknown version passes here, while TagManager_LoadChunk reports it as false.
    return LoadChunkFrom(body, size, g_GameFileBase, g_GameFileSize) != TagsChunk::kMalformed;
}

// Compares pointers, not text: name must be the stored pointer, or an equal text is missed.
bool Contains(const std::vector<const char*>& list, const char* name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

}  // namespace

void TagManager_Reset() {
    if (s_assets.entries) {
        for (int32_t i = 0; i < s_assets.capacity; ++i)
            if (s_assets.entries[i].hash) delete s_assets.entries[i].tags;
        MemoryManager::Free(s_assets.entries);
    }
    s_assets = AssetTable{};
    // The map goes before the strings its keys point into.
    s_names.reset();
    s_ownedNames.clear();
}

bool TagManager_LoadChunk(const uint8_t* body, uint32_t size) {
    return LoadChunkFrom(body, size, g_GameFileBase, g_GameFileSize) == TagsChunk::kLoaded;
}

void TagManager_InstallChunkHandler() { GameFile_SetChunkHandler(ChunkTag("TAGS"), LoadGameChunk); }

// Keeps order and repeats: the same name given twice yields the same pointer twice. Null names are
// dropped, so the result can be shorter than the input.
std::vector<const char*> TagManager_Intern(const std::vector<const char*>& names, bool add) {
    std::vector<const char*> kept;
    for (const char* name : names) {
        if (!name) continue;
        const char* stored = StoredName(name);
        if (!stored && add && *name) {
            // The caller's text need not outlive this call, so the map points at a copy of its
            // own.
            s_ownedNames.push_back(std::make_unique<std::string>(name));
            stored = s_ownedNames.back()->c_str();
            Names().Insert(stored, stored);
        }
        if (stored) kept.push_back(stored);
    }
    return kept;
}

// An emptied list still gives true; a negative index or an asset with no entry gives false.
bool TagManager_GetTags(int32_t index, int32_t type, std::vector<const char*>* out) {
    out->clear();
    const std::vector<const char*>* list = index < 0 ? nullptr : FindList(Key(index, type));
    if (list) *out = *list;
    return list != nullptr;
}

bool TagManager_AddTags(int32_t index, int32_t type, const std::vector<const char*>& names) {
    if (index < 0) return false;
    // Made even when no name ends up stored, so the asset then has an empty list.
    std::vector<const char*>* list = ListFor(Key(index, type));
    const size_t before = list->size();
    // Contains sees the tags just pushed, so a name given twice is added once.
    for (const char* tag : TagManager_Intern(names, true))
        if (!Contains(*list, tag)) list->push_back(tag);
    return list->size() > before;
}

bool TagManager_RemoveTags(int32_t index, int32_t type, const std::vector<const char*>& names) {
    std::vector<const char*>* list = index < 0 ? nullptr : FindList(Key(index, type));
    if (!list) return false;
    bool removed = false;
    // With add off, a name not yet known is skipped instead of stored; no list can hold it.
    for (const char* tag : TagManager_Intern(names, false)) {
        // Order is not kept: removing a from [a, b, c] leaves [c, b]. One occurrence goes per name
        // given.
        auto it = std::find(list->begin(), list->end(), tag);
        if (it == list->end()) continue;
        *it = list->back();  // the last tag takes the freed place
        list->pop_back();
        removed = true;
    }
    return removed;
}

bool TagManager_HasTags(int32_t index, int32_t type, const std::vector<const char*>& names, bool all) {
    const std::vector<const char*>* list = index < 0 ? nullptr : FindList(Key(index, type));
    if (!list) return false;
    const std::vector<const char*> known = TagManager_Intern(names, false);
    if (all) {
        // An unknown or null name was dropped by the interning, and no asset can have it.
        if (known.size() < names.size()) return false;
        // With no names given this is true for an asset that has a list, while the search below is
        // false.
        return std::all_of(known.begin(), known.end(), [list](const char* t) { return Contains(*list, t); });
    }
    return std::any_of(known.begin(), known.end(), [list](const char* t) { return Contains(*list, t); });
}

bool TagManager_ClearTags(int32_t index, int32_t type) {
    std::vector<const char*>* list = index < 0 ? nullptr : FindList(Key(index, type));
    // The entry stays with an empty list, so clearing again still returns true.
    if (list) list->clear();
    return list != nullptr;
}

std::vector<std::pair<int32_t, int32_t>> TagManager_FindAssets(const std::vector<const char*>& names, int32_t type) {
    std::vector<std::pair<int32_t, int32_t>> found;
    const std::vector<const char*> known = TagManager_Intern(names, false);
    if (known.empty()) return found;
    const AssetTable& t = Assets();
    for (int32_t i = 0; i < t.capacity; ++i) {
        const AssetEntry& e = t.entries[i];
        if (!e.hash) continue;
        // Undoes Key: 0x01000005 gives type 1, index 5.
        const int32_t entryType = static_cast<int32_t>(e.key >> 24);
        if (type != -1 && entryType != type) continue;
        // Stops at the first match, so an asset with several of the names is listed once.
        if (std::any_of(known.begin(), known.end(), [&e](const char* tag) { return Contains(*e.tags, tag); }))
            found.push_back({entryType, static_cast<int32_t>(e.key & 0xFFFFFFu)});
    }
    return found;
}

// ---- built-ins ----

namespace {

struct AssetArg {
    int32_t index = -1;
    int32_t type = -1;
};

// The asset of argument 0: a name (any kind), or an index whose type is
// argument typePosition, which must be there.
bool ReadAsset(int32_t argc, RValue* args, int32_t typePosition, const char* builtin, AssetArg* out) {
    if (RValue_Kind(&args[0]) == RVK_STRING) {
        // An unknown name leaves index and type at -1 and raises no error; the TagManager calls
        // then find no tags.
        out->index = Asset_FindByName(Arg_ReadString(args, 0), &out->type);
        return true;
    }
    out->index = Arg_ReadInt32(args, 0);
    if (argc <= typePosition) {
        VM_Error("%s() - asset type argument is required", builtin);
        return false;
    }
    out->type = Arg_ReadInt32(args, typePosition);
    return true;
}

bool CountIn(int32_t argc, int32_t low, int32_t high, const char* builtin) {
    if (argc >= low && argc <= high) return true;
    VM_Error("%s() - wrong number of arguments", builtin);
    return false;
}

void F_TagGetAssetIds(RValue* result, ScriptObject*, ScriptObject*, int32_t argc, RValue* args) {
    // Set before the checks, so the script gets an empty array when one fails.
    SharedArray* array = Result_SetNewArray(result);
    std::vector<const char*> names;
    if (!CountIn(argc, 2, 2, "tag_get_asset_ids") ||
        !FX_ReadStringArrayArg(args, 0, "tag_get_asset_ids", &names))
        return;
    for (const auto& [type, index] : TagManager_FindAssets(names, Arg_ReadInt32(args, 1))) {
        const RValue ref = RValue_MakeRef(REFGROUP_ASSET | static_cast<uint32_t>(type), index);
        Array_Push(array, &ref);
    }
}

void F_TagGetAssets(RValue* result, ScriptObject*, ScriptObject*, int32_t argc, RValue* args) {
    SharedArray* array = Result_SetNewArray(result);
    std::vector<const char*> names;
    if (!CountIn(argc, 1, 1, "tag_get_assets") || !FX_ReadStringArrayArg(args, 0, "tag_get_assets", &names)) return;
    for (const auto& [type, index] : TagManager_FindAssets(names, -1)) {
        const char* name = Asset_GetName(index, type);
        // Tagged assets that do not resolve to a name are left out; tag_get_asset_ids keeps them.
        if (!name) continue;
        RValue text = g_undefinedRV;
        Result_SetText(&text, name);
        Array_Push(array, &text);
        RValue_Free(&text);
    }
}

void F_AssetGetTags(RValue* result, ScriptObject*, ScriptObject*, int32_t argc, RValue* args) {
    SharedArray* array = Result_SetNewArray(result);
    AssetArg asset;
    if (!CountIn(argc, 1, 2, "asset_get_tags") || !ReadAsset(argc, args, 1, "asset_get_tags", &asset)) return;
    std::vector<const char*> tags;
    TagManager_GetTags(asset.index, asset.type, &tags);
    Array_SetLength(array, static_cast<int32_t>(tags.size()));
    for (size_t i = 0; i < tags.size(); ++i) Result_SetText(&array->elements[i], tags[i]);
}

// The number built-ins on (asset, tags, optional type).
using TagChange = bool (*)(int32_t index, int32_t type, const std::vector<const char*>& names);
template <TagChange change>
void TagNumber(RValue* result, int32_t argc, RValue* args, const char* builtin, const char* messageName) {
    // Stands as the result when a check below fails.
    Result_SetReal(result, 0);
    AssetArg asset;
    std::vector<const char*> names;
    // The count is checked first because the other two read args[0], args[1] and perhaps args[2].
    if (!CountIn(argc, 2, 3, messageName) || !ReadAsset(argc, args, 2, messageName, &asset) ||
        !FX_ReadStringArrayArg(args, 1, builtin, &names))
        return;
    Result_SetReal(result, change(asset.index, asset.type, names) ? 1 : 0);
}

// Fixes the all flag so that TagManager_HasTags fits TagChange.
bool HasAll(int32_t index, int32_t type, const std::vector<const char*>& names) {
    return TagManager_HasTags(index, type, names, true);
}
bool HasAny(int32_t index, int32_t type, const std::vector<const char*>& names) {
    return TagManager_HasTags(index, type, names, false);
}

void F_AssetAddTags(RValue* result, ScriptObject*, ScriptObject*, int32_t argc, RValue* args) {
    TagNumber<TagManager_AddTags>(result, argc, args, "asset_add_tags", "asset_add_tags");
}
void F_AssetRemoveTags(RValue* result, ScriptObject*, ScriptObject*, int32_t argc, RValue* args) {
    TagNumber<TagManager_RemoveTags>(result, argc, args, "asset_remove_tags", "asset_remove_tags");
}
void F_AssetHasTags(RValue* result, ScriptObject*, ScriptObject*, int32_t argc, RValue* args) {
    TagNumber<HasAll>(result, argc, args, "asset_has_tags", "asset_has_tag");
}
void F_AssetHasAnyTag(RValue* result, ScriptObject*, ScriptObject*, int32_t argc, RValue* args) {
    TagNumber<HasAny>(result, argc, args, "asset_has_any_tag", "asset_has_any_tag");
}

void F_AssetClearTags(RValue* result, ScriptObject*, ScriptObject*, int32_t argc, RValue* args) {
    Result_SetReal(result, 0);
    AssetArg asset;
    if (!CountIn(argc, 1, 2, "asset_clear_tags") || !ReadAsset(argc, args, 1, "asset_clear_tags", &asset)) return;
    Result_SetReal(result, TagManager_ClearTags(asset.index, asset.type) ? 1 : 0);
}

const BuiltinFunction kBuiltins[] = {
    {"tag_get_asset_ids", F_TagGetAssetIds, 2}, {"tag_get_assets", F_TagGetAssets, 1},
    {"asset_get_tags", F_AssetGetTags, 1},      {"asset_add_tags", F_AssetAddTags, 2},
    {"asset_remove_tags", F_AssetRemoveTags, 2}, {"asset_has_tags", F_AssetHasTags, 2},
    {"asset_has_any_tag", F_AssetHasAnyTag, 2}, {"asset_clear_tags", F_AssetClearTags, 1},
};

}  // namespace

const BuiltinFunction* TagBuiltins_Table(int32_t* count) {
    *count = static_cast<int32_t>(std::size(kBuiltins));
    return kBuiltins;
}
