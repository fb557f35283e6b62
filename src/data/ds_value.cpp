/*
 * Supplies what the ds containers share: marks on values that name nested containers, the ordering
 * used to compare and sort, the collector proxy, slot storage, the cascade's generations and the
 * hexadecimal text form. A value enters a slot through a referenced copy made with the container's
 * proxy as collector context, and leaves it as a copy stripped of marks. The proxy lets the
 * collector reach the values while the container lives and is detached when the container goes. In
 * the text form a value is a kind word followed by a payload that depends on the kind, and the
 * reader also accepts older layouts, checking the remaining bytes before it reads or allocates.
 */
#include "data/ds_value.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "core/console.h"
#include "core/memory_manager.h"
#include "data/ds_grid.h"
#include "data/ds_list.h"
#include "data/ds_map.h"
#include "data/ds_stack_queue_priority.h"
#include "value/gc_barrier.h"
#include "value/object_container.h"
#include "value/runtime_error.h"
#include "value/shared_array.h"
#include "value/shared_string.h"

// ---- marks ---------------------------------------------------------------------------

uint32_t Ds_NextIdentity() {
    // Identities run from 1 to DS_IDENTITY_NONE - 1: 0 in a mark matches any container and
    // DS_IDENTITY_NONE stands for an empty slot, so neither may be handed out. When the counter
    // reaches a multiple of DS_IDENTITY_NONE the remainder is 0 and the loop draws again. Relaxed
    // order is enough, as only the number itself has to be distinct between threads.
    static std::atomic<uint32_t> next{0};
    uint32_t id;
    do {
        id = (next.fetch_add(1, std::memory_order_relaxed) + 1) % DS_IDENTITY_NONE;
    } while (id == 0);
    return id;
}

void Ds_SetMark(RValue* v, uint32_t mark, uint32_t identity) {
    v->kind |= mark;
    // The old identity is cleared before the new one is put in, while mark bits already in kind
    // stay. The identity is not masked after the shift, so it must fit its field.
    v->flags = (v->flags & ~DS_IDENTITY_MASK) | (identity << DS_IDENTITY_SHIFT);
}

int32_t Ds_MarkedIndex(const RValue* v) {
    switch (RValue_Kind(v)) {
        case RVK_NUMBER:
        case RVK_BOOL:
            // Written as a negated range test so that NaN fails it too; converting NaN or an
            // out-of-range double to int32 would be undefined. 3.7 gives 3, and 2147483648.0 gives
            // -1.
            if (!(v->real >= -2147483648.0 && v->real < 2147483648.0)) return -1;
            return static_cast<int32_t>(v->real);
        case RVK_INT32:
            return v->i32;
        case RVK_INT64:
        case RVK_REF:
            // Only the low 32 bits are the index; whatever a ref carries above them is dropped.
            return static_cast<int32_t>(static_cast<uint32_t>(v->i64));
        case RVK_STRING: {
            int32_t index;
            const char* text = SharedString_Text(v->str);
            // Text that does not parse as an int32 gives -1, the same answer as a kind that cannot
            // name a container.
            return text && VM_ParseInt32(text, &index) ? index : -1;
        }
        default:
            return -1;
    }
}

// ---- the ordering ----------------------------------------------------------------------

double g_DsPrecision = 1e-08;

void DS_SetPrecision(double value) {
    // A negative precision counts by its magnitude. Every ordered comparison with NaN is false, so
    // g_DsEqualBytesMatch is cleared for a NaN precision.
    g_DsPrecision = std::fabs(value);
    g_DsEqualBytesMatch = !std::isnan(value);
}

