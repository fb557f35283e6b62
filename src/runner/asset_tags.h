// Asset tags: text tags attached to assets, loaded from the TAGS chunk and
// changed by scripts (never saved). Two tables: the known tag names, each
// stored once so that tags compare by pointer, and per asset (key
// (type << 24) | (index & 0xFFFFFF)) its list of tags. Names read from the
// file point into the game file image; names added by scripts are copies
// freed by TagManager_Reset.
//
// TAGS chunk body (little-endian, offsets from the start of the file, 0 none):
// u32 version (1), s32 tag count N, N name offsets, s32 asset entry count M,
// M entry offsets; an entry is {u32 asset key, s32 tag count K, K name
// offsets}. Every count and offset is checked against the bytes: a chunk that
// runs past its end, or names a text outside the file, refuses the game. A
// chunk of another version gives no tags, and the game runs.
#pragma once

#include <cstdint>
#include <vector>

#include "value/builtin_registry.h"

// Empty tables (also the state of a game without a TAGS chunk).
void TagManager_Reset();
// Builds both tables from a TAGS chunk body; false (with a line on the release
// console) for an unknown version or a malformed body.
bool TagManager_LoadChunk(const uint8_t* body, uint32_t size);
// The TAGS handler of the game file's full pass.
void TagManager_InstallChunkHandler();

// The stored copies of the names, in order; unknown names are dropped, or,
// with add, stored (an unknown empty name is still dropped).
std::vector<const char*> TagManager_Intern(const std::vector<const char*>& names, bool add);
// The asset's tags in list order; false when it has no list.
bool TagManager_GetTags(int32_t index, int32_t type, std::vector<const char*>* out);
bool TagManager_AddTags(int32_t index, int32_t type, const std::vector<const char*>& names);
bool TagManager_RemoveTags(int32_t index, int32_t type, const std::vector<const char*>& names);
bool TagManager_HasTags(int32_t index, int32_t type, const std::vector<const char*>& names, bool all);
bool TagManager_ClearTags(int32_t index, int32_t type);
// Every asset (of the type, or of all types for -1) that has one of the
// names: {type, index} pairs in the table's order.
std::vector<std::pair<int32_t, int32_t>> TagManager_FindAssets(const std::vector<const char*>& names, int32_t type);

// tag_get_asset_ids, tag_get_assets, asset_get_tags, asset_add_tags,
// asset_remove_tags, asset_has_tags, asset_has_any_tag, asset_clear_tags.
const BuiltinFunction* TagBuiltins_Table(int32_t* count);
