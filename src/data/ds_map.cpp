#include "data/ds_map.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include "core/fault.h"
#include "core/hashes.h"
#include "core/memory_manager.h"
#include "data/builtin_support.h"
#include "data/ds_tables.h"
#include "value/runtime_error.h"
#include "value/shared_string.h"

namespace {

// Entries per storage chunk: the first chunk's, and the most any chunk holds.
constexpr uint32_t kFirstChunkNodes = 8;
constexpr uint32_t kMaxChunkNodes = 1024;

// The order word of an entry on the free list.
constexpr uint64_t kFreeNode = ~uint64_t{0};

// A map of this many entries starts keeping its look-up index.
constexpr int32_t kIndexFrom = 8;

// Bucket counts beyond this are cut to it (16 MB of buckets).
constexpr int32_t kMaxBuckets = 1 << 20;

// The CRC-32 of a key's 8 bytes (what CRC32_Compute gives over them), eight
// bytes at a time: table k holds the remainder of a byte followed by k zero
// bytes, so each byte of the key is one look-up.
struct Crc8Tables {
    uint32_t t[8][256];
};
constexpr Crc8Tables MakeCrc8Tables() {
    Crc8Tables tables{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        tables.t[0][n] = c;
    }
    for (int k = 1; k < 8; ++k)
        for (uint32_t n = 0; n < 256; ++n)
            tables.t[k][n] = (tables.t[k - 1][n] >> 8) ^ tables.t[0][tables.t[k - 1][n] & 0xFF];
    return tables;
}
constexpr Crc8Tables kCrc8 = MakeCrc8Tables();

[[gnu::always_inline]] inline uint32_t Crc8Bytes(uint64_t bytes) {
    if constexpr (std::endian::native != std::endian::little) return CRC32_Compute(&bytes, 8);
    const uint32_t lo = static_cast<uint32_t>(bytes) ^ 0xFFFFFFFFu, hi = static_cast<uint32_t>(bytes >> 32);
    return kCrc8.t[7][lo & 0xFF] ^ kCrc8.t[6][(lo >> 8) & 0xFF] ^ kCrc8.t[5][(lo >> 16) & 0xFF] ^
           kCrc8.t[4][lo >> 24] ^ kCrc8.t[3][hi & 0xFF] ^ kCrc8.t[2][(hi >> 8) & 0xFF] ^
           kCrc8.t[1][(hi >> 16) & 0xFF] ^ kCrc8.t[0][hi >> 24];
}

bool KeyKindAllowed(uint32_t kind) {
    switch (kind) {
        case RVK_NUMBER: case RVK_STRING: case RVK_ARRAY: case RVK_PTR: case RVK_UNDEFINED:
        case RVK_STRUCT: case RVK_INT32: case RVK_INT64: case RVK_BOOL: case RVK_REF:
            return true;
        default:
            return false;
    }
}

}  // namespace

namespace {
// Keys hashed by the address they hold: where they land differs from one
// run, or one read of the same text, to the next.
bool HashedByAddress(const RValue* key) {
    switch (RValue_Kind(key)) {
        case RVK_ARRAY: case RVK_PTR: case RVK_VEC3: case RVK_STRUCT: case RVK_VEC4: case RVK_VEC44: case RVK_ACCESSOR:
            return true;
        default:
            return false;
    }
}

uint64_t RealBytes(double d) {
    uint64_t bytes;
    memcpy(&bytes, &d, 8);
    return bytes;
}

// The whole number 0 <= n < limit whose 8 bytes these are (exactly: -0 is
// not 0), else -1.
int64_t WholeBelow(uint64_t bytes, uint32_t limit) {
    double d;
    memcpy(&d, &bytes, 8);
    if (!(d >= 0.0 && d < static_cast<double>(limit))) return -1;
    const uint32_t n = static_cast<uint32_t>(d);
    return RealBytes(n) == bytes ? int64_t{n} : -1;
}

// The dense part of the index stops growing at this many heads (512 MB).
constexpr uint32_t kMaxDense = 1u << 26;
// The dense part grows when it would then hold a key for every this many heads.
constexpr uint64_t kDenseSpread = 16;

// What a key is hashed from: a string's text (its CRC stands for it), nothing
// (undefined and unset hash to 0), or 8 bytes (a number or the held address).
enum KeyClass : uint32_t { kKeyText, kKeyNone, kKeyBytes };

KeyClass ClassOf(uint32_t kind) {
    if (kind == RVK_STRING) return kKeyText;
    if (kind == RVK_UNDEFINED || kind == RVK_UNSET) return kKeyNone;
    return kKeyBytes;
}

// Whether an entry's key of the index key looked for is the key: its class
// is the key's and the two compare equal (two numbers inline).
bool KeyMatches(const RValue* stored, const RValue* key, uint32_t keyClass) {
    const uint32_t kind = RValue_Kind(stored);
    if (kind == RVK_NUMBER && RValue_Kind(key) == RVK_NUMBER)
        return Ds_CompareReals(stored->real, key->real, g_DsPrecision) == 0;
    return ClassOf(kind) == keyClass && Ds_Compare(stored, key) == 0;
}

}  // namespace