namespace {

template <class T>
int Signed(T a, T b) {
    // Compares instead of subtracting, because a difference such as INT32_MIN - 1 would overflow.
    return a == b ? 0 : (a < b ? -1 : 1);
}

bool IsRealOrBool(uint32_t k) { return k == RVK_NUMBER || k == RVK_BOOL; }
bool IsInt32OrRef(uint32_t k) { return k == RVK_INT32 || k == RVK_REF; }
// The int32 or ref's 32-bit value (a ref by its index).
int32_t Low32(const RValue* v) { return v->i32; }

const char* TextOf(const RValue* v) { return SharedString_Text(v->str); }

// Kinds that compare as -2 against undefined and raise against arrays.
bool IsPlainKind(uint32_t k) {
    return k == RVK_NUMBER || k == RVK_STRUCT || k == RVK_INT32 || k == RVK_INT64 || k == RVK_BOOL || k == RVK_REF;
}

// The string's number; failed when it has none.
double StringReal(const RValue* s, bool raise, bool* failed) {
    const char* text = TextOf(s);
    return VM_StringToReal(text ? text : "", failed, raise);
}

int64_t StringInt64(const RValue* s, bool* failed) {
    const char* text = TextOf(s);
    return VM_StringToInt64(text ? text : "", failed, false);
}

int CompareStrings(const RValue* a, const RValue* b) {
    const char* x = TextOf(a);
    const char* y = TextOf(b);
    // strcmp promises only the sign of its result, so it is reduced to -1, 0 or 1.
    if (x && y) return Signed(strcmp(x, y), 0);
    if (!x && !y) return 0;
    const char* other = x ? x : y;
    // A null text equals an empty one; against any other text the result is 1, whichever side is
    // null.
    return other[0] == '\0' ? 0 : 1;
}

}  // namespace

