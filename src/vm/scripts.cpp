// The script table, its lookups, Script_Perform, and the start-up and
// teardown of the game's code (Script_Prepare, Script_Free).
#include "vm/scripts.h"

#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/console.h"
#include "core/memory_manager.h"
#include "value/code_table.h"
#include "value/object_container.h"
#include "value/runtime_error.h"
#include "value/shared_string.h"
#include "vm/calls.h"
#include "vm/interpreter.h"
#include "vm/script_prepare.h"
#include "vm/type_builtins.h"
#include "vm/vm_buffer.h"

// Owns the script records read from the game file and runs their code. Script_LoadChunk builds the
// table, Script_Prepare then gives each record its code entry and runs the global initialisation
// code, Script_Perform runs a single script, and Script_Free drops everything. A table slot may be
// null, so walks over it test for that. Scripts are numbered either by table index or by that
// index plus kFirstScript, and several functions accept both.
std::vector<CScript*> g_ScriptTable;

namespace {

constexpr int32_t kFirstScript = VM_FIRST_SCRIPT_FUNCTION;
constexpr const char kScriptPrefix[] = "wfl_Script_";
// The sizeof includes the closing NUL, hence the minus 1: 12 - 1 = 11 characters.
constexpr size_t kPrefixLength = sizeof kScriptPrefix - 1;

std::vector<char*> s_names;       // owned copies, null for absent entries
// Owned here and kept after the code has run, until the next Script_Prepare or Script_Free.
std::vector<CodeEntry*> s_globalCode;
void (*s_debuggerWait)() = nullptr;

// Lookups by code index and by native function; misses are kept as null.
// They point into the table, so they go whenever the table does.
std::unordered_map<int32_t, CScript*> s_byCodeIndex;
std::unordered_map<void*, CScript*> s_byFunction;

void ClearCaches() {
    s_byCodeIndex.clear();
    s_byFunction.clear();
}

// The interpreter and the type built-ins are told first, while the records they may refer to still
// exist. Null slots need no test, as deleting null does nothing.
void DeleteTable() {
    VM_CodeChanged();
    TypeBuiltins_ForgetScriptMethods();
    for (CScript* s : g_ScriptTable) delete s;
    for (char* n : s_names) MemoryManager::Free(n);
    g_ScriptTable.clear();
    s_names.clear();
    ClearCaches();
}

void DeleteGlobalCode() {
    for (CodeEntry* e : s_globalCode) delete e;
    s_globalCode.clear();
}

// Copies the bytes because offsets in the file need not be aligned for a direct 32-bit read.
uint32_t ReadU32(const uint8_t* p) {
    uint32_t v;
    memcpy(&v, p, sizeof v);
    return v;
}

// A NUL-terminated text at a file offset, or null when it does not lie
// wholly inside the file.
const char* TextAt(const uint8_t* base, uint64_t fileSize, uint32_t offset) {
    // Offset 0 stands for no text. The search for the NUL is bounded by the bytes left: at offset
    // 96 of a 100-byte file it looks at 4 bytes.
    if (offset == 0 || offset >= fileSize) return nullptr;
    const void* end = memchr(base + offset, 0, static_cast<size_t>(fileSize - offset));
    return end ? reinterpret_cast<const char*>(base + offset) : nullptr;
}

// The result is false in every case, so a caller can report and fail in one statement. A format
// with one conversion simply ignores b.
bool Refuse(const char* format, uint32_t a, uint32_t b = 0) {
    char line[160];
    snprintf(line, sizeof line, format, a, b);
    g_DebugConsole->Output("SCPT: %s\n", line);
    return false;
}

// The first match in table order wins. A miss is remembered too, so a record that comes to match
// later is not found until ClearCaches runs.
template <typename Key, typename Test>
CScript* CachedFind(std::unordered_map<Key, CScript*>& cache, Key key, Test&& test) {
    auto it = cache.find(key);
    if (it != cache.end()) return it->second;
    CScript* found = nullptr;
    for (CScript* s : g_ScriptTable) {
        if (s && test(s)) {
            found = s;
            break;
        }
    }
    cache.emplace(key, found);
    return found;
}

// Replaces the last error text by one that names the script.
void PrefixLastError(const char* scriptName) {
    std::string text = std::string("In script ") + scriptName + ":\n" + Error_LastText();
    RValue holder;
    RValue_CreateString(&holder, text.c_str());
    if (g_LastError) SharedString_Unref(g_LastError);
    // The holder is not freed: its reference to the new string passes to g_LastError, replacing
    // the one dropped above.
    g_LastError = holder.str;
}

}  // namespace

// ---- records ---------------------------------------------------------------------------------

