// Variable names: the numbering of every variable name of the game.
//
// Ids below 100000 are built-in variable indices (the built-in variable
// registry); 100000 + n is the n-th user variable name. The loader fills the
// tables from the game data; struct built-ins, the JSON code and the debugger
// add names on demand at run time.
#pragma once

#include <cstdint>

struct SharedString;

constexpr int32_t kFirstUserVariableId = 100000;

// The built-in variable registry's name lookups. Until they are installed no
// name is a built-in variable name.
using BuiltinVariableFindFn = int32_t (*)(const char* name);        // index or -1
using BuiltinVariableNameFn = const char* (*)(int32_t index);       // name or "<unknown built-in variable>"
void Variable_SetBuiltinLookup(BuiltinVariableFindFn find, BuiltinVariableNameFn name);

// The older bytecode format keeps user names in the legacy list instead of
// the user-name list (set by the loader from the game header).
void Variable_SetOldFormat(bool old);

// Sizes the global-name and user-name lists and makes a new, empty name map
// (8 slots). Names held by earlier tables are freed.
void Variable_InitTables(int32_t globalCount, int32_t userCount, int32_t ignored);
// True once Variable_InitTables has made the name map, i.e. once the game's
// code is being loaded; runtime errors become script exceptions from then on.
bool Variable_TablesExist();
// Frees every name table (runner shutdown).
void Variable_FreeTables();

int32_t Variable_FindId(const char* name);
int32_t Variable_FindSlot(int32_t ignored, const char* name);
// Variable_FindId of a fixed name, looked up again only after the name map
// changed (missing names included): for lookups on hot paths.
struct VariableIdCache {
    const char* name;
    uint32_t version = 0;
    int32_t id = -1;
};
int32_t Variable_CachedId(VariableIdCache* cache);
// Variable_FindOrAdd of a fixed name, kept the same way.
int32_t Variable_CachedOrAddedId(VariableIdCache* cache);
int32_t Variable_FindOrAdd(int32_t ignored, const char* name);
// Variable_FindOrAdd of a string record's text (null: -1). The id last found
// for a short name's record is kept with the record, so the same record (a
// code constant pushed again and again, as a struct literal's member names)
// is not looked up by its text while the name map is unchanged.
int32_t Variable_FindOrAddRecord(SharedString* record);
int32_t Variable_GlobalFind(const char* name);
int32_t Variable_AddName(const char* name);
void Variable_Define(const char* name, int32_t id);
int32_t Variable_FindForScope(const char* name, int32_t scopeKind);
const char* Variable_GetName(int32_t ignored, int32_t id);
// The number of user variable names (ids 100000 up to 100000 + the count).
int32_t Variable_UserNameCount();
// The name map's insert (the key is copied).
void VariableMap_Insert(const char* name, int32_t id);

// Local variable names of the code entries, for the debugger and the
// interpreter.
struct LocalNameEntry {
    char* codeName;       // null when the game data names none
    int32_t localCount;
    char** localNames;    // localCount entries, each null when unnamed
};

// Reads the local-name table from the FUNC chunk bytes that follow its
// function list: data/size are those bytes, fileBase/fileSize the whole game
// data file, into which every name offset points. Every count and offset is
// checked against the data; on malformed data the table stays empty and the
// result is false.
bool Code_LoadLocalNames(const uint8_t* data, uint64_t size, const uint8_t* fileBase, uint64_t fileSize);
int32_t Code_LocalNameEntryCount();
const LocalNameEntry* Code_GetLocalNameEntry(int32_t index);  // null outside the table
void Code_FreeLocalNames();