// Tests pairs of kinds from top to bottom and lets the first rule that fits decide, so the order
// of the tests matters. The sign gives the order and 0 means equal; 1 also serves for pairs that
// cannot be ordered, such as a number against text without one, and -2 marks undefined against a
// plain kind. The precision applies only where a real number or two bools take part; other pairs
// compare exactly.
int Ds_CompareValues(const RValue* first, const RValue* second, int raise, double precision) {
    const uint32_t ka = RValue_Kind(first);
    const uint32_t kb = RValue_Kind(second);

    if (IsRealOrBool(ka) && IsRealOrBool(kb)) return Ds_CompareReals(first->real, second->real, precision);
    if (ka == RVK_NUMBER && kb == RVK_INT64)
        return Ds_Tolerant(first->real - static_cast<double>(second->i64), precision);
    if (ka == RVK_INT64 && kb == RVK_NUMBER)
        return Ds_Tolerant(static_cast<double>(first->i64) - second->real, precision);
    if (ka == RVK_NUMBER && IsInt32OrRef(kb)) {
        // Both sides are narrowed to float before the subtraction, so the int32 16777217 equals
        // the real 16777216, whatever the precision.
        float d = static_cast<float>(first->real) - static_cast<float>(Low32(second));
        return Ds_Tolerant(d, precision);
    }
    if (IsInt32OrRef(ka) && kb == RVK_NUMBER) {
        float d = static_cast<float>(Low32(first)) - static_cast<float>(second->real);
        return Ds_Tolerant(d, precision);
    }
    if ((ka == RVK_NUMBER && kb == RVK_STRING) || (ka == RVK_STRING && kb == RVK_NUMBER)) {
        bool failed;
        double a = ka == RVK_STRING ? StringReal(first, raise != 0, &failed) : first->real;
        // A string without a number makes the result 1 on either side, unless raise lets the
        // conversion throw first.
        if (ka == RVK_STRING && failed) return 1;
        double b = kb == RVK_STRING ? StringReal(second, raise != 0, &failed) : second->real;
        if (kb == RVK_STRING && failed) return 1;
        double d = a - b;
        // Infinity minus the same infinity is NaN, though the two are equal. Infinities of
        // opposite sign give an infinite difference and stay ordered.
        if (std::isnan(d) && std::isinf(a) && std::isinf(b)) d = 0.0;
        return Ds_Tolerant(d, precision);
    }
    if (ka == RVK_STRING && kb == RVK_STRING) return CompareStrings(first, second);
    if ((ka == RVK_STRING && (IsInt32OrRef(kb) || kb == RVK_INT64 || kb == RVK_BOOL)) ||
        (kb == RVK_STRING && (IsInt32OrRef(ka) || ka == RVK_INT64 || ka == RVK_BOOL))) {
        // The string is converted to the other side's kind, without raising whatever raise says.
        // The comparison runs as string against other and is negated at the end when the string
        // came second: for int32 5 against "7" it finds 1 and returns -1.
        const RValue* s = ka == RVK_STRING ? first : second;
        const RValue* o = ka == RVK_STRING ? second : first;
        const uint32_t ko = ka == RVK_STRING ? kb : ka;
        bool failed;
        int result;
        if (ko == RVK_BOOL) {
            const char* text = TextOf(s);
            bool b = VM_StringToBool(text ? text : "", &failed, false);
            if (failed) return 1;
            result = Signed<int32_t>(b ? 1 : 0, static_cast<int32_t>(o->real));
        } else {
            int64_t i = StringInt64(s, &failed);
            if (failed) return 1;
            // For an int32 or ref only the low 32 bits of the parsed number count, so "4294967301"
            // equals the int32 5.
            result = ko == RVK_INT64 ? Signed<int64_t>(i, o->i64)
                                     : Signed<int32_t>(static_cast<int32_t>(static_cast<uint64_t>(i)), Low32(o));
        }
        return ka == RVK_STRING ? result : -result;
    }
    if (ka == RVK_INT32 && kb == RVK_INT32) return Signed(first->i32, second->i32);
    if (IsInt32OrRef(ka) && kb == RVK_INT64) return Signed<int64_t>(Low32(first), second->i64);
    if (ka == RVK_INT64 && IsInt32OrRef(kb)) return Signed<int64_t>(first->i64, Low32(second));
    // Two refs compare on all 64 bits, while a ref against an integer or a real uses its low 32
    // bits only.
    if ((ka == RVK_INT64 && kb == RVK_INT64) || (ka == RVK_REF && kb == RVK_REF)) return Signed(first->i64, second->i64);
    if (IsInt32OrRef(ka) && kb == RVK_BOOL) return Signed<int32_t>(Low32(first), static_cast<int32_t>(second->real));
    if (ka == RVK_BOOL && IsInt32OrRef(kb)) return Signed<int32_t>(static_cast<int32_t>(first->real), Low32(second));
    if (ka == RVK_INT64 && kb == RVK_BOOL) return Signed<int64_t>(first->i64, static_cast<int64_t>(second->real));
    if (ka == RVK_BOOL && kb == RVK_INT64) return Signed<int64_t>(static_cast<int64_t>(first->real), second->i64);
    if ((ka == RVK_PTR && kb == RVK_PTR) || (ka == RVK_STRUCT && kb == RVK_STRUCT)) {
        if (first->ptr == second->ptr) return 0;
        // Addresses order in reverse: the lower one counts as the greater.
        return first->ptr < second->ptr ? 1 : -1;
    }
    // Arrays are compared by identity, not by their elements; different arrays give 1 in both
    // directions.
    if (ka == RVK_ARRAY && kb == RVK_ARRAY) return first->array && first->array == second->array ? 0 : 1;
    if (ka == RVK_ARRAY && kb == RVK_UNDEFINED) return first->array ? 1 : 0;
    if (ka == RVK_UNDEFINED && kb == RVK_ARRAY) return second->array ? 1 : 0;
    if (ka == RVK_UNDEFINED && kb == RVK_UNDEFINED) return 0;
    if ((ka == RVK_UNDEFINED && IsPlainKind(kb)) || (IsPlainKind(ka) && kb == RVK_UNDEFINED)) return -2;
    if ((ka == RVK_ARRAY && IsPlainKind(kb)) || (IsPlainKind(ka) && kb == RVK_ARRAY)) {
        if (raise) VM_Error("Illegal array use");
        return 1;
    }
    if ((ka == RVK_UNSET && (kb == RVK_UNSET || kb == RVK_ARRAY || IsPlainKind(kb))) ||
        (kb == RVK_UNSET && (ka == RVK_ARRAY || IsPlainKind(ka)))) {
        // Unset values raise even when raise is 0; the return serves only if the error call comes
        // back.
        VM_Error("Cannot compare unset variables");
        return 0;
    }
    // Pairs that no rule above covers end here, for instance a string against undefined, which
    // gives 1.
    return ka == RVK_NUMBER ? -1 : 1;
}

