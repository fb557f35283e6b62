/*
 * Binds a library body to the entries that describe its fixtures and applies changes to that body.
 * Each library fixture's user data holds the raw address of an entry owned by m_fixtures, so
 * fixtures and entries have to be entered and dropped in step. Changes are first put to the
 * PhysicsCheck_ functions where the library restricts them, and a refusal returns before anything
 * has changed. Operations that make the library recompute mass end in PhysicsBody_KeepMass.
 */
#include "physics/physics_object.h"

#include "physics/physics_validation.h"
#include "physics/physics_world.h"

// The previous position starts at the body's current one, so before the first step the two agree;
// without a body it is 0.
CPhysicsObject::CPhysicsObject(CPhysicsWorld* world, b2Body* body, float offsetX, float offsetY, int32_t category)
    : body(body),
      world(world),
      offsetX(offsetX),
      offsetY(offsetY),
      previousX(body ? body->GetPosition().x : 0),
      previousY(body ? body->GetPosition().y : 0),
      category(category) {}

CPhysicsObject::~CPhysicsObject() {
    // The body's joints go with it, records and all (CPhysicsWorld::DestroyBody).
    if (body && world) world->DestroyBody(this);
    // This reads body again, so DestroyBody has to leave it null once the library body is gone.
    ReleaseBody();
}

void CPhysicsObject::ReleaseBody() {
    // A body that could not be destroyed keeps no pointer into the entries.
    if (body) {
        // The entries are freed by the clear below, so a surviving fixture would otherwise point
        // at released memory.
        for (b2Fixture* f = body->GetFixtureList(); f; f = f->GetNext()) f->GetUserData().pointer = 0;
        body->GetUserData().pointer = 0;
    }
    body = nullptr;
    m_fixtures.clear();
}

int32_t CPhysicsObject::AddFixture(b2Fixture* fixture, b2Fixture* twin, uint32_t categoryBits, uint32_t maskBits) {
    const int32_t id = nextFixtureId++;
    if (!fixture || fixture->GetBody() != body) return id;
    auto entry = std::make_unique<PhysicsFixtureEntry>(PhysicsFixtureEntry{id, fixture, twin, categoryBits, maskBits, this});
    fixture->GetUserData().pointer = reinterpret_cast<uintptr_t>(entry.get());
    // Entry addresses are aligned, which leaves the lowest bit free for the mark: an entry at
    // 0x1000 is stored as 0x1001, and PhysicsFixture_Entry masks the bit off again.
    if (twin) twin->GetUserData().pointer = reinterpret_cast<uintptr_t>(entry.get()) | kPhysicsTwinMark;
    m_fixtures[id] = std::move(entry);
    return id;
}

PhysicsFixtureEntry* CPhysicsObject::FindFixture(int32_t id) const {
    auto found = m_fixtures.find(id);
    return found == m_fixtures.end() ? nullptr : found->second.get();
}

bool CPhysicsObject::RemoveFixture(int32_t id) {
    auto found = m_fixtures.find(id);
    if (found == m_fixtures.end() || !body) return false;
    PhysicsFixtureEntry* entry = found->second.get();
    b2World* library = body->GetWorld();
    PhysicsMassChange change;
    change.removed[0] = entry->fixture;
    change.removed[1] = entry->twin;
    // Both checks run while the fixtures are still attached, so a refusal leaves the bind whole.
    if (!PhysicsCheck_Unlocked(library) ||
        !PhysicsCheck_MassReset(body, body->GetType(), body->IsFixedRotation(), change))
        return false;
    // Contact records are keyed by this fixture's address, so they are cleared while it still
    // exists.
    world->Contacts().RemoveFixture(entry->fixture);
    if (entry->twin) body->DestroyFixture(entry->twin);
    body->DestroyFixture(entry->fixture);
    PhysicsBody_KeepMass(body);
    // The entry goes last: the calls above read it, and the fixtures' user data points at it until
    // they are destroyed.
    m_fixtures.erase(found);
    return true;
}

void PhysicsBody_KeepMass(b2Body* body) {
    if (!body || body->GetType() != b2_dynamicBody || body->GetMass() > 0.0f) return;
    const b2MassData unit{1.0f, b2Vec2(0, 0), 0.0f};
    body->SetMassData(&unit);
}

// ---- body operations ------------------------------------------------------------------------------

void CPhysicsObject::Wake() {
    if (body) body->SetAwake(true);
}

void CPhysicsObject::SetPosition(float x, float y) {
    if (!body || !PhysicsCheck_Unlocked(body->GetWorld()) || !PhysicsCheck_Finite(b2Vec2(x, y))) return;
    body->SetTransform(b2Vec2(x, y), body->GetAngle());
    Wake();
}

void CPhysicsObject::SetAngle(float degrees) {
    const float radians = degrees * kPhysicsPi / 180.0f;
    if (!body || !PhysicsCheck_Unlocked(body->GetWorld()) || !PhysicsCheck_Finite(radians)) return;
    body->SetTransform(body->GetPosition(), radians);
    Wake();
}

void CPhysicsObject::SetLinearVelocity(float vx, float vy) {
    if (!body || !PhysicsCheck_Finite(b2Vec2(vx, vy))) return;
    // Only a non-zero speed changes a static body's type, because the library ignores velocities
    // on static bodies. The type change needs an unlocked world, so during a step the whole call
    // is dropped.
    if (vx * vx + vy * vy > 0) {
        if (body->GetType() == b2_staticBody) {
            if (!PhysicsCheck_Unlocked(body->GetWorld())) return;
            body->SetType(b2_kinematicBody);
        }
        Wake();
        body->SetLinearVelocity(b2Vec2(vx, vy));
    } else if (body->GetType() != b2_staticBody) {
        body->SetLinearVelocity(b2Vec2(0, 0));
    }
    Wake();
}

void CPhysicsObject::SetAngularVelocity(float degreesPerSecond) {
    const float w = degreesPerSecond * kPhysicsPi / 180.0f;
    if (!body || !PhysicsCheck_Finite(w)) return;
    if (body->GetType() != b2_staticBody) {
        if (w * w > 0) Wake();
        body->SetAngularVelocity(w);
    }
    Wake();
}

void CPhysicsObject::SetLinearDamping(float damping) {
    if (body && PhysicsCheck_Damping(damping)) body->SetLinearDamping(damping);
}

void CPhysicsObject::SetAngularDamping(float damping) {
    if (body && PhysicsCheck_Damping(damping)) body->SetAngularDamping(damping);
}

void CPhysicsObject::SetBullet(bool on) {
    if (body) body->SetBullet(on);
}

void CPhysicsObject::SetFixedRotation(bool on) {
    // Leaving early when nothing changes also avoids a mass reset, which would replace a mass set
    // by SetMassData.
    if (!body || body->IsFixedRotation() == on) return;
    if (!PhysicsCheck_Unlocked(body->GetWorld()) ||
        !PhysicsCheck_MassReset(body, body->GetType(), on, PhysicsMassChange{}))
        return;
    body->SetFixedRotation(on);
    PhysicsBody_KeepMass(body);
}

void CPhysicsObject::SetActive(bool on) {
    if (body && PhysicsCheck_Unlocked(body->GetWorld())) body->SetEnabled(on);
}
