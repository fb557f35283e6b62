// Scripts: the game's named global functions, read from the SCPT chunk of
// the game data, and the global initialisation code of the GLOB chunk.
//
// Each present SCPT entry becomes a CScript record that names the script and
// owns its code entry once prepared. Scripts are called by number from
// bytecode (index + 100000), found by name for the linker and asset lookups,
// and run from native code through Script_Perform.
#pragma once

#include <cstdint>
#include <vector>

#include "value/rvalue.h"

class ScriptObject;
struct CodeEntry;

struct CScript {
    CScript() = default;
    virtual ~CScript();
    CScript(const CScript&) = delete;
    CScript& operator=(const CScript&) = delete;

    // Fills the record from an SCPT entry: the name and the code index.
    void Load(const char* scriptName, uint32_t codeIndexWithConstructorBit);
    // Creates the code entry; false when the game data has no CODE chunk.
    bool Prepare();

    CodeEntry* code = nullptr;             // owned; null until prepared
    void* nativeFunction = nullptr;        // native function-table entry; none in bytecode games
    ScriptObject* staticStruct = nullptr;  // kept equal to the code entry's
    int32_t codeIndex = 0;                 // with the constructor bit 31
    const char* name = nullptr;            // in the game data, or owned (ownsName)
    int32_t flags = 0;
    bool ownsName = false;
};

// Deletes the table (a new SCPT chunk is about to be read).
void Script_Init();
// Reads the SCPT chunk (body bytes inside the whole file). Every offset and
// name is checked against the file and every code index against the CODE
// chunk; false, with a line on the debug console, when the chunk is malformed.
bool Script_LoadChunk(const uint8_t* body, uint32_t size, const uint8_t* fileBase, uint64_t fileSize);

// Creates the code entries of every script, then runs the global
// initialisation code (script_prepare.h).
// Script_Free: deletes every record, the table and the global code entries.
void Script_Free();

// The records by index, null for absent entries (read inline by the calls).
extern std::vector<CScript*> g_ScriptTable;
inline CScript* Script_Get(int32_t index) {
    return static_cast<uint32_t>(index) < g_ScriptTable.size() ? g_ScriptTable[static_cast<uint32_t>(index)] : nullptr;
}
int32_t Script_Count();
// n, or n - 100000 when n > 99999, names a present record.
bool Script_Exists(int32_t n);
// The name without a leading "wfl_Script_"; "<undefined>" for no record.
const char* Script_GetName(int32_t n);
// The last present record of exactly that name, or -1.
int32_t Script_FindByName(const char* name);
// 100000 + the index of the last present record named "wfl_Script_" + name
// or name itself, or -1.
int32_t Script_Find(const char* name);
// Appends 100000 + i for every index of the table (absent entries included).
template <typename List>
void Script_ListIds(List* list) {
    for (int32_t i = 0; i < Script_Count(); ++i) list->push_back(100000 + i);
}
CScript* Script_FindByCodeIndex(int32_t codeIndex);
CScript* Script_FindByFunction(void* nativeFunction);
// Runs script n (or n - 100000) with the arguments; false when there is no
// such script or its code reported a failure.
bool Script_Perform(int32_t n, ScriptObject* self, ScriptObject* other, int32_t argc, RValue* result, RValue* args);

// The global initialisation code entries made by Script_Prepare.
int32_t Script_GlobalCodeCount();
