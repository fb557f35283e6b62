// The ds_map: a hash map from values to values over a fixed number of
// buckets (256 by default), each an insertion-ordered chain; the bucket order
// is the iteration order that scripts and the text form see. Keys are hashed
// with CRC-32 and compared with the ds ordering, so 1, 1.0 and the int32 1
// are one key while the string "1" is another.
//
// Beside the chains, a map of more than a few entries keeps a look-up index
// from the bytes the key hash is made of (the number's 8 bytes for numbers,
// the held address for containers and pointers, the text's hash for strings)
// to the entries with those bytes, in insertion order. Finding a key costs no
// CRC and one probe however long its chain is. Whole numbers from 0 up, while
// they are dense, are found by their value in a plain array; other whole
// numbers are placed in runs of consecutive slots. Either way keys used in
// order are found in memory that is already near at hand.
#pragma once

#include <bit>
#include <cstdint>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

#include "data/ds_builtins.h"
#include "data/ds_tables.h"
#include "data/ds_value.h"

struct DsMapEntry {
    RValue key;
    RValue value;
};

class CDS_Map {
public:
    CDS_Map() : CDS_Map(256) {}
    // The bucket mask is buckets - 1 (a power of two spreads keys evenly);
    // counts below 1 give one bucket, counts above 2^20 are cut to 2^20.
    explicit CDS_Map(int32_t buckets);
    ~CDS_Map();
    CDS_Map(const CDS_Map&) = delete;
    CDS_Map& operator=(const CDS_Map&) = delete;

    inline DsMapEntry* Find(const RValue* key);
    // Find's common case alone: the entry of a whole-number key held in the
    // dense part when it is found at once, else null (the key may still be
    // present: Find then searches the general way).
    inline DsMapEntry* FindDense(const RValue* key) const;
    // Set's common case alone: a number stored without marks over the
    // entry FindDense finds whose value a bit copy overwrites (what Set
    // then does: key and value copied whole). False, changing nothing, for
    // every other case.
    inline bool SetDense(const RValue* key, const RValue* value);
    // 1 when added, 0 when the key was present (nothing changes then).
    int Add(const RValue* key, const RValue* value);
    // Add with a string key and, when text is given, a string value, else the real.
    int AddStringOrReal(const char* key, const char* text, double real);
    // Stores key -> value whether present or not; previous (when given and
    // the key was present) receives a copy of the old value. A key of a kind
    // that maps cannot hold raises "Illegal key type for ds_map".
    void Set(const RValue* key, const RValue* value, RValue* previous);
    // 1 when the key was present (its value replaced), 0 when the pair was added.
    int Replace(const RValue* key, const RValue* value);
    void Delete(const RValue* key);
    bool Exists(const RValue* key) { return Find(key) != nullptr; }
    int32_t Size() const { return m_Count; }
    bool Empty() const { return m_Count == 0; }

    DsMapEntry* FindFirst() const;
    DsMapEntry* FindLast() const;
    DsMapEntry* FindNext(const RValue* key);
    DsMapEntry* FindPrevious(const RValue* key) const;
    // Calls f(entry) for every entry in iteration order.
    template <class F>
    void ForEach(F f) const;

    // Empties the map; the nested containers its marked values name go too.
    void Clear();
    // Becomes a copy of source (marks included; nothing cascades).
    void Copy(const CDS_Map* source);
    void Write(MemoryStream* stream) const;
    // Clears the map, then reads it back from text; 1 or 0.
    int Read(const char* text);

    uint32_t Identity() const { return m_Identity; }
    int32_t BucketCount() const { return m_Mask + 1; }
    const CDS_GCProxy* Proxy() const { return m_pProxy; }
    // What the collector traces, by position (CDS_GCProxy::TracePositions):
    // the entries' storage, newest chunk first, each chunk spanning its
    // capacity, so that an entry never moves down (a new chunk moves the
    // others up).
    int64_t Positions() const { return m_NodeCapacity; }
    void VisitRange(int64_t from, int64_t to, CDS_GCProxy::ValueVisitor visit, void* user);

    uint32_t m_ClearGeneration = 0;

    struct Node;
    struct IndexKey;
    static IndexKey KeyOf(const RValue* key);
    static uint32_t HashOf(const IndexKey& key);

private:
    struct Bucket {
        Node* first;
        Node* last;
    };
    struct NodeChunk {
        NodeChunk* next;  // the chunk made before
        uint32_t capacity;
        uint32_t used;    // entries handed out, from the start
        Node* Nodes() { return reinterpret_cast<Node*>(this + 1); }
    };
    struct IndexSlot {
        uint64_t bytes;  // the index key (see DsMap_IndexKey)
        Node* first;     // null: the slot is free
    };

    Node* FindNode(const RValue* key, const IndexKey& k) const;
    DsMapEntry* FindGeneral(const RValue* key);
    Node* Append(const RValue* key, const RValue* value, const IndexKey& k);
    Node* NextInOrder(const Node* node) const;
    Node* AllocNode();
    Node* AllocNodeInNewChunk();
    void ReleaseNode(Node* n);
    void FreeNodes();
    void ReadLegacy(const char* text);

