/*
 * Keeps one table from 64-bit bytecode addresses to VMPrepared pointers, created by the first call
 * that needs it. The free functions turn the address into a key and forward to that table, where
 * Lookup serves finding, replacing and removing alike, while Place puts new and rehashed entries
 * in. Place and Remove keep each probe run ordered by displacement, which is what lets Lookup stop
 * early. The table holds the records without owning them: removing an entry or destroying the
 * cache frees none of them.
 */
#include "vm/code_cache.h"

#include <cstdlib>

#include "core/memory_manager.h"

namespace {

struct Slot {
    VMPrepared* value;
    uint64_t key;
    uint32_t hash;  // 0 marks an empty slot
};

class CodeCache {
public:
    CodeCache() { Reset(8); }
    ~CodeCache() { MemoryManager::Free(m_slots); }

    static uint32_t Hash(uint64_t key) { return (static_cast<uint32_t>(key) + 1) & 0x7FFFFFFFu; }

    VMPrepared* Find(uint64_t key) const {
        int32_t i = Lookup(key);
        return i < 0 ? nullptr : m_slots[i].value;
    }

    void Insert(uint64_t key, VMPrepared* value) {
        int32_t found = Lookup(key);
        if (found >= 0) {
            m_slots[found].value = value;
            return;
        }
        // Integer arithmetic makes the limit 4 for 8 slots, so the fifth new key doubles the table
        // before it is placed. The spare slots also end the probe loops, which have no bound of
        // their own.
        if (m_count + 1 > m_capacity * 3 / 5) Grow();
        Place({value, key, Hash(key)});
        ++m_count;
    }

    void Remove(uint64_t key) {
        int32_t i = Lookup(key);
        if (i < 0) return;
        // Backward-shift deletion: pull the following displaced entries one slot back.
        for (int32_t next = (i + 1) & m_mask; m_slots[next].hash != 0 && Distance(next, m_slots[next].hash) > 0;
             i = next, next = (next + 1) & m_mask)
            m_slots[i] = m_slots[next];
        m_slots[i] = {};
        --m_count;
    }

    int32_t Count() const { return m_count; }

private:
    // The mask makes the distance wrap: with 8 slots, an entry of home 6 sitting in slot 1 is (1 -
    // 6) & 7 = 3 away.
    int32_t Distance(int32_t slot, uint32_t hash) const { return (slot - static_cast<int32_t>(hash & static_cast<uint32_t>(m_mask))) & m_mask; }

    int32_t Lookup(uint64_t key) const {
        uint32_t h = Hash(key);
        int32_t i = static_cast<int32_t>(h) & m_mask;
        for (int32_t d = 0;; ++d, i = (i + 1) & m_mask) {
            const Slot& s = m_slots[i];
            // Place would have put the sought key ahead of an entry nearer its home, so meeting
            // one proves the key absent.
            if (s.hash == 0 || d > Distance(i, s.hash)) return -1;
            if (s.hash == h && s.key == key) return i;
        }
    }

    void Place(Slot entry) {
        int32_t i = static_cast<int32_t>(entry.hash) & m_mask;
        for (int32_t d = 0;; ++d, i = (i + 1) & m_mask) {
            Slot& s = m_slots[i];
            if (s.hash == 0) {
                s = entry;
                return;
            }
            int32_t theirs = Distance(i, s.hash);
            if (theirs < d) {
                Slot displaced = s;
                s = entry;
                entry = displaced;
                d = theirs;
            }
        }
    }

    void Reset(int32_t capacity) {
        m_capacity = capacity;
        // The mask works as a modulo only for powers of two; 8 and its doublings keep to that.
        m_mask = capacity - 1;
        m_slots = static_cast<Slot*>(MemoryManager::Alloc(sizeof(Slot) * static_cast<uint64_t>(capacity), __FILE__, __LINE__, true));
    }

    void Grow() {
        Slot* old = m_slots;
        int32_t oldCapacity = m_capacity;
        // Reset overwrites m_slots, hence the saved pointer. Homes depend on the mask, so entries
        // are placed anew; m_count stays as it is.
        Reset(oldCapacity * 2);
        for (int32_t i = 0; i < oldCapacity; ++i)
            if (old[i].hash != 0) Place(old[i]);
        MemoryManager::Free(old);
    }

    Slot* m_slots = nullptr;
    int32_t m_capacity = 0;
    int32_t m_mask = 0;
    int32_t m_count = 0;
};

CodeCache& Cache() {
    static CodeCache cache;
    return cache;
}

uint64_t Key(const void* p) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)); }

}  // namespace

VMPrepared* CodeCache_Find(const void* bytecode) { return Cache().Find(Key(bytecode)); }
void CodeCache_Insert(const void* bytecode, VMPrepared* prepared) { Cache().Insert(Key(bytecode), prepared); }
void CodeCache_Remove(const void* bytecode) { Cache().Remove(Key(bytecode)); }
int32_t CodeCache_Count() { return Cache().Count(); }
