// Conversions between script data and JSON text through json-c: script
// values and JSON (json_stringify, json_parse), ds_maps and JSON
// (json_encode, json_decode, the secure ds_map files). Values JSON cannot
// hold travel as tagged strings: "@@nan$$", "@@infinity$$", "@@-infinity$$",
// "@i64@<hex>$i64$" and "@ref <type>(<name or index>)".
//
// json-c allocates with the C library's malloc: it has no allocator hook.
#pragma once

#include <cstdint>

#include "value/builtin_registry.h"

struct RValue;
struct json_object;

// Containers nest at most this deep in both directions: a deeper container
// is written as null, and text that nests deeper does not parse.
constexpr int kJsonMaxDepth = 512;

// The JSON of a value (null for JSON null), with the current filter of
// json_stringify applied; a null key counts as the empty one.
json_object* Json_FromRValue(const char* key, const RValue* value);
// Parses JSON text into a script value (no reviver): true with the value in
// *out (treated as uninitialised), or false after a tokenizer error with *out
// undefined and the error's text kept. A null text gives undefined and true.
bool Json_ParseString(RValue* out, const char* text);
// Parses JSON text with the depth limit into a json-c tree that the caller
// releases (json_object_put): false, *tree null, when it does not parse; a
// JSON null gives true and a null tree.
bool Json_ParseTree(const char* text, json_object** tree);
// The script value of a JSON tree, as json_parse makes it (no reviver), into
// *out (treated as uninitialised); a null tree gives undefined.
void Json_ToRValue(json_object* j, RValue* out);
// The description of the last tokenizer error ("" when none).
const char* Json_LastError();

// When the index names a ds_map: frees *text (a memory-manager block or null)
// and stores a new block with the map's JSON in json-c's spaced format.
void DsMap_ToJsonText(int32_t mapIndex, char** text);
// -1 when the text does not parse as a JSON object. With a negative map
// index: a new ds_map filled from the object, and its index; otherwise the
// members are added to the existing map and the result is -1.
int32_t DsMap_FromJsonText(const char* text, int32_t mapIndex);

const BuiltinFunction* JsonBuiltins_Table(int32_t* count);
