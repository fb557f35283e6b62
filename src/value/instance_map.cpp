#include "value/instance_map.h"

#include "core/memory_manager.h"
#include "value/instance.h"

namespace {

InstanceMapNode** s_buckets = nullptr;
int32_t s_count = 0;

InstanceMapNode*& Bucket(int32_t id) {
    if (!s_buckets) ObjectModel_StaticInit();
    return s_buckets[id & (kInstanceMapBuckets - 1)];
}

}  // namespace

void ObjectModel_StaticInit() {
    if (s_buckets) return;
    s_buckets = static_cast<InstanceMapNode**>(MemoryManager::Alloc(sizeof(InstanceMapNode*) * kInstanceMapBuckets,
                                                                     "../Platform/Hash.h", 172, true));
}

void InstanceMap_Destroy() {
    if (!s_buckets) return;
    for (int32_t b = 0; b < kInstanceMapBuckets; ++b) {
        while (InstanceMapNode* node = s_buckets[b]) {
            s_buckets[b] = node->next;
            if (node->instance) node->instance->DeleteThis();
            delete node;
        }
    }
    MemoryManager::Free(s_buckets);
    s_buckets = nullptr;
    s_count = 0;
}

void InstanceMap_Insert(Instance* inst) {
    InstanceMapNode*& head = Bucket(inst->m_ID);
    for (InstanceMapNode* node = head; node; node = node->next) {
        if (node->id != inst->m_ID) continue;
        node->instance = inst;
        return;
    }
    head = new InstanceMapNode{head, inst->m_ID, inst};
    ++s_count;
}

Instance* InstanceMap_Find(int32_t id) {
    if (!s_buckets) return nullptr;
    for (InstanceMapNode* node = Bucket(id); node; node = node->next)
        if (node->id == id) return node->instance;
    return nullptr;
}

void InstanceMap_Remove(int32_t id) {
    if (!s_buckets) return;
    for (InstanceMapNode** link = &Bucket(id); *link; link = &(*link)->next) {
        InstanceMapNode* node = *link;
        if (node->id != id) continue;
        *link = node->next;
        delete node;
        --s_count;
        return;
    }
}

int32_t InstanceMap_Count() { return s_count; }

void InstanceMap_ForEach(void (*visit)(Instance* inst, void* context), void* context) {
    if (!s_buckets) return;
    for (int32_t b = 0; b < kInstanceMapBuckets; ++b)
        for (InstanceMapNode* node = s_buckets[b]; node; node = node->next) visit(node->instance, context);
}
