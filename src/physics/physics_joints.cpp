/*
 * Creates, looks up, changes and destroys the joints between physics bodies, each known by an id.
 * A process-wide table owns one record per joint, and the library joint points back to its record
 * through its user data, so either can be found from the other. The creation methods convert
 * pixels to metres, check what the library would assert on, fill a definition and pass it to Made.
 * Springs are kept in the record as frequency and damping ratio; PhysicsJoints_DeriveSprings must
 * run before a step for them to reach the library as stiffness and damping. Destroying a joint
 * first destroys the gears built on it.
 */
#include "physics/physics_joints.h"

#include <cfloat>
#include <cmath>
#include <initializer_list>
#include <memory>
#include <unordered_map>
#include <vector>

#include "physics/physics_object.h"
#include "physics/physics_validation.h"
#include "physics/physics_world.h"

namespace {

// The table lives as long as the process, like the fixtures'.
auto& s_joints = *new std::unordered_map<int32_t, std::unique_ptr<CPhysicsJoint>>();
// Incremented before use, so the first joint gets id 1 and a destroyed joint's id is not given out
// again.
int32_t s_lastId = 0;

bool Finite(std::initializer_list<float> values) {
    for (float v : values)
        if (!PhysicsCheck_Finite(v)) return false;
    return true;
}

// Both objects have bodies of this world that may be joined now.
bool Joinable(const CPhysicsWorld* world, const CPhysicsObject* a, const CPhysicsObject* b) {
    // Null objects are caught here, which lets the creation methods pass their arguments on
    // unchecked.
    if (!a || !b || !a->body || !b->body || a->world != world || b->world != world)
        return Physics_Refuse(L"bodyA->GetWorld() == this && bodyB->GetWorld() == this");
    // Two objects can be distinct and still share a body; the library asserts on a joint from a
    // body to itself.
    if (a->body == b->body) return Physics_Refuse(L"def->bodyA != def->bodyB");
    // The library makes no joint while its world is inside a step, and PhysicsJoint_Create uses
    // the new joint without a null check.
    return PhysicsCheck_Unlocked(world->Library());
}

// Tolerates null objects and missing bodies because most creation methods call it before Joinable.
// A creation that is then refused has still woken both bodies.
void WakeBoth(const CPhysicsObject* a, const CPhysicsObject* b) {
    if (a && a->body) a->body->SetAwake(true);
    if (b && b->body) b->body->SetAwake(true);
}

void WakeBoth(b2Joint* joint) {
    joint->GetBodyA()->SetAwake(true);
    joint->GetBodyB()->SetAwake(true);
}

bool AxisUsable(const b2Vec2& axis) {
    if (!PhysicsCheck_Finite(axis)) return false;
    // The vector need not have length 1: (0, 5) passes, (0, 0) is refused because it gives no
    // direction.
    return axis.Length() >= b2_epsilon || Physics_Refuse(L"axis.Length() >= b2_epsilon");
}

// The finite test comes first, so NaN and infinity are refused like a negative number; 0 is
// allowed.
bool NotNegative(float value) {
    return (std::isfinite(value) && value >= 0) || Physics_Refuse(L"b2IsValid(force) && force >= 0.0f");
}

// Frequency and ratio go into the record alone; the library joint has no spring until
// PhysicsJoints_DeriveSprings runs. The length is in metres. The caller must have done all its
// checks, since nothing can be refused from here on.
int32_t Made(CPhysicsWorld* world, const b2JointDef& def, int32_t kind, float frequency = 0, float ratio = 0,
             float length = 0) {
    CPhysicsJoint* joint = PhysicsJoint_Create(world, def, kind);
    joint->frequency = frequency;
    joint->dampingRatio = ratio;
    joint->length = length;
    return joint->id;
}

// A distance joint's bounds: rigid at its rest length, or a spring from the
// linear slop to unbounded. Set in an order the library's clamps keep.
void SetDistanceBounds(b2DistanceJoint* joint, bool spring) {
    // The library clamps the maximum to no less than the current minimum. Going from a rigid 2 to
    // a rigid 1, setting the maximum first would leave it at 2; with the minimum lowered
    // beforehand the maximum becomes 1, and the minimum then rises to meet it.
    joint->SetMinLength(0);  // the slop
    if (spring) {
        joint->SetMaxLength(FLT_MAX);
    } else {
        // GetLength is the rest length the joint was given, not the present distance of the
        // anchors, so SetLength has to come before this call. Equal bounds make the library hold
        // the distance rigidly.
        joint->SetMaxLength(joint->GetLength());
        joint->SetMinLength(joint->GetLength());
    }
}

// Declared ahead because the two functions call each other. The recursion ends after one level:
// CreateGearJoint accepts only revolute and prismatic joints, so no gear lies over a gear.
void DestroyRecord(CPhysicsJoint* record);

// The gears over a library joint, destroyed before it.
void DestroyGearsOver(b2World* world, const b2Joint* joint) {
    // Collected first and destroyed afterwards, since destroying a joint during the walk would
    // free the list node the loop stands on.
    std::vector<CPhysicsJoint*> gears;
    for (b2Joint* j = world->GetJointList(); j; j = j->GetNext()) {
        if (j->GetType() != e_gearJoint) continue;
        auto* gear = static_cast<b2GearJoint*>(j);
        if (gear->GetJoint1() != joint && gear->GetJoint2() != joint) continue;
        if (CPhysicsJoint* record = PhysicsJoint_FindByLibraryJoint(j)) gears.push_back(record);
    }
    for (CPhysicsJoint* gear : gears) DestroyRecord(gear);
}

// Gears go first because a gear keeps pointers to the two joints it couples and would be left
// pointing at freed memory. The lock is not tested here; that is up to the callers.
void DestroyRecord(CPhysicsJoint* record) {
    b2World* world = record->world->Library();
    DestroyGearsOver(world, record->joint);
    record->joint->GetUserData().pointer = 0;
    world->DestroyJoint(record->joint);
    // The table owns the record, so this frees it, and callers must not use their pointer
    // afterwards.
    s_joints.erase(record->id);
}

// The inverse mass and the inverse rotational inertia about the centre of
// mass that the solver gives a body (0 and 0 for static and kinematic
// bodies; no rotation for a fixed-rotation one).
struct InverseMass {
    float mass, inertia;
};
InverseMass SolverInverse(const b2Body* body) {
    const float mass = body->GetMass();
    InverseMass inverse{mass > 0.0f ? 1.0f / mass : 0.0f, 0.0f};
    if (!body->IsFixedRotation()) {
        // GetInertia is about the origin.
        const b2Vec2& centre = body->GetLocalCenter();
        // Moves the inertia from the body's origin to its centre of mass by the parallel axis
        // rule. With mass 2, centre (3, 0) and a reported inertia of 20, it is 20 - 2 * 9 = 2, and
        // the inverse is 0.5.
        const float inertia = body->GetInertia() - mass * b2Dot(centre, centre);
        if (inertia > 0.0f) inverse.inertia = 1.0f / inertia;
    }
    return inverse;
}

// A joint's anchor relative to its body's centre of mass, turned into the
// world frame.
b2Vec2 FromCentre(const b2Body* body, const b2Vec2& localAnchor) {
    // Only the rotation is applied: the difference of two points of the body is a direction with a
    // length, which the body's position must not shift.
    return b2Mul(body->GetTransform().q, localAnchor - body->GetLocalCenter());
}

// The mass a spring moves: the inverse of the constraint's effective inverse
// mass as the solver forms it at the start of a step, the bodies' turning
// about their centres of mass included (0 when neither body can move along
// it). A distance spring pulls along the line between the anchors.
float DistanceSpringMass(b2DistanceJoint* joint) {
    const b2Body* a = joint->GetBodyA();
    const b2Body* b = joint->GetBodyB();
    const InverseMass ia = SolverInverse(a), ib = SolverInverse(b);
    const b2Vec2 rA = FromCentre(a, joint->GetLocalAnchorA()), rB = FromCentre(b, joint->GetLocalAnchorB());
    // The world vector from anchor A to anchor B, made a unit vector below. Anchors closer than
    // the slop give no dependable direction; u is then zero, the turning terms vanish and only the
    // two masses count.
    b2Vec2 u = b->GetWorldCenter() + rB - a->GetWorldCenter() - rA;
    const float length = u.Length();
    if (length > b2_linearSlop) u *= 1.0f / length;
    else u.SetZero();
    const float crA = b2Cross(rA, u), crB = b2Cross(rB, u);
    // With both anchors at the centres of mass the turning terms are 0: masses 2 and 2 give 0.5 +
    // 0.5 = 1, so the spring moves a mass of 1. Against a static body, mass 2 gives 0.5 and so 2.
    const float inverse = ia.mass + ia.inertia * crA * crA + ib.mass + ib.inertia * crB * crB;
    return inverse != 0.0f ? 1.0f / inverse : 0.0f;
}

// A wheel's suspension pushes along its axis, fixed in body A.
float WheelSpringMass(b2WheelJoint* joint) {
    const b2Body* a = joint->GetBodyA();
    const b2Body* b = joint->GetBodyB();
    const InverseMass ia = SolverInverse(a), ib = SolverInverse(b);
    const b2Vec2 rA = FromCentre(a, joint->GetLocalAnchorA()), rB = FromCentre(b, joint->GetLocalAnchorB());
    const b2Vec2 d = b->GetWorldCenter() + rB - a->GetWorldCenter() - rA;
    const b2Vec2 axis = b2Mul(a->GetTransform().q, joint->GetLocalAxisA());
    // The push acts on body A at B's anchor, so A's lever arm reaches from its centre of mass
    // across to that point (d + rA), while B's is simply rB.
    const float sA = b2Cross(d + rA, axis), sB = b2Cross(rB, axis);
    const float inverse = ia.mass + ib.mass + ia.inertia * sA * sA + ib.inertia * sB * sB;
    return inverse > 0.0f ? 1.0f / inverse : 0.0f;
}

// A weld's spring turns the two bodies against each other.
float WeldSpringMass(b2WeldJoint* joint) {
    // Only rotation counts, so this is a moment of inertia rather than a mass: inertias 4 and 4
    // give 0.25 + 0.25 = 0.5, and so 2.
    const float inverse = SolverInverse(joint->GetBodyA()).inertia + SolverInverse(joint->GetBodyB()).inertia;
    return inverse > 0.0f ? 1.0f / inverse : 0.0f;
}

// Hands a spring joint the stiffness and damping that its record's
// frequency and damping ratio make with the mass the spring moves now: an
// oscillator of that mass at that frequency, critically damped at ratio 1
// (none at frequency 0).
template <typename Joint>
void Spring(Joint* joint, const CPhysicsJoint& record, float (*springMass)(Joint*)) {
    float stiffness = 0, damping = 0;
    if (record.frequency > 0) {
        const float mass = springMass(joint);
        // For mass 1, frequency 1 and ratio 0.5, omega is about 6.28, the stiffness about 39.5 and
        // the damping about 6.28. Both grow with the mass, which keeps the frequency the same for
        // light and heavy bodies.
        const float omega = 2.0f * b2_pi * record.frequency;
        stiffness = mass * omega * omega;
        damping = 2.0f * mass * record.dampingRatio * omega;
    }
    // Set even when both are 0, so that a frequency changed to 0 takes away the spring derived
    // earlier.
    joint->SetStiffness(stiffness);
    joint->SetDamping(damping);
}

// One step's length, the time argument of the force and torque queries.
float StepLength(const CPhysicsWorld* world) { return 1.0f / static_cast<float>(world->updateSpeed); }

}  // namespace