// Keys of one class and one index key have one bucket hash.
struct CDS_Map::IndexKey {
    uint64_t bytes;
    uint32_t keyClass;
};

CDS_Map::IndexKey CDS_Map::KeyOf(const RValue* key) {
    if (RValue_Kind(key) == RVK_NUMBER) return {RealBytes(key->real), kKeyBytes};  // the common key first
    if (HashedByAddress(key)) return {static_cast<uint64_t>(key->i64), kKeyBytes};
    switch (RValue_Kind(key)) {
        case RVK_STRING: return {CRC32_String(SharedString_Text(key->str)), kKeyText};
        case RVK_UNDEFINED: case RVK_UNSET: return {0, kKeyNone};
        case RVK_NUMBER: case RVK_BOOL: return {RealBytes(key->real), kKeyBytes};
        case RVK_INT32: return {RealBytes(key->i32), kKeyBytes};
        case RVK_INT64: return {RealBytes(static_cast<double>(key->i64)), kKeyBytes};
        case RVK_REF: return {RealBytes(Ref_PayloadIndex(key->i64)), kKeyBytes};
        default: return {RealBytes(0.0), kKeyBytes};  // null, iterator and kinds without a number
    }
}

uint32_t CDS_Map::HashOf(const IndexKey& k) {
    switch (k.keyClass) {
        case kKeyText: return static_cast<uint32_t>(k.bytes);
        case kKeyNone: return 0;
        default: return Crc8Bytes(k.bytes);
    }
}

uint32_t DsMap_HashKey(const RValue* key) { return CDS_Map::HashOf(CDS_Map::KeyOf(key)); }

CDS_Map::CDS_Map(int32_t buckets) : m_Identity(Ds_NextIdentity()) {
    static_assert(!std::is_polymorphic_v<CDS_Map>);
    WF_ASSERT(static_cast<void*>(static_cast<DsMapLookUpPart*>(this)) == static_cast<void*>(this),
              "the look-up part is not at the map's address");
    // The mask is the count - 1, so a count that is no power of two still
    // never indexes past the bucket array; counts below 1 give one bucket.
    int32_t n = buckets < 1 ? 1 : (buckets > kMaxBuckets ? kMaxBuckets : buckets);
    m_Mask = n - 1;
    m_pBuckets = static_cast<Bucket*>(MEM_ALLOC(sizeof(Bucket) * static_cast<uint64_t>(n)));
}

CDS_Map::~CDS_Map() {
    Clear();
    MEM_FREE(m_pBuckets);
    Ds_ReleaseProxy(&m_pProxy);
}

// ---- the look-up index --------------------------------------------------------------------

CDS_Map::IndexSlot* CDS_Map::IndexFind(uint64_t bytes) const {
    for (uint32_t i = DsMap_IndexHome(bytes, m_IndexMask);; i = (i + 1) & m_IndexMask) {
        IndexSlot* slot = &m_pIndex[i];
        if (!slot->first || slot->bytes == bytes) return slot;
    }
}

