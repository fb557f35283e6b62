// The global map from instance id to Instance: a chained hash of 512
// buckets (bucket = id & 511), made at process start and destroyed at exit,
// when it deletes every instance it still holds. The chains give the order of
// a walk; an index from id to node finds an entry in one probe however many
// instances share a bucket.
#pragma once

#include <cstdint>

class Instance;

struct InstanceMapNode {
    InstanceMapNode* next;
    InstanceMapNode* prev;
    int32_t id;
    Instance* instance;
};

constexpr int32_t kInstanceMapBuckets = 512;

// Process start: makes the instance map (the collector's object table makes
// itself on first use).
void ObjectModel_StaticInit();
// Deletes every node and the instance each holds, and the buckets.
void InstanceMap_Destroy();

// Adds or replaces the entry of the instance's id.
void InstanceMap_Insert(Instance* inst);
Instance* InstanceMap_Find(int32_t id);  // null when absent
void InstanceMap_Remove(int32_t id);
// Starts the load of the id's index entry, for an insertion of that id some
// work later.
void InstanceMap_Prefetch(int32_t id);
int32_t InstanceMap_Count();
// Visits every instance the map holds, in bucket order.
void InstanceMap_ForEach(void (*visit)(Instance* inst, void* context), void* context);
