/*
 * Implements the change stamps that sequence objects share, plus small helpers for values and
 * owned texts. Touch and the constructor draw stamps from one global counter, and IsChangedSince
 * compares them after pulling in the stamps of owned objects.
 */
#include "sequence/sequence_object.h"

#include "value/arg_readers.h"
#include "value/language_builtins.h"
#include "value/rvalue.h"
#include "value/shared_string.h"
#include "value/value_semantics.h"

namespace {
int32_t NextStamp() { return static_cast<int32_t>(ObjectSerial_Next()); }
}  // namespace

int32_t SequenceStamp_Counter() { return static_cast<int32_t>(ObjectSerial_Get()); }

SequenceObject::SequenceObject(int32_t kind) : ScriptObject(kind) {
    m_ChangeStamp = m_ValidatedStamp = NextStamp();
}

void SequenceObject::Free(bool keep) { FreeContentsAndDelete(keep, nullptr); }

void SequenceObject::FreeDeferred(bool keep, GCDecrefList* list) { FreeContentsAndDelete(keep, list); }

bool SequenceObject::IsChangedSince(int32_t stamp) {
    // Read before Refresh, so if the counter advances during the refresh, the next call refreshes
    // again.
    const int32_t counter = SequenceStamp_Counter();
    if (m_ValidatedStamp < counter) {
        Refresh();
        m_ValidatedStamp = counter;
    }
    // Example: an object made at counter 10 is not changed since 10; after a Touch at counter 12
    // its stamp is 12, and the answer is true.
    return m_ChangeStamp > stamp;
}

void SequenceObject::Touch() { m_ChangeStamp = NextStamp(); }

void SequenceObject::CollectStamp(SequenceObject* owned, int32_t since, int32_t* highest) {
    // Asking IsChangedSince first refreshes the owned object, so changes further down reach its
    // stamp before it is read.
    if (owned && owned->IsChangedSince(since) && owned->m_ChangeStamp > *highest) *highest = owned->m_ChangeStamp;
}

SequenceObject* SequenceObject_FromValue(const RValue* v, int32_t kind) {
    // The kind is what makes the cast below valid, so pass a kind from this subsystem.
    if (!v || RValue_Kind(v) != RVK_STRUCT || !v->obj || v->obj->m_Kind != kind) return nullptr;
    return static_cast<SequenceObject*>(v->obj);
}

RValue SequenceObject_Value(ScriptObject* obj) { return obj ? JS_StructValue(obj) : RValue_MakeUndefined(); }

void Sequence_ReplaceText(char** field, const char* text) {
    // The old text is freed before the copy is made, so `text` must not point into it.
    MEM_FREE(*field);
    *field = MemoryManager::StrDup(text);
}

int32_t SequenceRef_ReadQuiet(const RValue* args, int32_t position, uint32_t typeId, int32_t capacity) {
    const RValue& v = args[position];
    switch (RValue_Kind(&v)) {
        case RVK_NUMBER: case RVK_BOOL: case RVK_INT32: case RVK_INT64: case RVK_REF:
        case RVK_UNDEFINED: case RVK_STRUCT:
            return Arg_ReadRefBounded(args, position, typeId, capacity, nullptr, 1, 1);
        case RVK_STRING: {
            const char* text = SharedString_Text(v.str);
            if (!text) return -1;
            bool failed = false;
            const double number = VM_StringToReal(text, &failed, false);
            // "12.7" gives 12, while "2147483648" and a NaN fail the range test and give -1. The
            // result is not held against `capacity`.
            return failed || !(number >= -2147483648.0 && number < 2147483648.0) ? -1 : static_cast<int32_t>(number);
        }
        default: return -1;
    }
}
