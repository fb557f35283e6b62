// STAND-IN until rooms and instances run: no room exists, so no instance can
// receive an event. The requests are counted so that their raisers can be
// checked meanwhile.
#include "world/event_dispatch.h"

#include <utility>
#include <vector>

namespace {
std::vector<std::pair<int32_t, int32_t>> s_requests;
}

void Event_PerformAll(int32_t type, int32_t subtype) { s_requests.emplace_back(type, subtype); }

int32_t EventStandIn_Count(int32_t type, int32_t subtype) {
    int32_t n = 0;
    for (const auto& request : s_requests) n += request == std::make_pair(type, subtype);
    return n;
}
