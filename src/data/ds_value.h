// What every ds container shares: how a value sits in a container slot, the
// one ordering of values for searching, sorting and keys (with its tolerance,
// the ds precision), the collector object that lets the garbage collector see
// what a container holds, the nested-container marks with the generation
// numbers of cascading destruction, and the text form of one value.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "core/memory_stream.h"
#include "value/ds_map_view.h"
#include "value/rvalue.h"
#include "value/script_object.h"

// ---- nested-container marks -----------------------------------------------------
// Two high bits of a stored value's kind word say that the value is the index
// of a ds_map (bit 31) or ds_list (bit 30) owned by the list or map holding
// it. The flags word of a marked value carries, in bits 4-31, the identity of
// the container the mark was made for, so that a holder never destroys an
// unrelated container that later took over a freed slot.

constexpr uint32_t DS_MARK_MAP = 0x80000000u;
constexpr uint32_t DS_MARK_LIST = 0x40000000u;
constexpr uint32_t DS_MARKS = DS_MARK_MAP | DS_MARK_LIST;

constexpr uint32_t DS_IDENTITY_SHIFT = 4;
constexpr uint32_t DS_IDENTITY_MASK = 0xFFFFFFF0u;
// Identity field of a mark made when no container stood at the index: the
// mark then never destroys anything.
constexpr uint32_t DS_IDENTITY_NONE = 0x0FFFFFFFu;

// A new container identity (1 .. DS_IDENTITY_NONE - 1, wrapping); any thread.
uint32_t Ds_NextIdentity();

// Sets mark (DS_MARK_MAP or DS_MARK_LIST) on v for a container identity
// (0: unknown, the mark then follows the index alone).
void Ds_SetMark(RValue* v, uint32_t mark, uint32_t identity);
inline uint32_t Ds_MarkIdentity(const RValue* v) { return v->flags >> DS_IDENTITY_SHIFT; }
// The kind word and flags as scripts may see them: no marks, no identity.
inline void Ds_StripMarks(RValue* v) {
    if (v->kind & DS_MARKS) v->flags &= ~DS_IDENTITY_MASK;
    v->kind &= RVK_MASK;
}

// The table index a marked value names, read without raising errors (-1 when
// the value is no index).
int32_t Ds_MarkedIndex(const RValue* v);

// ---- the ds precision and the ordering --------------------------------------------

extern double g_DsPrecision;
// Whether values of equal bytes compare equal: false while the precision is
// NaN (then nothing is equal). Set with the precision; the map look-ups
// read it where they read the rest of their state (value/ds_map_view.h).
inline bool& g_DsEqualBytesMatch = g_DsLookup.equalBytesMatch;
void DS_SetPrecision(double value);

// -2, -1, 0 or 1; 0 means equal. raise: report "Illegal array use".
int Ds_CompareValues(const RValue* first, const RValue* second, int raise, double precision);
// A difference within the precision is 0 (equal); a NaN difference gives 1.
inline int Ds_Tolerant(double d, double precision) {
    if (std::fabs(d) <= precision) return 0;
    return d < 0 ? -1 : 1;
}
// The ordering of two reals (numbers or bools): equal within the precision,
// and two infinities are equal too.
inline int Ds_CompareReals(double first, double second, double precision) {
    double d = first - second;
    if (std::isnan(d)) d = std::isinf(first) && std::isinf(second) ? 0.0 : 2.0 * precision;
    return Ds_Tolerant(d, precision);
}
inline int Ds_Compare(const RValue* first, const RValue* second) {
    return Ds_CompareValues(first, second, 0, g_DsPrecision);
}

// Sorts n items with a bottom-up merge sort: before(a, b) says a must come
// before b. It only ever indexes inside the runs it merges, so an ordering
// that is not transitive cannot lead it astray; equal items keep their order.
template <class T, class Before>
void Ds_MergeSort(T* items, int32_t n, Before before) {
    if (n < 2) return;
    std::vector<T> scratch(items, items + n);
    T* from = items;
    T* to = scratch.data();
    for (int32_t width = 1; width < n; width *= 2) {
        for (int32_t lo = 0; lo < n; lo += 2 * width) {
            int32_t mid = lo + width < n ? lo + width : n;
            int32_t hi = lo + 2 * width < n ? lo + 2 * width : n;
            int32_t i = lo, j = mid, k = lo;
            while (i < mid && j < hi) to[k++] = before(from[j], from[i]) ? from[j++] : from[i++];
            while (i < mid) to[k++] = from[i++];
            while (j < hi) to[k++] = from[j++];
        }
        T* t = from;
        from = to;
        to = t;
    }
    if (from != items)
        for (int32_t i = 0; i < n; ++i) items[i] = from[i];
}

