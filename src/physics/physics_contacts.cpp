/*
 * Collects the manifolds of solved contacts into one record per fixture pair and decides whether
 * two fixtures may collide. PostSolve passes each contact to Push, which has Reserve find or make
 * the pair's record and then fills the pool place it gets back. Records refer to the pool by
 * position and the index refers to records by number, so either array can move when it grows. All
 * three empty together, in Clear or in the Pop that takes the last record.
 */
#include "physics/physics_contacts.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "core/console.h"
#include "core/memory_manager.h"
#include "physics/physics_object.h"
#include "physics/physics_world.h"

namespace {

constexpr int32_t kRecordStep = 10;

template <typename T>
T* AllocArray(int32_t count) {
    return static_cast<T*>(MemoryManager::Alloc(uint64_t(count) * sizeof(T), __FILE__, __LINE__, true));
}

// Grown by half again at least, never shrunk: arrays are kept from frame to
// frame.
template <typename T>
void Grow(T** array, int32_t used, int32_t* capacity) {
    // Starting from 10 the capacity goes 20, 30, 45: the fixed step rules while half the capacity
    // is smaller than it.
    const int32_t grown = *capacity + std::max(kRecordStep, *capacity / 2);
    T* bigger = AllocArray<T>(grown);
    // Elements move as raw bytes, so T must stay trivially copyable. Pointers into the old array
    // are dead after the Free.
    memcpy(bigger, *array, sizeof(T) * size_t(used));
    MemoryManager::Free(*array);
    *array = bigger;
    *capacity = grown;
}

}  // namespace

b2Fixture* PhysicsFixture_Key(b2Fixture* fixture) {
    const uintptr_t data = fixture->GetUserData().pointer;
    // A twin's user data is its entry's address with the mark added, so the mark is masked off
    // before the pointer is followed.
    return (data & kPhysicsTwinMark) ? reinterpret_cast<PhysicsFixtureEntry*>(data & ~kPhysicsTwinMark)->fixture
                                     : fixture;
}

PhysicsWorldManifold PhysicsManifold::World() const {
    b2WorldManifold world{};
    // Initialize fills only as many points as the manifold has, so point1 means something only
    // when pointCount is 2.
    world.Initialize(&manifold, transformA, radiusA, transformB, radiusB);
    return {world.normal.x, world.normal.y, world.points[0].x, world.points[0].y, world.points[1].x, world.points[1].y};
}

PhysicsContactStack::PhysicsContactStack()
    : m_records(AllocArray<PhysicsContactRecord>(kRecordStep)),
      m_capacity(kRecordStep),
      m_pool(AllocArray<PhysicsManifold>(kRecordStep)),
      m_poolCapacity(kRecordStep) {
    // Home masks with the index size minus one, so the index must have slots before the first
    // lookup.
    Reindex();
}

PhysicsContactStack::~PhysicsContactStack() {
    MemoryManager::Free(m_records);
    MemoryManager::Free(m_pool);
}

void PhysicsContactStack::Push(b2Contact* contact) {
    b2Fixture* a = contact->GetFixtureA();
    b2Fixture* b = contact->GetFixtureB();
    // Written in place: a step pushes every solved contact.
    PhysicsManifold* m = Reserve(PhysicsFixture_Key(a), PhysicsFixture_Key(b));
    if (!m) return;
    m->manifold = *contact->GetManifold();
    // Transforms are copied now because later sub-steps move the bodies, and World must place the
    // manifold where it was at this step. They come from the contact's own fixtures, not from the
    // keys.
    m->transformA = a->GetBody()->GetTransform();
    m->transformB = b->GetBody()->GetTransform();
    m->radiusA = a->GetShape()->m_radius;
    m->radiusB = b->GetShape()->m_radius;
}

namespace {
void Order(const b2Fixture* a, const b2Fixture* b, const b2Fixture** low, const b2Fixture** high) {
    // std::less orders unrelated pointers consistently, which a bare < does not promise.
    const bool swap = std::less<const b2Fixture*>()(b, a);
    *low = swap ? b : a;
    *high = swap ? a : b;
}
}  // namespace