    IndexSlot* IndexFind(uint64_t bytes) const;
    void IndexAdd(Node* node, uint64_t bytes);
    void IndexRemove(Node* node);
    void IndexBuild();
    void IndexGrow();
    void DenseGrow(uint32_t size);

    Bucket* m_pBuckets;
    int32_t m_Mask;
    int32_t m_Count = 0;
    CDS_GCProxy* m_pProxy = nullptr;
    uint32_t m_Identity;
    IndexSlot* m_pIndex = nullptr;
    uint32_t m_IndexMask = 0;
    uint32_t m_IndexUsed = 0;
    NodeChunk* m_pChunks = nullptr;  // the newest chunk
    Node* m_pFreeNodes = nullptr;     // chained through next
    int64_t m_NodeCapacity = 0;       // nodes the chunks have room for
    uint32_t m_ChunkEpoch = 0;        // renewed whenever the chunk list changes
    // Where the last VisitRange ended, valid while the epoch is unchanged.
    NodeChunk* m_pTraceChunk = nullptr;
    int64_t m_TraceStart = 0;
    uint32_t m_TraceEpoch = 0;
    Node** m_pDense = nullptr;  // chain heads of the whole-number keys 0 .. m_DenseSize - 1
    uint32_t m_DenseSize = 0;
    uint32_t m_DenseUsed = 0;
    uint32_t m_HashWhole = 0;  // hash-part keys that are whole numbers below the dense part's limit
    bool m_MayHoldMarks = false;  // a value was stored with a nested-container mark
    uint64_t m_NextOrder = 0;     // the order word of the next entry added (see Node::order)
};

struct CDS_Map::Node {
    Node* prev;
    Node* next;
    Node* sameHashNext;  // the next entry of the same index key, in insertion order
    uint64_t order;      // when it was added, among the map's entries; all ones once deleted
    uint32_t hash;
    DsMapEntry entry;
};

// A number key held in the dense part is found at once when the first entry
// of its head's chain was stored as the same number; any other head (a key of
// another kind with the same bytes, added before it) goes the general way,
// which gives the same first match.
inline DsMapEntry* CDS_Map::FindDense(const RValue* key) const {
    if (RValue_Kind(key) != RVK_NUMBER) return nullptr;
    const double d = key->real;
    // The position truncated; a negative, NaN or too large number gives
    // one past every dense size. A fraction or -0 reaches a head whose key
    // bytes differ from its own.
#if defined(__x86_64__)
    const auto at = static_cast<uint64_t>(_mm_cvttsd_si64(_mm_set_sd(d)));
#else
    const uint64_t at = d >= 0.0 && d < static_cast<double>(m_DenseSize) ? static_cast<uint64_t>(d) : UINT64_MAX;
#endif
    if (at >= m_DenseSize) return nullptr;
    Node* head = m_pDense[at];
    // Equal bytes are equal keys unless the precision is NaN (then nothing is equal).
    if (head && RValue_Kind(&head->entry.key) == RVK_NUMBER &&
        std::bit_cast<uint64_t>(head->entry.key.real) == std::bit_cast<uint64_t>(d) && g_DsEqualBytesMatch)
        return &head->entry;
    return nullptr;
}

inline bool CDS_Map::SetDense(const RValue* key, const RValue* value) {
    if (value->kind != RVK_NUMBER) return false;
    DsMapEntry* e = FindDense(key);
    if (!e || !Ds_BitCopyKind(&e->value)) return false;
    e->key = *key;
    e->value = *value;
    return true;
}

inline DsMapEntry* CDS_Map::Find(const RValue* key) {
    if (DsMapEntry* e = FindDense(key)) return e;
    return FindGeneral(key);
}

template <class F>
void CDS_Map::ForEach(F f) const {
    for (int32_t b = 0; b <= m_Mask; ++b)
        for (Node* n = m_pBuckets[b].first; n; n = n->next) f(&n->entry);
}

// The key hash that places entries in buckets (and so sets the iteration order).
uint32_t DsMap_HashKey(const RValue* key);

// ---- the game thread's look-up of a whole-number key ------------------------------

// The common case of a look-up by a map's built-ins and the interpreter's
// forms of them (vm/threaded_builtin_forms.h), under the lock and with no
// call on its way: args[0] a plain map handle and args[1] a number key found
// in the dense part. The entry, or null for any other case (then the caller
// looks the key up the general way).
[[gnu::always_inline]] inline const DsMapEntry* DsMap_PlainDenseEntry(const RValue* args) {
    const CDS_Map* map = Ds_PlainHandle(&args[0], REFID_DS_MAP, g_DsMaps);
    return map ? map->FindDense(&args[1]) : nullptr;
}

// ds_map_find_value's: the value found when it is a number stored without
// marks (its whole kind word is the number's), else null.
[[gnu::always_inline]] inline const RValue* DsMap_PlainDenseNumber(const RValue* args) {
    const DsMapEntry* e = DsMap_PlainDenseEntry(args);
    return e && e->value.kind == RVK_NUMBER ? &e->value : nullptr;
}