// Sorts n values in place by Ds_Compare times direction (+1 ascending, -1
// descending). The slots keep their values if a comparison raises.
void Ds_SortValues(RValue* values, int32_t n, int direction);

// ---- the collector proxy ------------------------------------------------------------

enum DsContainerKind : int32_t {
    DSKIND_DETACHED = -1,
    DSKIND_MAP = 1,
    DSKIND_LIST = 2,
    DSKIND_STACK = 3,
    DSKIND_QUEUE = 4,
    DSKIND_GRID = 5,
    DSKIND_PRIORITY = 6,
};

// Stands for one container in the collector's object graph (object kind 7):
// kept alive through the object container while its container lives, it
// hands every value the container holds to the collector when it is marked.
class CDS_GCProxy : public ScriptObject {
public:
    CDS_GCProxy(int32_t containerKind, void* container);

    bool Mark(uint32_t* bitmap, int32_t bitCount) override;
    void Free(bool keep) override;
    void FreeDeferred(bool keep, GCDecrefList* list) override;
    // The container's values by position (the proxy holds nothing of its
    // own): a map's keys and values by entry, a list's, a stack's and a
    // queue's values by index, a grid's cells, a priority's values and
    // priorities by entry. A detached proxy has none.
    int64_t TracePositions() override;
    void TracePiece(int64_t from, int64_t to) override;

    using ValueVisitor = void (*)(RValue* value, void* user);
    // Every value the container holds, in position order.
    void VisitValues(ValueVisitor visit, void* user) { VisitRange(0, INT64_MAX, visit, user); }
    void VisitRange(int64_t from, int64_t to, ValueVisitor visit, void* user);

    int32_t m_ContainerKind;
    void* m_pContainer;
};

// True for values the collector must see through a proxy: arrays, structs
// and methods, accessors.
inline bool Ds_NeedsProxy(const RValue* v) {
    uint32_t k = RValue_Kind(v);
    return k == RVK_ARRAY || k == RVK_STRUCT || k == RVK_ACCESSOR;
}
// Makes the container's proxy when it has none and value needs one.
void Ds_MakeProxy(CDS_GCProxy** proxy, int32_t kind, void* container);
inline void Ds_EnsureProxy(CDS_GCProxy** proxy, int32_t kind, void* container, const RValue* value) {
    if (!*proxy && Ds_NeedsProxy(value)) Ds_MakeProxy(proxy, kind, container);
}
// Makes the container's proxy when it has none and the source container has one.
void Ds_EnsureProxyLike(CDS_GCProxy** proxy, int32_t kind, void* container, const CDS_GCProxy* source);
// Detaches the proxy from its container and lets the collector free it.
void Ds_ReleaseProxy(CDS_GCProxy** proxy);

// ---- slots ----------------------------------------------------------------------------

// Copies src's payload into dst, taking the reference its kind needs (the
// caller sets kind and flags).
void Ds_CopyValue(RValue* dst, const RValue* src);
// Kinds whose copy takes no reference and whose release does nothing: a
// slot of such a kind is copied and overwritten bit for bit.
inline bool Ds_BitCopyKind(const RValue* v) {
    const uint32_t k = RValue_Kind(v);
    return k >= 32 || ((1u << k) & ((1u << RVK_STRING) | (1u << RVK_ARRAY) | (1u << RVK_PTR) | (1u << RVK_STRUCT))) == 0;
}

// Stores a copy of src into slot (kind word, flags and payload, references
// taken under proxy as the collector's context), releasing what the slot
// held; src may be the slot itself or live inside what it releases.
void Ds_StoreReferenced(RValue* slot, const RValue* src, CDS_GCProxy* proxy);
inline void Ds_StoreValue(RValue* slot, const RValue* src, CDS_GCProxy* proxy) {
    if (Ds_BitCopyKind(src) && Ds_BitCopyKind(slot)) *slot = *src;
    else Ds_StoreReferenced(slot, src, proxy);
}
// Releases what a slot holds and leaves it holding becomes.
void Ds_ClearSlot(RValue* slot, const RValue& becomes);
// A value handed out to a script: result's old content is released and it
// receives a copy of stored without marks.
void Ds_CopyOutReferenced(RValue* result, const RValue* stored);
inline void Ds_CopyOut(RValue* result, const RValue* stored) {
    if (!Ds_BitCopyKind(stored) || !Ds_BitCopyKind(result)) return Ds_CopyOutReferenced(result, stored);
    RValue copy = *stored;
    Ds_StripMarks(&copy);
    *result = copy;
}