void CDS_Map::IndexGrow() {
    IndexSlot* old = m_pIndex;
    uint32_t oldSize = m_pIndex ? m_IndexMask + 1 : 0;
    uint32_t size = oldSize ? oldSize * 2 : 32;
    m_pIndex = static_cast<IndexSlot*>(MEM_ALLOC(sizeof(IndexSlot) * static_cast<uint64_t>(size)));
    m_IndexMask = size - 1;
    for (uint32_t i = 0; i < oldSize; ++i)
        if (old[i].first) *IndexFind(old[i].bytes) = old[i];
    MEM_FREE(old);
}

// Whole-number keys from 0 up sit in the dense part, an array of chain heads
// indexed by the number, which grows to the power of two past a new key
// whenever it would then be at least a sixteenth used (counting every
// whole-number key of the hash part): at most 16 heads (128 bytes) a key, so
// that keys spread up to eight apart (7 * i, a grid's rows) are found by
// value, in the order they lie in, instead of at scattered index slots;
// every other key sits in the hash part.
void CDS_Map::DenseGrow(uint32_t size) {
    // Written once: the old heads, then empty ones past them.
    auto* dense = static_cast<Node**>(MEM_ALLOC_RAW(sizeof(Node*) * static_cast<uint64_t>(size)));
    if (m_DenseSize) memcpy(static_cast<void*>(dense), m_pDense, sizeof(Node*) * m_DenseSize);
    memset(static_cast<void*>(dense + m_DenseSize), 0, sizeof(Node*) * (size - m_DenseSize));
    MEM_FREE(m_pDense);
    m_pDense = dense;
    m_DenseSize = size;
    if (!m_IndexUsed) return;
    // Hash-part keys that the dense part now covers move there.
    IndexSlot* old = m_pIndex;
    const uint32_t oldSize = m_IndexMask + 1;
    m_pIndex = static_cast<IndexSlot*>(MEM_ALLOC(sizeof(IndexSlot) * static_cast<uint64_t>(oldSize)));
    m_IndexUsed = 0;
    m_HashWhole = 0;
    for (uint32_t i = 0; i < oldSize; ++i) {
        if (!old[i].first) continue;
        const int64_t whole = WholeBelow(old[i].bytes, size);
        if (whole >= 0) {
            m_pDense[whole] = old[i].first;
            ++m_DenseUsed;
        } else {
            *IndexFind(old[i].bytes) = old[i];
            ++m_IndexUsed;
            if (WholeBelow(old[i].bytes, kMaxDense) >= 0) ++m_HashWhole;
        }
    }
    MEM_FREE(old);
}

void CDS_Map::IndexAdd(Node* node, uint64_t bytes) {
    node->sameHashNext = nullptr;
    if (!m_pIndex) return;
    int64_t whole = WholeBelow(bytes, m_DenseSize);
    if (whole < 0) {
        const int64_t beyond = WholeBelow(bytes, kMaxDense);
        const uint32_t size = beyond < 0 ? 0 : std::bit_ceil(static_cast<uint32_t>(beyond) + 1);
        if (beyond >= 0 && size > m_DenseSize && (uint64_t{m_DenseUsed} + m_HashWhole + 1) * kDenseSpread > size) {
            DenseGrow(size);
            whole = beyond;
        }
    }
    if (whole >= 0) {
        Node** head = &m_pDense[whole];
        if (!*head) {
            *head = node;
            ++m_DenseUsed;
            return;
        }
        Node* last = *head;
        while (last->sameHashNext) last = last->sameHashNext;
        last->sameHashNext = node;
        return;
    }
    IndexSlot* slot = IndexFind(bytes);
    if (slot->first) {
        Node* last = slot->first;
        while (last->sameHashNext) last = last->sameHashNext;
        last->sameHashNext = node;
        return;
    }
    if ((m_IndexUsed + 1) * 2 > m_IndexMask + 1) {
        IndexGrow();
        slot = IndexFind(bytes);
    }
    *slot = {bytes, node};
    ++m_IndexUsed;
    if (WholeBelow(bytes, kMaxDense) >= 0) ++m_HashWhole;
}

