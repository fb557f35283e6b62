// The operations on an existing body that the physics built-ins use: mass,
// forces and impulses, fixture materials, the overlap test and one body's
// debug drawing (physics_object.h, physics_world.h).
#include <cmath>

#include "graphics/primitives.h"
#include "physics/physics_joints.h"
#include "physics/physics_object.h"
#include "physics/physics_validation.h"
#include "physics/physics_world.h"
#include "value/instance.h"

namespace {

// The body a force or impulse may act on: dynamic, with finite inputs.
b2Body* Pushable(b2Body* body, const b2Vec2& point, const b2Vec2& vector) {
    // Static and kinematic bodies are dropped here without an error, as is an instance whose body
    // does not exist yet.
    if (!body || body->GetType() != b2_dynamicBody) return nullptr;
    // A NaN or infinity in either vector would spread into the body's velocity and position at the
    // next step, so the whole push is dropped.
    if (!PhysicsCheck_Finite(point) || !PhysicsCheck_Finite(vector)) return nullptr;
    return body;
}

// The library fixtures of one bind (a chain's twin too).
template <typename Fn>
void ForBoth(const PhysicsFixtureEntry* entry, Fn&& fn) {
    // Values written through here stay equal on both fixtures, which is why the getters below can
    // read the first one alone.
    fn(entry->fixture);
    if (entry->twin) fn(entry->twin);
}

// Takes world coordinates and multiplies them by f just before drawing, so callers do all their
// geometry in world units.
void Line(const b2Vec2& a, const b2Vec2& b, float f) { GR_Draw_Line(a.x * f, a.y * f, b.x * f, b.y * f); }

}  // namespace

// ---- mass, forces and impulses -------------------------------------------------------------------

void CPhysicsObject::SetMassData(float mass, float centreX, float centreY, float inertia) {
    // The library ignores mass data for a body that is not dynamic, so those leave before any
    // check can raise an error.
    if (!body || body->GetType() != b2_dynamicBody) return;
    // The library takes the inertia about the body's origin.
    const b2Vec2 centre(centreX, centreY);
    // The library replaces a mass of zero or less with 1 before it shifts the inertia, so the same
    // substitute is needed for the two shifts to cancel.
    const float libraryMass = mass > 0.0f ? mass : 1.0f;
    // The script's inertia is about the centre of mass. With mass 2, centre (3, 0) and inertia 5
    // this passes 5 + 2 * 9 = 23; the library then subtracts 18 and keeps 5.
    b2MassData data{mass, centre, inertia + libraryMass * b2Dot(centre, centre)};
    // All checks come before the write, so a refused call leaves the old mass in place. The raw
    // inertia is tested on its own, ahead of the sum in data.
    if (!PhysicsCheck_Finite(inertia) || !PhysicsCheck_Unlocked(body->GetWorld()) ||
        !PhysicsCheck_MassData(data, body->IsFixedRotation()))
        return;
    body->SetMassData(&data);
}

// Point and force are both in world space. The final true wakes a sleeping body, which would
// otherwise ignore the push.
void CPhysicsObject::ApplyForce(const b2Vec2& point, const b2Vec2& force) {
    if (b2Body* b = Pushable(body, point, force)) b->ApplyForce(force, point, true);
}

// Unlike a force, which is gathered until the next step, an impulse changes the velocity at once.
void CPhysicsObject::ApplyImpulse(const b2Vec2& point, const b2Vec2& impulse) {
    if (b2Body* b = Pushable(body, point, impulse)) b->ApplyLinearImpulse(impulse, point, true);
}

void CPhysicsObject::ApplyLocalForce(const b2Vec2& point, const b2Vec2& force) {
    // The force is only rotated into world space, while the point is rotated and moved. On a body
    // turned by 90 degrees, a local force (1, 0) becomes (0, 1) wherever the body stands.
    if (b2Body* b = Pushable(body, point, force)) b->ApplyForce(b->GetWorldVector(force), b->GetWorldPoint(point), true);
}

void CPhysicsObject::ApplyLocalImpulse(const b2Vec2& point, const b2Vec2& impulse) {
    if (b2Body* b = Pushable(body, point, impulse))
        b->ApplyLinearImpulse(b->GetWorldVector(impulse), b->GetWorldPoint(point), true);
}

