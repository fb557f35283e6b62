// Which asset a name or number designates, across every asset kind. Each
// kind keeps its own table; it hands this module its find, exists, name and
// list operations (Asset_SetKind), and this module combines them: a search by
// name in a fixed kind order, the name of an asset of a kind, the ids of a
// kind, and the asset_get_index, asset_get_type and asset_get_ids built-ins.
// A kind that has not been handed over has no assets.
//
// Asset types (the low byte of an asset reference's type id): 0 object,
// 1 sprite, 2 sound, 3 room, 4 background, 5 path, 6 script, 7 font,
// 8 timeline, 9 tile set, 10 shader, 11 sequence, 12 animation curve,
// 13 particle system. Backgrounds and tile sets share one table: a
// background found by name is type 9, and types 4 and 9 both name and list it.
#pragma once

#include <cstdint>
#include <vector>

#include "value/builtin_registry.h"

enum AssetType : int32_t {
    kAssetObject = 0,
    kAssetSprite = 1,
    kAssetSound = 2,
    kAssetRoom = 3,
    kAssetBackground = 4,
    kAssetPath = 5,
    kAssetScript = 6,
    kAssetFont = 7,
    kAssetTimeline = 8,
    kAssetTileSet = 9,
    kAssetShader = 10,
    kAssetSequence = 11,
    kAssetAnimCurve = 12,
    kAssetParticleSystem = 13,
};
constexpr int32_t kAssetTypeCount = 14;

// A kind's operations; any may be null (no asset of the kind then).
struct AssetKindOps {
    int32_t (*find)(const char* name);  // index or -1
    bool (*exists)(int32_t index);
    const char* (*name)(int32_t index);
    void (*listIds)(std::vector<int32_t>* out);  // appends, in the kind's order
};
// Types 0 .. 13; type 4 is an alias of 9 and is not set on its own.
void Asset_SetKind(int32_t type, const AssetKindOps& ops);

// The first kind (object, sprite, sound, tile set, path, font, timeline,
// script, room, shader, sequence, animation curve, particle system) that has
// the name: its index, *type written; -1 (type untouched) when none has it.
int32_t Asset_FindByName(const char* name, int32_t* type);
// The asset's name, or null when the type is unknown or the asset does not exist.
const char* Asset_GetName(int32_t index, int32_t type);
// The ids of the existing assets of a type, in the kind's order (none outside 0 .. 13).
void Asset_ListIds(int32_t type, std::vector<int32_t>* out);

// The scripts' kind, and Asset_FindByName as the finder of asset references.
void Asset_InstallLookup();

const BuiltinFunction* AssetBuiltins_Table(int32_t* count);