// ---- the table -------------------------------------------------------------------------------------

CPhysicsJoint* PhysicsJoint_Create(CPhysicsWorld* world, const b2JointDef& def, int32_t kind) {
    auto record = std::make_unique<CPhysicsJoint>();
    record->world = world;
    record->id = ++s_lastId;
    record->kind = kind;
    // The definition must have passed the checks of a creation method, and the world must not be
    // in a step.
    record->joint = world->Library()->CreateJoint(&def);
    // The record lives on the heap, so this address stays good when the owning pointer moves into
    // the table and when the table grows.
    record->joint->GetUserData().pointer = reinterpret_cast<uintptr_t>(record.get());
    CPhysicsJoint* made = record.get();
    s_joints[made->id] = std::move(record);
    return made;
}

bool PhysicsJoint_Destroy(int32_t id) {
    CPhysicsJoint* record = PhysicsJoint_Find(id);
    // Refused during a step, in which case the joint and its record both stay and the id remains
    // valid.
    if (!record || !PhysicsCheck_Unlocked(record->world->Library())) return false;
    DestroyRecord(record);
    return true;
}

CPhysicsJoint* PhysicsJoint_Find(int32_t id) {
    auto found = s_joints.find(id);
    return found == s_joints.end() ? nullptr : found->second.get();
}

