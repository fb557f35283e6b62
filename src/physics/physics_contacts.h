// Contacts of a physics world and the collision filter.
//
// During a library step the contact listener copies every solved contact's
// manifold into the world's PhysicsContactStack; after the frame's steps the
// world pops the records and performs the Collision events of each pair
// (CPhysicsWorld::DispatchCollisions, physics_world.h). A pair is keyed by
// its two fixtures' contact keys in either order, so one pair gathers the
// manifolds of every sub-step of the frame (at most 8; more print
// "WARNING: Too many manifolds in collision\n" once per extra manifold and
// are dropped). Records keep the order of their pairs' first contacts; a
// pair's record is found through a hash index, and the record array grows
// geometrically and is kept from frame to frame, so a step of thousands of
// contacts costs no more than a pass over them.
//
// Contact keys: a chain bound in both windings reports as its first
// fixture; every other library fixture is its own key (physics_object.h
// marks the twin's user data, so that the common case reads nothing).
//
// Nothing here calls back into scripts or raises errors: the listener and
// the filter run inside the library's step and only record or answer.
//
// Main thread only.
#pragma once

#include <box2d/box2d.h>

#include <cstdint>
#include <vector>

class CPhysicsWorld;
class Instance;

constexpr int32_t kPhysicsMaxManifolds = 8;

// A manifold in world space (metres; the normal is a unit vector from
// fixture A's shape towards fixture B's).
struct PhysicsWorldManifold {
    float normalX, normalY;
    float point0X, point0Y;
    float point1X, point1Y;
};

// One step's manifold of a contact with what places it in the world: the
// two bodies' transforms and the shapes' radii at that step.
struct PhysicsManifold {
    b2Manifold manifold;
    b2Transform transformA, transformB;
    float radiusA, radiusB;
    // As the library's b2WorldManifold computes it from these.
    PhysicsWorldManifold World() const;
};

// A pair's record. Its manifolds live in the stack's manifold pool, in the
// order they came (PhysicsContactStack::Manifold), so that records stay
// small and a step's pushes write one place each.
struct PhysicsContactRecord {
    int32_t manifoldCount;
    b2Fixture* fixtureA;  // contact keys; null once that fixture is gone
    b2Fixture* fixtureB;
    // The pair's instances, taken when the record is dispatched (the
    // fixtures may go while its events run).
    Instance* instanceA;
    Instance* instanceB;
    int32_t manifolds[kPhysicsMaxManifolds];  // pool positions
    // The record's slot in the stack's index while it is entered there, so
    // that taking it out needs no second lookup.
    int32_t slot;
};

class PhysicsContactStack {
public:
    PhysicsContactStack();  // room for 10 records
    ~PhysicsContactStack();
    PhysicsContactStack(const PhysicsContactStack&) = delete;
    PhysicsContactStack& operator=(const PhysicsContactStack&) = delete;

    // Records one touching contact: its manifold under the pair of its
    // fixtures' keys.
    void Push(b2Contact* contact);
    // The same for a manifold already in hand (keys given).
    void PushManifold(b2Fixture* keyA, b2Fixture* keyB, const PhysicsManifold& manifold);
    // The last record in use, taken off; null when empty. Valid until the
    // next push.
    PhysicsContactRecord* Pop();
    // Clears the key from every record in use.
    void RemoveFixture(const b2Fixture* key);
    void Clear();

    int32_t Count() const { return m_count; }
    int32_t Capacity() const { return m_capacity; }
    const PhysicsContactRecord& At(int32_t i) const { return m_records[i]; }
    // Manifold i of a record (0 .. manifoldCount - 1); as valid as the record.
    const PhysicsManifold& Manifold(const PhysicsContactRecord& record, int32_t i) const {
        return m_pool[record.manifolds[i]];
    }

private:
    // The index from a pair (its keys in address order) to its record:
    // open addressing with linear probing, at most three quarters used
    // (live entries and tombstones); emptied whenever the stack is, by
    // moving to the next generation (a slot of an older one is empty).
    // Popped records keep their entries until then, so an entry is believed
    // only when its record is in use and holds the pair (Holds).
    // A slot keeps one key; the record holds both, and is read anyway when
    // the manifold is added to it.
    struct Slot {
        const b2Fixture* low;
        int32_t record;  // kEmpty, kTombstone or the record's index
        uint32_t generation;
    };
    int32_t RecordAt(size_t slot) const {
        return m_index[slot].generation == m_generation ? m_index[slot].record : kEmpty;
    }
    static constexpr int32_t kEmpty = -1, kTombstone = -2;
    size_t Home(const b2Fixture* low, const b2Fixture* high) const;
    // The record is in use and holds the pair.
    bool Holds(int32_t record, const b2Fixture* low, const b2Fixture* high) const;
    // The slot of a live entry, or SIZE_MAX.
    size_t Find(const b2Fixture* low, const b2Fixture* high) const;
    // Enters a record whose pair has no entry.
    void Enter(int32_t record, const b2Fixture* low, const b2Fixture* high);
    void Forget(int32_t record);
    void Reindex();
    // Adds a manifold to the pair's record (made when missing) and gives its
    // pool place to fill; null when the record is full (warned).
    PhysicsManifold* Reserve(b2Fixture* keyA, b2Fixture* keyB);

    PhysicsContactRecord* m_records;
    int32_t m_count = 0;
    int32_t m_capacity;
    // Every manifold since the stack was last empty, in push order.
    PhysicsManifold* m_pool;
    int32_t m_poolCount = 0;
    int32_t m_poolCapacity;
    std::vector<Slot> m_index;
    uint32_t m_generation = 1;
    size_t m_used = 0;  // live entries and tombstones
};

// The contact key of a library fixture (itself when it has no entry).
b2Fixture* PhysicsFixture_Key(b2Fixture* fixture);

// Pushes every solved contact of a step onto its world's stack.
class PhysicsContactListener : public b2ContactListener {
public:
    explicit PhysicsContactListener(CPhysicsWorld* world) : m_world(world) {}
    void BeginContact(b2Contact*) override {}
    void EndContact(b2Contact*) override {}
    void PreSolve(b2Contact*, const b2Manifold*) override {}
    void PostSolve(b2Contact* contact, const b2ContactImpulse* impulse) override;

private:
    CPhysicsWorld* m_world;
};

// The library's filter rule on 32-bit categories: equal non-zero group
// indices decide first (positive: always, negative: never); otherwise each
// fixture's category must be in the other's mask. The bits come from the
// fixtures' entries; a fixture without one uses its library filter.
class PhysicsContactFilter : public b2ContactFilter {
public:
    bool ShouldCollide(b2Fixture* a, b2Fixture* b) override;
};
