// The three simple ordered containers: the ds_stack (last in, first out), the
// ds_queue (first in, first out, over one growing array with a movable head)
// and the ds_priority (values with priorities in two parallel arrays,
// searched linearly for the lowest or highest priority).
#pragma once

#include <cstdint>

#include "data/ds_value.h"

class CDS_Stack {
public:
    CDS_Stack() = default;
    virtual ~CDS_Stack();
    CDS_Stack(const CDS_Stack&) = delete;
    CDS_Stack& operator=(const CDS_Stack&) = delete;

    void Push(const RValue* value);
    // Moves the top value into out (which must hold nothing that needs
    // releasing); false when the stack is empty.
    bool Pop(RValue* out);
    RValue* Top();  // null when empty
    // The entry i places below the top (0 is the top); null outside the stack.
    RValue* FromTop(int32_t i) { return i >= 0 && i < m_Count ? &m_pItems[m_Count - 1 - i] : nullptr; }
    int32_t Size() const { return m_Count; }
    bool Empty() const { return m_Count == 0; }
    void Clear();
    void Copy(const CDS_Stack* source);  // null clears
    void Write(MemoryStream* stream) const;
    int Read(const char* text, bool legacy);  // 1, or 0 with the stack unchanged
    int32_t Capacity() const { return m_Capacity; }
    const CDS_GCProxy* Proxy() const { return m_pProxy; }
    // What the collector traces, by position (CDS_GCProxy::TracePositions).
    int64_t Positions() const;
    void VisitRange(int64_t from, int64_t to, CDS_GCProxy::ValueVisitor visit, void* user);

private:
    int32_t m_Count = 0;
    int32_t m_Capacity = 0;
    RValue* m_pItems = nullptr;
    CDS_GCProxy* m_pProxy = nullptr;
};

class CDS_Queue {
public:
    CDS_Queue() = default;
    virtual ~CDS_Queue();
    CDS_Queue(const CDS_Queue&) = delete;
    CDS_Queue& operator=(const CDS_Queue&) = delete;

    void Enqueue(const RValue* value);
    // Moves the head value into out (which must hold nothing that needs
    // releasing); false when the queue is empty. Compacts the storage once
    // the dead prefix is at least 16 slots and half of the used ones.
    bool Dequeue(RValue* out);
    RValue* Head();  // null when empty
    RValue* Tail();  // the last enqueued value; null when empty
    // The entry i places behind the head (0 is the head); null outside the queue.
    RValue* FromHead(int32_t i) { return i >= 0 && i < m_Tail - m_Head ? &m_pItems[m_Head + i] : nullptr; }
    int32_t Size() const { return m_Tail - m_Head; }
    bool Empty() const { return m_Tail == m_Head; }
    void Clear();
    void Copy(const CDS_Queue* source);  // null clears
    void Write(MemoryStream* stream) const;
    int Read(const char* text, bool legacy);  // 1, or 0 with the queue unchanged
    int32_t HeadSlot() const { return m_Head; }
    int32_t TailSlot() const { return m_Tail; }
    int32_t Capacity() const { return m_Capacity; }
    const CDS_GCProxy* Proxy() const { return m_pProxy; }
    // What the collector traces, by position (CDS_GCProxy::TracePositions).
    int64_t Positions() const;
    void VisitRange(int64_t from, int64_t to, CDS_GCProxy::ValueVisitor visit, void* user);

private:
    int32_t m_Tail = 0;
    int32_t m_Head = 0;
    int32_t m_Capacity = 0;
    RValue* m_pItems = nullptr;
    CDS_GCProxy* m_pProxy = nullptr;
};

class CDS_Priority {
public:
    CDS_Priority() = default;
    virtual ~CDS_Priority();
    CDS_Priority(const CDS_Priority&) = delete;
    CDS_Priority& operator=(const CDS_Priority&) = delete;

    void Add(const RValue* value, const RValue* priority);
    // The first entry whose value compares equal gets the new priority.
    void ChangePriority(const RValue* value, const RValue* priority);
    RValue* FindPriority(const RValue* value);  // null when absent
    // Removes the first entry of that value; the last entry takes its place.
    void DeleteValue(const RValue* value);
    // result becomes the removed value (the real 0 when empty).
    void DeleteMin(RValue* result);
    void DeleteMax(RValue* result);
    RValue* FindMin();  // the value of the first entry of lowest priority; null when empty
    RValue* FindMax();
    int32_t Size() const { return m_Count; }
    bool Empty() const { return m_Count == 0; }
    void Clear();
    void Copy(const CDS_Priority* source);  // null clears
    void Write(MemoryStream* stream) const;
    int Read(const char* text, bool legacy);  // 1, or 0 unchanged
    RValue* ValueAt(int32_t i) { return &m_pValues[i]; }
    RValue* PriorityAt(int32_t i) { return &m_pPriorities[i]; }
    const CDS_GCProxy* Proxy() const { return m_pProxy; }
    // What the collector traces, by position (CDS_GCProxy::TracePositions).
    int64_t Positions() const;
    void VisitRange(int64_t from, int64_t to, CDS_GCProxy::ValueVisitor visit, void* user);

private:
    int32_t EntryOf(const RValue* value) const;
    // sign -1: the first entry of lowest priority, +1: of highest; -1 when empty.
    int32_t Extreme(int sign) const;
    void RemoveEntry(int32_t i, RValue* result);

    int32_t m_Count = 0;
    int32_t m_ValueCapacity = 0;
    RValue* m_pValues = nullptr;
    int32_t m_PriorityCapacity = 0;
    RValue* m_pPriorities = nullptr;
    CDS_GCProxy* m_pProxy = nullptr;
};