CPhysicsJoint* PhysicsJoint_FindByLibraryJoint(const b2Joint* joint) {
    // Gives null for a joint whose user data is 0. Any other value is taken for a record's
    // address, so nothing else may be stored there.
    return joint ? reinterpret_cast<CPhysicsJoint*>(const_cast<b2Joint*>(joint)->GetUserData().pointer) : nullptr;
}

int32_t PhysicsJoint_Count() { return static_cast<int32_t>(s_joints.size()); }

// Must run before the body itself is destroyed: the library deletes a body's joints along with it,
// which would leave records pointing at freed joints. There is no lock test, so the world must not
// be in a step.
void PhysicsJoints_DestroyOfBody(CPhysicsWorld* world, b2Body* body) {
    if (!world || !body) return;
    // Destroying one may take gears elsewhere on the list: start again each time.
    for (;;) {
        // A geared joint's body A is not in the gear's own edge list, yet destroying that joint
        // takes the gear too. Each pass removes at least one record, so the loop ends.
        CPhysicsJoint* record = nullptr;
        for (b2JointEdge* edge = body->GetJointList(); edge && !record; edge = edge->next)
            record = PhysicsJoint_FindByLibraryJoint(edge->joint);
        if (!record) return;
        DestroyRecord(record);
    }
}