size_t PhysicsContactStack::Home(const b2Fixture* low, const b2Fixture* high) const {
    const uint64_t h = reinterpret_cast<uintptr_t>(low) * 0x9E3779B97F4A7C15ull ^
                       reinterpret_cast<uintptr_t>(high) * 0xC2B2AE3D27D4EB4Full;
    // The low bits of a product depend only on the low bits of the address, which alignment makes
    // alike, so higher bits are used. The mask works because the size is a power of two.
    return static_cast<size_t>(h >> 20) & (m_index.size() - 1);
}

bool PhysicsContactStack::Holds(int32_t record, const b2Fixture* low, const b2Fixture* high) const {
    if (record >= m_count) return false;
    const PhysicsContactRecord& r = m_records[record];
    return (r.fixtureA == low && r.fixtureB == high) || (r.fixtureA == high && r.fixtureB == low);
}

size_t PhysicsContactStack::Find(const b2Fixture* low, const b2Fixture* high) const {
    const size_t mask = m_index.size() - 1;
    // The loop ends because Reserve keeps at least a quarter of the slots empty. Tombstones and
    // entries that fail Holds are stepped over, since the wanted pair may lie behind them.
    for (size_t at = Home(low, high);; at = (at + 1) & mask) {
        const int32_t record = RecordAt(at);
        if (record == kEmpty) return SIZE_MAX;
        if (record >= 0 && m_index[at].low == low && Holds(record, low, high)) return at;
    }
}

// The record leaves the index (its keys are about to change, or it is gone).
void PhysicsContactStack::Forget(int32_t record) {
    PhysicsContactRecord& r = m_records[record];
    // A tombstone rather than an empty slot, or probes for pairs placed further along would stop
    // here. When the pair's other fixture goes later, slot is already -1 and nothing is touched.
    if (r.slot >= 0 && RecordAt(size_t(r.slot)) == record) m_index[size_t(r.slot)].record = kTombstone;
    r.slot = -1;
}

void PhysicsContactStack::Enter(int32_t record, const b2Fixture* low, const b2Fixture* high) {
    const size_t mask = m_index.size() - 1;
    size_t at = Home(low, high);
    while (RecordAt(at) >= 0) at = (at + 1) & mask;
    // A reused tombstone is already counted in m_used, so only a truly empty slot adds to it.
    if (RecordAt(at) == kEmpty) ++m_used;
    m_index[at] = Slot{low, record, m_generation};
    m_records[record].slot = static_cast<int32_t>(at);
}

// Room for twice the records: every live record is entered afresh.
void PhysicsContactStack::Reindex() {
    // Capacity 10 gives 32 slots, 20 gives 64 and 45 gives 128.
    size_t size = 32;
    while (size < size_t(m_capacity) * 2) size *= 2;
    m_index.assign(size, Slot{nullptr, kEmpty, 0});
    m_generation = 1;
    m_used = 0;
    for (int32_t i = 0; i < m_count; ++i) {
        PhysicsContactRecord& r = m_records[i];
        r.slot = -1;
        // A pair that lost a fixture can't be looked up again; its record stays in the array and
        // is still popped.
        if (!r.fixtureA || !r.fixtureB) continue;
        const b2Fixture *low, *high;
        Order(r.fixtureA, r.fixtureB, &low, &high);
        Enter(i, low, high);
    }
}

void PhysicsContactStack::PushManifold(b2Fixture* keyA, b2Fixture* keyB, const PhysicsManifold& manifold) {
    if (PhysicsManifold* m = Reserve(keyA, keyB)) *m = manifold;
}

