// The tables of particle types and systems: records owned through pointers
// in slots that are never removed, an empty slot null. A new record takes
// the lowest empty slot or a new last one, so a freed index is the next one
// handed out.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

// Stores the record in the lowest empty slot (or a new one); its index.
template <typename T>
int32_t SlotTable_Put(std::vector<T*>& slots, T* record) {
    auto it = std::find(slots.begin(), slots.end(), nullptr);
    const auto index = static_cast<int32_t>(it - slots.begin());
    if (it == slots.end())
        slots.push_back(record);
    else
        *it = record;
    return index;
}

// The live records' count, with the highest live index (-1: none) and the slot count.
template <typename T>
int32_t SlotTable_DebugCount(const std::vector<T*>& slots, int32_t* highestIndex, int32_t* slotCount) {
    int32_t live = 0, highest = -1;
    for (size_t i = 0; i < slots.size(); ++i)
        if (slots[i]) {
            ++live;
            highest = static_cast<int32_t>(i);
        }
    if (highestIndex) *highestIndex = highest;
    if (slotCount) *slotCount = static_cast<int32_t>(slots.size());
    return live;
}
