/*
 * Keeps the table in memory sorted by falling score, turns it into the save file's bytes and back,
 * and offers it to scripts through four thin built-ins. HighScore_Add keeps the order, and raises
 * the flag that HighScore_Save tests before it encodes and writes. HighScore_Load lowers that flag
 * after decoding whatever the save area holds.
 */
#include "runner/high_score.h"

#include <cstring>
#include <iterator>
#include <string>

#include "core/memory_manager.h"
#include "data/builtin_support.h"
#include "data/file_access.h"

namespace {

const char kDefaultName[] = "<nobody>";
const char kFileName[] = "hiscore.dat";

struct Entry {
    bool hasName = true;
    std::string name = kDefaultName;
    int32_t score = 0;
};

Entry s_table[kHighScoreEntries];
bool s_changed = false;

// Turns a position counted from 1 into an array entry; null outside the table, which the two
// readers turn into 0 and null.
const Entry* At(int32_t position) {
    return position >= 1 && position <= kHighScoreEntries ? &s_table[position - 1] : nullptr;
}

void PutU32(std::vector<uint8_t>* out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}
uint32_t GetU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
// Rounds up to a multiple of 4: 8 stays 8, 9 becomes 12.
uint32_t Padded(uint32_t n) { return (n + 3) & ~3u; }

}  // namespace

void HighScore_Clear() {
    for (Entry& e : s_table) e = Entry{};
}

void HighScore_Init() {
    HighScore_Clear();
    s_changed = false;
}

void HighScore_Add(const char* name, int32_t score) {
    // Equal scores are passed over too, so with 50, 30, 30, 0 a new 30 lands at index 3.
    int32_t place = 0;
    while (place < kHighScoreEntries && s_table[place].score >= score) ++place;
    if (place == kHighScoreEntries) return;
    // Runs from the bottom up so that each entry is moved on before it is overwritten; the last
    // one drops out.
    for (int32_t i = kHighScoreEntries - 1; i > place; --i) s_table[i] = std::move(s_table[i - 1]);
    // A null name is kept as hasName false, since a std::string cannot be built from null.
    s_table[place] = Entry{name != nullptr, name ? name : "", score};
    s_changed = true;
}

int32_t HighScore_Value(int32_t position) {
    const Entry* e = At(position);
    return e ? e->score : 0;
}

const char* HighScore_Name(int32_t position) {
    const Entry* e = At(position);
    return e && e->hasName ? e->name.c_str() : nullptr;
}

bool HighScore_Changed() { return s_changed; }

std::vector<uint8_t> HighScore_Encode() {
    std::vector<uint8_t> out;
    PutU32(&out, kHighScoreMagic);
    // Holds the place of the total length, which is known only at the end.
    PutU32(&out, 0);
    for (const Entry& e : s_table) {
        const uint32_t n = e.hasName ? static_cast<uint32_t>(e.name.size()) : 0;
        PutU32(&out, n);
        out.insert(out.end(), e.name.begin(), e.name.begin() + n);
        out.insert(out.end(), Padded(n) - n, 0xF0);
        PutU32(&out, static_cast<uint32_t>(e.score));
    }
    const uint32_t length = static_cast<uint32_t>(out.size());
    // The length counts the 8 header bytes: a cleared table gives 8 + 10 * (4 + 8 + 4) = 168.
    memcpy(&out[4], &length, 4);
    return out;
}

bool HighScore_Decode(const uint8_t* bytes, size_t size) {
    if (size < 8 || GetU32(bytes) != kHighScoreMagic || GetU32(bytes + 4) > size) return false;
    const size_t end = GetU32(bytes + 4);
    size_t at = 8;
    for (Entry& e : s_table) {
        if (end < at + 4) break;
        const uint32_t n = GetU32(bytes + at);
        // The name limit is tested first so that Padded cannot wrap round, and the test above
        // keeps the subtraction from going below zero.
        if (n > kHighScoreMaxName || end - at - 4 < static_cast<size_t>(Padded(n)) + 4) break;
        at += 4;
        // Encode writes a nameless entry as length 0, so an empty name also comes back as none.
        e.hasName = n != 0;
        e.name.assign(reinterpret_cast<const char*>(bytes + at), n);
        at += Padded(n);
        e.score = static_cast<int32_t>(GetU32(bytes + at));
        at += 4;
    }
    return true;
}

void HighScore_Load() {
    int32_t size = 0;
    // Without bytes the table keeps its entries; the buffer is freed here after decoding.
    if (uint8_t* bytes = LoadSave_ReadSaveFile(kFileName, &size)) {
        HighScore_Decode(bytes, static_cast<size_t>(size));
        MemoryManager::Free(bytes);
    }
    s_changed = false;
}

void HighScore_Save() {
    if (!s_changed) return;
    s_changed = false;
    const std::vector<uint8_t> bytes = HighScore_Encode();
    LoadSave_WriteFile(kFileName, bytes.data(), static_cast<int32_t>(bytes.size()));
}

// ---- built-ins ----

namespace {

void F_HighScoreClear(RValue*, ScriptObject*, ScriptObject*, int32_t, RValue*) { HighScore_Clear(); }

void F_HighScoreAdd(RValue*, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    const char* name = Arg_ReadString(args, 0);
    HighScore_Add(name, Arg_ReadInt32(args, 1));
}

void F_HighScoreValue(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    Result_SetReal(result, HighScore_Value(Arg_ReadInt32(args, 0)));
}

void F_HighScoreName(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    const char* name = HighScore_Name(Arg_ReadInt32(args, 0));
    Result_SetText(result, name ? name : "");
}

const BuiltinFunction kBuiltins[] = {
    {"highscore_clear", F_HighScoreClear, 0},
    {"highscore_add", F_HighScoreAdd, 2},
    {"highscore_value", F_HighScoreValue, 1},
    {"highscore_name", F_HighScoreName, 1},
};

}  // namespace

const BuiltinFunction* HighScoreBuiltins_Table(int32_t* count) {
    *count = static_cast<int32_t>(std::size(kBuiltins));
    return kBuiltins;
}