PhysicsManifold* PhysicsContactStack::Reserve(b2Fixture* keyA, b2Fixture* keyB) {
    const b2Fixture *low, *high;
    Order(keyA, keyB, &low, &high);
    const size_t found = Find(low, high);
    PhysicsContactRecord* record = found != SIZE_MAX ? &m_records[m_index[found].record] : nullptr;
    // Tested before a pool place is taken, so a dropped manifold uses none.
    if (record && record->manifoldCount >= kPhysicsMaxManifolds) {
        g_DebugConsole->Output("WARNING: Too many manifolds in collision\n");
        return nullptr;
    }
    // Growing the pool leaves the records where they are, so the record pointer found above stays
    // valid.
    if (m_poolCount == m_poolCapacity) Grow(&m_pool, m_poolCount, &m_poolCapacity);
    const int32_t position = m_poolCount++;
    if (record) {
        record->manifolds[record->manifoldCount++] = position;
        return &m_pool[position];
    }
    if (m_count == m_capacity) {
        Grow(&m_records, m_count, &m_capacity);
        // The index must keep at least two slots per record of capacity, so it is rebuilt with the
        // larger array.
        Reindex();
    } else if ((m_used + 1) * 4 > m_index.size() * 3) {
        // Live entries fill at most half the index, so tombstones and entries of popped records
        // brought it here, and a rebuild sheds them. With 32 slots this happens once 24 are used.
        Reindex();
    }
    const int32_t index = m_count++;
    PhysicsContactRecord& r = m_records[index];
    r.manifoldCount = 1;
    r.fixtureA = keyA;
    r.fixtureB = keyB;
    r.instanceA = r.instanceB = nullptr;
    r.manifolds[0] = position;
    Enter(index, low, high);
    return &m_pool[position];
}

PhysicsContactRecord* PhysicsContactStack::Pop() {
    if (m_count == 0) return nullptr;
    // The record's entry stays until the stack is empty: the dispatch pops
    // every record, and a lookup in between ignores an entry that names a
    // record out of use or one that holds another pair.
    PhysicsContactRecord* last = &m_records[--m_count];
    // Clear resets counts and leaves the memory alone, so the record returned and its manifolds
    // can still be read until the next push.
    if (m_count == 0) Clear();
    return last;
}

void PhysicsContactStack::Clear() {
    m_count = 0;
    m_poolCount = 0;
    m_used = 0;
    // Moving to a new generation empties the index without touching its slots.
    if (++m_generation == 0) {
        // Every generation used: the slots are emptied for real once.
        std::fill(m_index.begin(), m_index.end(), Slot{nullptr, kEmpty, 0});
        m_generation = 1;
    }
}

void PhysicsContactStack::RemoveFixture(const b2Fixture* key) {
    for (int32_t i = 0; i < m_count; ++i) {
        PhysicsContactRecord& r = m_records[i];
        if (r.fixtureA != key && r.fixtureB != key) continue;
        // Only the keys change: the record keeps its place, so the order and count of records hold
        // while a dispatch is under way.
        Forget(i);
        if (r.fixtureA == key) r.fixtureA = nullptr;
        if (r.fixtureB == key) r.fixtureB = nullptr;
    }
}

void PhysicsContactListener::PostSolve(b2Contact* contact, const b2ContactImpulse*) {
    m_world->Contacts().Push(contact);
}

bool PhysicsContactFilter::ShouldCollide(b2Fixture* a, b2Fixture* b) {
    const b2Filter& fa = a->GetFilterData();
    const b2Filter& fb = b->GetFilterData();
    if (fa.groupIndex == fb.groupIndex && fa.groupIndex != 0) return fa.groupIndex > 0;
    const PhysicsFixtureEntry* ea = PhysicsFixture_Entry(a);
    const PhysicsFixtureEntry* eb = PhysicsFixture_Entry(b);
    const uint32_t categoryA = ea ? ea->categoryBits : fa.categoryBits;
    const uint32_t maskA = ea ? ea->maskBits : fa.maskBits;
    const uint32_t categoryB = eb ? eb->categoryBits : fb.categoryBits;
    const uint32_t maskB = eb ? eb->maskBits : fb.maskBits;
    // Both directions must agree. With category 2 and mask 4 against category 4 and mask 1, the
    // first test passes (4 & 4) but the second fails (2 & 1), so the two don't collide.
    return (maskA & categoryB) != 0 && (categoryA & maskB) != 0;
}