void PhysicsJoints_DestroyAll(CPhysicsWorld* world) {
    // Starts again from the head after each destruction, because the next joint on the list may
    // have been a gear that went along with this one. The world must not be null or in a step.
    for (;;) {
        CPhysicsJoint* record = nullptr;
        for (b2Joint* j = world->Library()->GetJointList(); j && !record; j = j->GetNext())
            record = PhysicsJoint_FindByLibraryJoint(j);
        if (!record) return;
        DestroyRecord(record);
    }
}

void PhysicsJoints_DeriveSprings(CPhysicsWorld* world) {
    // Works from the bodies' present masses and positions, so it has to be repeated as these
    // change; a stiffness derived once would drift from the wanted frequency.
    for (b2Joint* j = world->Library()->GetJointList(); j; j = j->GetNext()) {
        const CPhysicsJoint* record = PhysicsJoint_FindByLibraryJoint(j);
        if (!record) continue;
        // The record's kind decides, not the library type: a rope is a b2DistanceJoint as well but
        // must not be given a spring.
        switch (record->kind) {
            case kPhysicsJointDistance: Spring(static_cast<b2DistanceJoint*>(j), *record, DistanceSpringMass); break;
            case kPhysicsJointWheel: Spring(static_cast<b2WheelJoint*>(j), *record, WheelSpringMass); break;
            case kPhysicsJointWeld: Spring(static_cast<b2WeldJoint*>(j), *record, WeldSpringMass); break;
            default: break;
        }
    }
}

// ---- creation ---------------------------------------------------------------------------------------

int32_t CPhysicsWorld::CreateDistanceJoint(CPhysicsObject* a, CPhysicsObject* b, float ax, float ay, float bx,
                                           float by, bool collide) {
    WakeBoth(a, b);
    const b2Vec2 anchorA(ax * scale, ay * scale), anchorB(bx * scale, by * scale);
    if (!Joinable(this, a, b) || !PhysicsCheck_Finite(anchorA) || !PhysicsCheck_Finite(anchorB)) return -1;
    b2DistanceJointDef def;
    def.length = 1;
    def.stiffness = 0;
    def.damping = 0;
    // Sets the length and both bounds to the distance between the anchors, so the joint starts out
    // rigid, in keeping with the frequency of 0 passed to Made.
    def.Initialize(a->body, b->body, anchorA, anchorB);
    def.collideConnected = collide;
    // Records the plain distance, which is 0 for coinciding anchors, whereas the library keeps its
    // own length at the slop or more.
    return Made(this, def, kPhysicsJointDistance, 0, 0, (anchorB - anchorA).Length());
}

int32_t CPhysicsWorld::CreateRopeJoint(CPhysicsObject* a, CPhysicsObject* b, float ax, float ay, float bx, float by,
                                       float maxLength, bool collide) {
    WakeBoth(a, b);
    const b2Vec2 anchorA(ax * scale, ay * scale), anchorB(bx * scale, by * scale);
    const float length = maxLength * scale;
    if (!Joinable(this, a, b) || !PhysicsCheck_Finite(anchorA) || !PhysicsCheck_Finite(anchorB) || !Finite({length}))
        return -1;
    b2DistanceJointDef def;
    def.bodyA = a->body;
    def.bodyB = b->body;
    // The definition is filled by hand because Initialize would take the length from the present
    // distance of the anchors instead of from maxLength.
    def.localAnchorA = a->body->GetLocalPoint(anchorA);
    def.localAnchorB = b->body->GetLocalPoint(anchorB);
    def.length = length;
    def.minLength = 0;  // the library keeps it at the slop
    // With no stiffness and a minimum near 0, only the upper bound acts. A maxLength of 100 at
    // scale 0.1 lets the anchors move freely up to 10 metres apart.
    def.maxLength = length;
    def.collideConnected = collide;
    // Finite world anchors can still become unusable when taken through the body's transform, so
    // the local ones are checked as well.
    if (!PhysicsCheck_Finite(def.localAnchorA) || !PhysicsCheck_Finite(def.localAnchorB)) return -1;
    return Made(this, def, kPhysicsJointRope, 0, 0, length);
}