void CPhysicsObject::ApplyTorque(float torque) {
    // The torque travels in the x of a dummy vector so that Pushable's finite test covers it too;
    // the zero point always passes.
    if (b2Body* b = Pushable(body, b2Vec2(0, 0), b2Vec2(torque, 0))) b->ApplyTorque(torque, true);
}

void CPhysicsObject::ApplyAngularImpulse(float impulse) {
    if (b2Body* b = Pushable(body, b2Vec2(0, 0), b2Vec2(impulse, 0))) b->ApplyAngularImpulse(impulse, true);
}

// ---- fixture materials -----------------------------------------------------------------------------

float CPhysicsObject::GetFriction(int32_t id) const {
    // An unknown id reads as 0, the same answer as a fixture whose friction really is 0.
    const PhysicsFixtureEntry* entry = FindFixture(id);
    return entry ? entry->fixture->GetFriction() : 0.0f;
}

float CPhysicsObject::GetDensity(int32_t id) const {
    const PhysicsFixtureEntry* entry = FindFixture(id);
    return entry ? entry->fixture->GetDensity() : 0.0f;
}

float CPhysicsObject::GetRestitution(int32_t id) const {
    const PhysicsFixtureEntry* entry = FindFixture(id);
    return entry ? entry->fixture->GetRestitution() : 0.0f;
}

void CPhysicsObject::SetFriction(int32_t id, float friction) {
    const PhysicsFixtureEntry* entry = FindFixture(id);
    if (!entry || !PhysicsCheck_Finite(friction)) return;
    // Negative values are stored as 0, so -0.5 reads back as 0. Contacts that already exist keep
    // the friction they were made with.
    ForBoth(entry, [&](b2Fixture* f) { f->SetFriction(friction < 0 ? 0.0f : friction); });
}

void CPhysicsObject::SetRestitution(int32_t id, float restitution) {
    const PhysicsFixtureEntry* entry = FindFixture(id);
    if (!entry || !PhysicsCheck_Finite(restitution)) return;
    // Restitution is stored as given, negative values included; only NaN and infinity are turned
    // away.
    ForBoth(entry, [&](b2Fixture* f) { f->SetRestitution(restitution); });
}

void CPhysicsObject::SetDensity(int32_t id, float density) {
    const PhysicsFixtureEntry* entry = FindFixture(id);
    if (!entry || !body) return;
    // isfinite comes first because NaN < 0 is false and would slip past the second test.
    if (!std::isfinite(density) || density < 0) {
        Physics_Refuse(L"b2IsValid(density) && density >= 0.0f");
        return;
    }
    // Describes the planned density so that the resulting mass can be checked before any fixture
    // is changed. Without a twin the second slot is null.
    PhysicsMassChange change;
    change.redensified[0] = entry->fixture;
    change.redensified[1] = entry->twin;
    change.newDensity = density;
    if (!PhysicsCheck_Unlocked(body->GetWorld()) ||
        !PhysicsCheck_MassReset(body, body->GetType(), body->IsFixedRotation(), change))
        return;
    // The library does not recompute the mass when a density changes, so both fixtures are set
    // first and ResetMassData then sums them. PhysicsBody_KeepMass must follow, as the reset
    // overwrites the body's mass.
    ForBoth(entry, [&](b2Fixture* f) { f->SetDensity(density); });
    body->ResetMassData();
    PhysicsBody_KeepMass(body);
}

// ---- the overlap test --------------------------------------------------------------------------------

