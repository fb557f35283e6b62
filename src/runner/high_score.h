// The high-score table: the ten best scores, best first, each with a player
// name (or none). It is read from "hiscore.dat" in the save area when the
// built-ins are registered and written back at teardown when it changed.
//
// hiscore.dat (little-endian): u32 magic "HISC", u32 total file length, then
// ten entries of {u32 name length n, n name bytes, 0xF0 padding up to a
// multiple of 4, s32 score}. The reader bounds every length by the bytes it
// has: an entry that would run past the stored length (or the file) stops the
// reading, and the entries from there on keep their values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "value/builtin_registry.h"

constexpr int32_t kHighScoreEntries = 10;
constexpr uint32_t kHighScoreMagic = 0x43534948;  // "HISC"
constexpr uint32_t kHighScoreMaxName = 256;        // a longer name stops the reading

// Every entry becomes "<nobody>" with score 0.
void HighScore_Clear();
// Clear, at every start: a fresh table with nothing to save.
void HighScore_Init();
// Inserts above the first entry with a strictly lower score (equal scores keep
// their order); nothing when every score is at least as high.
void HighScore_Add(const char* name, int32_t score);
// Positions 1 (best) to 10; others give 0 and null.
int32_t HighScore_Value(int32_t position);
const char* HighScore_Name(int32_t position);  // null for an entry without a name
bool HighScore_Changed();

// The file's bytes for the table / the table from a file's bytes (false, and
// the table untouched, for a wrong magic or a stored length past the bytes).
std::vector<uint8_t> HighScore_Encode();
bool HighScore_Decode(const uint8_t* bytes, size_t size);
// Reads "hiscore.dat" from the save area; the changed flag is cleared.
void HighScore_Load();
// Writes it when the table changed; the changed flag is cleared either way.
void HighScore_Save();

// highscore_clear, highscore_add, highscore_value, highscore_name.
const BuiltinFunction* HighScoreBuiltins_Table(int32_t* count);
