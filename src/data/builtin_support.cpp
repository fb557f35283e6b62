/*
 * Supplies what built-in functions share: writing results, building strings, resolving index
 * ranges, holding values across script calls, checking typed references and registering functions.
 * Text is gathered in a ResultText, whose Finish hands its block over to the result as a shared
 * string. HeldArray keeps its values in a script array that stays registered in the object
 * container for as long as the holder lives. Reference checks ask a registered validator first and
 * fall back on the asset name lookup or the tables, so the lookup has to be set before asset
 * references can pass that fallback.
 */
#include "data/builtin_support.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "core/console.h"
#include "core/memory_manager.h"
#include "data/buffer_table.h"
#include "data/ds_tables.h"
#include "value/arg_readers.h"
#include "value/gc_barrier.h"
#include "value/object_container.h"
#include "value/runtime_error.h"
#include "value/script_object.h"
#include "value/shared_array.h"
#include "value/shared_string.h"

// ---- results ---------------------------------------------------------------------

void Result_Copy(RValue* result, const RValue* v) {
    // The result is written over, not released, so it must not hold a live reference. Kinds that
    // hold one then go through RValue_CopyRef.
    result->kind = v->kind;
    result->flags = v->flags;
    result->i64 = v->i64;
    if (RValue_HoldsRef(v)) RValue_CopyRef(result, v);
}

SharedArray* Array_NewOwned() {
    SharedArray* a = Array_Create();
    // The array belongs to whatever owner is current at the time of the call.
    a->owner = g_CurrentArrayOwner;
    return a;
}

SharedArray* Result_SetNewArray(RValue* result) {
    SharedArray* a = Array_NewOwned();
    result->array = a;
    result->flags = 0;
    result->kind = RVK_ARRAY;
    return a;
}

void Result_SetText(RValue* result, const char* text, size_t length) {
    ResultText out;
    out.Append(text, length);
    out.Finish(result);
}

void Result_SetText(RValue* result, const char* text) { Result_SetText(result, text, strlen(text)); }

// ---- string results ----------------------------------------------------------------

// The text is built in a block that has room for the string's record in
// front of it, so that Finish makes the record in place: one block for the
// whole string.
namespace {
constexpr size_t kRecordRoom = sizeof(SharedString);
}

// After Finish the block is null and belongs to the string, so nothing is freed twice.
ResultText::~ResultText() { MemoryManager::Free(m_block); }

// The total counts text bytes only. m_capacity also counts the closing zero, but not the record's
// room: a total of 10 gives a capacity of 11.
bool ResultText::Reserve(size_t total) {
    if (m_failed) return false;
    if (total > kMaxTextBytes) {
        // Everything is reset before the error is raised. From then on m_failed makes each further
        // append return false, so the error comes once.
        MemoryManager::Free(m_block);
        m_block = nullptr;
        m_length = m_capacity = 0;
        m_failed = true;
        VM_Error("%s :: result is longer than %zu bytes", Function_CurrentName(g_CurrentBuiltin), kMaxTextBytes);
        return false;
    }
    if (total + 1 > m_capacity) {
        m_block = static_cast<char*>(MEM_REALLOC(m_block, kRecordRoom + total + 1));
        m_capacity = total + 1;
    }
    return true;
}

bool ResultText::Append(const char* text, size_t length) {
    if (m_failed) return false;
    if (length > kMaxTextBytes) return Reserve(kMaxTextBytes + 1);  // refused; the sum below cannot wrap
    size_t needed = m_length + length;
    if (needed + 1 > m_capacity) {
        // Grows by at least half, so that many small appends do not each reallocate. With a
        // capacity of 101 and 120 bytes needed, it reserves 151.
        size_t grown = std::max(needed, m_capacity + m_capacity / 2);
        // Near the limit, the extra growth must not cause the refusal of a text that itself still
        // fits.
        if (grown > kMaxTextBytes && needed <= kMaxTextBytes) grown = kMaxTextBytes;
        if (!Reserve(grown)) return false;
    }
    // An empty append may come with a null pointer, which memcpy must not get.
    if (length) memcpy(m_block + kRecordRoom + m_length, text, length);
    m_length = needed;
    return true;
}

bool ResultText::AppendRepeated(const char* text, size_t length, size_t count) {
    if (m_failed) return false;
    if (count == 0 || length == 0) return true;
    // Divides instead of multiplying, because length * count could wrap. Asking for one byte too
    // many makes Reserve raise the error.
    if (count > kMaxTextBytes / length) return Reserve(kMaxTextBytes + 1);
    const size_t total = length * count;
    if (!Reserve(m_length + total)) return false;
    Text_FillRepeated(m_block + kRecordRoom + m_length, text, length, count);
    m_length += total;
    return true;
}

