// An instance's physics body (CPhysicsObject): the library body, the
// library fixtures bound to it under per-body fixture ids, and the body
// state the world keeps beside the library's.
//
// Ownership: the instance owns its physics object (Instance::m_pPhysicsObject)
// and the library body's user data points back to the instance. An object
// remembers the world that made it and always dies through that world,
// whichever room is current. Deleting the object (or the world's destructor,
// which deletes every object still in it) destroys the library body, with
// its fixtures, and clears the body's fixtures from the world's pending
// contact records first, so that no record names a destroyed fixture.
//
// Fixture ids count from 0 per body and are never reused; one id names the
// library fixture of one bind (a chain bind makes two library fixtures, the
// chain in both windings, under one id). The id is unrelated to the
// CPhysicsFixture id it was made from.
//
// The setters are the body operations the phy_ built-in variables use. Their
// arguments are library units (metres, per second) except the two angle
// setters (degrees, in the sense of phy_rotation: library angle x 180 / pi).
// Values the library would assert on are refused (physics_validation.h).
//
// Main thread only.
#pragma once

#include <box2d/box2d.h>

#include <cstdint>
#include <memory>
#include <unordered_map>

class CPhysicsWorld;
class CPhysicsObject;

// One bind's library fixtures and their 32-bit collision filter (the
// library's own filter bits are 16-bit; PhysicsContactFilter reads these).
// The library fixtures' user data points here (the twin's marked).
struct PhysicsFixtureEntry {
    int32_t id;
    b2Fixture* fixture;  // the contact key
    b2Fixture* twin;     // a chain's reversed winding, or null
    uint32_t categoryBits;
    uint32_t maskBits;
    CPhysicsObject* owner;
};

class CPhysicsObject {
public:
    CPhysicsObject(CPhysicsWorld* world, b2Body* body, float offsetX, float offsetY, int32_t category);
    ~CPhysicsObject();
    CPhysicsObject(const CPhysicsObject&) = delete;
    CPhysicsObject& operator=(const CPhysicsObject&) = delete;

    // Enters a bind's library fixtures under the next id and gives the id;
    // the id is used up even when the fixture is not on this body (then
    // nothing is entered).
    int32_t AddFixture(b2Fixture* fixture, b2Fixture* twin, uint32_t categoryBits, uint32_t maskBits);
    // Destroys the library fixtures of an id (clearing them from pending
    // contact records first); false for an unknown id, or when the body's
    // mass could not be recomputed without them (refused, kept).
    bool RemoveFixture(int32_t id);
    PhysicsFixtureEntry* FindFixture(int32_t id) const;
    int32_t FixtureCount() const { return static_cast<int32_t>(m_fixtures.size()); }
    // Calls fn(entry) for every entry (unordered).
    template <typename Fn>
    void ForEachFixture(Fn&& fn) const {
        for (const auto& [id, entry] : m_fixtures) fn(entry.get());
    }

    // Moves the body keeping its angle; wakes it.
    void SetPosition(float x, float y);
    // Turns the body keeping its position; wakes it.
    void SetAngle(float degrees);
    // A non-zero velocity turns a static body kinematic first; wakes the body.
    void SetLinearVelocity(float vx, float vy);
    // A static body keeps 0; wakes the body.
    void SetAngularVelocity(float degreesPerSecond);
    // Not woken.
    void SetLinearDamping(float damping);
    void SetAngularDamping(float damping);
    void SetBullet(bool on);
    void SetFixedRotation(bool on);
    void SetActive(bool on);
    // Sets the awake flag and clears the sleep time when it was asleep.
    void Wake();

    // Mass: the mass, the local centre of mass (metres) and the rotational
    // inertia about that centre. Only a dynamic body takes it.
    void SetMassData(float mass, float centreX, float centreY, float inertia);
    // Forces and impulses act on dynamic bodies only, waking them first;
    // static and kinematic bodies are left as they are (not woken). World
    // forms take a world point and vector; local forms a point and a vector
    // in the body's own frame. A force lasts until the end of the next
    // sub-step (the world clears forces after each).
    void ApplyForce(const b2Vec2& point, const b2Vec2& force);
    void ApplyImpulse(const b2Vec2& point, const b2Vec2& impulse);
    void ApplyLocalForce(const b2Vec2& point, const b2Vec2& force);
    void ApplyLocalImpulse(const b2Vec2& point, const b2Vec2& impulse);
    void ApplyTorque(float torque);
    void ApplyAngularImpulse(float impulse);

    // Fixture materials by fixture id: 0 read and nothing written for an
    // unknown id. A density change recomputes the body's mass at once; a
    // negative friction is 0.
    float GetFriction(int32_t id) const;
    float GetDensity(int32_t id) const;
    float GetRestitution(int32_t id) const;
    void SetFriction(int32_t id, float friction);
    void SetDensity(int32_t id, float density);
    void SetRestitution(int32_t id, float restitution);

    // Draws the body's fixtures (polygon outlines, circle outlines; edges and
    // chains not) and its joints (revolute: an X at anchor A; prismatic:
    // anchor A to this body; distance: anchor to anchor; pulley: this body's
    // anchor to its ground anchor, then ground to ground) in the current draw
    // colour, every metre multiplied by pixelsPerMetre.
    void DebugDraw(float pixelsPerMetre) const;

    // Forgets the library body without touching it (the world that owns it
    // is going or has destroyed it).
    void ReleaseBody();

    b2Body* body;
    CPhysicsWorld* world;
    float offsetX, offsetY;      // pixels: the instance relative to the body's origin, before turning
    float previousX, previousY;  // metres: the body's position before the last step
    int32_t category;            // the body's collision category record, or -1
    int32_t nextFixtureId = 0;

private:
    std::unordered_map<int32_t, std::unique_ptr<PhysicsFixtureEntry>> m_fixtures;
};

// Called after every change that makes the library recompute a body's mass
// (a fixture added or removed, a density, type or fixed-rotation change): a
// dynamic body whose fixtures give it no mass (none left, density 0, or only
// edges and chains) weighs 1 with no rotational inertia, its centre of mass
// at its origin, so that gravity and forces still move it. The library
// leaves such a body at mass 0, which gravity does not move.
void PhysicsBody_KeepMass(b2Body* body);

// A chain's twin holds its entry with this bit set, so that contact keys
// need not read the entry of every other fixture (physics_contacts.h).
constexpr uintptr_t kPhysicsTwinMark = 1;

// The entry of a library fixture, or null.
inline PhysicsFixtureEntry* PhysicsFixture_Entry(const b2Fixture* fixture) {
    if (!fixture) return nullptr;
    const uintptr_t data = const_cast<b2Fixture*>(fixture)->GetUserData().pointer;
    return reinterpret_cast<PhysicsFixtureEntry*>(data & ~kPhysicsTwinMark);
}