int32_t CPhysicsWorld::CreateRevoluteJoint(CPhysicsObject* a, CPhysicsObject* b, float x, float y,
                                           float lowerDegrees, float upperDegrees, bool limit, float maxMotorTorque,
                                           float motorSpeed, bool motor, bool collide) {
    WakeBoth(a, b);
    const b2Vec2 anchor(x * scale, y * scale);
    // The library measures angles in radians: 90 degrees becomes about 1.571.
    const float lower = lowerDegrees * kPhysicsPi / 180.0f, upper = upperDegrees * kPhysicsPi / 180.0f;
    if (!Joinable(this, a, b) || !PhysicsCheck_Finite(anchor) || !Finite({lower, upper, maxMotorTorque, motorSpeed}))
        return -1;
    b2RevoluteJointDef def;
    // Also takes the bodies' present relative angle as zero, so limits of -45 and 45 allow 45
    // degrees either way from the pose at creation.
    def.Initialize(a->body, b->body, anchor);
    def.lowerAngle = lower;
    def.upperAngle = upper;
    def.enableLimit = limit;
    def.maxMotorTorque = maxMotorTorque;
    def.motorSpeed = motorSpeed;
    def.enableMotor = motor;
    def.collideConnected = collide;
    return Made(this, def, kPhysicsJointRevolute);
}

int32_t CPhysicsWorld::CreatePrismaticJoint(CPhysicsObject* a, CPhysicsObject* b, float x, float y, float axisX,
                                            float axisY, float lower, float upper, bool limit, float maxMotorForce,
                                            float motorSpeed, bool motor, bool collide) {
    WakeBoth(a, b);
    const b2Vec2 anchor(x * scale, y * scale), axis(axisX, axisY);
    // The limits are distances and get the room's scale; the axis is only a direction, and the
    // motor's force and speed go to the library as they come.
    const float lowerM = lower * scale, upperM = upper * scale;
    if (!Joinable(this, a, b) || !PhysicsCheck_Finite(anchor) || !AxisUsable(axis) ||
        !Finite({lowerM, upperM, maxMotorForce, motorSpeed}))
        return -1;
    // Tested even when the limit is off, as the library would assert on the bounds either way.
    // Equal bounds are allowed.
    if (!(lowerM <= upperM)) {
        Physics_Refuse(L"def->lowerTranslation <= def->upperTranslation");
        return -1;
    }
    b2PrismaticJointDef def;
    def.Initialize(a->body, b->body, anchor, axis);
    def.lowerTranslation = lowerM;
    def.upperTranslation = upperM;
    def.enableLimit = limit;
    def.maxMotorForce = maxMotorForce;
    def.motorSpeed = motorSpeed;
    def.enableMotor = motor;
    def.collideConnected = collide;
    return Made(this, def, kPhysicsJointPrismatic);
}

int32_t CPhysicsWorld::CreatePulleyJoint(CPhysicsObject* a, CPhysicsObject* b, float groundAX, float groundAY,
                                         float groundBX, float groundBY, float localAX, float localAY, float localBX,
                                         float localBY, float ratio, bool collide) {
    WakeBoth(a, b);
    const b2Vec2 groundA(groundAX * scale, groundAY * scale), groundB(groundBX * scale, groundBY * scale);
    if (!Joinable(this, a, b) || !PhysicsCheck_Finite(groundA) || !PhysicsCheck_Finite(groundB) ||
        !Finite({localAX, localAY, localBX, localBY, ratio}))
        return -1;
    // The ratio multiplies the rope length on B's side; zero, negative and vanishing ratios are
    // refused because the library asserts on them.
    if (!(ratio > b2_epsilon)) {
        Physics_Refuse(L"ratio > b2_epsilon");
        return -1;
    }
    // The local anchors are metres already.
    const b2Vec2 anchorA = a->body->GetWorldPoint(b2Vec2(localAX, localAY));
    const b2Vec2 anchorB = b->body->GetWorldPoint(b2Vec2(localBX, localBY));
    if (!PhysicsCheck_Finite(anchorA) || !PhysicsCheck_Finite(anchorB)) return -1;
    b2PulleyJointDef def;
    def.Initialize(a->body, b->body, groundA, groundB, anchorA, anchorB, ratio);
    def.collideConnected = collide;
    // The distances from the anchors to the ground points are computed in Initialize and can
    // overflow to infinity even though each point is finite.
    if (!Finite({def.lengthA, def.lengthB})) return -1;
    return Made(this, def, kPhysicsJointPulley);
}

int32_t CPhysicsWorld::CreateWheelJoint(CPhysicsObject* a, CPhysicsObject* b, float x, float y, float axisX,
                                        float axisY, bool motor, float maxMotorTorque, float motorSpeed,
                                        float frequency, float dampingRatio, bool collide) {
    WakeBoth(a, b);
    const b2Vec2 anchor(x * scale, y * scale), axis(axisX, axisY);
    if (!Joinable(this, a, b) || !PhysicsCheck_Finite(anchor) || !AxisUsable(axis) ||
        !Finite({maxMotorTorque, motorSpeed, frequency, dampingRatio}))
        return -1;
    b2WheelJointDef def;
    def.Initialize(a->body, b->body, anchor, axis);
    def.enableMotor = motor;
    def.maxMotorTorque = maxMotorTorque;
    def.motorSpeed = motorSpeed;
    def.collideConnected = collide;
    // The definition's stiffness and damping stay 0; the suspension works only once the springs
    // have been derived from this frequency and ratio.
    return Made(this, def, kPhysicsJointWheel, frequency, dampingRatio);
}

