/*
 * Makes the physics world, fixtures, bodies and joints callable from scripts, through a table of
 * names, functions and argument counts. A call reads its arguments, runs checks that raise a
 * script error and give null or false, and then hands over to the world, fixture, body or joint
 * code. Nearly all of them depend on the current room's physicsWorld, so a script has to create
 * the world before it shapes fixtures or joins bodies. Fixture sizes, points on a body and overlap
 * positions are multiplied by the world's scale here, while joint arguments are passed on as read.
 */
#include "physics/physics_builtins.h"

#include <iterator>

#include "data/builtin_support.h"
#include "physics/physics_fixture.h"
#include "physics/physics_instance.h"
#include "physics/physics_joints.h"
#include "physics/physics_object.h"
#include "physics/physics_world.h"
#include "runner/run_globals.h"
#include "value/arg_readers.h"
#include "value/builtin_registry.h"
#include "value/instance.h"
#include "value/instance_map.h"
#include "value/runtime_error.h"
#include "world/instance_iterator.h"
#include "world/object_table.h"
#include "world/room.h"

namespace {

// Shared by several checks, so it is passed as an argument to "%s" where a prefix may be wanted.
constexpr const char* kNoWorld = "The current room does not have a physics world representation";
// An instance with even one of these bits set is passed over by the overlap and fixture removal
// loops.
constexpr uint32_t kSkipped = INSTFLAG_DESTROYED | INSTFLAG_DEACTIVATED | INSTFLAG_AWAITING_DESTROY;
// Splits one number range in two: 99999 is still looked up as an object index, 100000 as an
// instance id.
constexpr int32_t kFirstInstanceIdArg = 100000;

Instance* AsInstance(ScriptObject* obj) {
    // The kind is tested before the static_cast because the cast checks nothing itself. Null and
    // script objects of other kinds give null.
    return obj && obj->m_Kind == OBJKIND_INSTANCE ? static_cast<Instance*>(obj) : nullptr;
}

// ---- the checks: each raises its message and gives false / null ----

bool RoomCheck() {
    // Callers must return on false: they read g_RunRoom right after this without testing it again.
    if (g_RunRoom) return true;
    VM_Error("No room is available to create a physics world for");
    return false;
}

CPhysicsWorld* WorldCheck() {
    // A missing room gives the same message as a room without a world, so built-ins that do not
    // care about the difference can skip RoomCheck.
    CPhysicsWorld* world = g_RunRoom ? g_RunRoom->physicsWorld : nullptr;
    if (!world) VM_Error("%s", kNoWorld);
    return world;
}

// The pointer belongs to the fixture registry; callers use it within the call and do not keep it.
CPhysicsFixture* FixtureCheck(int32_t id) {
    CPhysicsFixture* fixture = PhysicsFixture_Find(id);
    if (!fixture) VM_Error("The physics fixture does not exist");
    return fixture;
}

// A result other than null also proves that self is an instance, which physics_test_overlap relies
// on.
CPhysicsObject* BodyCheck(ScriptObject* self) {
    Instance* inst = AsInstance(self);
    CPhysicsObject* object = inst ? inst->m_pPhysicsObject : nullptr;
    if (!object) VM_Error("The instance does not have an associated physics representation");
    return object;
}

CPhysicsJoint* JointCheck(int32_t id) {
    CPhysicsJoint* joint = PhysicsJoint_Find(id);
    if (!joint) VM_Error("A joint does not exist");
    return joint;
}

// An instance argument of the joint creations.
Instance* ResolveInstance(int32_t arg, ScriptObject* self, ScriptObject* other) {
    Instance* inst = nullptr;
    // -1 and -2 mean the calling instance and the other one. They must be tested before the range
    // check below, since both are also less than 100000.
    if (arg == -1) {
        inst = AsInstance(self);
    } else if (arg == -2) {
        inst = AsInstance(other);
    } else if (arg < kFirstInstanceIdArg) {
        const CObject* object = Object_Get(arg);
        // An object index stands for a single instance, the first in its list. An object with no
        // instances leaves inst null and ends in the error below.
        if (object && object->instancesRecursive.first) inst = object->instancesRecursive.first->instance;
    } else {
        inst = InstanceMap_Find(arg);
    }
    // One error covers all the ways to fail and shows the number the script passed, even for -1
    // and -2.
    if (!inst) VM_Error("Unable to find instance: %d", arg);
    return inst;
}

// The two bodies of a joint creation and the world; false after the first
// failed check (instances, bodies, world).
struct JointParties {
    // ResolveBodies fills a and b, JointCreation adds the world. physics_joint_gear_create calls
    // ResolveBodies directly, so there the world member stays null.
    CPhysicsObject* a = nullptr;
    CPhysicsObject* b = nullptr;
    CPhysicsWorld* world = nullptr;
};

bool ResolveBodies(const char* name, RValue* args, ScriptObject* self, ScriptObject* other, JointParties* out) {
    // The first two arguments of each joint creation name the instances. They are resolved in
    // order, so if both are bad only the first is reported.
    const int32_t first = Arg_ReadInt32(args, 0), second = Arg_ReadInt32(args, 1);
    Instance* a = ResolveInstance(first, self, other);
    if (!a) return false;
    Instance* b = ResolveInstance(second, self, other);
    if (!b) return false;
    if (!a->m_pPhysicsObject || !b->m_pPhysicsObject) {
        // Without a world the missing body is a consequence, so the error names the world instead
        // of the instance.
        if (g_RunRoom && g_RunRoom->physicsWorld)
            VM_Error("%s: An instance does not have an associated physics representation", name);
        else
            VM_Error("%s", kNoWorld);
        return false;
    }
    out->a = a->m_pPhysicsObject;
    out->b = b->m_pPhysicsObject;
    return true;
}

bool JointCreation(const char* name, RValue* result, RValue* args, ScriptObject* self, ScriptObject* other,
                   JointParties* out) {
    // -1 is stored first so that each failed check can simply return; the caller overwrites it
    // with the new joint's id on success.
    Result_SetReal(result, -1);
    if (!ResolveBodies(name, args, self, other, out)) return false;
    // Comes after the bodies so that errors about instances take precedence. Bodies may exist
    // while the current room has no world, so the check is still needed.
    out->world = WorldCheck();
    return out->world != nullptr;
}

// Keeps the long argument lists below readable; i is the script's own argument position, counted
// from 0.
float F(RValue* args, int32_t i) { return Arg_ReadFloat(args, i); }
bool B(RValue* args, int32_t i) { return Arg_ReadBool(args, i); }

// ---- world ----

WF_BUILTIN(F_PhysicsWorldCreate) {
    (void)result, (void)self, (void)other;
    const float scale = F(args, 0);
    if (!RoomCheck()) return;
    // The world steps at the game's frame rate unless changed later. The cast drops the fraction,
    // so 59.94 gives 59.
    const auto speed = static_cast<int32_t>(g_GameTimer.GetFPS());
    // Calling this again in the same room keeps the world with its bodies and joints, and changes
    // only the scale and update speed. Shapes already made keep their old size, since scaling
    // happens when they are set.
    if (CPhysicsWorld* world = g_RunRoom->physicsWorld) {
        world->scale = scale;
        world->updateSpeed = speed;
    } else {
        // The room's pointer is the only one kept, so from here on the world is reached through
        // g_RunRoom.
        g_RunRoom->physicsWorld = new CPhysicsWorld(speed, scale);
    }
}

WF_BUILTIN(F_PhysicsWorldGravity) {
    (void)result, (void)self, (void)other;
    const float x = F(args, 0), y = F(args, 1);
    if (!RoomCheck()) return;
    // Gravity is passed on without scaling, so the script gives it in world units.
    if (CPhysicsWorld* world = WorldCheck()) world->SetGravity(x, y);
}

WF_BUILTIN(F_PhysicsWorldUpdateSpeed) {
    (void)result, (void)self, (void)other;
    const int32_t speed = Arg_ReadInt32(args, 0);
    if (!RoomCheck()) return;
    // Replaces the frame rate taken at creation; calling physics_world_create again would
    // overwrite this value.
    if (CPhysicsWorld* world = WorldCheck()) world->updateSpeed = speed;
}

WF_BUILTIN(F_PhysicsWorldUpdateIterations) {
    (void)result, (void)self, (void)other;
    const int32_t iterations = Arg_ReadInt32(args, 0);
    if (!RoomCheck()) return;
    // The number is stored without a range check here.
    if (CPhysicsWorld* world = WorldCheck()) world->iterations = iterations;
}

WF_BUILTIN(F_PhysicsWorldDrawDebug) {
    (void)result, (void)self, (void)other;
    const uint32_t flags = Arg_ReadUInt32(args, 0);
    // No RoomCheck is needed, because WorldCheck also fails when there is no room.
    if (CPhysicsWorld* world = WorldCheck()) world->DrawDebug(flags);
}

WF_BUILTIN(F_PhysicsPauseEnable) {
    (void)result, (void)self, (void)other;
    const bool pause = B(args, 0);
    // The world is looked up by hand instead of through WorldCheck so that the message can carry
    // the function's name.
    CPhysicsWorld* world = g_RunRoom ? g_RunRoom->physicsWorld : nullptr;
    if (!world) {
        VM_Error("physics_pause_enable() %s", kNoWorld);
        return;
    }
    world->paused = pause;
}

// ---- fixtures ----

WF_BUILTIN(F_PhysicsFixtureCreate) {
    (void)self, (void)other, (void)args;
    // Needs no room or world: a fixture is only a description until it is bound, and the script
    // holds it by this id.
    Result_SetReal(result, PhysicsFixture_Create()->Id());
}

// A fixture setter of one argument after the fixture's id.
template <typename Apply>
void FixtureSetter(RValue* args, Apply&& apply) {
    // The lambda reads the remaining arguments itself, so they are not touched when the id is
    // unknown.
    if (CPhysicsFixture* fixture = FixtureCheck(Arg_ReadInt32(args, 0))) apply(fixture);
}

WF_BUILTIN(F_PhysicsFixtureSetKinematic) {
    (void)result, (void)self, (void)other;
    FixtureSetter(args, [](CPhysicsFixture* f) { f->SetKinematic(); });
}
WF_BUILTIN(F_PhysicsFixtureSetAwake) {
    (void)result, (void)self, (void)other;
    // Stored in the description only; nothing here reaches bodies that are already bound.
    FixtureSetter(args, [&](CPhysicsFixture* f) { f->awake = B(args, 1); });
}
WF_BUILTIN(F_PhysicsFixtureSetDensity) {
    (void)result, (void)self, (void)other;
    FixtureSetter(args, [&](CPhysicsFixture* f) { f->SetDensity(F(args, 1)); });
}
WF_BUILTIN(F_PhysicsFixtureSetRestitution) {
    (void)result, (void)self, (void)other;
    FixtureSetter(args, [&](CPhysicsFixture* f) { f->SetRestitution(F(args, 1)); });
}
WF_BUILTIN(F_PhysicsFixtureSetFriction) {
    (void)result, (void)self, (void)other;
    FixtureSetter(args, [&](CPhysicsFixture* f) {
        const float friction = F(args, 1);
        // Same rule as for a bound fixture: a friction of -1 is stored as 0.
        f->SetFriction(friction < 0 ? 0.0f : friction);
    });
}
WF_BUILTIN(F_PhysicsFixtureSetCollisionGroup) {
    (void)result, (void)self, (void)other;
    // The library keeps groups as 16-bit values, so larger numbers wrap: 40000 becomes -25536 and
    // changes sign. Scripts should stay within -32768 to 32767.
    FixtureSetter(args, [&](CPhysicsFixture* f) { f->SetGroup(static_cast<int16_t>(Arg_ReadInt32(args, 1))); });
}
WF_BUILTIN(F_PhysicsFixtureSetSensor) {
    (void)result, (void)self, (void)other;
    FixtureSetter(args, [&](CPhysicsFixture* f) { f->SetSensor(B(args, 1)); });
}
WF_BUILTIN(F_PhysicsFixtureSetLinearDamping) {
    (void)result, (void)self, (void)other;
    // Damping is written straight to the field, with no check or scaling at this point.
    FixtureSetter(args, [&](CPhysicsFixture* f) { f->linearDamping = F(args, 1); });
}
WF_BUILTIN(F_PhysicsFixtureSetAngularDamping) {
    (void)result, (void)self, (void)other;
    FixtureSetter(args, [&](CPhysicsFixture* f) { f->angularDamping = F(args, 1); });
}

// A fixture setter that needs the world's scale.
template <typename Apply>
void ScaledFixtureSetter(RValue* args, Apply&& apply) {
    // The fixture is checked before the world, so a bad id is reported even when the world is
    // missing too.
    CPhysicsFixture* fixture = FixtureCheck(Arg_ReadInt32(args, 0));
    if (!fixture) return;
    if (CPhysicsWorld* world = WorldCheck()) apply(fixture, world->scale);
}

WF_BUILTIN(F_PhysicsFixtureSetCircleShape) {
    (void)result, (void)self, (void)other;
    // At a scale of 0.1 a radius of 32 pixels becomes 3.2 world units. The scale is applied once,
    // here, so later changes to it do not reach this shape.
    ScaledFixtureSetter(args, [&](CPhysicsFixture* f, float s) { f->SetCircleShape(F(args, 1) * s); });
}
WF_BUILTIN(F_PhysicsFixtureSetBoxShape) {
    (void)result, (void)self, (void)other;
    ScaledFixtureSetter(args, [&](CPhysicsFixture* f, float s) { f->SetBoxShape(F(args, 1) * s, F(args, 2) * s); });
}
WF_BUILTIN(F_PhysicsFixtureSetEdgeShape) {
    (void)result, (void)self, (void)other;
    ScaledFixtureSetter(args, [&](CPhysicsFixture* f, float s) {
        // Both end points are scaled, x and y alike, so the edge keeps its direction.
        f->SetEdgeShape(F(args, 1) * s, F(args, 2) * s, F(args, 3) * s, F(args, 4) * s);
    });
}
WF_BUILTIN(F_PhysicsFixtureSetPolygonShape) {
    (void)result, (void)self, (void)other;
    // Needs no scale, as it carries no lengths; the corners follow one at a time through
    // physics_fixture_add_point, which scales them.
    FixtureSetter(args, [](CPhysicsFixture* f) { f->SetPolygonShape(); });
}
WF_BUILTIN(F_PhysicsFixtureSetChainShape) {
    (void)result, (void)self, (void)other;
    // The flag is passed on as given, and again the points come later.
    FixtureSetter(args, [&](CPhysicsFixture* f) { f->SetChainShape(B(args, 1)); });
}
WF_BUILTIN(F_PhysicsFixtureAddPoint) {
    (void)result, (void)self, (void)other;
    ScaledFixtureSetter(args, [&](CPhysicsFixture* f, float s) {
        // AddPoint has one false for every kind of refusal, so the message lists all the rules at
        // once. Call this only after the shape has been chosen.
        if (!f->AddPoint(F(args, 1) * s, F(args, 2) * s))
            VM_Error("The fixture must be a polygon shape, convex, ordered clockwise and have no more than 8 points");
    });
}
WF_BUILTIN(F_PhysicsFixtureBind) {
    (void)other;
    // The plain form is the extended one with both offsets at 0. A self that is not an instance is
    // passed as null.
    Result_SetReal(result, PhysicsFixture_Bind(AsInstance(self), Arg_ReadInt32(args, 0), Arg_ReadInt32(args, 1), 0, 0));
}
WF_BUILTIN(F_PhysicsFixtureBindExt) {
    (void)other;
    // The two offsets go in as the script gave them, not multiplied by the scale at this level.
    Result_SetReal(result, PhysicsFixture_Bind(AsInstance(self), Arg_ReadInt32(args, 0), Arg_ReadInt32(args, 1),
                                               F(args, 2), F(args, 3)));
}
WF_BUILTIN(F_PhysicsFixtureDelete) {
    (void)result, (void)self, (void)other;
    // Skips FixtureCheck, so no error about an unknown id is raised from here.
    PhysicsFixture_Delete(Arg_ReadInt32(args, 0));
}

// ---- bodies ----

// A body operation after the body and world checks.
template <typename Apply>
void BodyAndWorld(ScriptObject* self, Apply&& apply) {
    // The body is checked first, so an instance without one is told so even in a room without a
    // world.
    CPhysicsObject* body = BodyCheck(self);
    if (!body) return;
    if (CPhysicsWorld* world = WorldCheck()) apply(body, world->scale);
}

WF_BUILTIN(F_PhysicsApplyForce) {
    (void)result, (void)other;
    BodyAndWorld(self, [&](CPhysicsObject* o, float s) {
        // Only the point is a position and gets scaled; the force is not. At scale 0.1 the point
        // (100, 50) becomes (10, 5), while a force of (0, 20) stays (0, 20).
        o->ApplyForce(b2Vec2(F(args, 0) * s, F(args, 1) * s), b2Vec2(F(args, 2), F(args, 3)));
    });
}
WF_BUILTIN(F_PhysicsApplyImpulse) {
    (void)result, (void)other;
    BodyAndWorld(self, [&](CPhysicsObject* o, float s) {
        // The same split as for forces: position scaled, impulse as given.
        o->ApplyImpulse(b2Vec2(F(args, 0) * s, F(args, 1) * s), b2Vec2(F(args, 2), F(args, 3)));
    });
}
WF_BUILTIN(F_PhysicsApplyAngularImpulse) {
    (void)result, (void)other;
    // The scale goes unused, but going through BodyAndWorld still makes a missing world an error.
    BodyAndWorld(self, [&](CPhysicsObject* o, float) { o->ApplyAngularImpulse(F(args, 0)); });
}
WF_BUILTIN(F_PhysicsApplyLocalForce) {
    (void)result, (void)other;
    BodyAndWorld(self, [&](CPhysicsObject* o, float s) {
        // The point is an offset from the body's origin along its own axes, so scaling alone is
        // enough here and ApplyLocalForce does the rotation.
        o->ApplyLocalForce(b2Vec2(F(args, 0) * s, F(args, 1) * s), b2Vec2(F(args, 2), F(args, 3)));
    });
}
WF_BUILTIN(F_PhysicsApplyLocalImpulse) {
    (void)result, (void)other;
    BodyAndWorld(self, [&](CPhysicsObject* o, float s) {
        o->ApplyLocalImpulse(b2Vec2(F(args, 0) * s, F(args, 1) * s), b2Vec2(F(args, 2), F(args, 3)));
    });
}
WF_BUILTIN(F_PhysicsApplyTorque) {
    (void)result, (void)other;
    // Checks the body only: a torque has no position, so no scale is needed.
    if (CPhysicsObject* o = BodyCheck(self)) o->ApplyTorque(F(args, 0));
}
WF_BUILTIN(F_PhysicsMassProperties) {
    (void)result, (void)other;
    BodyAndWorld(self, [&](CPhysicsObject* o, float s) {
        // The centre of mass is a position and is scaled. Mass and inertia are not, so the inertia
        // must be given in world units.
        o->SetMassData(F(args, 0), F(args, 1) * s, F(args, 2) * s, F(args, 3));
    });
}
WF_BUILTIN(F_PhysicsDrawDebug) {
    (void)result, (void)other, (void)args;
    // The world is needed for its scale. An instance without a body draws nothing and raises no
    // error, unlike the operations above.
    CPhysicsWorld* world = WorldCheck();
    if (!world) return;
    Instance* inst = AsInstance(self);
    // Inverts the scale to get from world units back to pixels: a scale of 0.1 gives a factor of
    // 10.
    if (inst && inst->m_pPhysicsObject) inst->m_pPhysicsObject->DebugDraw(1.0f / world->scale);
}
WF_BUILTIN(F_PhysicsTestOverlap) {
    // Stored before the checks, so failed checks and an empty loop both answer 0.
    Result_SetReal(result, 0);
    const float x = F(args, 0), y = F(args, 1), angle = F(args, 2);
    int32_t target = Arg_ReadInt32(args, 3);
    // BodyCheck succeeding means self is an instance, so inst below cannot be null when its id is
    // read.
    if (!BodyCheck(self)) return;
    Instance* inst = AsInstance(self);
    // The caller's own id takes the place of -1, so the caller is tested at the new place against
    // its own body where it stands now.
    if (target == -1) target = inst->m_ID;
    CPhysicsWorld* world = WorldCheck();
    if (!world) return;
    InstanceIterator it;
    // The target may cover several instances; the loop visits them one by one and stops at the
    // first overlap.
    for (it.Begin(target, self, other, false); Instance* candidate = it.Current(); it.Next()) {
        if (candidate->m_Instflags & kSkipped) continue;
        // Position and angle are converted here because TestOverlap works in world units and
        // radians: 90 degrees becomes about 1.5708.
        if (world->TestOverlap(inst, candidate, x * world->scale, y * world->scale, angle * kPhysicsPi / 180.0f)) {
            Result_SetReal(result, 1);
            return;
        }
    }
}
WF_BUILTIN(F_PhysicsRemoveFixture) {
    // -1 remains if no instance with a body was visited, which tells that case apart from 0, a
    // failed removal.
    Result_SetReal(result, -1);
    const int32_t target = Arg_ReadInt32(args, 0), id = Arg_ReadInt32(args, 1);
    if (!g_RunRoom || !g_RunRoom->physicsWorld) {
        VM_Error("Cannot bind a fixture if no physics world exists for the current room");
        return;
    }
    InstanceIterator it;
    for (it.Begin(target, self, other, false); Instance* inst = it.Current(); it.Next()) {
        // Instances without a body are passed over silently, since a target such as an object may
        // mix both kinds.
        if ((inst->m_Instflags & kSkipped) || !inst->m_pPhysicsObject) continue;
        // Each visit overwrites the result, so with several instances the last one visited decides
        // between 1 and 0, while the fixture is removed from all that have it.
        Result_SetReal(result, inst->m_pPhysicsObject->RemoveFixture(id) ? 1 : 0);
    }
}

template <typename Read>
void MaterialRead(RValue* result, ScriptObject* self, RValue* args, Read&& read) {
    // -1 means the instance has no body. An unknown fixture id on an existing body gives 0
    // instead, from the getter itself.
    Result_SetReal(result, -1);
    const int32_t id = Arg_ReadInt32(args, 0);
    if (CPhysicsObject* o = BodyCheck(self)) Result_SetReal(result, read(o, id));
}
template <typename Write>
void MaterialWrite(RValue* result, ScriptObject* self, RValue* args, Write&& write) {
    // The result is 0 whether or not the value was accepted, so a script has to read the value
    // back to find out.
    Result_SetReal(result, 0);
    const int32_t id = Arg_ReadInt32(args, 0);
    const float value = F(args, 1);
    if (CPhysicsObject* o = BodyCheck(self)) write(o, id, value);
}

WF_BUILTIN(F_PhysicsGetFriction) {
    (void)other;
    MaterialRead(result, self, args, [](CPhysicsObject* o, int32_t id) { return o->GetFriction(id); });
}
WF_BUILTIN(F_PhysicsGetDensity) {
    (void)other;
    MaterialRead(result, self, args, [](CPhysicsObject* o, int32_t id) { return o->GetDensity(id); });
}
WF_BUILTIN(F_PhysicsGetRestitution) {
    (void)other;
    MaterialRead(result, self, args, [](CPhysicsObject* o, int32_t id) { return o->GetRestitution(id); });
}
WF_BUILTIN(F_PhysicsSetFriction) {
    (void)other;
    MaterialWrite(result, self, args, [](CPhysicsObject* o, int32_t id, float v) { o->SetFriction(id, v); });
}
WF_BUILTIN(F_PhysicsSetDensity) {
    (void)other;
    // The heaviest of the three writes: it also recomputes the body's mass, and it may be refused
    // while the world is in the middle of a step.
    MaterialWrite(result, self, args, [](CPhysicsObject* o, int32_t id, float v) { o->SetDensity(id, v); });
}
WF_BUILTIN(F_PhysicsSetRestitution) {
    (void)other;
    MaterialWrite(result, self, args, [](CPhysicsObject* o, int32_t id, float v) { o->SetRestitution(id, v); });
}

// ---- joints ----

WF_BUILTIN(F_PhysicsJointDistanceCreate) {
    JointParties p;
    // On failure the result is already -1 and the error raised, so there is nothing to clean up.
    // The other creations built on JointCreation follow the same pattern.
    if (!JointCreation("physics_joint_distance_create", result, args, self, other, &p)) return;
    // Coordinates go in unscaled, as the script passed them. The returned id is what the joint
    // functions further down expect.
    Result_SetReal(result, p.world->CreateDistanceJoint(p.a, p.b, F(args, 2), F(args, 3), F(args, 4), F(args, 5),
                                                        B(args, 6)));
}
WF_BUILTIN(F_PhysicsJointRopeCreate) {
    JointParties p;
    if (!JointCreation("physics_rope_distance_create", result, args, self, other, &p)) return;
    Result_SetReal(result, p.world->CreateRopeJoint(p.a, p.b, F(args, 2), F(args, 3), F(args, 4), F(args, 5),
                                                    F(args, 6), B(args, 7)));
}
WF_BUILTIN(F_PhysicsJointRevoluteCreate) {
    JointParties p;
    if (!JointCreation("physics_joint_revolute_create", result, args, self, other, &p)) return;
    // Argument positions must match the order of CreateRevoluteJoint's parameters. Numbers and
    // flags convert to each other silently in C++, so a swapped pair would still compile.
    Result_SetReal(result, p.world->CreateRevoluteJoint(p.a, p.b, F(args, 2), F(args, 3), F(args, 4), F(args, 5),
                                                        B(args, 6), F(args, 7), F(args, 8), B(args, 9), B(args, 10)));
}
WF_BUILTIN(F_PhysicsJointPrismaticCreate) {
    JointParties p;
    if (!JointCreation("physics_joint_prismatic_create", result, args, self, other, &p)) return;
    // The longest list, using positions 2 to 12, which is why the table declares 13 arguments.
    Result_SetReal(result, p.world->CreatePrismaticJoint(p.a, p.b, F(args, 2), F(args, 3), F(args, 4), F(args, 5),
                                                         F(args, 6), F(args, 7), B(args, 8), F(args, 9), F(args, 10),
                                                         B(args, 11), B(args, 12)));
}
WF_BUILTIN(F_PhysicsJointPulleyCreate) {
    JointParties p;
    if (!JointCreation("physics_joint_pulley_create", result, args, self, other, &p)) return;
    Result_SetReal(result, p.world->CreatePulleyJoint(p.a, p.b, F(args, 2), F(args, 3), F(args, 4), F(args, 5),
                                                      F(args, 6), F(args, 7), F(args, 8), F(args, 9), F(args, 10),
                                                      B(args, 11)));
}
WF_BUILTIN(F_PhysicsJointWheelCreate) {
    JointParties p;
    if (!JointCreation("physics_joint_wheel_create", result, args, self, other, &p)) return;
    Result_SetReal(result, p.world->CreateWheelJoint(p.a, p.b, F(args, 2), F(args, 3), F(args, 4), F(args, 5),
                                                     B(args, 6), F(args, 7), F(args, 8), F(args, 9), F(args, 10),
                                                     B(args, 11)));
}
WF_BUILTIN(F_PhysicsJointGearCreate) {
    // Written out instead of using JointCreation, because the two joints are checked after the
    // bodies but before the world. The first failure decides which error the script sees.
    Result_SetReal(result, -1);
    JointParties p;
    if (!ResolveBodies("physics_joint_gear_create", args, self, other, &p)) return;
    // A gear is built on two joints that must already exist, so scripts have to create those first
    // and pass their ids.
    CPhysicsJoint* joint1 = JointCheck(Arg_ReadInt32(args, 2));
    if (!joint1) return;
    CPhysicsJoint* joint2 = JointCheck(Arg_ReadInt32(args, 3));
    if (!joint2) return;
    CPhysicsWorld* world = WorldCheck();
    if (!world) return;
    Result_SetReal(result, world->CreateGearJoint(p.a, p.b, joint1, joint2, F(args, 4)));
}
WF_BUILTIN(F_PhysicsJointWeldCreate) {
    JointParties p;
    if (!JointCreation("physics_joint_weld_create", result, args, self, other, &p)) return;
    Result_SetReal(result, p.world->CreateWeldJoint(p.a, p.b, F(args, 2), F(args, 3), F(args, 4), F(args, 5),
                                                    F(args, 6), B(args, 7)));
}
WF_BUILTIN(F_PhysicsJointFrictionCreate) {
    JointParties p;
    if (!JointCreation("physics_joint_friction_create", result, args, self, other, &p)) return;
    Result_SetReal(result, p.world->CreateFrictionJoint(p.a, p.b, F(args, 2), F(args, 3), F(args, 4), F(args, 5),
                                                        B(args, 6)));
}
WF_BUILTIN(F_PhysicsJointEnableMotor) {
    (void)result, (void)self, (void)other;
    const int32_t id = Arg_ReadInt32(args, 0);
    const bool on = B(args, 1);
    // The flag is read before the check, so arguments are converted in the same order whether or
    // not the joint exists.
    if (CPhysicsJoint* joint = JointCheck(id)) PhysicsJoint_EnableMotor(joint, on);
}
WF_BUILTIN(F_PhysicsJointGetValue) {
    (void)self, (void)other;
    const int32_t id = Arg_ReadInt32(args, 0), selector = Arg_ReadInt32(args, 1);
    // The world is handed over without a check, so it can be null here and the joint's own code
    // gets to deal with that. If the joint is unknown, the result is left untouched.
    if (CPhysicsJoint* joint = JointCheck(id))
        Result_SetReal(result, PhysicsJoint_GetValue(joint, selector, g_RunRoom ? g_RunRoom->physicsWorld : nullptr));
}
WF_BUILTIN(F_PhysicsJointSetValue) {
    (void)result, (void)self, (void)other;
    const int32_t id = Arg_ReadInt32(args, 0), selector = Arg_ReadInt32(args, 1);
    const float value = F(args, 2);
    // The selector is passed through unchecked; PhysicsJoint_SetValue decides what it means for
    // this joint.
    if (CPhysicsJoint* joint = JointCheck(id)) PhysicsJoint_SetValue(joint, selector, value);
}
WF_BUILTIN(F_PhysicsJointDelete) {
    (void)result, (void)self, (void)other;
    const int32_t id = Arg_ReadInt32(args, 0);
    // The world is only tested for existence, as the joint is found by id alone. No JointCheck
    // runs, so an unknown id raises no error at this level.
    if (WorldCheck()) PhysicsJoint_Destroy(id);
}

// Each row holds the script name, the function and its argument count. The count must be one more
// than the highest index the function reads, as nothing above checks how many values args holds. A
// function without a row cannot be reached by name.
const BuiltinFunction kBuiltins[] = {
    {"physics_world_create", F_PhysicsWorldCreate, 1},
    {"physics_world_gravity", F_PhysicsWorldGravity, 2},
    {"physics_world_update_speed", F_PhysicsWorldUpdateSpeed, 1},
    {"physics_world_update_iterations", F_PhysicsWorldUpdateIterations, 1},
    {"physics_world_draw_debug", F_PhysicsWorldDrawDebug, 1},
    {"physics_pause_enable", F_PhysicsPauseEnable, 1},
    {"physics_fixture_create", F_PhysicsFixtureCreate, 0},
    {"physics_fixture_set_kinematic", F_PhysicsFixtureSetKinematic, 1},
    {"physics_fixture_set_awake", F_PhysicsFixtureSetAwake, 2},
    {"physics_fixture_set_density", F_PhysicsFixtureSetDensity, 2},
    {"physics_fixture_set_restitution", F_PhysicsFixtureSetRestitution, 2},
    {"physics_fixture_set_friction", F_PhysicsFixtureSetFriction, 2},
    {"physics_fixture_set_collision_group", F_PhysicsFixtureSetCollisionGroup, 2},
    {"physics_fixture_set_sensor", F_PhysicsFixtureSetSensor, 2},
    {"physics_fixture_set_linear_damping", F_PhysicsFixtureSetLinearDamping, 2},
    {"physics_fixture_set_angular_damping", F_PhysicsFixtureSetAngularDamping, 2},
    {"physics_fixture_set_circle_shape", F_PhysicsFixtureSetCircleShape, 2},
    {"physics_fixture_set_box_shape", F_PhysicsFixtureSetBoxShape, 3},
    {"physics_fixture_set_edge_shape", F_PhysicsFixtureSetEdgeShape, 5},
    {"physics_fixture_set_polygon_shape", F_PhysicsFixtureSetPolygonShape, 1},
    {"physics_fixture_set_chain_shape", F_PhysicsFixtureSetChainShape, 2},
    {"physics_fixture_add_point", F_PhysicsFixtureAddPoint, 3},
    {"physics_fixture_bind", F_PhysicsFixtureBind, 2},
    {"physics_fixture_bind_ext", F_PhysicsFixtureBindExt, 4},
    {"physics_fixture_delete", F_PhysicsFixtureDelete, 1},
    {"physics_apply_force", F_PhysicsApplyForce, 4},
    {"physics_apply_impulse", F_PhysicsApplyImpulse, 4},
    {"physics_apply_angular_impulse", F_PhysicsApplyAngularImpulse, 1},
    {"physics_apply_local_force", F_PhysicsApplyLocalForce, 4},
    {"physics_apply_local_impulse", F_PhysicsApplyLocalImpulse, 4},
    {"physics_apply_torque", F_PhysicsApplyTorque, 1},
    {"physics_mass_properties", F_PhysicsMassProperties, 4},
    {"physics_draw_debug", F_PhysicsDrawDebug, 0},
    {"physics_test_overlap", F_PhysicsTestOverlap, 4},
    {"physics_remove_fixture", F_PhysicsRemoveFixture, 2},
    {"physics_get_friction", F_PhysicsGetFriction, 1},
    {"physics_get_density", F_PhysicsGetDensity, 1},
    {"physics_get_restitution", F_PhysicsGetRestitution, 1},
    {"physics_set_friction", F_PhysicsSetFriction, 2},
    {"physics_set_density", F_PhysicsSetDensity, 2},
    {"physics_set_restitution", F_PhysicsSetRestitution, 2},
    {"physics_joint_distance_create", F_PhysicsJointDistanceCreate, 7},
    {"physics_joint_rope_create", F_PhysicsJointRopeCreate, 8},
    {"physics_joint_revolute_create", F_PhysicsJointRevoluteCreate, 11},
    {"physics_joint_prismatic_create", F_PhysicsJointPrismaticCreate, 13},
    {"physics_joint_pulley_create", F_PhysicsJointPulleyCreate, 12},
    {"physics_joint_wheel_create", F_PhysicsJointWheelCreate, 12},
    {"physics_joint_gear_create", F_PhysicsJointGearCreate, 5},
    {"physics_joint_weld_create", F_PhysicsJointWeldCreate, 8},
    {"physics_joint_friction_create", F_PhysicsJointFrictionCreate, 7},
    {"physics_joint_enable_motor", F_PhysicsJointEnableMotor, 2},
    {"physics_joint_get_value", F_PhysicsJointGetValue, 2},
    {"physics_joint_set_value", F_PhysicsJointSetValue, 3},
    {"physics_joint_delete", F_PhysicsJointDelete, 1},
};

}  // namespace

// Hands out a pointer to the constant table, which lives as long as the program and must not be
// freed. The count comes from the array itself, so adding a row needs no second edit.
const BuiltinFunction* PhysicsBuiltins_Table(int32_t* count) {
    *count = static_cast<int32_t>(std::size(kBuiltins));
    return kBuiltins;
}
