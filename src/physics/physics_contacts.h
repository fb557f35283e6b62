// Contacts of a physics world and the collision filter.
//
// During a library step the contact listener copies every solved contact's
// manifold into the world's PhysicsContactStack; after the frame's steps the
// world pops the records and performs the Collision events of each pair
// (CPhysicsWorld::DispatchCollisions, physics_world.h). A pair is keyed by
// its two fixtures' contact keys in either order, so one pair gathers the
// manifolds of every sub-step of the frame (at most 8; more print
// "WARNING: Too many manifolds in collision\n" once per extra manifold and
// are dropped).
//
// Contact keys: a library fixture's user data is its PhysicsFixtureEntry
// (physics_object.h); the key is the entry's first fixture, so that a
// chain bound in both windings reports as one fixture.
//
// Nothing here calls back into scripts or raises errors: the listener and
// the filter run inside the library's step and only record or answer.
//
// Main thread only.
#pragma once

#include <box2d/box2d.h>

#include <cstdint>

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

struct PhysicsContactRecord {
    int32_t manifoldCount;
    b2Fixture* fixtureA;  // contact keys; null once that fixture is gone
    b2Fixture* fixtureB;
    b2Manifold manifolds[kPhysicsMaxManifolds];
    PhysicsWorldManifold worldManifolds[kPhysicsMaxManifolds];
    // The pair's instances, taken when the record is dispatched (the
    // fixtures may go while its events run).
    Instance* instanceA;
    Instance* instanceB;
};

class PhysicsContactStack {
public:
    PhysicsContactStack();  // room for 10 records
    ~PhysicsContactStack();
    PhysicsContactStack(const PhysicsContactStack&) = delete;
    PhysicsContactStack& operator=(const PhysicsContactStack&) = delete;

    // Records one touching contact: its manifold and world manifold under
    // the pair of its fixtures' keys.
    void Push(b2Contact* contact);
    // The same for a manifold already in hand (keys given).
    void PushManifold(b2Fixture* keyA, b2Fixture* keyB, const b2Manifold& manifold,
                      const PhysicsWorldManifold& world);
    // The last record in use, taken off; null when empty. Valid until the
    // next push.
    PhysicsContactRecord* Pop();
    // Clears the key from every record in use.
    void RemoveFixture(const b2Fixture* key);
    void Clear() { m_count = 0; }

    int32_t Count() const { return m_count; }
    int32_t Capacity() const { return m_capacity; }
    const PhysicsContactRecord& At(int32_t i) const { return m_records[i]; }

private:
    PhysicsContactRecord* m_records;
    int32_t m_count = 0;
    int32_t m_capacity;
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