int32_t CPhysicsWorld::CreateWeldJoint(CPhysicsObject* a, CPhysicsObject* b, float x, float y,
                                       float referenceDegrees, float frequency, float dampingRatio, bool collide) {
    WakeBoth(a, b);
    const b2Vec2 anchor(x * scale, y * scale);
    const float reference = referenceDegrees * kPhysicsPi / 180.0f;
    if (!Joinable(this, a, b) || !PhysicsCheck_Finite(anchor) || !Finite({reference, frequency, dampingRatio}))
        return -1;
    b2WeldJointDef def;
    def.Initialize(a->body, b->body, anchor);
    // Has to follow Initialize, which sets the reference to the present relative angle. With the
    // given angle the weld turns the bodies towards it.
    def.referenceAngle = reference;
    def.collideConnected = collide;
    return Made(this, def, kPhysicsJointWeld, frequency, dampingRatio);
}

int32_t CPhysicsWorld::CreateFrictionJoint(CPhysicsObject* a, CPhysicsObject* b, float x, float y, float maxForce,
                                           float maxTorque, bool collide) {
    WakeBoth(a, b);
    const b2Vec2 anchor(x * scale, y * scale);
    // The limits are tested last, so a bad pair of objects is reported before a bad force or
    // torque.
    if (!Joinable(this, a, b) || !PhysicsCheck_Finite(anchor) || !NotNegative(maxForce) || !NotNegative(maxTorque))
        return -1;
    b2FrictionJointDef def;
    def.Initialize(a->body, b->body, anchor);
    def.maxForce = maxForce;
    def.maxTorque = maxTorque;
    def.collideConnected = collide;
    return Made(this, def, kPhysicsJointFriction);
}

int32_t CPhysicsWorld::CreateGearJoint(CPhysicsObject* a, CPhysicsObject* b, CPhysicsJoint* joint1,
                                       CPhysicsJoint* joint2, float ratio) {
    auto geared = [](const CPhysicsJoint* j) {
        return j && (j->kind == kPhysicsJointRevolute || j->kind == kPhysicsJointPrismatic);
    };
    if (!geared(joint1) || !geared(joint2)) {
        Physics_Refuse(L"m_typeA == e_revoluteJoint || m_typeA == e_prismaticJoint");
        return -1;
    }
    // The objects a and b must have bodies, but these are only woken later. The gear itself joins
    // the bodies found through the two joints.
    if (!a || !b || !a->body || !b->body || joint1->world != this || joint2->world != this) {
        Physics_Refuse(L"joint->GetWorld() == this");
        return -1;
    }
    // The library's gear takes body B of each joint as the part that moves and asserts that it is
    // dynamic, so a joint made with its static body second cannot be geared.
    b2Body* bodyA = joint1->joint->GetBodyB();
    b2Body* bodyB = joint2->joint->GetBodyB();
    if (bodyA->GetType() != b2_dynamicBody || bodyB->GetType() != b2_dynamicBody) {
        Physics_Refuse(L"bodyB of each geared joint is dynamic");
        return -1;
    }
    if (bodyA == bodyB) {
        Physics_Refuse(L"def->bodyA != def->bodyB");
        return -1;
    }
    if (!Finite({ratio}) || !PhysicsCheck_Unlocked(m_world.get())) return -1;
    // Unlike the other creation methods, this one wakes the bodies only after the checks have
    // passed.
    WakeBoth(a, b);
    b2GearJointDef def;
    def.bodyA = bodyA;
    def.bodyB = bodyB;
    // The gear keeps these two pointers for life; DestroyGearsOver compares against them to find
    // the gears that must go first.
    def.joint1 = joint1->joint;
    def.joint2 = joint2->joint;
    def.ratio = ratio;
    def.collideConnected = false;
    return Made(this, def, kPhysicsJointGear);
}

// ---- motors and values --------------------------------------------------------------------------------

