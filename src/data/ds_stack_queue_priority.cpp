/*
 * Keeps values in growable slot arrays and hands them out by end or by priority. Adding a value
 * first makes room, then ensures the collector proxy, then stores through that proxy, so the order
 * of those steps matters. A removal that returns a value moves the raw slot to the caller and
 * blanks it, leaving a single owner. Saved text is parsed in full into temporary lists before the
 * old contents are cleared, which is why a failed read changes nothing. The position methods give
 * the collector a numbered view of the live slots, and moves of values within an array are
 * announced to it beforehand.
 */
#include "data/ds_stack_queue_priority.h"

#include <algorithm>
#include <cstring>

#include "core/memory_manager.h"
#include "value/gc_barrier.h"

// ---- stack --------------------------------------------------------------------------------------

CDS_Stack::~CDS_Stack() { Clear(); }

// A full stack grows to 16 slots beyond its count: the first push makes 16 slots, the seventeenth
// makes 32.
void CDS_Stack::Push(const RValue* value) {
    if (m_Count >= m_Capacity) {
        m_pItems = Ds_ResizeSlots(m_pItems, m_Capacity, m_Count + 16);
        m_Capacity = m_Count + 16;
    }
    // This comes before the store because Ds_StoreValue is handed the pointer that this call may
    // set.
    Ds_EnsureProxy(&m_pProxy, DSKIND_STACK, this, value);
    Ds_StoreValue(&m_pItems[m_Count], value, m_pProxy);
    ++m_Count;
}

bool CDS_Stack::Pop(RValue* out) {
    if (m_Count == 0) return false;
    --m_Count;
    *out = m_pItems[m_Count];
    // The value now belongs to out, so the slot is overwritten rather than released; releasing it
    // would free what the caller just received.
    m_pItems[m_Count] = g_undefinedRV;
    return true;
}

// The pointer leads into m_pItems itself, so it must not be kept across a Push that grows the
// array or across Clear.
RValue* CDS_Stack::Top() { return m_Count ? &m_pItems[m_Count - 1] : nullptr; }

void CDS_Stack::Clear() {
    Ds_FreeSlots(m_pItems, 0, m_Capacity);
    MEM_FREE(m_pItems);
    m_pItems = nullptr;
    m_Count = m_Capacity = 0;
    Ds_ReleaseProxy(&m_pProxy);
}

void CDS_Stack::Copy(const CDS_Stack* source) {
    if (source == this) return;
    if (!source) {
        Clear();
        return;
    }
    Ds_EnsureProxyLike(&m_pProxy, DSKIND_STACK, this, source->m_pProxy);
    Ds_CopySlots(m_pItems, m_Capacity, source->m_pItems, source->m_Capacity, m_pProxy);
    m_Count = source->m_Count;
}

void CDS_Stack::Write(MemoryStream* stream) const {
    stream->WriteInt32(103);
    stream->WriteInt32(m_Count);
    for (int32_t i = 0; i < m_Count; ++i) Ds_WriteValue(stream, &m_pItems[i]);
}

int CDS_Stack::Read(const char* text, bool legacy) {
    DsTextReader reader(text);
    DsLayout layout;
    int32_t count;
    DsValueList values;
    if (!reader.ReadVersion(100, legacy, &layout) || !reader.ReadInt32(&count) || !values.Read(reader, count, layout))
        return 0;
    Clear();
    for (int32_t i = 0; i < count; ++i) Push(&values[i]);
    // Pushing 20 values leaves a capacity of 32; this trims the array to 20 slots, so the next
    // Push grows it again.
    m_pItems = Ds_ResizeSlots(m_pItems, m_Capacity, count);
    m_Capacity = count;
    return 1;
}

int64_t CDS_Stack::Positions() const { return m_Count; }

void CDS_Stack::VisitRange(int64_t from, int64_t to, CDS_GCProxy::ValueVisitor visit, void* user) {
    // Both bounds are clamped to the live slots, so a range reaching past the top visits only what
    // is there.
    for (int64_t i = std::max<int64_t>(from, 0); i < std::min<int64_t>(to, m_Count); ++i) visit(&m_pItems[i], user);
}

// ---- queue --------------------------------------------------------------------------------------

CDS_Queue::~CDS_Queue() {
    Clear();
    // Clear keeps the queue's array for reuse, so the destructor has to free it separately.
    MEM_FREE(m_pItems);
}