void CDS_Map::IndexRemove(Node* node) {
    if (!m_pIndex) return;
    const uint64_t bytes = KeyOf(&node->entry.key).bytes;
    const int64_t whole = WholeBelow(bytes, m_DenseSize);
    IndexSlot* slot = whole >= 0 ? nullptr : IndexFind(bytes);
    Node** head = slot ? &slot->first : &m_pDense[whole];
    if (*head == node) {
        *head = node->sameHashNext;
    } else {
        Node* p = *head;
        while (p && p->sameHashNext != node) p = p->sameHashNext;
        if (!p) return;
        p->sameHashNext = node->sameHashNext;
    }
    if (*head) return;
    if (!slot) {
        --m_DenseUsed;
        return;
    }
    // Backward-shift deletion keeps every probe run unbroken.
    --m_IndexUsed;
    if (WholeBelow(bytes, kMaxDense) >= 0) --m_HashWhole;
    uint32_t i = static_cast<uint32_t>(slot - m_pIndex);
    for (uint32_t j = (i + 1) & m_IndexMask; m_pIndex[j].first; j = (j + 1) & m_IndexMask) {
        uint32_t home = DsMap_IndexHome(m_pIndex[j].bytes, m_IndexMask);
        bool movable = i <= j ? (home <= i || home > j) : (home <= i && home > j);
        if (movable) {
            m_pIndex[i] = m_pIndex[j];
            i = j;
        }
    }
    m_pIndex[i] = {0, nullptr};
}

void CDS_Map::IndexBuild() {
    IndexGrow();
    for (int32_t b = 0; b <= m_Mask; ++b)
        for (Node* n = m_pBuckets[b].first; n; n = n->next) IndexAdd(n, KeyOf(&n->entry.key).bytes);
}

// ---- entry storage ----------------------------------------------------------------------------

// Entries come from chunks of the map's own, each twice the size of the one
// before up to kMaxChunkNodes, so that entries added one after another sit
// one after another in memory; a deleted entry goes on a free list.
[[gnu::always_inline]] inline CDS_Map::Node* CDS_Map::AllocNode() {
    if (Node* n = m_pFreeNodes) {
        m_pFreeNodes = n->next;
        return n;
    }
    NodeChunk* c = m_pChunks;
    // Left unset: Append writes every field before anything can look at it.
    if (c && c->used != c->capacity) return new (&c->Nodes()[c->used++]) Node;
    return AllocNodeInNewChunk();
}

CDS_Map::Node* CDS_Map::AllocNodeInNewChunk() {
    NodeChunk* c = m_pChunks;
    const uint32_t capacity = c ? std::min(c->capacity * 2, kMaxChunkNodes) : kFirstChunkNodes;
    // Not cleared: each node is made as it is handed out, so the chunk's
    // memory is written once, while it is at hand.
    auto* fresh = static_cast<NodeChunk*>(MEM_ALLOC_RAW(sizeof(NodeChunk) + sizeof(Node) * uint64_t{capacity}));
    *fresh = {c, capacity, 0};
    m_pChunks = fresh;
    m_NodeCapacity += capacity;
    ++m_ChunkEpoch;
    return new (&fresh->Nodes()[fresh->used++]) Node;
}

void CDS_Map::ReleaseNode(Node* n) {
    n->order = kFreeNode;
    n->next = m_pFreeNodes;
    m_pFreeNodes = n;
}

// ---- entries ----------------------------------------------------------------------------------

[[gnu::always_inline]] inline CDS_Map::Node* CDS_Map::FindNode(const RValue* key, const IndexKey& k) const {
    if (m_pIndex) {
        const int64_t whole = WholeBelow(k.bytes, m_DenseSize);
        for (Node* n = whole >= 0 ? m_pDense[whole] : IndexFind(k.bytes)->first; n; n = n->sameHashNext)
            if (KeyMatches(&n->entry.key, key, k.keyClass)) return n;
        return nullptr;
    }
    const uint32_t hash = HashOf(k);
    for (Node* n = m_pBuckets[hash & m_Mask].first; n; n = n->next)
        if (n->hash == hash && Ds_Compare(&n->entry.key, key) == 0) return n;
    return nullptr;
}