void PhysicsJoint_EnableMotor(CPhysicsJoint* joint, bool on) {
    if (!joint) return;
    // The kind decides which library class the joint may be cast to; kinds without a motor are
    // left alone and their bodies stay asleep.
    switch (joint->kind) {
        case kPhysicsJointRevolute:
            WakeBoth(joint->joint);
            static_cast<b2RevoluteJoint*>(joint->joint)->EnableMotor(on);
            break;
        case kPhysicsJointPrismatic:
            WakeBoth(joint->joint);
            static_cast<b2PrismaticJoint*>(joint->joint)->EnableMotor(on);
            break;
        case kPhysicsJointWheel:
            WakeBoth(joint->joint);
            static_cast<b2WheelJoint*>(joint->joint)->EnableMotor(on);
            break;
        default: break;
    }
}

float PhysicsJoint_GetValue(const CPhysicsJoint* record, int32_t selector, const CPhysicsWorld* world) {
    if (!record) return 0;
    // The world supplies the scale for lengths and the update speed for the force and torque
    // queries; without one given, the joint's own is used.
    if (!world) world = record->world;
    b2Joint* j = record->joint;
    const int32_t kind = record->kind;
    const float scale = world->scale;
    const bool revolute = kind == kPhysicsJointRevolute, prismatic = kind == kPhysicsJointPrismatic,
               wheel = kind == kPhysicsJointWheel, distance = kind == kPhysicsJointDistance,
               weld = kind == kPhysicsJointWeld, pulley = kind == kPhysicsJointPulley;
    // The kind's own class, cast only once the kind is known.
    auto rj = [j] { return static_cast<b2RevoluteJoint*>(j); };
    auto pj = [j] { return static_cast<b2PrismaticJoint*>(j); };
    auto wj = [j] { return static_cast<b2WheelJoint*>(j); };
    auto fj = [j] { return static_cast<b2FrictionJoint*>(j); };
    auto uj = [j] { return static_cast<b2PulleyJoint*>(j); };
    // Anchors, lengths and translations are divided by the scale to give pixels: 3.2 metres at
    // scale 0.1 is 32. A selector that does not apply to the joint's kind gives 0.
    switch (selector) {
        case 0: return j->GetAnchorA().x / scale;
        case 1: return j->GetAnchorA().y / scale;
        case 2: return j->GetAnchorB().x / scale;
        case 3: return j->GetAnchorB().y / scale;
        case 4: return j->GetReactionForce(StepLength(world)).x;
        case 5: return j->GetReactionForce(StepLength(world)).y;
        case 6:
            // The library counts a revolute motor's torque in; the reaction is the limit's.
            return revolute ? j->GetReactionTorque(StepLength(world)) - rj()->GetMotorTorque(StepLength(world))
                            : j->GetReactionTorque(StepLength(world));
        case 7:
            return revolute ? rj()->GetMotorSpeed() : prismatic ? pj()->GetMotorSpeed() : wheel ? wj()->GetMotorSpeed() : 0;
        case 8:
            // Radians, whereas the limits under selectors 19 and 20 are turned into degrees.
            return revolute ? rj()->GetJointAngle() : weld ? static_cast<b2WeldJoint*>(j)->GetReferenceAngle() : 0;
        case 9:
            return revolute ? rj()->GetMotorTorque(StepLength(world)) : wheel ? wj()->GetMotorTorque(StepLength(world)) : 0;
        case 10: return revolute ? rj()->GetMaxMotorTorque() : wheel ? wj()->GetMaxMotorTorque() : 0;
        case 11:
            return prismatic ? pj()->GetJointTranslation() / scale : wheel ? wj()->GetJointTranslation() / scale : 0;
        case 12: return prismatic ? pj()->GetJointSpeed() : wheel ? wj()->GetJointAngularSpeed() : 0;
        case 13: return prismatic ? pj()->GetMotorForce(StepLength(world)) : 0;
        case 14: return prismatic ? pj()->GetMaxMotorForce() : 0;
        // A pulley gives the lengths fixed at its creation, not the present distances to the
        // ground points.
        case 15: return distance ? record->length / scale : pulley ? uj()->GetLengthA() / scale : 0;
        case 16: return pulley ? uj()->GetLengthB() / scale : 0;
        // Read from the record, because the library joint knows only the stiffness and damping
        // derived from these two.
        case 17: return distance || wheel || weld ? record->dampingRatio : 0;
        case 18: return distance || wheel || weld ? record->frequency : 0;
        case 19: return revolute ? rj()->GetLowerLimit() * 180.0f / kPhysicsPi : 0;
        case 20: return revolute ? rj()->GetUpperLimit() * 180.0f / kPhysicsPi : 0;
        case 21: return revolute ? (rj()->IsLimitEnabled() ? 1.0f : 0.0f) : 0;
        case 22: return kind == kPhysicsJointRope ? record->length / scale : 0;
        case 23: return kind == kPhysicsJointFriction ? fj()->GetMaxTorque() : 0;
        case 24: return kind == kPhysicsJointFriction ? fj()->GetMaxForce() : 0;
        default: return 0;
    }
}