void CDS_Queue::Enqueue(const RValue* value) {
    // Room is judged by m_Tail, not by Size(): slots before the head are not reused until Dequeue
    // compacts, so even a short queue can grow here.
    if (m_Tail >= m_Capacity) {
        m_pItems = Ds_ResizeSlots(m_pItems, m_Capacity, m_Tail + 16);
        m_Capacity = m_Tail + 16;
    }
    Ds_EnsureProxy(&m_pProxy, DSKIND_QUEUE, this, value);
    Ds_StoreValue(&m_pItems[m_Tail], value, m_pProxy);
    ++m_Tail;
}

bool CDS_Queue::Dequeue(RValue* out) {
    if (m_Head == m_Tail) return false;
    const int32_t h = m_Head++;
    *out = m_pItems[h];
    m_pItems[h] = Ds_Zero();
    // With h = 16 and m_Tail = 32, the head is already 17 and 15 values are live: slots 17 to 31
    // move to 0 to 14, the tail becomes 15 and the head 0. Waiting for half the used slots to be
    // dead keeps the moves rare compared with the dequeues.
    if (h >= 16 && h >= m_Tail / 2) {
        const int32_t live = m_Tail - m_Head;
        // The announced shift is -m_Head for the positions from head to tail, so it must be made
        // before either index changes.
        GC_BeforeMove(m_pProxy, m_Head, m_Tail, -m_Head);
        memmove(static_cast<void*>(m_pItems), &m_pItems[m_Head], sizeof(RValue) * live);
        // From here on the vacated slots hold only stale bit copies of moved values. They are
        // overwritten without release, since releasing them would free values that still live at
        // the front.
        for (int32_t i = live; i < m_Tail; ++i) m_pItems[i] = Ds_Zero();
        m_Tail = live;
        m_Head = 0;
    }
    return true;
}

RValue* CDS_Queue::Head() { return Empty() ? nullptr : &m_pItems[m_Head]; }

RValue* CDS_Queue::Tail() { return Empty() ? nullptr : &m_pItems[m_Tail - 1]; }

// The storage stays; only its slots are released.
void CDS_Queue::Clear() {
    for (int32_t i = 0; i < m_Capacity; ++i) Ds_ClearSlot(&m_pItems[i], g_undefinedRV);
    m_Tail = m_Head = 0;
    // Zero capacity with the array kept sends the next Enqueue through Ds_ResizeSlots with an old
    // slot count of 0.
    m_Capacity = 0;
    Ds_ReleaseProxy(&m_pProxy);
}

void CDS_Queue::Copy(const CDS_Queue* source) {
    if (source == this) return;
    if (!source) {
        Clear();
        return;
    }
    Ds_EnsureProxyLike(&m_pProxy, DSKIND_QUEUE, this, source->m_pProxy);
    Ds_CopySlots(m_pItems, m_Capacity, source->m_pItems, source->m_Capacity, m_pProxy);
    m_Tail = source->m_Tail;
    m_Head = source->m_Head;
}

void CDS_Queue::Write(MemoryStream* stream) const {
    stream->WriteInt32(203);
    stream->WriteInt32(m_Tail);
    stream->WriteInt32(m_Head);
    stream->WriteInt32(m_Capacity);
    // Dead and spare slots are written too, because the saved tail and head are slot indices and
    // Read restores them unchanged.
    for (int32_t i = 0; i < m_Capacity; ++i) Ds_WriteValue(stream, &m_pItems[i]);
}

int CDS_Queue::Read(const char* text, bool legacy) {
    DsTextReader reader(text);
    DsLayout layout;
    int32_t tail, head, slots;
    DsValueList values;
    // Requiring 0 <= head <= tail <= slots keeps later indexing by head and tail inside the array
    // that is about to be built.
    if (!reader.ReadVersion(200, legacy, &layout) || !reader.ReadInt32(&tail) || !reader.ReadInt32(&head) ||
        !reader.ReadInt32(&slots) || head < 0 || head > tail || tail > slots || !values.Read(reader, slots, layout))
        return 0;
    Clear();
    m_pItems = Ds_ResizeSlots(m_pItems, 0, slots);
    m_Capacity = slots;
    for (int32_t i = 0; i < slots; ++i) {
        Ds_EnsureProxy(&m_pProxy, DSKIND_QUEUE, this, &values[i]);
        Ds_StoreValue(&m_pItems[i], &values[i], m_pProxy);
    }
    m_Tail = tail;
    m_Head = head;
    return 1;
}

