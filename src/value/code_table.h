// The code table: every piece of compiled code the runner can run (object
// events, room creation code, time-line moments, scripts) as a CodeEntry at
// the position that events and rooms name it by; the single entry point
// through which native code runs one (Code_Execute); the "[[Method]]"
// prototypes made for code entries; the text form of a function value.
//
// Reading an entry from the game data and running bytecode belong to the
// virtual machine, which installs them through CodeServices. Until it does,
// an entry carries only its index and kind, and running one with bytecode
// does nothing.
#pragma once

#include <cstdint>

#include "value/rvalue.h"

class ScriptObject;
class VMBuffer;
struct CodeEntry;

// Game code compiled into the program: a global script takes (self, other,
// result, 0, null); any other code (self, other, entry, result, argument word).
using NativeScriptFn = void (*)(ScriptObject* self, ScriptObject* other, RValue* result, int32_t argc, RValue* args);
using NativeCodeFn = void (*)(ScriptObject* self, ScriptObject* other, CodeEntry* entry, RValue* result,
                              int32_t argumentWord);

// Code entry kinds.
enum CodeEntryKind : int32_t {
    CODE_KIND_VM = 1,
    CODE_KIND_VM_FLAGGED = 2,  // made with the kind flag
    CODE_KIND_CONSTANT = 3,    // its stored value is the result of running it
};

// Code flags.
constexpr uint32_t CODEFLAG_USES_ARGUMENTS = 0x1;
constexpr uint32_t CODEFLAG_LOCALS_SURVIVE = 0x2;
constexpr uint32_t CODEFLAG_NO_LOCALS = 0x4;
constexpr uint32_t CODEFLAG_CONSTRUCTOR = 0x80000000u;

struct CodeEntry {
    int32_t kind = CODE_KIND_VM;
    const char* sourceText = nullptr;      // from the debug file; not owned
    RValue constant;                       // the result of a constant entry; unset otherwise
    VMBuffer* buffer = nullptr;            // owned; null when the index has no bytecode
    VMBuffer* lineTable = nullptr;         // owned; null without debug information
    const char* lineSourceText = nullptr;  // the source text used for line lookups
    const char* name = nullptr;            // in the game data; null for none
    int32_t codeIndex = 0;                 // 31 bits
    void* nativeFunction = nullptr;        // NativeScriptFn or NativeCodeFn; null in bytecode mode
    uint32_t entryOffset = 0;              // bytecode mode: where execution starts; native mode: 1 for scripts
    int32_t localsCount = 0;
    int32_t argumentCount = 0;             // 13 bits
    uint32_t flags = 0;                    // CODEFLAG_*
    ScriptObject* staticStruct = nullptr;  // made on first use
    CodeEntry* nextLive = nullptr;

    // The index (with the constructor bit 31) and the kind flag; the virtual
    // machine then fills in what the game data holds for the index.
    CodeEntry(int32_t indexWithConstructorBit, bool kindFlag);
    virtual ~CodeEntry();
    CodeEntry(const CodeEntry&) = delete;
    CodeEntry& operator=(const CodeEntry&) = delete;

    bool IsNativeScript() const { return nativeFunction && entryOffset == 1; }
};

// What the virtual machine lends the code table. Each may be left null.
struct CodeServices {
    // Fills a new entry from the game data (bytecode, name, source text, line
    // table), links it into the live list; and undoes that.
    void (*construct)(CodeEntry* entry, int32_t indexWithConstructorBit, bool kindFlag);
    void (*destruct)(CodeEntry* entry);
    // True when the entry's buffer holds instructions.
    bool (*hasInstructions)(const CodeEntry* entry);
    // Runs the bytecode (inside a profiler section when profiling) with no
    // locals object and the current script arguments.
    void (*execute)(CodeEntry* entry, ScriptObject* self, ScriptObject* other, RValue* result, int32_t argumentWord);
};
void Code_SetServices(const CodeServices& services);
const CodeServices& Code_GetServices();

// Whether the game data holds code (a CODE chunk or native code), and the
// number of entries of its CODE chunk (the table's first size).
extern bool g_GameHasCode;
extern int32_t g_CodeChunkEntryCount;

// Appends an entry (a null one for index -1 or a game without code) and
// gives its position; 0 and nothing appended when the table cannot grow.
int32_t CodeTable_Add(int32_t codeIndex, bool kindFlag);
// Constructs an entry in place.
void CodeEntry_Init(void* place, int32_t codeIndex, bool kindFlag);
// The entry at a position from 0 to count - 1; null for any other position.
CodeEntry* CodeTable_Get(int32_t position);
int32_t CodeTable_Count();
// Deletes every entry and the table (the game data is being freed).
void CodeTable_Free();

// Runs a code entry; always 1. The error-occurred flag is cleared first.
int32_t Code_Execute(ScriptObject* self, ScriptObject* other, CodeEntry* entry, RValue* result, int32_t argumentWord);
int32_t Code_ExecuteEvent(ScriptObject* self, ScriptObject* other, CodeEntry* entry, RValue* result, int32_t argumentWord);
int32_t Code_ExecuteScript(ScriptObject* self, ScriptObject* other, CodeEntry* entry, RValue* result, int32_t argumentWord);

// A new struct of class "[[Method]]" (prototype the shared "Object"
// prototype, the standard get hook) kept alive by the object container.
ScriptObject* Method_NewPrototype();
// The entry's own "[[Method]]" prototype (its static struct), made on first use.
ScriptObject* CodeEntry_MethodPrototype(CodeEntry* entry);
// The native "toString" of methods: "function", then a blank and the code's
// name when it has one.
void Method_ToText(RValue* result, const CodeEntry* entry);

void* Code_Alloc(uint64_t size);
void* Code_ReAlloc(void* block, uint64_t size);
