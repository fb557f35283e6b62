#include "value/instance_map.h"

#include <new>

#include "core/decaying_peak.h"
#include "core/memory_manager.h"
#include "core/recycled_blocks.h"
#include "core/robin_hood.h"
#include "value/instance.h"
#include "value/object_set.h"

namespace {

InstanceMapNode** s_buckets = nullptr;

// The nodes of every instance made and freed: recycled across frames.
RecycledBlocks& Nodes() {
    static auto* nodes = new RecycledBlocks(sizeof(InstanceMapNode));  // never destroyed
    return *nodes;
}

// The index: id -> node, one entry per node.
struct IndexEntry {
    InstanceMapNode* node;
    int32_t id;
    int32_t hash;  // 0: empty
};
struct Index {
    int32_t capacity = 0;
    int32_t count = 0;
    int32_t mask = 0;
    int32_t growThreshold = 0;
    IndexEntry* entries = nullptr;
};
Index s_index;
// The index keeps room for the recent peak of instances, so that a room
// filled and emptied every frame does not rehash it every frame.
DecayingPeak s_peak;
constexpr int32_t kIndexFloor = 64;

int32_t IdHash(int32_t id) {
    const auto h = static_cast<int32_t>(Hash_Int(static_cast<uint32_t>(id)) & kHashMask31);
    return h ? h : 1;
}
bool SameId(const IndexEntry& a, const IndexEntry& b) { return a.id == b.id; }

int32_t IndexFind(int32_t id) {
    if (!s_index.entries) return -1;
    return robin_hood::Find(&s_index, IdHash(id), [id](const IndexEntry& e) { return e.id == id; });
}

void IndexAdd(InstanceMapNode* node) {
    if (!s_index.entries) robin_hood::Allocate(&s_index, kIndexFloor);
    robin_hood::Insert(&s_index, IndexEntry{node, node->id, IdHash(node->id)}, SameId, [](IndexEntry*) {});
    s_peak.Note(s_index.count);
}

void IndexRemoveAt(int32_t at) {
    robin_hood::RemoveAt(&s_index, at);
    if (s_index.count * 4 >= s_index.capacity || s_index.capacity <= kIndexFloor) return;
    const int64_t peak = s_peak.Value();
    const int32_t keep = static_cast<int32_t>(peak > s_index.count ? peak : s_index.count);
    const int32_t capacity = robin_hood::ShrinkCapacity(keep, kIndexFloor, kIndexFloor - 1);
    if (capacity < s_index.capacity) robin_hood::Rehash(&s_index, capacity, SameId, [](IndexEntry*) {});
}

void IndexFree() {
    MemoryManager::Free(s_index.entries);
    s_index = Index{};
}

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
    IndexFree();  // a destructor that looks an id up finds nothing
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
    if (int32_t at = IndexFind(inst->m_ID); at >= 0) {
        s_index.entries[at].node->instance = inst;
        return;
    }
    InstanceMapNode*& head = Bucket(inst->m_ID);
    auto* node = new (Nodes().Take()) InstanceMapNode{head, nullptr, inst->m_ID, inst};
    if (head) head->prev = node;
    head = node;
    IndexAdd(node);
}

Instance* InstanceMap_Find(int32_t id) {
    const int32_t at = IndexFind(id);
    return at >= 0 ? s_index.entries[at].node->instance : nullptr;
}

void InstanceMap_Remove(int32_t id) {
    const int32_t at = IndexFind(id);
    if (at < 0) return;
    InstanceMapNode* node = s_index.entries[at].node;
    IndexRemoveAt(at);
    Unlink(node);
    Nodes().Give(node);
}

int32_t InstanceMap_Count() { return s_index.count; }

void InstanceMap_ForEach(void (*visit)(Instance* inst, void* context), void* context) {
    if (!s_buckets) return;
    for (int32_t b = 0; b < kInstanceMapBuckets; ++b)
        for (InstanceMapNode* node = s_buckets[b]; node; node = node->next) visit(node->instance, context);
}