// Positions are slots; those before the head hold nothing.
int64_t CDS_Queue::Positions() const { return m_Tail; }

void CDS_Queue::VisitRange(int64_t from, int64_t to, CDS_GCProxy::ValueVisitor visit, void* user) {
    for (int64_t i = std::max<int64_t>(from, m_Head); i < std::min<int64_t>(to, m_Tail); ++i) visit(&m_pItems[i], user);
}

// ---- priority -------------------------------------------------------------------------------------

CDS_Priority::~CDS_Priority() { Clear(); }

void CDS_Priority::Add(const RValue* value, const RValue* priority) {
    // Testing the value capacity alone is enough only while both arrays have equal capacity, so
    // they are grown together. Values are not checked for duplicates; a repeated one becomes
    // another entry.
    if (m_Count >= m_ValueCapacity) {
        m_pValues = Ds_ResizeSlots(m_pValues, m_ValueCapacity, m_Count + 16);
        m_pPriorities = Ds_ResizeSlots(m_pPriorities, m_PriorityCapacity, m_Count + 16);
        m_ValueCapacity = m_PriorityCapacity = m_Count + 16;
    }
    Ds_EnsureProxy(&m_pProxy, DSKIND_PRIORITY, this, value);
    Ds_EnsureProxy(&m_pProxy, DSKIND_PRIORITY, this, priority);
    Ds_StoreValue(&m_pValues[m_Count], value, m_pProxy);
    Ds_StoreValue(&m_pPriorities[m_Count], priority, m_pProxy);
    ++m_Count;
}

// Linear search in slot order, so among equal values the lowest slot wins; the change, find and
// delete methods inherit that choice.
int32_t CDS_Priority::EntryOf(const RValue* value) const {
    for (int32_t i = 0; i < m_Count; ++i)
        if (Ds_Compare(&m_pValues[i], value) == 0) return i;
    return -1;
}

void CDS_Priority::ChangePriority(const RValue* value, const RValue* priority) {
    int32_t i = EntryOf(value);
    if (i < 0) return;
    Ds_EnsureProxy(&m_pProxy, DSKIND_PRIORITY, this, priority);
    Ds_StoreValue(&m_pPriorities[i], priority, m_pProxy);
}

RValue* CDS_Priority::FindPriority(const RValue* value) {
    int32_t i = EntryOf(value);
    return i < 0 ? nullptr : &m_pPriorities[i];
}

// Entry i leaves (its value moved into result when one is given, else
// released); the last entry takes its place.
void CDS_Priority::RemoveEntry(int32_t i, RValue* result) {
    if (result) {
        // The old value of result is released first because the assignment below replaces it
        // without freeing it.
        RValue_Free(result);
        *result = m_pValues[i];
    } else {
        RValue_Free(&m_pValues[i]);
    }
    RValue_Free(&m_pPriorities[i]);
    // An entry covers two positions. With 5 entries and i = 1, positions 8 and 9 move by -6 to 2
    // and 3. When i is the last entry the shift is 0 and the copies below change nothing.
    GC_BeforeMove(m_pProxy, 2 * int64_t{m_Count - 1}, 2 * int64_t{m_Count}, 2 * int64_t{i - (m_Count - 1)});
    --m_Count;
    m_pValues[i] = m_pValues[m_Count];
    m_pPriorities[i] = m_pPriorities[m_Count];
    // The last slot still duplicates the entry moved to i, so it is blanked without release to
    // leave one owner.
    m_pValues[m_Count] = Ds_Zero();
    m_pPriorities[m_Count] = Ds_Zero();
}

void CDS_Priority::DeleteValue(const RValue* value) {
    int32_t i = EntryOf(value);
    if (i >= 0) RemoveEntry(i, nullptr);
}

// Multiplying by sign lets one loop serve both searches. The strict test keeps the earlier slot on
// a tie: priorities 5, 2, 2 with sign -1 give 1. Ties do not follow insertion order for long,
// though: if A, B and C are equal, removing A puts C in slot 0, so C leaves before B.
int32_t CDS_Priority::Extreme(int sign) const {
    if (m_Count == 0) return -1;
    int32_t c = 0;
    for (int32_t i = 1; i < m_Count; ++i)
        if (Ds_Compare(&m_pPriorities[i], &m_pPriorities[c]) * sign > 0) c = i;
    return c;
}

