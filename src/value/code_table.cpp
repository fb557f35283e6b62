/*
 * Owns the table of code entries and runs them. Adding to the table constructs an entry, whose
 * constructor lets the installed services fill it in, so the services must be set before entries
 * are made. Execution then picks native code, bytecode or a stored constant from the entry's kind
 * and fields. Method prototypes are made on demand and cached on their entry.
 */
#include "value/code_table.h"

#include <new>
#include <string>

#include "core/memory_manager.h"
#include "value/gc_barrier.h"
#include "value/object_container.h"
#include "value/runtime_error.h"
#include "value/script_object.h"
#include "value/shared_string.h"
#include "value/variable_slots.h"

bool g_GameHasCode = false;
int32_t g_CodeChunkEntryCount = 0;

namespace {

CodeServices s_services{};

struct CodeTable {
    CodeEntry** entries = nullptr;
    int32_t count = 0;
    int32_t capacity = 0;
};
CodeTable s_table;

}  // namespace

void Code_SetServices(const CodeServices& services) { s_services = services; }
const CodeServices& Code_GetServices() { return s_services; }

// ---- entries ----------------------------------------------------------------------------

CodeEntry::CodeEntry(int32_t indexWithConstructorBit, bool kindFlag)
    : kind(kindFlag ? CODE_KIND_VM_FLAGGED : CODE_KIND_VM),
      constant(Value_MakeUnset()),
      codeIndex(indexWithConstructorBit & 0x7FFFFFFF),
      flags(static_cast<uint32_t>(indexWithConstructorBit) & CODEFLAG_CONSTRUCTOR) {
    // Runs last, when every field has its starting value, so the service can overwrite any of
    // them. It gets the index with the constructor bit still in: 0x80000005 is stored as codeIndex
    // 5 plus the flag.
    if (s_services.construct) s_services.construct(this, indexWithConstructorBit, kindFlag);
}

CodeEntry::~CodeEntry() {
    // The service comes first, while the entry's constant is still intact.
    if (s_services.destruct) s_services.destruct(this);
    RValue_Free(&constant);
}

void CodeEntry_Init(void* place, int32_t codeIndex, bool kindFlag) { new (place) CodeEntry(codeIndex, kindFlag); }

// ---- the table --------------------------------------------------------------------------

int32_t CodeTable_Add(int32_t codeIndex, bool kindFlag) {
    if (s_table.count >= s_table.capacity) {
        // An empty table starts at the chunk's entry count when that is known; otherwise it grows
        // by half, so 100 becomes 150. From 0 the formula gives 0, which the next check raises to
        // 1.
        int32_t capacity = s_table.capacity == 0 && g_CodeChunkEntryCount > 0 ? g_CodeChunkEntryCount
                                                                                : (s_table.capacity * 3 + 1) / 2;
        if (capacity <= s_table.count) capacity = s_table.count + 1;
        // Kept apart from the table until it is known to be non-null, so a failed growth leaves
        // entries and capacity as they were.
        void* grown = Code_ReAlloc(s_table.entries, uint64_t(capacity) * sizeof(CodeEntry*));
        if (!grown) return 0;
        s_table.entries = static_cast<CodeEntry**>(grown);
        s_table.capacity = capacity;
    }
    // A null entry still takes a position, which keeps later entries at the positions they are
    // named by.
    CodeEntry* entry = codeIndex != -1 && g_GameHasCode ? new CodeEntry(codeIndex, kindFlag) : nullptr;
    s_table.entries[s_table.count] = entry;
    return s_table.count++;
}

CodeEntry* CodeTable_Get(int32_t position) {
    return position >= 0 && position < s_table.count ? s_table.entries[position] : nullptr;
}

int32_t CodeTable_Count() { return s_table.count; }

void CodeTable_Free() {
    for (int32_t i = 0; i < s_table.count; ++i) delete s_table.entries[i];
    MemoryManager::Free(s_table.entries);
    // Capacity returns to 0 as well, so a table filled again takes its first size from the chunk
    // count.
    s_table = CodeTable{};
}

// ---- running ------------------------------------------------------------------------------

int32_t Code_Execute(ScriptObject* self, ScriptObject* other, CodeEntry* entry, RValue* result, int32_t argumentWord) {
    // Cleared before the null check, so running a null entry resets the flag too.
    g_ErrorOccurred = false;
    if (!entry) return 1;
    switch (entry->kind) {
        case CODE_KIND_VM:
        case CODE_KIND_VM_FLAGGED:
            // Tested before the plain nativeFunction check, which a native script would also pass:
            // the two function types take different parameters, and entryOffset 1 is what tells
            // them apart. An entry with neither native code nor runnable bytecode leaves the
            // result untouched.
            if (entry->IsNativeScript()) {
                reinterpret_cast<NativeScriptFn>(entry->nativeFunction)(self, other, result, 0, nullptr);
            } else if (entry->nativeFunction) {
                reinterpret_cast<NativeCodeFn>(entry->nativeFunction)(self, other, entry, result, argumentWord);
            } else if (entry->buffer && s_services.hasInstructions && s_services.hasInstructions(entry) &&
                       s_services.execute) {
                s_services.execute(entry, self, other, result, argumentWord);
            }
            break;
        case CODE_KIND_CONSTANT:
            RValue_Assign(result, &entry->constant);
            break;
        default:
            break;
    }
    return 1;
}

int32_t Code_ExecuteEvent(ScriptObject* self, ScriptObject* other, CodeEntry* entry, RValue* result, int32_t argumentWord) {
    return Code_Execute(self, other, entry, result, argumentWord);
}

int32_t Code_ExecuteScript(ScriptObject* self, ScriptObject* other, CodeEntry* entry, RValue* result, int32_t argumentWord) {
    return Code_Execute(self, other, entry, result, argumentWord);
}

// ---- method prototypes and text -----------------------------------------------------------

ScriptObject* Method_NewPrototype() {
    RValue holder;
    ScriptObject* proto = RValue_NewStruct(&holder);
    const ObjectModelServices& services = ObjectModel_GetServices();
    proto->m_pClassName = "[[Method]]";
    proto->m_Flags |= OBJFLAG_EXTENSIBLE;
    proto->m_pPrototype = services.objectPrototype ? services.objectPrototype() : nullptr;
    // Follows the store it reports, so the collector is told of the prototype the object now
    // refers to.
    GC_WriteBarrier(proto, proto->m_pPrototype);
    proto->m_GetHook = services.getOwnProperty;
    ObjectContainer_Add(proto);
    return proto;
}

ScriptObject* CodeEntry_MethodPrototype(CodeEntry* entry) {
    // Later calls return the same object, so whatever is set on it is shared by all users of the
    // entry. The entry must not be null.
    if (!entry->staticStruct) entry->staticStruct = Method_NewPrototype();
    return entry->staticStruct;
}

void Method_ToText(RValue* result, const CodeEntry* entry) {
    std::string text = "function";
    // A null entry, a null name and an empty name all give plain "function"; a name such as move
    // gives "function move".
    if (entry && entry->name && entry->name[0]) {
        text += ' ';
        text += entry->name;
    }
    RValue_SetString(result, text.c_str());
}

void* Code_Alloc(uint64_t size) { return MemoryManager::Alloc(size, __FILE__, __LINE__, true); }

void* Code_ReAlloc(void* block, uint64_t size) { return MemoryManager::ReAlloc(block, size, __FILE__, __LINE__); }
