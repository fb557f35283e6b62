// Integer-keyed open-addressing maps with displacement probing, on the table
// scheme of core/robin_hood.h: EventMap, from an event key (type << 32 |
// subtype) to the CEvent an object runs for it, and IntMap, from a 32-bit key
// to a pointer (an object's children, and other subsystems' integer maps).
//
// Both keep entries {value, key, hash} with a 31-bit hash (0 marks an empty
// slot), start at a power-of-two capacity and double when an insertion would
// take the count past 0.6 of the capacity. Iteration is in slot order, which
// object preparation relies on for its order of inheritance. Values are never
// owned: replacing or clearing leaves them alone (a CEvent may be shared by
// several objects' maps).
#pragma once

#include <cstdint>

#include "core/memory_manager.h"
#include "core/robin_hood.h"
#include "value/object_set.h"

namespace world_detail {

template <typename Key, typename Value, uint32_t (*HashOf)(Key)>
class KeyedMap {
public:
    struct Entry {
        Value* value;
        Key key;
        int32_t hash;  // 0: empty
    };

    explicit KeyedMap(int32_t capacity) { robin_hood::Allocate(this, capacity); }
    ~KeyedMap() { MemoryManager::Free(entries); }
    KeyedMap(const KeyedMap&) = delete;
    KeyedMap& operator=(const KeyedMap&) = delete;

    static int32_t Hash(Key key) {
        const int32_t hash = static_cast<int32_t>(HashOf(key) & kHashMask31);
        return hash ? hash : 1;  // 0 is the empty mark: the one key that would hash to it takes 1
    }

    // Stores the value under the key; an entry with an equal key is overwritten.
    void Insert(Key key, Value* value) {
        auto same = [](const Entry& a, const Entry& b) { return a.key == b.key; };
        if (count + 1 > growThreshold) robin_hood::Rehash(this, capacity * 2, same, [](Entry*) {});
        robin_hood::Place(this, Entry{value, key, Hash(key)}, same, [](Entry*) {});
    }

    Value* Find(Key key) const {
        const int32_t i = robin_hood::Find(this, Hash(key), [key](const Entry& e) { return e.key == key; });
        return i >= 0 ? entries[i].value : nullptr;
    }
    bool Contains(Key key) const {
        return robin_hood::Find(this, Hash(key), [key](const Entry& e) { return e.key == key; }) >= 0;
    }

    // Takes the key's entry out, the entries probed past it moving back one
    // slot each, and gives its value through *removed (the caller disposes of
    // it). False, and nothing changed, when the key is not there.
    bool Remove(Key key, Value** removed = nullptr) {
        const int32_t i = robin_hood::Find(this, Hash(key), [key](const Entry& e) { return e.key == key; });
        if (i < 0) return false;
        if (removed) *removed = entries[i].value;
        robin_hood::RemoveAt(this, i);
        return true;
    }

    // Empties the map, keeping its capacity; the values are left alone.
    void Clear() {
        for (int32_t i = 0; i < capacity; ++i) entries[i] = Entry{};
        count = 0;
    }

    // Calls fn(key, value) for every entry in slot order.
    template <typename Fn>
    void ForEach(Fn&& fn) const {
        for (int32_t i = 0; i < capacity; ++i)
            if (entries[i].hash > 0) fn(entries[i].key, entries[i].value);
    }

    int32_t capacity = 0;
    int32_t count = 0;
    int32_t mask = 0;
    int32_t growThreshold = 0;
    Entry* entries = nullptr;
};

inline uint32_t EventKeyHash(uint64_t key) { return static_cast<uint32_t>((key * 0x1E3779B97F4A7C55ull) >> 32) + 1; }
inline uint32_t IntKeyHash(int32_t key) { return Hash_Int(static_cast<uint32_t>(key)); }

}  // namespace world_detail

class CEvent;

inline uint64_t EventKey(int32_t type, int32_t subtype) {
    return (static_cast<uint64_t>(static_cast<uint32_t>(type)) << 32) |
           static_cast<uint64_t>(static_cast<int64_t>(subtype));
}

// An object's events, which also note the types they have an event of: a
// lookup of a type without one (most dispatches of an object that has few
// events) is answered without hashing or probing. A removal leaves its type
// noted, which costs a probe, never an event.
class EventMap : public world_detail::KeyedMap<uint64_t, CEvent, world_detail::EventKeyHash> {
    using Base = world_detail::KeyedMap<uint64_t, CEvent, world_detail::EventKeyHash>;

public:
    using Base::Base;
    void Insert(uint64_t key, CEvent* value) {
        types |= TypeBit(key);
        Base::Insert(key, value);
    }
    CEvent* Find(uint64_t key) const { return (types & TypeBit(key)) ? Base::Find(key) : nullptr; }
    bool Contains(uint64_t key) const { return (types & TypeBit(key)) && Base::Contains(key); }
    void Clear() {
        types = 0;
        Base::Clear();
    }

private:
    // Types from 63 on share the last bit.
    static uint64_t TypeBit(uint64_t key) {
        const uint64_t type = key >> 32;
        return uint64_t{1} << (type < 63 ? type : 63);
    }
    uint64_t types = 0;
};

template <typename Value>
using IntMap = world_detail::KeyedMap<int32_t, Value, world_detail::IntKeyHash>;