void ResultText::Finish(RValue* result) {
    // A builder that was never appended to still needs a block for the record and the closing
    // zero.
    if (!m_block) Reserve(0);
    if (!m_block) {  // refused: the empty string
        RValue_CreateString(result, "");
        result->flags = 0;
        return;
    }
    // The record is made in the block's room in front of the text; the
    // release of the last reference frees the block.
    SharedString* record = SharedString_PlaceInline(m_block, m_length);
    // The string owns the block now. Dropping it here keeps the destructor off it and leaves the
    // builder empty.
    m_block = nullptr;
    m_length = m_capacity = 0;
    result->str = record;
    result->flags = 0;
    result->kind = RVK_STRING;
}

// ---- UTF-8 ------------------------------------------------------------------------------

const char* Utf8_Skip(const char* p, int64_t count) {
    // Stops at the closing zero, so a count beyond the text gives its end.
    for (; count > 0 && *p; --count) p = Utf8_Next(p);
    return p;
}

// ---- ranges ------------------------------------------------------------------------------

IndexRange Range_Resolve(int32_t n, double offset, double length) {
    // A negative offset counts from the end, and a negative length walks backwards. With n = 10,
    // offset -3 and length 5 give start 7 and count 3; offset 10 and length -4 give start 9, step
    // -1 and count 4.
    IndexRange range;
    if (std::isnan(offset)) offset = 0;
    if (std::isnan(length)) length = 0;
    // Clamped while still a double, so that huge or infinite offsets fit the int32_t cast below.
    double start = offset >= 0 ? std::fmin(offset, n) : std::fmax(offset + n, 0.0);
    range.start = static_cast<int32_t>(start);
    if (length >= 0) {
        range.count = static_cast<int32_t>(std::fmin(length, static_cast<double>(n) - range.start));
    } else {
        // A backward walk never starts one past the last element.
        if (range.start >= n) range.start = n - 1;
        range.step = -1;
        // With n = 0 the start has become -1 and the count is 0.
        range.count = range.start < 0 ? 0 : static_cast<int32_t>(std::fmin(-length, range.start + 1.0));
    }
    if (range.count < 0) range.count = 0;
    return range;
}

IndexRange Range_FromArgs(int32_t n, RValue* args, int32_t argc, int32_t position) {
    // Missing arguments select everything: offset 0 and length n.
    double offset = argc > position ? Arg_ReadReal(args, position) : 0.0;
    double length = argc > position + 1 ? Arg_ReadReal(args, position + 1) : static_cast<double>(n);
    return Range_Resolve(n, offset, length);
}

// ---- values held across script calls ------------------------------------------------------

KeepAlive::KeepAlive(ScriptObject* obj) : m_object(obj) { ObjectContainer_Add(obj); }

KeepAlive::~KeepAlive() { ObjectContainer_Remove(m_object); }

// The order matters: m_keep reads m_array->object, so m_array has to be declared before it in the
// class.
HeldArray::HeldArray() : m_array(Array_NewOwned()), m_keep(m_array->object) {}

// Runs before m_keep is destroyed, so the array is still registered while it is emptied.
HeldArray::~HeldArray() { Array_SetLength(m_array, 0); }

RValue* HeldArray::Push(const RValue* v) {
    RValue copy = *v;  // v may be one of the held values, which growing moves
    // m_size counts the values held, the array's length the room: 0, 8, 16 and so on. Growing
    // invalidates pointers that Push or At gave earlier.
    if (m_size == m_array->length) Array_SetLength(m_array, std::max(8, m_array->length * 2));
    RValue* slot = &m_array->elements[m_size++];
    GCContextScope holder(m_array->object);
    Result_Copy(slot, &copy);
    return slot;
}

void HeldArray::Set(int32_t i, const RValue* v) {
    GCContextScope holder(m_array->object);
    // The slot already holds a value, so this assigns instead of writing over it as Push does.
    RValue_Assign(&m_array->elements[i], v);
}

void HeldArray::PushAll(const RValue* values, int32_t n) {
    // Grows once, to the exact size. The values must not lie in this array, because growing may
    // move them before they are read.
    if (m_size + n > m_array->length) Array_SetLength(m_array, m_size + n);
    GCContextScope holder(m_array->object);
    for (int32_t i = 0; i < n; ++i) Result_Copy(&m_array->elements[m_size++], &values[i]);
}

void HeldArray::Pop() {
    // Needs at least one held value. The slot is set to zero after its release, so that no stale
    // reference is left to be released again.
    RValue* slot = &m_array->elements[--m_size];
    RValue_Free(slot);
    *slot = RValue_MakeReal(0);
}