void CDS_Priority::DeleteMin(RValue* result) {
    // Done before the search so that an empty container still leaves a defined result.
    Ds_ClearSlot(result, Ds_Zero());
    int32_t c = Extreme(-1);
    if (c >= 0) RemoveEntry(c, result);
}

void CDS_Priority::DeleteMax(RValue* result) {
    Ds_ClearSlot(result, Ds_Zero());
    int32_t c = Extreme(1);
    if (c >= 0) RemoveEntry(c, result);
}

RValue* CDS_Priority::FindMin() {
    int32_t c = Extreme(-1);
    return c < 0 ? nullptr : &m_pValues[c];
}

RValue* CDS_Priority::FindMax() {
    int32_t c = Extreme(1);
    return c < 0 ? nullptr : &m_pValues[c];
}

void CDS_Priority::Clear() {
    Ds_FreeSlots(m_pValues, 0, m_ValueCapacity);
    Ds_FreeSlots(m_pPriorities, 0, m_PriorityCapacity);
    MEM_FREE(m_pValues);
    MEM_FREE(m_pPriorities);
    m_pValues = m_pPriorities = nullptr;
    m_Count = m_ValueCapacity = m_PriorityCapacity = 0;
    Ds_ReleaseProxy(&m_pProxy);
}

void CDS_Priority::Copy(const CDS_Priority* source) {
    if (source == this) return;
    if (!source) {
        Clear();
        return;
    }
    Ds_EnsureProxyLike(&m_pProxy, DSKIND_PRIORITY, this, source->m_pProxy);
    m_Count = source->m_Count;
    Ds_CopySlots(m_pValues, m_ValueCapacity, source->m_pValues, source->m_ValueCapacity, m_pProxy);
    Ds_CopySlots(m_pPriorities, m_PriorityCapacity, source->m_pPriorities, source->m_PriorityCapacity, m_pProxy);
}

void CDS_Priority::Write(MemoryStream* stream) const {
    stream->WriteInt32(503);
    stream->WriteInt32(m_Count);
    // All priorities precede all values, and Read takes the two lists in that same order.
    for (int32_t i = 0; i < m_Count; ++i) Ds_WriteValue(stream, &m_pPriorities[i]);
    for (int32_t i = 0; i < m_Count; ++i) Ds_WriteValue(stream, &m_pValues[i]);
}

int CDS_Priority::Read(const char* text, bool legacy) {
    DsTextReader reader(text);
    DsLayout layout;
    int32_t count;
    DsValueList priorities, values;
    if (!reader.ReadVersion(500, legacy, &layout) || !reader.ReadInt32(&count) ||
        !priorities.Read(reader, count, layout) || !values.Read(reader, count, layout))
        return 0;
    // Clear frees both arrays and nulls them, so the new ones are built from nothing, with exactly
    // count slots each.
    Clear();
    m_pValues = Ds_ResizeSlots(nullptr, 0, count);
    m_pPriorities = Ds_ResizeSlots(nullptr, 0, count);
    m_ValueCapacity = m_PriorityCapacity = count;
    for (int32_t i = 0; i < count; ++i) {
        Ds_EnsureProxy(&m_pProxy, DSKIND_PRIORITY, this, &values[i]);
        Ds_EnsureProxy(&m_pProxy, DSKIND_PRIORITY, this, &priorities[i]);
        Ds_StoreValue(&m_pValues[i], &values[i], m_pProxy);
        Ds_StoreValue(&m_pPriorities[i], &priorities[i], m_pProxy);
    }
    m_Count = count;
    return 1;
}

// Position 2i is entry i's value, 2i + 1 its priority.
int64_t CDS_Priority::Positions() const { return 2 * int64_t{m_Count}; }

void CDS_Priority::VisitRange(int64_t from, int64_t to, CDS_GCProxy::ValueVisitor visit, void* user) {
    // The low bit picks the array and the rest the entry: position 5 is the priority of entry 2.
    for (int64_t p = std::max<int64_t>(from, 0); p < std::min(to, Positions()); ++p)
        visit(p & 1 ? &m_pPriorities[p >> 1] : &m_pValues[p >> 1], user);
}
