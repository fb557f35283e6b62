/*
 * Turns the LANG chunk into arrays of text pointers in g_Languages. Language_Load first drops the
 * old tables, then checks that both parts of the chunk fit before it allocates, and only then
 * resolves the text offsets. A bad offset undoes the whole load through Language_Free.
 */
#include "runner/language_tables.h"

#include "core/memory_manager.h"
#include "runner/game_data_reader.h"
#include "runner/game_file.h"

LanguageTables g_Languages;

namespace {

// Reads `count` text offsets at `at` into `out`; false when one is outside the file.
bool ReadTexts(DataReader& in, uint64_t at, int32_t count, const char** out) {
    bool ok = true;
    for (int32_t i = 0; i < count; ++i) out[i] = GameFile_Text(in.U32(at + uint64_t(i) * 4), &ok);
    return ok && in.ok;
}

const char** NewTextArray(int32_t count) {
    return static_cast<const char**>(MemoryManager::AllocArray(static_cast<uint64_t>(count), sizeof(char*)));
}

}  // namespace

void Language_Free() {
    LanguageTables& t = g_Languages;
    // Frees the pointer arrays only, as the texts themselves lie in the game file.
    for (int32_t i = 0; t.languages && i < t.languageCount; ++i) MemoryManager::Free(t.languages[i].texts);
    MemoryManager::Free(t.languages);
    MemoryManager::Free(t.entryNames);
    t = LanguageTables{};
}

bool Language_Load(const uint8_t* body, uint32_t size, const uint8_t*) {
    Language_Free();
    DataReader in(body, size);
    const int32_t languages = in.I32(4);
    const int32_t entries = in.I32(8);
    if (!in.ok) return false;
    // A chunk without languages or entries is valid and leaves the tables empty.
    if (languages < 1 || entries < 1) return true;
    // The entry names, then a record of 8 + 4E bytes per language.
    const uint64_t recordSize = 8 + uint64_t(entries) * 4;
    // With 3 entries and 2 languages the names fill bytes 12 to 23, and the 20-byte records start
    // at 24 and 44. The 64-bit sums keep large counts from wrapping.
    if (!in.Table(12, static_cast<uint64_t>(entries), 4) ||
        !in.Table(12 + uint64_t(entries) * 4, static_cast<uint64_t>(languages), recordSize))
        return false;

    LanguageTables& t = g_Languages;
    t.entryNames = NewTextArray(entries);
    t.languages = static_cast<LanguageRecord*>(
        MemoryManager::AllocArray(static_cast<uint64_t>(languages), sizeof(LanguageRecord)));
    t.languageCount = languages;
    t.entryCount = entries;
    bool ok = ReadTexts(in, 12, entries, t.entryNames);
    for (int32_t l = 0; l < languages && ok; ++l) {
        const uint64_t at = 12 + uint64_t(entries) * 4 + uint64_t(l) * recordSize;
        LanguageRecord& r = t.languages[l];
        r.texts = NewTextArray(entries);
        r.name = GameFile_Text(in.U32(at), &ok);
        r.region = GameFile_Text(in.U32(at + 4), &ok);
        ok = ok && ReadTexts(in, at + 8, entries, r.texts);
    }
    if (!ok) {
        Language_Free();
        return false;
    }
    // The first language becomes current only once every text has resolved.
    t.current = 0;
    return true;
}