CDS_Map::Node* CDS_Map::Append(const RValue* key, const RValue* value, const IndexKey& k) {
    const uint32_t hash = k.keyClass == kKeyBytes ? Crc8Bytes(k.bytes) : HashOf(k);
    Ds_EnsureProxy(&m_pProxy, DSKIND_MAP, this, key);
    Ds_EnsureProxy(&m_pProxy, DSKIND_MAP, this, value);
    Node* node = AllocNode();
    node->hash = hash;
    node->order = m_NextOrder++;
    node->entry.key = g_undefinedRV;
    node->entry.value = g_undefinedRV;
    Ds_StoreValue(&node->entry.key, key, m_pProxy);
    Ds_StoreValue(&node->entry.value, value, m_pProxy);
    if (value->kind & DS_MARKS) m_MayHoldMarks = true;
    Bucket& bucket = m_pBuckets[hash & m_Mask];
    node->prev = bucket.last;
    node->next = nullptr;
    if (bucket.last) bucket.last->next = node;
    else bucket.first = node;
    bucket.last = node;
    ++m_Count;
    if (!m_pIndex) {
        if (m_Count >= kIndexFrom) IndexBuild();
        return node;
    }
    // IndexAdd's common case in place: a whole number whose dense head is empty.
    const int64_t whole = WholeBelow(k.bytes, m_DenseSize);
    if (whole >= 0 && !m_pDense[whole]) {
        node->sameHashNext = nullptr;
        m_pDense[whole] = node;
        ++m_DenseUsed;
    } else {
        IndexAdd(node, k.bytes);
    }
    return node;
}

DsMapEntry* CDS_Map::FindGeneral(const RValue* key) {
    Node* n = FindNode(key, KeyOf(key));
    return n ? &n->entry : nullptr;
}

int CDS_Map::Add(const RValue* key, const RValue* value) {
    const IndexKey k = KeyOf(key);
    if (FindNode(key, k)) return 0;
    Append(key, value, k);
    return 1;
}

int CDS_Map::AddStringOrReal(const char* key, const char* text, double real) {
    // Held so that a refused block after the key's string lets it go again.
    HeldValues<2> held;
    RValue_CreateString(&held[0], key);
    if (text) RValue_CreateString(&held[1], text);
    else held[1] = RValue_MakeReal(real);
    return Add(&held[0], &held[1]);
}

void CDS_Map::Set(const RValue* key, const RValue* value, RValue* previous) {
    const uint32_t kind = RValue_Kind(key);
    if (kind != RVK_NUMBER && !KeyKindAllowed(kind)) VM_Error("Illegal key type for ds_map");
    const IndexKey k = kind == RVK_NUMBER ? IndexKey{RealBytes(key->real), kKeyBytes} : KeyOf(key);
    Node* n = FindNode(key, k);
    if (!n) {
        Append(key, value, k);
        return;
    }
    if (previous) Ds_CopyOut(previous, &n->entry.value);
    Ds_EnsureProxy(&m_pProxy, DSKIND_MAP, this, key);
    Ds_EnsureProxy(&m_pProxy, DSKIND_MAP, this, value);
    Ds_StoreValue(&n->entry.key, key, m_pProxy);
    Ds_StoreValue(&n->entry.value, value, m_pProxy);
    if (value->kind & DS_MARKS) m_MayHoldMarks = true;
}

int CDS_Map::Replace(const RValue* key, const RValue* value) {
    const IndexKey k = KeyOf(key);
    Node* n = FindNode(key, k);
    if (!n) {
        Append(key, value, k);
        return 0;
    }
    Ds_EnsureProxy(&m_pProxy, DSKIND_MAP, this, value);
    Ds_StoreValue(&n->entry.value, value, m_pProxy);
    if (value->kind & DS_MARKS) m_MayHoldMarks = true;
    return 1;
}

void CDS_Map::Delete(const RValue* key) {
    Node* n = FindNode(key, KeyOf(key));
    if (!n) return;
    IndexRemove(n);
    Bucket& bucket = m_pBuckets[n->hash & m_Mask];
    if (n->prev) n->prev->next = n->next;
    else bucket.first = n->next;
    if (n->next) n->next->prev = n->prev;
    else bucket.last = n->prev;
    RValue_Free(&n->entry.key);
    RValue_Free(&n->entry.value);
    ReleaseNode(n);
    --m_Count;
}

