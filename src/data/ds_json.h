// JSON forms of ds_maps, as the secure map save and load keep them: a map
// becomes a JSON object (nested marked maps and lists become nested objects
// and arrays), and a JSON object becomes a new map (nested objects and arrays
// becoming nested maps and lists marked as such). Values JSON cannot hold
// travel as tagged strings ("@@nan$$", "@@infinity$$", "@@-infinity$$",
// "@i64@<hex>$i64$", "@ref <type>(<index>)").
#pragma once

#include <cstdint>
#include <string>

// The JSON text of the map at an index (json-c's spaced format); false when
// no map stands there.
bool DsJson_MapToText(int32_t mapIndex, std::string* text);
// A new map from JSON text holding an object; its index, or -1 when the text
// does not parse or holds no object.
int32_t DsJson_MapFromText(const char* text);