// The values are sorted as a bitwise copy, written back only once every
// comparison has returned.
void Ds_SortValues(RValue* values, int32_t n, int direction) {
    std::vector<RValue> work(values, values + n);
    // Elements move as raw bits, so no reference is taken or released, and a comparison that
    // throws leaves the container's own order untouched. With direction 1, 3 goes before 5 because
    // the comparison gives -1; with direction -1 the product is 1 and 5 goes first.
    Ds_MergeSort(work.data(), n, [direction](const RValue& a, const RValue& b) { return Ds_Compare(&a, &b) * direction < 0; });
    if (n > 0) memcpy(static_cast<void*>(values), work.data(), sizeof(RValue) * n);
}

// ---- the collector proxy --------------------------------------------------------------------

CDS_GCProxy::CDS_GCProxy(int32_t containerKind, void* container)
    : ScriptObject(OBJKIND_CONTAINER), m_ContainerKind(containerKind), m_pContainer(container) {
    // Registered from its construction on, and taken out again by Ds_ReleaseProxy.
    ObjectContainer_Add(this);
}

bool CDS_GCProxy::Mark(uint32_t* bitmap, int32_t bitCount) {
    if (!ScriptObject::Mark(bitmap, bitCount)) return false;
    // The contained values are reported only when the base class accepts the mark, so a refused
    // mark costs no walk over the container.
    VisitValues([](RValue* v, void*) { GC_RememberValue(v); }, nullptr);
    return true;
}

void CDS_GCProxy::Free(bool keep) { FreeContentsAndDelete(keep, nullptr); }

void CDS_GCProxy::FreeDeferred(bool keep, GCDecrefList* list) { FreeContentsAndDelete(keep, list); }

namespace {
// Calls f with the proxy's container as its own type; 0 for a detached proxy.
template <class F>
int64_t WithContainer(int32_t kind, void* container, F f) {
    // The cast from void* is only right if the kind matches the type the proxy was made for, which
    // is why Ds_ReleaseProxy changes both fields together.
    switch (kind) {
        case DSKIND_MAP: return f(static_cast<CDS_Map*>(container));
        case DSKIND_LIST: return f(static_cast<CDS_List*>(container));
        case DSKIND_STACK: return f(static_cast<CDS_Stack*>(container));
        case DSKIND_QUEUE: return f(static_cast<CDS_Queue*>(container));
        case DSKIND_GRID: return f(static_cast<CDS_Grid*>(container));
        case DSKIND_PRIORITY: return f(static_cast<CDS_Priority*>(container));
        default: return 0;
    }
}
}  // namespace

int64_t CDS_GCProxy::TracePositions() {
    // A detached proxy reports 0 positions, which leaves nothing to trace in pieces.
    return WithContainer(m_ContainerKind, m_pContainer, [](auto* c) { return c->Positions(); });
}

void CDS_GCProxy::TracePiece(int64_t from, int64_t to) {
    VisitRange(from, to, [](RValue* v, void*) { GC_RememberValue(v); }, nullptr);
}

void CDS_GCProxy::VisitRange(int64_t from, int64_t to, ValueVisitor visit, void* user) {
    WithContainer(m_ContainerKind, m_pContainer, [&](auto* c) {
        c->VisitRange(from, to, visit, user);
        return int64_t{0};
    });
}

void Ds_MakeProxy(CDS_GCProxy** proxy, int32_t kind, void* container) { *proxy = new CDS_GCProxy(kind, container); }

void Ds_EnsureProxyLike(CDS_GCProxy** proxy, int32_t kind, void* container, const CDS_GCProxy* source) {
    // A copy gets a proxy only when its source has one and it has none yet, so containers without
    // a proxy stay that way when copied.
    if (!*proxy && source) *proxy = new CDS_GCProxy(kind, container);
}