// ---- iteration ----------------------------------------------------------------------------------

CDS_Map::Node* CDS_Map::NextInOrder(const Node* node) const {
    if (node->next) return node->next;
    for (int32_t b = (node->hash & m_Mask) + 1; b <= m_Mask; ++b)
        if (m_pBuckets[b].first) return m_pBuckets[b].first;
    return nullptr;
}

DsMapEntry* CDS_Map::FindFirst() const {
    for (int32_t b = 0; b <= m_Mask; ++b)
        if (m_pBuckets[b].first) return &m_pBuckets[b].first->entry;
    return nullptr;
}

DsMapEntry* CDS_Map::FindLast() const {
    for (int32_t b = m_Mask; b >= 0; --b)
        if (m_pBuckets[b].last) return &m_pBuckets[b].last->entry;
    return nullptr;
}

DsMapEntry* CDS_Map::FindNext(const RValue* key) {
    Node* anchor = FindNode(key, KeyOf(key));
    Node* next = anchor ? NextInOrder(anchor) : nullptr;
    return next ? &next->entry : nullptr;
}

DsMapEntry* CDS_Map::FindPrevious(const RValue* key) const {
    DsMapEntry* previous = nullptr;
    for (int32_t b = 0; b <= m_Mask; ++b)
        for (Node* n = m_pBuckets[b].first; n; n = n->next) {
            if (Ds_Compare(&n->entry.key, key) == 0) return previous;
            previous = &n->entry;
        }
    return nullptr;
}

void CDS_Map::VisitRange(int64_t from, int64_t to, CDS_GCProxy::ValueVisitor visit, void* user) {
    // The collector asks for consecutive ranges: the chunk where the last one
    // ended is the place to start from.
    NodeChunk* c = m_pChunks;
    int64_t start = 0;
    if (m_pTraceChunk && m_TraceEpoch == m_ChunkEpoch && from >= m_TraceStart) {
        c = m_pTraceChunk;
        start = m_TraceStart;
    }
    for (; c && start < to; start += c->capacity, c = c->next) {
        if (from >= start + c->capacity) continue;
        m_pTraceChunk = c;
        m_TraceStart = start;
        m_TraceEpoch = m_ChunkEpoch;
        Node* nodes = c->Nodes();
        const int64_t end = std::min<int64_t>(to - start, c->used);
        for (int64_t i = std::max<int64_t>(from - start, 0); i < end; ++i) {
            if (nodes[i].order == kFreeNode) continue;
            visit(&nodes[i].entry.key, user);
            visit(&nodes[i].entry.value, user);
        }
    }
}

// ---- whole-map operations --------------------------------------------------------------------------

void CDS_Map::FreeNodes() {
    if (m_pChunks) memset(static_cast<void*>(m_pBuckets), 0, sizeof(Bucket) * (static_cast<uint64_t>(m_Mask) + 1));
    // Chunk by chunk, in the order the entries sit in memory.
    for (NodeChunk* c = m_pChunks; c;) {
        Node* nodes = c->Nodes();
        for (uint32_t i = 0; i < c->used; ++i) {
            if (nodes[i].order == kFreeNode) continue;
            RValue_Free(&nodes[i].entry.key);
            RValue_Free(&nodes[i].entry.value);
        }
        NodeChunk* next = c->next;
        MEM_FREE(c);
        c = next;
    }
    m_pChunks = nullptr;
    m_pFreeNodes = nullptr;
    m_NodeCapacity = 0;
    ++m_ChunkEpoch;
    m_Count = 0;
    m_MayHoldMarks = false;
    MEM_FREE(m_pIndex);
    m_pIndex = nullptr;
    m_IndexMask = 0;
    m_IndexUsed = 0;
    MEM_FREE(m_pDense);
    m_pDense = nullptr;
    m_DenseSize = 0;
    m_DenseUsed = 0;
    m_HashWhole = 0;
}

void CDS_Map::Clear() {
    DsLockGuard lock;
    DsCascadeScope cascade(&m_ClearGeneration);
    if (m_MayHoldMarks)
        ForEach([](DsMapEntry* e) {
            if (e->value.kind & DS_MARKS) Ds_DestroyMarked(&e->value);
        });
    FreeNodes();
    Ds_ReleaseProxy(&m_pProxy);
}