CScript::~CScript() {
    delete code;
    if (ownsName) MemoryManager::Free(const_cast<char*>(name));
}

// The top bit of the index marks a constructor and is stored along with the rest, so codeIndex is
// negative for one: 0x80000005 is code 5 with the bit set.
void CScript::Load(const char* scriptName, uint32_t codeIndexWithConstructorBit) {
    delete code;
    code = nullptr;
    nativeFunction = nullptr;
    staticStruct = nullptr;
    flags = 0;
    name = scriptName;
    codeIndex = static_cast<int32_t>(codeIndexWithConstructorBit);
}

bool CScript::Prepare() {
    if (Code_ChunkCount() <= 0) return false;
    delete code;
    code = new CodeEntry(codeIndex, false);
    // The static struct belongs to the record and is handed to the new entry, so preparing again
    // does not lose it.
    if (staticStruct) code->staticStruct = staticStruct;
    return true;
}

// ---- the table -------------------------------------------------------------------------------

void Script_Init() {
    if (g_ScriptTable.empty()) return;
    g_ReleaseConsole->Output("Script_Init called with Script_Main_number %d\n", static_cast<int>(g_ScriptTable.size()));
    DeleteTable();
}

// The chunk is a count followed by that many file offsets; each offset leads to a name offset and
// a code index. All is built in local vectors, so a refused chunk leaves the present table
// untouched.
bool Script_LoadChunk(const uint8_t* body, uint32_t size, const uint8_t* fileBase, uint64_t fileSize) {
    if (size < 4) return Refuse("chunk of %u bytes has no count", size);
    uint32_t count = ReadU32(body);
    // Dividing the size avoids the overflow that count * 4 could have. A chunk of 12 bytes has
    // room for (12 - 4) / 4 = 2 entries.
    if (count > (size - 4) / 4) return Refuse("%u entries do not fit in %u bytes", count, size);
    const int32_t codeCount = Code_ChunkCount();
    std::vector<CScript*> scripts(count, nullptr);
    std::vector<char*> names(count, nullptr);
    auto fail = [&] {
        for (CScript* s : scripts) delete s;
        for (char* n : names) MemoryManager::Free(n);
        return false;
    };
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t at = ReadU32(body + 4 + uint64_t{i} * 4);
        // An absent entry keeps its null slot, so the numbers of the scripts after it do not
        // shift.
        if (at == 0) continue;
        // The sum is made in 64 bits so that an offset near the 32-bit limit cannot wrap; the 8
        // bytes are the two fields read below.
        if (uint64_t{at} + 8 > fileSize) return Refuse("entry %u lies outside the file", i), fail();
        const char* name = TextAt(fileBase, fileSize, ReadU32(fileBase + at));
        if (!name) return Refuse("entry %u has a name outside the file", i), fail();
        uint32_t index = ReadU32(fileBase + at + 4);
        // The constructor bit is masked off before the range check. Without any code loaded there
        // is no range to check against.
        if (codeCount > 0 && static_cast<int64_t>(index & 0x7FFFFFFFu) >= codeCount)
            return Refuse("entry %u names code %u", i, index & 0x7FFFFFFFu), fail();
        scripts[i] = new CScript;
        // The record keeps this pointer into the file's bytes, not the copy made below, so the
        // file image must outlive the table.
        scripts[i]->Load(name, index);
        names[i] = MemoryManager::StrDup(name);
    }
    DeleteTable();
    g_ScriptTable = std::move(scripts);
    s_names = std::move(names);
    return true;
}

void Script_Free() {
    g_ReleaseConsole->Output("Script_Free called with %d and global %d\n", static_cast<int>(g_ScriptTable.size()),
                             static_cast<int>(s_globalCode.size()));
    DeleteTable();
    DeleteGlobalCode();
}

int32_t Script_Count() { return static_cast<int32_t>(g_ScriptTable.size()); }

// Table index 3 and script number kFirstScript + 3 name the same entry.
bool Script_Exists(int32_t n) { return Script_Get(n > kFirstScript - 1 ? n - kFirstScript : n) != nullptr; }

const char* Script_GetName(int32_t n) {
    CScript* s = Script_Get(n > kFirstScript - 1 ? n - kFirstScript : n);
    if (!s || !s->name) return "<undefined>";
    // The result points into the record's own name, past the prefix if there is one, and is valid
    // only as long as that name.
    return strncmp(s->name, kScriptPrefix, kPrefixLength) == 0 ? s->name + kPrefixLength : s->name;
}