bool CPhysicsWorld::TestOverlap(Instance* inst, Instance* other, float x, float y, float angle) {
    CPhysicsObject* a = inst ? inst->m_pPhysicsObject : nullptr;
    CPhysicsObject* b = other ? other->m_pPhysicsObject : nullptr;
    if (!a || !b || !a->body || !b->body || !a->body->GetFixtureList() || !b->body->GetFixtureList()) return false;
    if (!PhysicsCheck_Finite(b2Vec2(x, y)) || !PhysicsCheck_Finite(angle)) return false;
    // A temporary transform stands in for the body's own one, so no contacts or sleep state are
    // disturbed by the question.
    const b2Transform placed(b2Vec2(x, y), b2Rot(angle));
    const b2Transform& stays = b->body->GetTransform();
    // A chain's reversed twin is the same chain: only the first edge of the
    // forward winding takes part.
    auto twin = [](const b2Fixture* f) { return (const_cast<b2Fixture*>(f)->GetUserData().pointer & kPhysicsTwinMark) != 0; };
    // Each fixture of one body is tried against each of the other, ending at the first hit. Bodies
    // with 3 and 2 fixtures, none of them twins, need at most 6 tests.
    for (const b2Fixture* fa = a->body->GetFixtureList(); fa; fa = fa->GetNext()) {
        if (twin(fa)) continue;
        for (const b2Fixture* fb = b->body->GetFixtureList(); fb; fb = fb->GetNext()) {
            if (twin(fb)) continue;
            if (b2TestOverlap(fa->GetShape(), 0, fb->GetShape(), 0, placed, stays)) return true;
        }
    }
    return false;
}

// ---- one body's debug drawing ---------------------------------------------------------------------

void CPhysicsObject::DebugDraw(float f) const {
    // f turns world units into drawing units; physics_draw_debug passes 1 / scale. Shapes other
    // than polygons and circles draw nothing here.
    if (!body) return;
    const b2Transform& xf = body->GetTransform();
    for (const b2Fixture* fixture = body->GetFixtureList(); fixture; fixture = fixture->GetNext()) {
        const b2Shape* shape = fixture->GetShape();
        if (shape->GetType() == b2Shape::e_polygon) {
            const auto* polygon = static_cast<const b2PolygonShape*>(shape);
            // The modulo closes the outline: with 4 vertices, i = 3 joins vertex 3 to (3 + 1) % 4
            // = 0.
            for (int32_t i = 0; i < polygon->m_count; ++i)
                Line(b2Mul(xf, polygon->m_vertices[i]), b2Mul(xf, polygon->m_vertices[(i + 1) % polygon->m_count]), f);
        } else if (shape->GetType() == b2Shape::e_circle) {
            const auto* circle = static_cast<const b2CircleShape*>(shape);
            const b2Vec2 c = b2Mul(xf, circle->m_p);
            const float r = circle->m_radius;
            // The ellipse is given by the corners of its bounding box, taken as centre minus and
            // plus radius before scaling.
            GR_Draw_Ellipse(true, (c.x - r) * f, (c.y - r) * f, (c.x + r) * f, (c.y + r) * f);
        }
    }
    for (const b2JointEdge* edge = body->GetJointList(); edge; edge = edge->next) {
        const b2Joint* joint = edge->joint;
        const CPhysicsJoint* record = PhysicsJoint_FindByLibraryJoint(joint);
        // Joints the library knows but that have no record of their own have no kind to choose by,
        // so they are passed over.
        if (!record) continue;
        const b2Vec2 anchorA = joint->GetAnchorA();
        switch (record->kind) {
            case kPhysicsJointRevolute:
                // The two diagonals form a cross at the anchor. The offset of 2 is added after
                // scaling, so the mark is 4 units wide at every world scale.
                GR_Draw_Line(anchorA.x * f - 2, anchorA.y * f - 2, anchorA.x * f + 2, anchorA.y * f + 2);
                GR_Draw_Line(anchorA.x * f - 2, anchorA.y * f + 2, anchorA.x * f + 2, anchorA.y * f - 2);
                break;
            case kPhysicsJointPrismatic: Line(anchorA, body->GetPosition(), f); break;
            case kPhysicsJointDistance: Line(anchorA, joint->GetAnchorB(), f); break;
            case kPhysicsJointPulley: {
                const auto* pulley = static_cast<const b2PulleyJoint*>(joint);
                // The edge list reaches the same joint from either body, so the rope drawn is the
                // one on this body's side. The line between the two ground anchors is drawn from
                // both.
                if (const_cast<b2Joint*>(joint)->GetBodyA() == body) Line(anchorA, pulley->GetGroundAnchorA(), f);
                else Line(joint->GetAnchorB(), pulley->GetGroundAnchorB(), f);
                Line(pulley->GetGroundAnchorA(), pulley->GetGroundAnchorB(), f);
                break;
            }
            // Joints of the remaining kinds have no drawing.
            default: break;
        }
    }
}