// A detached proxy marks nothing; once out of the object container nothing
// reaches it and the collector frees it.
void Ds_ReleaseProxy(CDS_GCProxy** proxy) {
    if (!*proxy) return;
    (*proxy)->m_ContainerKind = DSKIND_DETACHED;
    (*proxy)->m_pContainer = nullptr;
    // The proxy object can outlive its container until the collector frees it, so its pointer has
    // been cleared by now and cannot dangle.
    ObjectContainer_Remove(*proxy);
    *proxy = nullptr;
}

// ---- slots -------------------------------------------------------------------------------

void Ds_CopyValue(RValue* dst, const RValue* src) {
    // The payload is copied as raw bits and RValue_CopyRef then deals with what it refers to. Both
    // callers here set the copy's kind and flags beforehand.
    dst->i64 = src->i64;
    RValue_CopyRef(dst, src);
}

void Ds_StoreReferenced(RValue* slot, const RValue* src, CDS_GCProxy* proxy) {
    RValue copy;
    copy.kind = src->kind;
    // A container never owns the object behind a pointer: only the value it
    // came from releases it.
    copy.flags = RValue_Kind(src) == RVK_PTR ? src->flags & ~RVF_OWNS_PTR : src->flags;
    // The proxy is the collector's context while the reference is copied, so that the copy is made
    // on behalf of this container.
    GC_PushContext(proxy);
    Ds_CopyValue(&copy, src);
    GC_PopContext(1);
    // The old value goes only after the copy is complete: src may be the slot itself, or be kept
    // alive only by what the slot holds.
    RValue_Free(slot);
    *slot = copy;
}

// becomes is stored bit for bit without taking a reference, so it must hold none or one that the
// caller hands over.
void Ds_ClearSlot(RValue* slot, const RValue& becomes) {
    RValue_Free(slot);
    *slot = becomes;
}

// Slots cut off by shrinking are not released here, so the caller frees their values first, as
// Ds_CopySlots does. Added slots are zeroed: growing from 4 to 10 clears slots 4 to 9. The byte
// count is computed in 64 bits, and a negative newCount counts as 0.
RValue* Ds_ResizeSlots(RValue* slots, int32_t oldCount, int32_t newCount) {
    slots = static_cast<RValue*>(MEM_REALLOC(slots, sizeof(RValue) * static_cast<uint64_t>(newCount > 0 ? newCount : 0)));
    if (newCount > oldCount) memset(static_cast<void*>(slots + oldCount), 0, sizeof(RValue) * (newCount - oldCount));
    return slots;
}

void Ds_FreeSlots(RValue* slots, int64_t from, int64_t to) {
    // Does nothing when from is not below to, which lets Ds_CopySlots call it when the block
    // grows.
    for (int64_t i = from; i < to; ++i) RValue_Free(&slots[i]);
}

// With capacity 8 and a source of 5, slots 5 to 7 are freed, the block shrinks and slots 0 to 4
// are overwritten. With capacity 3 nothing is freed first, and slots 3 and 4 start zeroed. The
// capacity is updated before the values are stored, so it agrees with the block throughout the
// loop.
void Ds_CopySlots(RValue*& slots, int32_t& capacity, const RValue* source, int32_t sourceCapacity, CDS_GCProxy* proxy) {
    Ds_FreeSlots(slots, sourceCapacity, capacity);
    slots = Ds_ResizeSlots(slots, capacity, sourceCapacity);
    capacity = sourceCapacity;
    for (int32_t i = 0; i < capacity; ++i) Ds_StoreValue(&slots[i], &source[i], proxy);
}

void Ds_CopyOutReferenced(RValue* result, const RValue* stored) {
    RValue copy;
    copy.kind = stored->kind;
    copy.flags = stored->flags;
    Ds_CopyValue(&copy, stored);
    // The marks belong to the stored value; without this step the copy handed out would also name
    // the nested container as its own.
    Ds_StripMarks(&copy);
    // Released last, because result may be what keeps the stored value alive.
    RValue_Free(result);
    *result = copy;
}

// ---- cascading destruction -------------------------------------------------------------

