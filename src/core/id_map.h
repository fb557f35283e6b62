// IdMap: a map from a 32-bit id to a small value, all in one open-addressing
// table with displacement probing (core/robin_hood.h), for lookups that run
// for every instance made or freed (ids of instances, layers and layer
// elements). Taking an entry in or out allocates nothing while the table has
// room, and the table keeps room for its recent peak (DecayingPeak), so a
// room filled and emptied every frame keeps its table.
//
// Lookups read as std::unordered_map's (find, end, at, contains, emplace,
// erase), except that entries move when others come and go: a
// pointer to an entry is good until the next insertion or removal. There is
// no iteration: the table's order says nothing.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "core/decaying_peak.h"
#include "core/memory_manager.h"
#include "core/robin_hood.h"

template <typename V, int32_t Floor = 16>
class IdMap {
    static_assert(std::is_trivially_copyable_v<V>, "entries move by copy");
    static_assert(Floor >= 2 && (Floor & (Floor - 1)) == 0, "the floor is a power of two");

public:
    struct Entry {
        int32_t first;  // the id
        int32_t hash;   // 0: empty
        V second;
    };

    IdMap() = default;
    ~IdMap() { MemoryManager::Free(m_table.entries); }
    IdMap(const IdMap& other) { CopyFrom(other); }
    IdMap& operator=(const IdMap& other) {
        if (this != &other) {
            clear();
            CopyFrom(other);
        }
        return *this;
    }
    IdMap(IdMap&& other) noexcept { TakeFrom(other); }
    IdMap& operator=(IdMap&& other) noexcept {
        if (this != &other) {
            clear();
            TakeFrom(other);
        }
        return *this;
    }

    Entry* end() const { return nullptr; }
    Entry* find(int32_t id) {
        const int32_t at = Position(id);
        return at >= 0 ? &m_table.entries[at] : nullptr;
    }
    const Entry* find(int32_t id) const { return const_cast<IdMap*>(this)->find(id); }
    bool contains(int32_t id) const { return Position(id) >= 0; }
    V& at(int32_t id) {
        Entry* e = find(id);
        if (!e) throw std::out_of_range("IdMap::at: no such id");
        return e->second;
    }

    // The id's entry and true when it was added; false when it was there
    // (its value kept). One probe either way.
    std::pair<Entry*, bool> emplace(int32_t id, const V& value) {
        if (!m_table.entries) robin_hood::Allocate(&m_table, Floor);
        bool had = false;
        V kept{};
        const int32_t at = robin_hood::Insert(&m_table, Entry{id, Hash(id), value}, SameId, [&](Entry* e) {
            had = true;
            kept = e->second;
        });
        Entry* e = &m_table.entries[at];
        if (had) {
            e->second = kept;
            return {e, false};
        }
        m_peak.Note(m_table.count);
        return {e, true};
    }
    // Stores the value under the id, in place of any it had.
    void Set(int32_t id, const V& value) { Put(id, value); }

    size_t erase(int32_t id) {
        const int32_t at = Position(id);
        if (at < 0) return 0;
        RemoveAt(at);
        return 1;
    }
    void erase(Entry* e) { RemoveAt(static_cast<int32_t>(e - m_table.entries)); }

    // Empties the map and gives back its table.
    void clear() {
        MemoryManager::Free(m_table.entries);
        m_table = Table{};
    }
    size_t size() const { return static_cast<size_t>(m_table.count); }
    // Starts the load of the id's home entry, for a lookup or an insertion
    // some work later (a table out of the cache costs a miss an id).
    void Prefetch(int32_t id) const {
        if (!m_table.entries) return;
        const Entry* home = &m_table.entries[Hash(id) & m_table.mask];
        // GCC 12 drops a prefetch of an address made through Hash (the
        // function compiled to a bare return); the empty asm keeps it.
        asm volatile("" : "+r"(home));
        __builtin_prefetch(home);
    }
    // The farthest any entry lies from its home position: the longest probe
    // a lookup makes.
    int32_t LongestProbe() const {
        int32_t longest = 0;
        for (int32_t i = 0; i < m_table.capacity; ++i) {
            const Entry& e = m_table.entries[i];
            if (e.hash != 0) longest = std::max(longest, robin_hood::Distance(&m_table, i, e));
        }
        return longest;
    }
    bool empty() const { return m_table.count == 0; }

private:
    // The record core/robin_hood.h works on.
    struct Table {
        int32_t capacity = 0;
        int32_t count = 0;
        int32_t mask = 0;
        int32_t growThreshold = 0;
        Entry* entries = nullptr;
    };

    // Ids come from counters. Runs of 64 neighbouring ids stay neighbours in
    // the table (a run of new ids is a walk of memory, not a cache miss an
    // id), and the runs are spread through the table by a multiplication:
    // with the ids' own order as the table's, the ids that live long (a run of
    // home positions) and the ids made since met once the new ones' homes
    // wrapped round onto theirs, and each new id probed to the end of the
    // living run. Spread, the runs of a stretch of ids smaller than the table
    // never share a home, and a run that meets a living one moves on by about
    // a run. The high half folded into the low one spreads ids that differ
    // only there.
    static int32_t Hash(int32_t id) {
        const uint32_t u = static_cast<uint32_t>(id) ^ (static_cast<uint32_t>(id) >> 16);
        const uint32_t run = (u >> 6) * 0x9E3779B1u;
        const auto h = static_cast<int32_t>(((run << 6) | (u & 63)) & 0x7FFFFFFF);
        return h ? h : 1;
    }
    static bool SameId(const Entry& a, const Entry& b) { return a.first == b.first; }

    int32_t Position(int32_t id) const {
        if (!m_table.entries) return -1;
        return robin_hood::Find(&m_table, Hash(id), [id](const Entry& e) { return e.first == id; });
    }

    Entry* Put(int32_t id, const V& value) {
        if (!m_table.entries) robin_hood::Allocate(&m_table, Floor);
        const int32_t at = robin_hood::Insert(&m_table, Entry{id, Hash(id), value}, SameId, [](Entry*) {});
        m_peak.Note(m_table.count);
        return &m_table.entries[at];
    }

    // Backward-shift removal; the table shrinks once a quarter of it holds
    // both the count and the recent peak.
    void RemoveAt(int32_t at) {
        robin_hood::RemoveAt(&m_table, at);
        if (m_table.count * 4 >= m_table.capacity || m_table.capacity <= Floor) return;
        const int64_t peak = m_peak.Value();
        // A peak above 0.3 of the capacity (and a little more, for the
        // float product below) keeps the table whole by the rule below: a
        // table emptied in the frame of its peak passes here on most removals.
        if (peak * 10 > int64_t{m_table.capacity} * 3 + 10) return;
        const auto keep = static_cast<int32_t>(peak > m_table.count ? peak : m_table.count);
        const int32_t fit = robin_hood::ShrinkCapacity(keep, static_cast<float>(Floor), Floor - 1);
        if (fit < m_table.capacity) robin_hood::Rehash(&m_table, fit, SameId, [](Entry*) {});
    }

    void CopyFrom(const IdMap& other) {
        if (!other.m_table.entries) return;
        robin_hood::Allocate(&m_table, other.m_table.capacity);
        for (int32_t i = 0; i < other.m_table.capacity; ++i) m_table.entries[i] = other.m_table.entries[i];
        m_table.count = other.m_table.count;
    }
    void TakeFrom(IdMap& other) {
        m_table = other.m_table;
        m_peak = other.m_peak;
        other.m_table = Table{};
    }

    Table m_table;
    DecayingPeak m_peak;
};
