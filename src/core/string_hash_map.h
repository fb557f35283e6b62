// CHashMap_Str: the engine's string-keyed open-addressing hash map (Robin Hood
// placement, doubling above 60 % load). It holds variable names, built-in
// variable names, effect descriptions and asset tags.
//
// The map never copies keys: callers insert texts that outlive the map (or
// that they free themselves, for example from the on-replace hook).
#pragma once

#include <cstdint>
#include <cstring>

#include "core/hashes.h"
#include "core/memory_manager.h"

template <typename Value>
class CHashMap_Str {
public:
    struct Slot {
        Value value;
        const char* key;
        uint32_t hash;  // 31-bit key hash; 0 marks an empty slot
    };
    // Called with the old slot when an insert meets an equal key, before the
    // slot takes the new key and value.
    using ReplaceHook = void (*)(Slot* slot);

    CHashMap_Str() { Reset(8); }
    ~CHashMap_Str() { MemoryManager::Free(m_slots); }
    CHashMap_Str(const CHashMap_Str&) = delete;
    CHashMap_Str& operator=(const CHashMap_Str&) = delete;

    // MurmurHash3 (32-bit, seed 0) of the key's bytes, as stored: 31 bits.
    // A key whose hash comes out 0 is stored as 1, so that it never reads as
    // an empty slot.
    static uint32_t Hash(const char* key) {
        uint32_t h = Hash_Murmur3(key, static_cast<uint32_t>(strlen(key)), 0) & 0x7FFFFFFFu;
        return h ? h : 1;
    }
    static bool Equal(const char* a, const char* b) { return strcmp(a, b) == 0; }

    // False (the map as it was) when the map could not grow to take it.
    bool Insert(const char* key, Value value) {
        if (!MakeRoom()) return false;
        ++m_count;
        Place(Hash(key), key, value, true);
        return true;
    }

    // Grows the table, when it must, so that the next insert needs no block:
    // a caller that makes the key for the map calls it first, so that no key
    // is made that a refused table would lose. False when the larger table
    // was refused (the table stays as it was and holds no more).
    bool MakeRoom() { return (m_slots && m_count <= m_growThreshold) || Grow(); }

    // The value stored under key, or null.
    Value* Find(const char* key) {
        if (!m_slots) return nullptr;  // the first table was refused
        uint32_t h = Hash(key);
        int32_t i = static_cast<int32_t>(h) & m_mask;
        for (int32_t d = 0;; ++d, i = (i + 1) & m_mask) {
            Slot& s = m_slots[i];
            if (s.hash == 0) return nullptr;
            if (s.hash == h && Equal(s.key, key)) return &s.value;
            if (d > Distance(i, s.hash)) return nullptr;
        }
    }

    // Removes key (backward-shift deletion); false when it is absent.
    bool Remove(const char* key) {
        if (!m_slots) return false;
        const uint32_t h = Hash(key);
        int32_t i = static_cast<int32_t>(h) & m_mask;
        for (int32_t d = 0;; ++d, i = (i + 1) & m_mask) {
            const Slot& s = m_slots[i];
            if (s.hash == 0 || d > Distance(i, s.hash)) return false;
            if (s.hash == h && Equal(s.key, key)) break;
        }
        for (;;) {
            const int32_t next = (i + 1) & m_mask;
            const Slot& n = m_slots[next];
            if (n.hash == 0 || Distance(next, n.hash) == 0) break;
            m_slots[i] = n;
            i = next;
        }
        m_slots[i] = Slot{};
        --m_count;
        return true;
    }

    int32_t Capacity() const { return m_capacity; }
    int32_t Count() const { return m_count; }
    int32_t GrowThreshold() const { return m_growThreshold; }
    void SetReplaceHook(ReplaceHook hook) { m_onReplace = hook; }

    // Calls f(key, value) for every used slot in slot order.
    template <typename F>
    void ForEach(F f) const {
        for (int32_t i = 0; i < m_capacity; ++i)
            if (m_slots[i].hash) f(m_slots[i].key, m_slots[i].value);
    }

private:
    int32_t Distance(int32_t slot, uint32_t hash) const {
        return (slot + m_capacity - (static_cast<int32_t>(hash) & m_mask)) & m_mask;
    }

    // Takes a new empty table of `capacity` slots; the block first, so that
    // a refused one (whether it returns null or unwinds) leaves the map's
    // table and its sizes as they were.
    bool Reset(int32_t capacity) {
        auto* slots = static_cast<Slot*>(MemoryManager::Alloc(sizeof(Slot) * static_cast<uint64_t>(capacity),
                                                             __FILE__, __LINE__, true));
        if (!slots) return false;
        m_slots = slots;
        m_capacity = capacity;
        m_mask = capacity - 1;
        m_growThreshold = static_cast<int32_t>(static_cast<float>(capacity) * 0.6f);
        return true;
    }

    bool Grow() {
        Slot* old = m_slots;
        int32_t oldCapacity = m_capacity;
        if (!Reset(oldCapacity ? oldCapacity * 2 : 8)) return false;
        for (int32_t i = 0; i < oldCapacity; ++i)
            if (old[i].hash) Place(old[i].hash, old[i].key, old[i].value, false);
        MemoryManager::Free(old);
        return true;
    }

    // Robin Hood placement from the home slot. Only a new insert can meet an
    // equal key: the entries carried on after a swap are already unique.
    void Place(uint32_t hash, const char* key, Value value, bool mayReplace) {
        int32_t i = static_cast<int32_t>(hash) & m_mask;
        for (int32_t d = 0;; ++d, i = (i + 1) & m_mask) {
            Slot& s = m_slots[i];
            if (s.hash == 0) {
                s = Slot{value, key, hash};
                return;
            }
            int32_t own = Distance(i, s.hash);
            if (mayReplace && s.hash == hash && own == d && Equal(s.key, key)) {
                if (m_onReplace) m_onReplace(&s);
                s.key = key;
                s.value = value;
                --m_count;
                return;
            }
            if (own < d) {
                Slot carried = s;
                s = Slot{value, key, hash};
                hash = carried.hash;
                key = carried.key;
                value = carried.value;
                d = own;
                mayReplace = false;
            }
        }
    }

    int32_t m_capacity = 0;
    int32_t m_count = 0;
    int32_t m_mask = 0;
    int32_t m_growThreshold = 0;
    Slot* m_slots = nullptr;
    ReplaceHook m_onReplace = nullptr;
};
