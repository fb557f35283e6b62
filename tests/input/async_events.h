// The asynchronous events input posted, delivered as the frame delivers
// them: each as "<event number>:" followed by its map's "key=value;" pairs
// in key order.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "data/async_request.h"
#include "data/ds_map.h"
#include "data/ds_tables.h"
#include "value/shared_string.h"

inline std::vector<std::string>& DeliveredEvents() {
    static std::vector<std::string> events;
    return events;
}

inline std::string ValueText(const RValue& v) {
    if (RValue_Kind(&v) == RVK_STRING) return SharedString_Text(v.str);
    if (RValue_Kind(&v) == RVK_NUMBER) return std::to_string(int64_t(v.real));
    return "?";
}

inline void RecordEvent(int32_t eventNumber, int32_t mapIndex) {
    std::vector<std::string> pairs;
    if (CDS_Map* map = DsMap_GetByIndex(mapIndex))
        for (DsMapEntry* e = map->FindFirst(); e; e = map->FindNext(&e->key))
            pairs.push_back(ValueText(e->key) + "=" + ValueText(e->value) + ";");
    std::sort(pairs.begin(), pairs.end());
    std::string text = std::to_string(eventNumber) + ":";
    for (const std::string& p : pairs) text += p;
    DeliveredEvents().push_back(text);
}

// Delivers what is pending and gives everything delivered so far.
inline const std::vector<std::string>& DeliverEvents() {
    LoadSave_ProcessRequests(RecordEvent);
    return DeliveredEvents();
}