void PhysicsJoint_SetValue(CPhysicsJoint* record, int32_t selector, float value) {
    // Refuses NaN and infinity for all selectors at once, so the cases below need to test only
    // signs, order and overflow.
    if (!record || !PhysicsCheck_Finite(value)) return;
    b2Joint* j = record->joint;
    const int32_t kind = record->kind;
    switch (selector) {
        case 7:
            if (kind != kPhysicsJointRevolute && kind != kPhysicsJointPrismatic && kind != kPhysicsJointWheel) return;
            WakeBoth(j);
            if (kind == kPhysicsJointRevolute) static_cast<b2RevoluteJoint*>(j)->SetMotorSpeed(value);
            else if (kind == kPhysicsJointPrismatic) static_cast<b2PrismaticJoint*>(j)->SetMotorSpeed(value);
            else static_cast<b2WheelJoint*>(j)->SetMotorSpeed(value);
            return;
        // The library wakes the bodies only for a changed value.
        case 10:
            if (kind != kPhysicsJointRevolute && kind != kPhysicsJointWheel) return;
            WakeBoth(j);
            if (kind == kPhysicsJointRevolute) static_cast<b2RevoluteJoint*>(j)->SetMaxMotorTorque(value);
            else static_cast<b2WheelJoint*>(j)->SetMaxMotorTorque(value);
            return;
        case 14:
            if (kind != kPhysicsJointPrismatic) return;
            WakeBoth(j);
            static_cast<b2PrismaticJoint*>(j)->SetMaxMotorForce(value);
            return;
        case 15:
            if (kind == kPhysicsJointDistance) {
                auto* d = static_cast<b2DistanceJoint*>(j);
                d->SetLength(value);
                record->length = value;
                // A rigid joint is held by its bounds, which must follow the new length. A spring
                // keeps its wide bounds and only its rest length changes.
                if (!(record->frequency > 0)) SetDistanceBounds(d, false);
            }
            return;
        case 17:
        case 18:
            if (kind != kPhysicsJointDistance && kind != kPhysicsJointWheel && kind != kPhysicsJointWeld) return;
            // Changes nothing in the library yet; the next PhysicsJoints_DeriveSprings works the
            // new ratio in. The same holds for the frequency below, apart from a distance joint's
            // bounds.
            if (selector == 17) {
                record->dampingRatio = value;
                return;
            }
            // Compares with the old frequency, so it must come before the assignment. Going from 0
            // to 4 opens the bounds, 4 to 6 leaves them, and 4 to 0 closes them at the rest
            // length.
            if (kind == kPhysicsJointDistance && (record->frequency > 0) != (value > 0))
                SetDistanceBounds(static_cast<b2DistanceJoint*>(j), value > 0);
            record->frequency = value;
            return;
        case 19:
        case 20: {
            if (kind != kPhysicsJointRevolute) return;
            auto* r = static_cast<b2RevoluteJoint*>(j);
            const float angle = value * kPhysicsPi / 180.0f;
            // Only one limit changes and the other is read back. To move 0..10 to 20..30 the upper
            // one must be set first, because a lower limit of 20 above the old upper 10 is
            // refused.
            const float lower = selector == 19 ? angle : r->GetLowerLimit();
            const float upper = selector == 20 ? angle : r->GetUpperLimit();
            // A finite number of degrees near the float maximum overflows when multiplied by pi,
            // so the product is checked too.
            if (!PhysicsCheck_Finite(angle)) return;
            if (!(lower <= upper)) {
                Physics_Refuse(L"lower <= upper");
                return;
            }
            r->SetLimits(lower, upper);
            return;
        }
        case 21:
            // The switch comes in as a number: 1 turns the limit on, while 0 and 0.5 turn it off.
            if (kind == kPhysicsJointRevolute) static_cast<b2RevoluteJoint*>(j)->EnableLimit(value > 0.5f);
            return;
        case 22:
            if (kind == kPhysicsJointRope) {
                auto* d = static_cast<b2DistanceJoint*>(j);
                // The maximum is what holds the rope; the length is set along with it so that the
                // library joint and the record agree.
                d->SetMaxLength(value);
                d->SetLength(value);
                record->length = value;
            }
            return;
        case 23:
            // The kind is tested first, so a negative value raises a refusal only for a friction
            // joint, where the library would assert on it.
            if (kind == kPhysicsJointFriction && NotNegative(value)) static_cast<b2FrictionJoint*>(j)->SetMaxTorque(value);
            return;
        case 24:
            if (kind == kPhysicsJointFriction && NotNegative(value)) static_cast<b2FrictionJoint*>(j)->SetMaxForce(value);
            return;
        // Selectors that can only be read, such as anchors and reaction forces, end here without
        // effect.
        default: return;
    }
}
