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
// order are found in memory that is already near at hand. Both are laid out
// in value/ds_map_view.h, where the interpreter finds number keys too.
#pragma once

#include <cstdint>

#include "data/ds_builtins.h"
#include "data/ds_tables.h"
#include "data/ds_value.h"
#include "value/ds_map_view.h"

// The look-up part is the first base: the interpreter's look-up forms read
// it at the map's address (value/ds_map_view.h).
class CDS_Map : public DsMapLookUpPart {
public:
    CDS_Map() : CDS_Map(256) {}
    // The bucket mask is buckets - 1 (a power of two spreads keys evenly);
    // counts below 1 give one bucket, counts above 2^20 are cut to 2^20.
    explicit CDS_Map(int32_t buckets);
    ~CDS_Map();
    CDS_Map(const CDS_Map&) = delete;
    CDS_Map& operator=(const CDS_Map&) = delete;

    inline DsMapEntry* Find(const RValue* key);
    // Find's common case alone: the entry of a number (or int32) key when it
    // is found at once (DsMap_FindNumber), else null (the key may still be
    // present: Find then searches the general way).
    inline DsMapEntry* FindNumber(const RValue* key) const;
    // Set's common case alone: a number stored without marks over the
    // entry FindNumber finds whose value a bit copy overwrites (what Set
    // then does: key and value copied whole). False, changing nothing, for
    // every other case.
    inline bool SetNumber(const RValue* key, const RValue* value);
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

    using Node = DsMapNode;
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
    using IndexSlot = DsMapIndexSlot;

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
    uint32_t m_IndexUsed = 0;
    NodeChunk* m_pChunks = nullptr;  // the newest chunk
    Node* m_pFreeNodes = nullptr;     // chained through next
    int64_t m_NodeCapacity = 0;       // nodes the chunks have room for
    uint32_t m_ChunkEpoch = 0;        // renewed whenever the chunk list changes
    // Where the last VisitRange ended, valid while the epoch is unchanged.
    NodeChunk* m_pTraceChunk = nullptr;
    int64_t m_TraceStart = 0;
    uint32_t m_TraceEpoch = 0;
    uint32_t m_DenseUsed = 0;
    uint32_t m_HashWhole = 0;  // hash-part keys that are whole numbers below the dense part's limit
    bool m_MayHoldMarks = false;  // a value was stored with a nested-container mark
    uint64_t m_NextOrder = 0;     // the order word of the next entry added (see Node::order)
};

inline DsMapEntry* CDS_Map::FindNumber(const RValue* key) const { return DsMap_FindNumber(*this, key); }

inline bool CDS_Map::SetNumber(const RValue* key, const RValue* value) {
    if (value->kind != RVK_NUMBER) return false;
    DsMapEntry* e = FindNumber(key);
    if (!e || !Ds_BitCopyKind(&e->value)) return false;
    e->key = *key;
    e->value = *value;
    return true;
}

inline DsMapEntry* CDS_Map::Find(const RValue* key) {
    if (DsMapEntry* e = FindNumber(key)) return e;
    return FindGeneral(key);
}

template <class F>
void CDS_Map::ForEach(F f) const {
    for (int32_t b = 0; b <= m_Mask; ++b)
        for (Node* n = m_pBuckets[b].first; n; n = n->next) f(&n->entry);
}

// The key hash that places entries in buckets (and so sets the iteration order).
uint32_t DsMap_HashKey(const RValue* key);