RValue* HeldArray::At(int32_t i) { return &m_array->elements[i]; }

// ---- typed references --------------------------------------------------------------------------

namespace {
AssetNameFn s_assetName = nullptr;

// Created on first use and never destroyed, so it works during static initialisation and at exit.
std::unordered_map<uint32_t, RefValidFn>& Validators() {
    static auto* validators = new std::unordered_map<uint32_t, RefValidFn>;
    return *validators;
}

bool DsExists(uint32_t typeId, int32_t index) {
    // Held until the return, so the table cannot change under the lookup.
    DsLockGuard lock;
    switch (typeId) {
        case REFID_DS_LIST: return g_DsLists.Get(index) != nullptr;
        case REFID_DS_MAP: return g_DsMaps.Get(index) != nullptr;
        case REFID_DS_GRID: return g_DsGrids.Get(index) != nullptr;
        case REFID_DS_QUEUE: return g_DsQueues.Get(index) != nullptr;
        case REFID_DS_STACK: return g_DsStacks.Get(index) != nullptr;
        case REFID_DS_PRIORITY: return g_DsPriorities.Get(index) != nullptr;
        // Other ids of this group have no table here and count as existing.
        default: return true;
    }
}
}  // namespace

void Ref_SetAssetNameLookup(AssetNameFn lookup) { s_assetName = lookup; }

const char* Ref_AssetName(int32_t index, int32_t kind) { return s_assetName ? s_assetName(index, kind) : nullptr; }

void Ref_SetValidator(uint32_t typeId, RefValidFn valid) {
    // Passing null removes the validator, which brings the built-in check back.
    if (valid) Validators()[typeId] = valid;
    else Validators().erase(typeId);
}

bool Ref_IsValid(uint32_t typeId, int32_t index) {
    auto found = Validators().find(typeId);
    if (found != Validators().end()) return found->second(index);
    // The top byte is the group and the low 24 bits the kind: 0x01000005 splits into 0x01000000
    // and 5.
    switch (typeId & 0xFF000000u) {
        case REFGROUP_ASSET: return Ref_AssetName(index, static_cast<int32_t>(typeId & 0xFFFFFF)) != nullptr;
        case REFGROUP_DATA_STRUCTURE: return DsExists(typeId, index);
        // A buffer index is checked against the table's length only; other types are accepted.
        default: return typeId != REFID_BUFFER || (index >= 0 && index < Buffer_TableLength());
    }
}

// ---- registration -------------------------------------------------------------------------------

void Builtins_Register(const BuiltinFunction& record, int32_t argCount) {
    Function_Register(record.name, record.function, argCount);
    // Relies on the function just registered being the last in the table.
    if (record.flags && record.function) g_BuiltinTable[Function_Count() - 1].flags = record.flags;
}

void Builtins_RegisterFamily(BuiltinTableFn table) {
    int32_t count = 0;
    const BuiltinFunction* records = table(&count);
    for (int32_t i = 0; i < count; ++i) Builtins_Register(records[i], records[i].argCount);
}

// The first exact, case-sensitive match wins; null when there is none.
const BuiltinFunction* Builtins_Find(const BuiltinFunction* table, int32_t count, const char* name) {
    for (int32_t i = 0; i < count; ++i)
        if (strcmp(table[i].name, name) == 0) return &table[i];
    return nullptr;
}

// The pointers refer to the strings' own text, so they last only as long as the arguments do. When
// it returns false, the list is empty.
bool FX_ReadStringArrayArg(const RValue* args, int32_t position, const char* builtin, std::vector<const char*>* out) {
    out->clear();
    const RValue& v = args[position];
    switch (RValue_Kind(&v)) {
        case RVK_STRING: {
            const char* text = SharedString_Text(v.str);
            out->push_back(text ? text : "");
            return true;
        }
        case RVK_ARRAY:
            // An empty array is an empty list of names.
            if (!v.array) {
                g_DebugConsole->Output("%s: array parameter %d invalid\n", builtin, position + 1);
                return false;
            }
            for (int32_t i = 0; i < v.array->length; ++i) {
                const RValue& e = v.array->elements[i];
                // Other kinds are skipped, so the list can be shorter than the array: "a", 5, "b"
                // gives two names.
                if (RValue_Kind(&e) != RVK_STRING) continue;
                const char* text = SharedString_Text(e.str);
                out->push_back(text ? text : "");
            }
            return true;
        default:
            g_DebugConsole->Output("%s: parameter %d should be string or array of strings\n", builtin, position + 1);
            return false;
    }
}
