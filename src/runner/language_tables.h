// Translated texts of the LANG chunk: entry names and, per language, a name,
// a region and one text per entry. Text pointers point into the game file.
#pragma once

#include <cstdint>

struct LanguageRecord {
    const char* name;
    const char* region;
    const char** texts;  // one per entry, owned array
};

struct LanguageTables {
    int32_t languageCount = 0;
    int32_t entryCount = 0;
    const char** entryNames = nullptr;
    LanguageRecord* languages = nullptr;
    int32_t current = -1;  // -1 without languages
};
extern LanguageTables g_Languages;

// Builds the tables from a LANG body; false when the counts or a text
// offset do not fit the chunk and the file (the tables are then empty).
bool Language_Load(const uint8_t* body, uint32_t size, const uint8_t* base);
void Language_Free();
