/*
 * Turns names into typed asset indices and back by dispatching to a table of per-kind function
 * pointers. Kinds must be filled in through Asset_SetKind before a lookup can see them;
 * Asset_InstallLookup fills in the scripts and hands the two name lookups to the asset-reference
 * code. The built-ins at the end search and list through the same table.
 */
#include "runner/asset_lookup.h"

#include <iterator>

#include "data/builtin_support.h"
#include "value/shared_array.h"
#include "vm/scripts.h"

namespace {

AssetKindOps s_kinds[kAssetTypeCount] = {};

// The search order of a name across kinds.
constexpr int32_t kFindOrder[] = {
    kAssetObject,   kAssetSprite, kAssetSound,  kAssetTileSet,  kAssetPath,     kAssetFont,      kAssetTimeline,
    kAssetScript,   kAssetRoom,   kAssetShader, kAssetSequence, kAssetAnimCurve, kAssetParticleSystem,
};

// Type 4 reads slot 9, so Kind(4) and Kind(9) are the same entry; 14 or a negative type gives
// null.
const AssetKindOps* Kind(int32_t type) {
    if (type == kAssetBackground) type = kAssetTileSet;
    return type >= 0 && type < kAssetTypeCount ? &s_kinds[type] : nullptr;
}

void ListScripts(std::vector<int32_t>* out) { Script_ListIds(out); }

}  // namespace

void Asset_SetKind(int32_t type, const AssetKindOps& ops) {
    if (type >= 0 && type < kAssetTypeCount && type != kAssetBackground) s_kinds[type] = ops;
}

int32_t Asset_FindByName(const char* name, int32_t* type) {
    if (!name) return -1;
    // The first hit wins: a sprite and a script of the same name give the sprite, type 1.
    for (int32_t t : kFindOrder) {
        if (!s_kinds[t].find) continue;
        const int32_t index = s_kinds[t].find(name);
        if (index >= 0) {
            *type = t;
            return index;
        }
    }
    return -1;
}

const char* Asset_GetName(int32_t index, int32_t type) {
    const AssetKindOps* kind = Kind(type);
    if (!kind || !kind->exists || !kind->name || !kind->exists(index)) return nullptr;
    return kind->name(index);
}

void Asset_ListIds(int32_t type, std::vector<int32_t>* out) {
    const AssetKindOps* kind = Kind(type);
    if (!kind || !kind->listIds) return;
    // A separate vector keeps the existence filter off whatever the caller already has in out.
    std::vector<int32_t> ids;
    kind->listIds(&ids);
    for (int32_t id : ids)
        if (!kind->exists || kind->exists(id)) out->push_back(id);
}

void Asset_InstallLookup() {
    Asset_SetKind(kAssetScript, {Script_Find, Script_Exists, Script_GetName, ListScripts});
    Asset_SetFinder(Asset_FindByName);
    Ref_SetAssetNameLookup(Asset_GetName);
}

// ---- built-ins ----

namespace {

void F_AssetGetIndex(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    Asset_MakeRefFromName(Arg_ReadString(args, 0), result);
}

void F_AssetGetType(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    // A reference carries its type, so no search is made; one outside the asset group gives -1.
    if (RValue_Kind(&args[0]) == RVK_REF) {
        const uint32_t typeId = Ref_PayloadType(args[0].i64);
        Result_SetReal(result, (typeId & REFGROUP_ASSET) ? static_cast<double>(typeId & 0xFF) : -1.0);
        return;
    }
    // Stays -1 when no kind has the name, as the search leaves it untouched.
    int32_t type = -1;
    Asset_FindByName(Arg_ReadString(args, 0), &type);
    Result_SetReal(result, type);
}

void F_AssetGetIds(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    const int32_t type = Arg_ReadInt32(args, 0);
    SharedArray* array = Result_SetNewArray(result);
    std::vector<int32_t> ids;
    // An unknown type lists nothing, so it is not put into a reference. Ids listed for type 4 get
    // references of type 4, not 9.
    Asset_ListIds(type, &ids);
    Array_SetLength(array, static_cast<int32_t>(ids.size()));
    for (size_t i = 0; i < ids.size(); ++i)
        array->elements[i] = RValue_MakeRef(REFGROUP_ASSET | static_cast<uint32_t>(type), ids[i]);
}

const BuiltinFunction kBuiltins[] = {
    {"asset_get_index", F_AssetGetIndex, 1},
    {"asset_get_type", F_AssetGetType, 1},
    {"asset_get_ids", F_AssetGetIds, 1},
};

}  // namespace

const BuiltinFunction* AssetBuiltins_Table(int32_t* count) {
    *count = static_cast<int32_t>(std::size(kBuiltins));
    return kBuiltins;
}