namespace {
uint32_t g_DsClearCounter = 1;
uint32_t g_DsCascadeGeneration = 1;
int32_t g_DsCascadeDepth = 0;
}  // namespace

DsCascadeScope::DsCascadeScope(uint32_t* containerGeneration) : m_outer(g_DsCascadeDepth == 0) {
    // Only the outermost scope draws a new generation, and nested ones share it. If map A holds
    // list B and B holds A, the first cascade stamps both with 2; B's value naming A then finds
    // the current generation and is refused by TakeMarked, which ends the ring.
    if (m_outer) g_DsCascadeGeneration = ++g_DsClearCounter;
    ++g_DsCascadeDepth;
    *containerGeneration = g_DsCascadeGeneration;
}

// The generation stays as it is; the next outermost scope moves it on.
DsCascadeScope::~DsCascadeScope() { --g_DsCascadeDepth; }

uint32_t Ds_CascadeGeneration() { return g_DsCascadeGeneration; }

// ---- text form: writing ------------------------------------------------------------------

namespace {

// path holds the arrays that are open at the moment, not all arrays seen. An array that occurs
// twice side by side is therefore written out in full twice, and only one that contains itself is
// cut off.
void WriteValueAt(MemoryStream* s, const RValue* v, std::vector<const SharedArray*>& path) {
    const uint32_t kind = RValue_Kind(v);
    switch (kind) {
        case RVK_NUMBER:
        case RVK_BOOL:
            s->WriteInt32(static_cast<int32_t>(kind));
            s->WriteDouble(v->real);
            return;
        case RVK_STRING: {
            s->WriteInt32(RVK_STRING);
            const char* text = SharedString_Text(v->str);
            // A null text is written as length 0 and so reads back as an empty string.
            int32_t length = text ? SharedString_ByteLength(v->str) : 0;
            s->WriteInt32(length);
            if (length) s->Write(text, length);
            return;
        }
        case RVK_ARRAY: {
            const SharedArray* a = v->array;
            // An array met again inside itself is written as undefined.
            if (a && std::find(path.begin(), path.end(), a) != path.end()) {
                s->WriteInt32(RVK_UNDEFINED);
                return;
            }
            ValueNesting nesting("Unable to write value");
            if (nesting.TooDeep()) return;
            s->WriteInt32(RVK_ARRAY);
            // A null array is written like an empty one.
            int32_t count = a ? a->length : 0;
            s->WriteInt32(count);
            if (!count) return;
            path.push_back(a);
            for (int32_t i = 0; i < count; ++i) WriteValueAt(s, &a->elements[i], path);
            path.pop_back();
            return;
        }
        case RVK_PTR:
        case RVK_INT64:
        case RVK_REF:
            s->WriteInt32(static_cast<int32_t>(kind));
            // All 64 bits are written, even for a pointer, whose address the reader takes in and
            // then discards.
            s->WriteInt64(v->i64);
            return;
        case RVK_UNDEFINED:
            s->WriteInt32(RVK_UNDEFINED);
            return;
        case RVK_INT32:
            s->WriteInt32(RVK_INT32);
            s->WriteInt32(v->i32);
            return;
        default:
            // Only the kind word goes out. The reader's default case for the current layout
            // likewise consumes no payload, so the values after it stay in step.
            s->WriteInt32(static_cast<int32_t>(kind));
            g_DebugConsole->Output("Attempting to WriteValue for unsupported type %d\n", static_cast<int32_t>(v->kind));
            return;
    }
}

}  // namespace

void Ds_WriteValue(MemoryStream* stream, const RValue* v) {
    std::vector<const SharedArray*> path;
    WriteValueAt(stream, v, path);
}

void Ds_SetTextResult(RValue* result, const MemoryStream& stream) {
    char* hex = stream.ToHex();
    // The hexadecimal text is a temporary block, released as soon as the result has been set.
    RValue_SetString(result, hex ? hex : "");
    MEM_FREE(hex);
}

// ---- text form: reading --------------------------------------------------------------------

DsTextReader::DsTextReader(const char* hexText) { m_stream.FromHex(hexText ? hexText : ""); }

