#include "value/instance_map.h"

#include <new>

#include "core/id_map.h"
#include "core/memory_manager.h"
#include "core/recycled_blocks.h"
#include "value/instance.h"
#include "value/object_set.h"

namespace {

InstanceMapNode** s_buckets = nullptr;

// The nodes of every instance made and freed: recycled across frames.
RecycledBlocks& Nodes() {
    static auto* nodes = new RecycledBlocks(sizeof(InstanceMapNode));  // never destroyed
    return *nodes;
}

// The index: id -> node, one entry per node. It keeps room for the recent
// peak of instances, so that a room filled and emptied every frame does not
// rehash it every frame.
IdMap<InstanceMapNode*, 64> s_index;

InstanceMapNode*& Bucket(int32_t id) {
    if (!s_buckets) ObjectModel_StaticInit();
    return s_buckets[id & (kInstanceMapBuckets - 1)];
}

void Unlink(InstanceMapNode* node) {
    if (node->next) node->next->prev = node->prev;
    (node->prev ? node->prev->next : Bucket(node->id)) = node->next;
}

}  // namespace

void ObjectModel_StaticInit() {
    if (s_buckets) return;
    s_buckets = static_cast<InstanceMapNode**>(MemoryManager::Alloc(sizeof(InstanceMapNode*) * kInstanceMapBuckets,
                                                                     "../Platform/Hash.h", 172, true));
}

void InstanceMap_Destroy() {
    if (!s_buckets) return;
    s_index.clear();  // a destructor that looks an id up finds nothing
    for (int32_t b = 0; b < kInstanceMapBuckets; ++b) {
        while (InstanceMapNode* node = s_buckets[b]) {
            s_buckets[b] = node->next;
            if (node->instance) node->instance->DeleteThis();
            Nodes().Give(node);
        }
    }
    MemoryManager::Free(s_buckets);
    s_buckets = nullptr;
}

void InstanceMap_Insert(Instance* inst) {
    if (auto* entry = s_index.find(inst->m_ID)) {
        entry->second->instance = inst;
        return;
    }
    InstanceMapNode*& head = Bucket(inst->m_ID);
    auto* node = new (Nodes().Take(false)) InstanceMapNode{head, nullptr, inst->m_ID, inst};
    if (head) head->prev = node;
    head = node;
    s_index.Set(node->id, node);
}

void InstanceMap_Prefetch(int32_t id) { s_index.Prefetch(id); }

Instance* InstanceMap_Find(int32_t id) {
    const auto* entry = s_index.find(id);
    return entry ? entry->second->instance : nullptr;
}

void InstanceMap_Remove(int32_t id) {
    auto* entry = s_index.find(id);
    if (!entry) return;
    InstanceMapNode* node = entry->second;
    s_index.erase(entry);
    Unlink(node);
    Nodes().Give(node);
}

int32_t InstanceMap_Count() { return static_cast<int32_t>(s_index.size()); }

void InstanceMap_ForEach(void (*visit)(Instance* inst, void* context), void* context) {
    if (!s_buckets) return;
    for (int32_t b = 0; b < kInstanceMapBuckets; ++b)
        for (InstanceMapNode* node = s_buckets[b]; node; node = node->next) visit(node->instance, context);
}
