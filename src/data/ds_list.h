// The ds_list: a growable array of values in insertion order, searched and
// sorted with the ds ordering, owning nested maps and lists through marks.
#pragma once

#include <cstdint>

#include "data/ds_value.h"

class CDS_List {
public:
    CDS_List();
    virtual ~CDS_List();
    CDS_List(const CDS_List&) = delete;
    CDS_List& operator=(const CDS_List&) = delete;

    void Add(const RValue* value);
    // Before position; a position below 0 or above the count is ignored.
    void Insert(int32_t position, const RValue* value);
    // Writes position, lengthening the list when it lies at or past the end;
    // previous (when given) first receives a copy of the slot's value. A
    // negative or too large position raises an error and changes nothing.
    void Set(int32_t position, const RValue* value, RValue* previous);
    // Overwrites an existing position; outside the list raises an error.
    void Replace(int32_t position, const RValue* value);
    // Outside the list nothing happens.
    void Delete(int32_t position);
    // The slot at a position, or null outside 0 .. count - 1.
    RValue* GetItem(int32_t position);
    // The first position whose value compares equal, else -1.
    int32_t Find(const RValue* value) const;
    void Sort(bool ascending);
    void Shuffle();
    // Empties the list; the nested containers its marked values name go too.
    void Clear();
    // Null clears; else the list becomes a slot-for-slot copy (marks included).
    void Copy(const CDS_List* source);
    void Write(MemoryStream* stream) const;
    // 1, or 0 (list unchanged) for a wrong version or bad text.
    int Read(const char* text, bool legacy);

    int32_t Size() const { return m_Count; }
    bool Empty() const { return m_Count == 0; }
    int32_t Capacity() const { return m_Capacity; }
    uint32_t Identity() const { return m_Identity; }
    const CDS_GCProxy* Proxy() const { return m_pProxy; }
    // What the collector traces, by position (CDS_GCProxy::TracePositions).
    int64_t Positions() const;
    void VisitRange(int64_t from, int64_t to, CDS_GCProxy::ValueVisitor visit, void* user);

    uint32_t m_ClearGeneration = 0;

private:
    void Reserve(int32_t capacity);
    void Store(RValue* slot, const RValue* value);

    int32_t m_Count = 0;
    int32_t m_Capacity = 0;
    RValue* m_pItems = nullptr;
    CDS_GCProxy* m_pProxy = nullptr;
    uint32_t m_Identity;
};