bool DsTextReader::CanHold(int64_t count, int64_t minBytes) const {
    // Dividing the remaining bytes avoids the overflow that multiplying count could cause: with 20
    // bytes left and 8 per item, 2 fit and 3 do not. Callers ask before they allocate, so a huge
    // count word in a short text is refused early.
    return count >= 0 && count <= (m_stream.m_size - m_stream.m_position) / minBytes;
}

bool DsTextReader::ReadInt32(int32_t* out) {
    if (!CanHold(1, 4)) return false;
    *out = m_stream.ReadInt32();
    return true;
}

bool DsTextReader::ReadDouble(double* out) {
    if (!CanHold(1, 8)) return false;
    *out = m_stream.ReadDouble();
    return true;
}

bool DsTextReader::ReadVersion(int32_t base, bool legacy, DsLayout* layout) {
    int32_t version;
    // The version word has to lie in base + 1 to base + 3 even for legacy text, where it is then
    // ignored. With base 300, a version of 302 selects layout 2.
    if (!ReadInt32(&version) || version < base + 1 || version > base + 3) return false;
    *layout = legacy ? DSLAYOUT_LEGACY : static_cast<DsLayout>(version - base);
    return true;
}

bool DsTextReader::ReadString(RValue* out) {
    int32_t raw;
    if (!ReadInt32(&raw)) return false;
    // Taken as unsigned, a length word of -1 becomes 4294967295 and fails the size check unless
    // that many bytes are really there.
    uint32_t length = static_cast<uint32_t>(raw);
    if (!CanHold(length, 1)) return false;
    char* text = static_cast<char*>(MEM_ALLOC(static_cast<uint64_t>(length) + 1));
    m_stream.Read(text, length);
    text[length] = '\0';
    RValue_SetString(out, text);
    MEM_FREE(text);
    return true;
}

bool DsTextReader::ReadValue(RValue* out, DsLayout layout) {
    // *out must be a valid value on entry, as it is released first. ReadValueAt counts on finding
    // undefined there and leaves it alone for kinds without a value; after a failure the partly
    // read value is released and *out is undefined again.
    RValue_Free(out);
    *out = g_undefinedRV;
    if (ReadValueAt(out, layout, 0)) return true;
    RValue_Free(out);
    *out = g_undefinedRV;
    return false;
}

// Makes *out a new array of count elements, element i read by read(&element)
// while the array is the collector's context; false when a read fails.
template <class ReadOne>
bool DsTextReader::ReadArray(RValue* out, int32_t count, ReadOne read) {
    if (!CanHold(count)) return false;
    SharedArray* array = Array_Create();
    // Attached to *out before any element is read, so that after a failure ReadValue can release
    // the partial array through it.
    out->array = array;
    out->flags = 0;
    out->kind = RVK_ARRAY;
    Array_SetLength(array, count);
    GCContextScope context(array->object);
    for (int32_t i = 0; i < count; ++i) {
        RValue element = g_undefinedRV;
        bool ok = read(&element);
        RValue_Free(&array->elements[i]);
        array->elements[i] = element;
        // Checked only after the element is stored, so a half-read nested array already belongs to
        // this one and is released with it.
        if (!ok) return false;
    }
    return true;
}

bool DsTextReader::ReadElements(RValue* out, int32_t count, DsLayout layout, int depth) {
    return ReadArray(out, count, [&](RValue* element) { return ReadValueAt(element, layout, depth + 1); });
}

// An array of rows arrays, each row an i32 length and its values.
bool DsTextReader::ReadRows(RValue* out, int32_t rows, DsLayout layout, int depth) {
    // A row counts as a level of its own: for an array at depth 0 the values in its rows are read
    // at depth 2.
    return ReadArray(out, rows, [&](RValue* row) {
        int32_t length;
        return ReadInt32(&length) && ReadElements(row, length, layout, depth + 1);
    });
}