void CDS_Map::Copy(const CDS_Map* source) {
    if (source == this) return;
    FreeNodes();
    Ds_EnsureProxyLike(&m_pProxy, DSKIND_MAP, this, source->m_pProxy);
    source->ForEach([this](DsMapEntry* e) { Append(&e->key, &e->value, KeyOf(&e->key)); });
}

void CDS_Map::Write(MemoryStream* stream) const {
    stream->WriteInt32(403);
    stream->WriteInt32(m_Count);
    // Entries in hash order, but those whose keys hash by address last and
    // in the order they were added, so that text read back writes the same.
    std::vector<const Node*> byAddress;
    for (int32_t b = 0; b <= m_Mask; ++b) {
        for (const Node* n = m_pBuckets[b].first; n; n = n->next) {
            if (HashedByAddress(&n->entry.key)) {
                byAddress.push_back(n);
                continue;
            }
            Ds_WriteValue(stream, &n->entry.key);
            Ds_WriteValue(stream, &n->entry.value);
        }
    }
    std::sort(byAddress.begin(), byAddress.end(), [](const Node* a, const Node* b) { return a->order < b->order; });
    for (const Node* n : byAddress) {
        Ds_WriteValue(stream, &n->entry.key);
        Ds_WriteValue(stream, &n->entry.value);
    }
}

int CDS_Map::Read(const char* text) {
    Clear();
    if (!text || !text[0] || !text[1]) return 0;
    if (text[1] == ':') {
        ReadLegacy(text);
        return 1;
    }
    DsTextReader reader(text);
    DsLayout layout;
    int32_t count;
    DsValueList pairs;
    if (!reader.ReadVersion(400, false, &layout) || !reader.ReadInt32(&count) || count < 0 || count > INT32_MAX / 2 ||
        !pairs.Read(reader, count * 2, layout))
        return 0;
    for (int32_t i = 0; i < count; ++i) Add(&pairs[2 * i], &pairs[2 * i + 1]);
    return 1;
}

// ---- the legacy map text -------------------------------------------------------------------------------

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return 0;
}

bool EndsField(char c) { return c == ':' || c == ',' || c == '\0'; }

// The bytes of one field (two digits each) up to the next ':', ',' or NUL;
// *p moves to that delimiter.
std::string FieldBytes(const char** p) {
    std::string bytes;
    const char* s = *p;
    while (!EndsField(s[0]) && !EndsField(s[1])) {
        bytes.push_back(static_cast<char>(HexValue(s[0]) << 4 | HexValue(s[1])));
        s += 2;
    }
    while (!EndsField(*s)) ++s;
    *p = s;
    return bytes;
}

// A field as a string value, or as a real from its first 8 bytes, most
// significant first (missing low bytes are 0).
void FieldValue(const std::string& bytes, bool isString, RValue* out) {
    out->flags = 0;
    if (isString) {
        RValue_CreateString(out, bytes.c_str());
        return;
    }
    uint64_t bits = 0;
    for (size_t i = 0; i < 8; ++i) bits = bits << 8 | (i < bytes.size() ? static_cast<uint8_t>(bytes[i]) : 0);
    double d;
    memcpy(&d, &bits, 8);
    *out = RValue_MakeReal(d);
}

}  // namespace

void CDS_Map::ReadLegacy(const char* text) {
    const char* p = text;
    while (*p) {
        const int type = static_cast<unsigned char>(*p++);
        if (*p) ++p;  // the ':' after the type character
        std::string keyBytes = FieldBytes(&p);
        std::string valueBytes;
        if (*p == ':') {
            ++p;
            valueBytes = FieldBytes(&p);
        }
        while (*p && *p != ',') ++p;
        if (*p == ',') ++p;
        RValue key, value;
        FieldValue(keyBytes, type & 1, &key);
        FieldValue(valueBytes, type & 2, &value);
        Append(&key, &value, KeyOf(&key));
        RValue_Free(&key);
        RValue_Free(&value);
    }
}