// Matches the stored name exactly, prefix included, and returns a plain table index. The search
// runs backwards, so the highest of duplicate names wins.
int32_t Script_FindByName(const char* name) {
    if (!name) return -1;
    for (int32_t i = Script_Count() - 1; i >= 0; --i) {
        CScript* s = g_ScriptTable[static_cast<size_t>(i)];
        if (s && s->name && strcmp(s->name, name) == 0) return i;
    }
    return -1;
}

// Accepts the name with or without the prefix and, unlike Script_FindByName, returns a number
// offset by kFirstScript.
int32_t Script_Find(const char* name) {
    if (!name) return -1;
    char prefixed[1024];
    snprintf(prefixed, sizeof prefixed, "%s%s", kScriptPrefix, name);
    for (int32_t i = Script_Count() - 1; i >= 0; --i) {
        CScript* s = g_ScriptTable[static_cast<size_t>(i)];
        if (s && s->name && (strcmp(s->name, prefixed) == 0 || strcmp(s->name, name) == 0)) return kFirstScript + i;
    }
    return -1;
}

CScript* Script_FindByCodeIndex(int32_t codeIndex) {
    // Records have no code entry before Script_Prepare, so until then this finds nothing.
    return CachedFind(s_byCodeIndex, codeIndex, [codeIndex](CScript* s) { return s->code && s->code->codeIndex == codeIndex; });
}

CScript* Script_FindByFunction(void* nativeFunction) {
    return CachedFind(s_byFunction, nativeFunction, [nativeFunction](CScript* s) { return s->nativeFunction == nativeFunction; });
}

bool Script_Perform(int32_t n, ScriptObject* self, ScriptObject* other, int32_t argc, RValue* result, RValue* args) {
    CScript* s = Script_Get(n > kFirstScript - 1 ? n - kFirstScript : n);
    if (!s) return false;
    CodeEntry* code = s->code;
    // A script with nothing to interpret counts as performed, and the result is left as it was.
    if (!code || code->nativeFunction || !code->buffer || code->buffer->m_size == 0) return true;

    // The argument values are the call's to release, also when a runtime
    // error leaves it; the caller's argument globals come back.
    struct Restore {
        RValue* savedArgs;
        int32_t savedCount;
        RValue* args;
        int32_t count;
        ~Restore() {
            for (int32_t i = 0; i < count; ++i) {
                RValue_Free(&args[i]);
                // Overwritten with undefined so that a later release by the caller does not free
                // the same value twice.
                args[i] = g_undefinedRV;
            }
            g_pArgs = savedArgs;
            g_ArgCount = savedCount;
        }
    } restore{g_pArgs, g_ArgCount, args, argc < 0 ? 0 : argc};
    // The old pair was captured when restore was initialised, so this must stay below it; nested
    // calls then unwind in order.
    g_pArgs = args;
    g_ArgCount = restore.count;

    Code_ExecuteScript(self, other, code, result, 0);
    bool ok = !g_ErrorOccurred;
    if (!ok) PrefixLastError(s->name ? s->name : "<unknown>");
    return ok;
}

// ---- start-up and teardown -------------------------------------------------------------------

namespace {
ScriptGlobalInitSource s_initSource{};
}  // namespace

void Script_SetGlobalInitSource(const ScriptGlobalInitSource& source) { s_initSource = source; }
void Script_SetDebuggerWait(void (*wait)()) { s_debuggerWait = wait; }

int32_t Script_GlobalCodeCount() { return static_cast<int32_t>(s_globalCode.size()); }

bool Script_Prepare() {
    ScriptMethod_GetPrototype();
    for (CScript* s : g_ScriptTable) {
        if (!s || s->Prepare()) continue;
        VM_Error("COMPILATION ERROR in Script: %s\n%s", s->name ? s->name : "<unknown>", Error_LastText());
        return false;
    }
    ClearCaches();  // the records have their code entries now
    // Entries of an earlier preparation go before new ones are collected.
    DeleteGlobalCode();
    if (s_debuggerWait) s_debuggerWait();
    const int32_t initCount = s_initSource.count && s_initSource.codeAt ? s_initSource.count() : 0;
    // The ending is asked before each entry. If the second of three ends the game, the third is
    // neither created nor run.
    for (int32_t i = 0; i < initCount && !(s_initSource.gameEnding && s_initSource.gameEnding()); ++i) {
        auto* entry = new CodeEntry(s_initSource.codeAt(i), false);
        // Stored before it runs, so the entry has an owner even if a runtime error leaves the call
        // below.
        s_globalCode.push_back(entry);
        RValue result = g_undefinedRV;
        Code_ExecuteEvent(g_GlobalObject, g_GlobalObject, entry, &result, 0);
        RValue_Free(&result);
    }
    return true;
}

void Script_Shutdown() { Script_Free(); }
