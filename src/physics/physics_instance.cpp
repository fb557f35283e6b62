/*
 * Gives instances their bodies, either from their object's settings or from a fixture a script
 * names. Physics_CreateInstanceBody drops the old body and hands over to
 * Physics_BuildInstanceFixture, which turns the settings into a short-lived fixture and binds it.
 * PhysicsFixture_Bind looks up an existing fixture and walks the target's instances. Both paths
 * end in the world's BindFixture, which is told to keep offsets for settings and not to for
 * scripts.
 */
#include "physics/physics_instance.h"

#include <cmath>

#include "core/console.h"
#include "draw/sprite_table.h"
#include "physics/physics_fixture.h"
#include "physics/physics_object.h"
#include "physics/physics_validation.h"
#include "physics/physics_world.h"
#include "value/instance.h"
#include "value/runtime_error.h"
#include "world/instance_iterator.h"
#include "world/object_table.h"
#include "world/room.h"

namespace {

constexpr int32_t kShapeCircle = 0, kShapeBox = 1, kShapePolygon = 2;
// Scales closer than this count as equal: 1 and 1.00005 pass, while 1 and -1 differ by 2, so a
// circle mirrored on one axis only raises the error.
constexpr float kCircleScaleTolerance = 0.0001f;
constexpr uint32_t kNotBindable = INSTFLAG_DESTROYED | INSTFLAG_DEACTIVATED | INSTFLAG_AWAITING_DESTROY;

// The object settings' fixture lives for one bind, whatever the bind raises.
struct TemporaryFixture {
    // Each build takes one id from the fixture counter. The destructor also runs on the early
    // returns after an error, so nothing is left in the table.
    CPhysicsFixture* fixture = PhysicsFixture_Create();
    ~TemporaryFixture() { PhysicsFixture_Delete(fixture->Id()); }
};

}  // namespace

void Physics_BuildInstanceFixture(Instance* inst, CRoom* room) {
    const CObject* object = inst ? Object_Get(inst->i_objectindex) : nullptr;
    if (!object || !object->usesPhysics || !Sprite_Exists(inst->i_spriteindex) || !room || !room->physicsWorld)
        return;
    CPhysicsWorld* world = room->physicsWorld;
    const int32_t points = object->physicsPointCount;
    if (points <= 0 || !object->physicsPoints) {
        g_DebugConsole->Output("Physics data with no vertices found, ignoring\n");
        return;
    }
    const char* name = Physics_ObjectName(inst->i_objectindex);
    TemporaryFixture temporary;
    CPhysicsFixture* fixture = temporary.fixture;
    const float xs = inst->i_imagescalex, ys = inst->i_imagescaley;
    const float scale = world->scale;
    const float* p = object->physicsPoints;
    float offsetX = 0, offsetY = 0;
    switch (object->physicsShape) {
        case kShapeBox:
        case kShapePolygon:
            fixture->SetPolygonShape();
            // The sign of the product tells whether the winding flips: scales -1 and 1 take four
            // points as 3, 2, 1, 0, while -1 and -1 only turn the shape half round and keep the
            // order.
            for (int32_t i = 0; i < points; ++i) {
                // A mirrored instance takes the points backwards, staying clockwise.
                const int32_t k = xs * ys >= 0 ? i : points - 1 - i;
                fixture->AddPoint(p[2 * k] * scale * xs, p[2 * k + 1] * scale * ys);
            }
            break;
        case kShapeCircle:
            // The radius is read from p[2], the x of the second point, so one point is not enough.
            if (points < 2) {
                VM_Error("Corrupt shape data for %s\n", name);
                return;
            }
            if (std::fabs(xs - ys) >= kCircleScaleTolerance) {
                VM_Error("Image scale for physics object using circle collision should not vary across axes: %s\n",
                         name);
                return;
            }
            // A circle mirrored on both axes is still a circle of that radius.
            fixture->SetCircleShape(std::fabs(xs) * scale * p[2]);
            // The offsets stay in pixels, without the room's scale that the radius gets: a centre
            // at (16, 8) with image scale 2 gives (-32, -16).
            offsetX = -p[0] * xs;
            offsetY = -p[1] * xs;
            break;
        default:
            break;  // no shape: the bind reports it
    }
    fixture->linearDamping = object->linearDamping;
    fixture->angularDamping = object->angularDamping;
    fixture->SetSensor(object->sensor);
    fixture->SetGroup(static_cast<int16_t>(object->physicsGroup));
    fixture->SetRestitution(object->restitution);
    fixture->SetDensity(object->density);
    fixture->SetFriction(object->friction);
    fixture->awake = object->awake;
    if (object->kinematic) fixture->SetKinematic();

    PhysicsRefusalCapture refused;
    world->BindFixture(fixture, inst, true, offsetX, offsetY);
    if (refused.Expression())
        g_DebugConsole->Output("Physics shape of %s refused: %ls\n", name, refused.Expression());
}

void Physics_DestroyInstanceBody(Instance* inst) {
    if (!inst || !inst->m_pPhysicsObject) return;
    delete inst->m_pPhysicsObject;
    inst->m_pPhysicsObject = nullptr;
}

void Physics_CreateInstanceBody(Instance* inst, CRoom* room) {
    if (!inst) return;
    // Comes first even for an object without physics, which loses its body this way; an old body
    // left in place would only gain another fixture.
    Physics_DestroyInstanceBody(inst);
    const CObject* object = Object_Get(inst->i_objectindex);
    if (object && object->usesPhysics) Physics_BuildInstanceFixture(inst, room);
}

int32_t PhysicsFixture_Bind(Instance* self, int32_t fixtureId, int32_t target, float offsetX, float offsetY) {
    CPhysicsFixture* fixture = PhysicsFixture_Find(fixtureId);
    if (!fixture) {
        VM_Error("The physics fixture does not exist");
        return -1;
    }
    CPhysicsWorld* world = g_RunRoom ? g_RunRoom->physicsWorld : nullptr;
    if (!world) {
        VM_Error("Cannot bind a fixture if no physics world exists for the current room");
        return -1;
    }
    // Stays -1 when no instance qualifies; otherwise each bind overwrites the result of the one
    // before.
    int32_t result = -1;
    InstanceIterator it;
    for (it.Begin(target, self, self, false); Instance* inst = it.Current(); it.Next())
        if (!(inst->m_Instflags & kNotBindable)) result = world->BindFixture(fixture, inst, false, offsetX, offsetY);
    return result;
}