bool DsTextReader::ReadValueAt(RValue* out, DsLayout layout, int depth) {
    // Bounds the recursion, so deeply nested text fails instead of exhausting the stack.
    if (depth >= VALUE_MAX_NESTING) return false;
    int32_t kind;
    if (!ReadInt32(&kind)) return false;

    if (layout == DSLAYOUT_LEGACY) {
        double number;
        RValue text = g_undefinedRV;
        // Legacy values carry both a number and a string whatever their kind. Both are read to
        // keep the stream in step, and the one the kind does not select is dropped.
        if (!ReadDouble(&number) || !ReadString(&text)) {
            RValue_Free(&text);
            return false;
        }
        if (kind == RVK_STRING) {
            *out = text;
        } else {
            RValue_Free(&text);
            *out = RValue_MakeReal(number);
        }
        return true;
    }

    switch (kind) {
        case RVK_NUMBER:
        case RVK_BOOL: {
            double d;
            if (!ReadDouble(&d)) return false;
            *out = RValue_MakeReal(d);
            // RValue_MakeReal gives a number, so the kind is set again to keep a bool a bool.
            out->kind = static_cast<uint32_t>(kind);
            return true;
        }
        case RVK_STRING:
            return ReadString(out);
        case RVK_ARRAY: {
            int32_t n;
            if (!ReadInt32(&n)) return false;
            if (layout == DSLAYOUT_CURRENT) return ReadElements(out, n, layout, depth);
            // In the second layout a leading 1 means a flat array with its own count: the words 1,
            // 3 are followed by three values. Any other n there, and any n in the first layout, is
            // a number of rows.
            if (layout == DSLAYOUT_SECOND && n == 1) {
                int32_t count;
                return ReadInt32(&count) && ReadElements(out, count, layout, depth);
            }
            return ReadRows(out, n, layout, depth);
        }
        default:
            break;
    }

    if (layout == DSLAYOUT_FIRST) {
        // Other kinds carry no payload in this layout: the value takes the
        // kind with a zero payload. Only kinds that the current layout can
        // hold are taken (a null pointer, int32, int64, bool, ref); kinds that
        // would hold an object or a vector, and words that are no kind at
        // all, read as undefined.
        switch (kind) {
            case RVK_PTR: case RVK_INT32: case RVK_INT64: case RVK_BOOL: case RVK_REF:
                out->i64 = 0;
                out->flags = 0;
                out->kind = static_cast<uint32_t>(kind);
                break;
            default:
                break;
        }
        return true;
    }

    switch (kind) {
        case RVK_PTR:
        case RVK_INT64:
        case RVK_REF: {
            int32_t lo, hi;
            if (!ReadInt32(&lo) || !ReadInt32(&hi)) return false;
            // The low word comes first, matching WriteInt64: lo 5 and hi 1 give 4294967301.
            // Without the cast to uint32, a lo of -1 would sign-extend and overwrite the high
            // word.
            out->i64 = static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(hi)) << 32) | static_cast<uint32_t>(lo));
            out->flags = 0;
            out->kind = static_cast<uint32_t>(kind);
            // Addresses are never taken from text: a pointer reads back null.
            if (kind == RVK_PTR) out->ptr = nullptr;
            return true;
        }
        case RVK_UNDEFINED:
            return true;
        case RVK_INT32: {
            int32_t i;
            if (!ReadInt32(&i)) return false;
            *out = RValue_MakeInt32(i);
            return true;
        }
        default:
            g_DebugConsole->Output("Attempting to ReadValue for unsupported type %d\n", kind);
            return true;
    }
}

DsValueList::~DsValueList() {
    // Also releases what was read before a failed Read, so callers need no cleanup of their own.
    for (RValue& v : m_values) RValue_Free(&v);
}

bool DsValueList::Read(DsTextReader& reader, int32_t count, DsLayout layout) {
    if (!reader.CanHold(count)) return false;
    m_values.reserve(count);
    for (int32_t i = 0; i < count; ++i) {
        // An undefined value is put in first because ReadValue releases its target before writing,
        // and because the list then owns the element even if the read fails.
        m_values.push_back(g_undefinedRV);
        if (!reader.ReadValue(&m_values.back(), layout)) return false;
    }
    return true;
}
