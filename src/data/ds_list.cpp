/*
 * Keeps values in one block of slots, of which the first m_Count are the list and the rest spare
 * room. Single values are written through Store, which readies the collector's proxy before
 * storing under it. Insert and Delete shift slots as raw bytes and then blank the duplicate left
 * behind, so that no value is released twice. Clear destroys the containers that marked values
 * name, and the destructor runs it before freeing the block.
 */
#include "data/ds_list.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "core/console.h"
#include "core/memory_manager.h"
#include "core/random.h"
#include "data/ds_tables.h"
#include "value/gc_barrier.h"
#include "value/runtime_error.h"

CDS_List::CDS_List() : m_Identity(Ds_NextIdentity()) {}

CDS_List::~CDS_List() {
    Clear();
    Ds_FreeSlots(m_pItems, 0, m_Capacity);
    MEM_FREE(m_pItems);
    Ds_ReleaseProxy(&m_pProxy);
}

void CDS_List::Reserve(int32_t capacity) {
    m_pItems = Ds_ResizeSlots(m_pItems, m_Capacity, capacity);
    m_Capacity = capacity;
}

void CDS_List::Store(RValue* slot, const RValue* value) {
    Ds_EnsureProxy(&m_pProxy, DSKIND_LIST, this, value);
    Ds_StoreValue(slot, value, m_pProxy);
}

void CDS_List::Add(const RValue* value) {
    // Grows by 16 slots up to a capacity of 135, then by an eighth, which exceeds 16 from 136 on:
    // 144 becomes 162.
    if (m_Count >= m_Capacity) Reserve(m_Capacity <= 135 ? m_Capacity + 16 : m_Capacity + m_Capacity / 8);
    Store(&m_pItems[m_Count], value);
    ++m_Count;
}

void CDS_List::Insert(int32_t position, const RValue* value) {
    if (position < 0 || position > m_Count) return;
    if (m_Count >= m_Capacity) Reserve(m_Count + 16);
    memmove(static_cast<void*>(&m_pItems[position + 1]), &m_pItems[position], sizeof(RValue) * (m_Count - position));
    // After the move this slot still holds the bytes of the value now at position + 1. Blanking
    // them without a free keeps Store from releasing that value.
    m_pItems[position] = g_undefinedRV;
    m_pItems[position].kind = RVK_UNSET;
    ++m_Count;
    Store(&m_pItems[position], value);
}

void CDS_List::Set(int32_t position, const RValue* value, RValue* previous) {
    if (position < 0) {
        VM_Error("DS_LIST index is negative (%d)\n", position);
        return;
    }
    if (position >= DS_MAX_ELEMENTS) {
        VM_Error("DS_LIST index is too large (%d)\n", position);
        return;
    }
    // Position 20 in a list of 3 with capacity 16 gives a count of 21 and a capacity of 37; slots
    // 3 to 19 join the list with what they held as spares.
    if (position >= m_Count) {
        m_Count = position + 1;
        if (m_Count >= m_Capacity) Reserve(m_Count + 16);
    }
    if (previous) Ds_CopyOut(previous, &m_pItems[position]);
    Store(&m_pItems[position], value);
}

void CDS_List::Replace(int32_t position, const RValue* value) {
    if (position < 0 || position >= m_Count) {
        VM_Error("ds_list_replace :: Trying to access an out-of-bounds index [| %d]", position);
        return;
    }
    Store(&m_pItems[position], value);
}

void CDS_List::Delete(int32_t position) {
    if (position < 0 || position >= m_Count) return;
    RValue_Free(&m_pItems[position]);
    GC_BeforeMove(m_pProxy, position + 1, m_Count, -1);
    memmove(static_cast<void*>(&m_pItems[position]), &m_pItems[position + 1], sizeof(RValue) * (m_Count - position - 1));
    --m_Count;
    // The old last slot still repeats the bytes moved down from it, so it is overwritten, not
    // freed.
    m_pItems[m_Count] = Ds_Zero();
}

RValue* CDS_List::GetItem(int32_t position) {
    return position >= 0 && position < m_Count ? &m_pItems[position] : nullptr;
}

int32_t CDS_List::Find(const RValue* value) const {
    for (int32_t i = 0; i < m_Count; ++i)
        if (Ds_Compare(&m_pItems[i], value) == 0) return i;
    return -1;
}

void CDS_List::Sort(bool ascending) {
    GC_BeforeMove(m_pProxy, 0, m_Count, 0);
    Ds_SortValues(m_pItems, m_Count, ascending ? 1 : -1);
}

void CDS_List::Shuffle() {
    GC_BeforeMove(m_pProxy, 0, m_Count, 0);
    // Eight swaps per value, so 5 values take 40; an empty list makes no draw from Random_Int.
    for (int32_t n = 0; n < m_Count * 8; ++n) {
        int32_t i = static_cast<int32_t>(Random_Int(m_Count));
        int32_t j = static_cast<int32_t>(Random_Int(m_Count));
        if (i < 0 || i >= m_Count) g_DebugConsole->Output("ind1=%d", i);
        else if (j < 0 || j >= m_Count) g_DebugConsole->Output("ind2=%d", j);
        else std::swap(m_pItems[i], m_pItems[j]);
    }
}

void CDS_List::Clear() {
    DsLockGuard lock;
    DsCascadeScope cascade(&m_ClearGeneration);
    for (int32_t i = 0; i < m_Count; ++i) {
        RValue* v = &m_pItems[i];
        // Must come before Ds_StripMarks, since the mark tells which container to destroy.
        if (v->kind & DS_MARKS) Ds_DestroyMarked(v);
        Ds_StripMarks(v);
        Ds_ClearSlot(v, g_undefinedRV);
    }
    m_Count = 0;
    Ds_ReleaseProxy(&m_pProxy);
}

void CDS_List::Copy(const CDS_List* source) {
    if (source == this) return;
    if (!source) {
        Clear();
        return;
    }
    Ds_EnsureProxyLike(&m_pProxy, DSKIND_LIST, this, source->m_pProxy);
    Ds_CopySlots(m_pItems, m_Capacity, source->m_pItems, source->m_Capacity, m_pProxy);
    m_Count = source->m_Count;
}

void CDS_List::Write(MemoryStream* stream) const {
    stream->WriteInt32(303);
    stream->WriteInt32(m_Count);
    for (int32_t i = 0; i < m_Count; ++i) Ds_WriteValue(stream, &m_pItems[i]);
}

int CDS_List::Read(const char* text, bool legacy) {
    DsTextReader reader(text);
    DsLayout layout;
    int32_t count;
    DsValueList values;
    // The whole text is parsed into values before Clear runs, which is what leaves the list intact
    // on failure.
    if (!reader.ReadVersion(300, legacy, &layout) || !reader.ReadInt32(&count) || !values.Read(reader, count, layout))
        return 0;
    Clear();
    // Slots past the new count are released while they are still in the block, as Reserve then
    // sets the capacity to exactly count.
    Ds_FreeSlots(m_pItems, count, m_Capacity);
    Reserve(count);
    for (int32_t i = 0; i < count; ++i) Store(&m_pItems[i], &values[i]);
    m_Count = count;
    return 1;
}

int64_t CDS_List::Positions() const { return m_Count; }

void CDS_List::VisitRange(int64_t from, int64_t to, CDS_GCProxy::ValueVisitor visit, void* user) {
    // The range is clamped to the list: with 10 values, a request for 8 to 20 visits 8 and 9.
    for (int64_t i = std::max<int64_t>(from, 0); i < std::min<int64_t>(to, m_Count); ++i) visit(&m_pItems[i], user);
}