// The real 0 of never-used storage.
inline RValue Ds_Zero() { return RValue_MakeReal(0.0); }

// Grows or shrinks a slot array from oldCount to newCount slots (the caller
// has released the slots cut off); new slots hold the real 0.
RValue* Ds_ResizeSlots(RValue* slots, int32_t oldCount, int32_t newCount);
// Releases slots from .. to - 1 (they keep their bits).
void Ds_FreeSlots(RValue* slots, int64_t from, int64_t to);
// Makes slots (of capacity slots) a slot-for-slot copy of the source's
// sourceCapacity slots, references taken under proxy.
void Ds_CopySlots(RValue*& slots, int32_t& capacity, const RValue* source, int32_t sourceCapacity, CDS_GCProxy* proxy);

// ---- cascading destruction -----------------------------------------------------------

// Opens a clear or destruction of a list or map: outside a running cascade it
// takes a fresh generation; either way the container is marked with the
// cascade's generation. Closed when the scope ends (also by an exception).
class DsCascadeScope {
public:
    explicit DsCascadeScope(uint32_t* containerGeneration);
    ~DsCascadeScope();
    DsCascadeScope(const DsCascadeScope&) = delete;
    DsCascadeScope& operator=(const DsCascadeScope&) = delete;

private:
    bool m_outer;
};
// The running cascade's generation.
uint32_t Ds_CascadeGeneration();

// ---- text form ------------------------------------------------------------------------

// Value layouts of the text form, selected by the last digit of the version
// word (or legacy, when the script asks for it).
enum DsLayout : int32_t {
    DSLAYOUT_LEGACY = 0,
    DSLAYOUT_FIRST = 1,
    DSLAYOUT_SECOND = 2,
    DSLAYOUT_CURRENT = 3,
};

// One value in the current layout.
void Ds_WriteValue(MemoryStream* stream, const RValue* v);

// Hexadecimal text of a written stream as a new string in result (released first).
void Ds_SetTextResult(RValue* result, const MemoryStream& stream);

// Reads the text form of a container back. Untrusted text: every read is
// checked against the bytes that remain, and a count or length that the rest
// of the text cannot hold, nesting deeper than VALUE_MAX_NESTING or text that
// ends early make the read fail.
class DsTextReader {
public:
    explicit DsTextReader(const char* hexText);

    // The version word; true with the layout when it is base + 1, 2 or 3
    // (the legacy layout when asked for).
    bool ReadVersion(int32_t base, bool legacy, DsLayout* layout);
    bool ReadInt32(int32_t* out);
    bool ReadDouble(double* out);
    // True when count values of at least minBytes bytes each can still follow.
    bool CanHold(int64_t count, int64_t minBytes = 4) const;
    // One value into out (released first); false when the text is bad (out is then undefined).
    bool ReadValue(RValue* out, DsLayout layout);

private:
    bool ReadValueAt(RValue* out, DsLayout layout, int depth);
    template <class ReadOne>
    bool ReadArray(RValue* out, int32_t count, ReadOne read);
    bool ReadRows(RValue* out, int32_t rows, DsLayout layout, int depth);
    bool ReadElements(RValue* array, int32_t count, DsLayout layout, int depth);
    bool ReadString(RValue* out);

    MemoryStream m_stream;
};

// Values read from text before they are stored into a container (which takes
// its own copies); released when the holder goes.
class DsValueList {
public:
    DsValueList() = default;
    ~DsValueList();
    DsValueList(const DsValueList&) = delete;
    DsValueList& operator=(const DsValueList&) = delete;

    // Reads count values; false (nothing kept) when the text is bad.
    bool Read(DsTextReader& reader, int32_t count, DsLayout layout);
    int32_t Size() const { return static_cast<int32_t>(m_values.size()); }
    RValue* Data() { return m_values.data(); }
    const RValue& operator[](int32_t i) const { return m_values[i]; }

private:
    std::vector<RValue> m_values;
};
