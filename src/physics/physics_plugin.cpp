/*
 * Connects the physics code to the rest of the runner by filling tables of function pointers, so
 * that rooms, instances, the frame update and the built-in variables reach physics only through
 * those tables. Physics_Install fills them; Physics_RunnerPlugin separately returns the callbacks
 * that register the script built-ins and start a game. The callbacks keep no state here: they work
 * on the world or object passed in, or look up g_RunRoom when called.
 */
#include "physics/physics_plugin.h"

#include <cstring>

#include "data/builtin_support.h"
#include "physics/physics_builtins.h"
#include "physics/physics_instance.h"
#include "physics/physics_object.h"
#include "physics/physics_particle_builtins.h"
#include "physics/physics_validation.h"
#include "physics/physics_world.h"
#include "runner/command_line.h"
#include "runner/game_header.h"
#include "runner/runner_plugins.h"
#include "value/instance.h"
#include "vm/builtin_variables_services.h"
#include "world/room.h"
#include "world/update_phase.h"

namespace {

CPhysicsWorld* CreateWorld(float scale, float gravityX, float gravityY) {
    auto* world = new CPhysicsWorld(static_cast<int32_t>(g_GameHeader.gameSpeed), scale);
    world->SetGravity(gravityX, gravityY);
    return world;
}

CPhysicsWorld* CopyWorld(const CPhysicsWorld* source) { return new CPhysicsWorld(*source); }
void DestroyWorld(CPhysicsWorld* world) { delete world; }

// Null both when no room is running and when the running room has no physics world.
CPhysicsWorld* RoomWorld() { return g_RunRoom ? g_RunRoom->physicsWorld : nullptr; }

// Returns false and leaves `out` untouched when there is no object or it has no body, so its
// fields count only after true.
bool ReadBody(CPhysicsObject* object, PhysicsBodyState* out) {
    const b2Body* body = object ? object->body : nullptr;
    if (!body) return false;
    // Kept for the inertia below: with mass 2, local centre (3, 0) and 20 about the origin, the
    // result is 20 - 2 * 9 = 2 about the centre of mass.
    const b2Vec2 centre = body->GetLocalCenter();
    out->angle = body->GetAngle();
    out->angularVelocity = body->GetAngularVelocity();
    // Positions, velocities and centres leave in the library's units; no scale is applied here,
    // and worldScale hands that out separately.
    out->x = body->GetPosition().x;
    out->y = body->GetPosition().y;
    out->vx = body->GetLinearVelocity().x;
    out->vy = body->GetLinearVelocity().y;
    out->angularDamping = body->GetAngularDamping();
    out->linearDamping = body->GetLinearDamping();
    out->bullet = body->IsBullet();
    out->fixedRotation = body->IsFixedRotation();
    out->active = body->IsEnabled();
    out->awake = body->IsAwake();
    // Box2D numbers these 0 static, 1 kinematic, 2 dynamic.
    out->type = static_cast<int32_t>(body->GetType());
    out->mass = body->GetMass();
    // The library answers about the origin; the variable adds that part back.
    out->inertia = body->GetInertia() - body->GetMass() * b2Dot(centre, centre);
    out->localCentreX = centre.x;
    out->localCentreY = centre.y;
    out->worldCentreX = body->GetWorldCenter().x;
    out->worldCentreY = body->GetWorldCenter().y;
    // The previous position comes from the wrapper object, not from the library's body.
    out->previousX = object->previousX;
    out->previousY = object->previousY;
    return true;
}

VariablePhysicsServices VariableServices() {
    VariablePhysicsServices p{};
    p.roomWorld = RoomWorld;
    p.worldScale = [](CPhysicsWorld* world) { return world->scale; };
    p.collisionPointCount = [](CPhysicsWorld* world, Instance* inst) { return world->GetCollisionPointCount(inst); };
    p.collisionPoint = [](CPhysicsWorld* world, Instance* inst, int32_t n, float* x, float* y) {
        return world->GetCollisionPoint(inst, n, x, y);
    };
    p.collisionNormal = [](CPhysicsWorld* world, Instance* inst, int32_t n, float* x, float* y) {
        return world->GetCollisionNormal(inst, n, x, y);
    };
    p.readBody = ReadBody;
    p.setAngle = [](CPhysicsObject* o, float degrees) { o->SetAngle(degrees); };
    p.setAngularVelocity = [](CPhysicsObject* o, float w) { o->SetAngularVelocity(w); };
    p.setPosition = [](CPhysicsObject* o, float x, float y) { o->SetPosition(x, y); };
    p.setLinearVelocity = [](CPhysicsObject* o, float vx, float vy) { o->SetLinearVelocity(vx, vy); };
    p.setAngularDamping = [](CPhysicsObject* o, float d) { o->SetAngularDamping(d); };
    p.setLinearDamping = [](CPhysicsObject* o, float d) { o->SetLinearDamping(d); };
    p.setBullet = [](CPhysicsObject* o, bool on) { o->SetBullet(on); };
    p.setFixedRotation = [](CPhysicsObject* o, bool on) { o->SetFixedRotation(on); };
    p.setActive = [](CPhysicsObject* o, bool on) { o->SetActive(on); };
    return p;
}

// Any other plug-in point is ignored; at this one the particle table must follow the general
// physics table to keep the registration order.
void Register(const char* point) {
    if (strcmp(point, "physics.functions") != 0) return;
    Builtins_RegisterFamily(PhysicsBuiltins_Table);
    Builtins_RegisterFamily(PhysicsParticleBuiltins_Table);
}

void StartGame() {
    // With the switch off the hook is left as it was, null by default, so a refused call fails
    // without a runtime error.
    if (g_RunnerSwitches.physicsAssertHook) Physics_InitAssertHook();
}

}  // namespace

void Physics_Install() {
    // The entries are positional and must follow the member order of the services struct.
    Room_SetPhysicsServices({CreateWorld, CopyWorld, DestroyWorld, Physics_BuildInstanceFixture,
                             Physics_CreateInstanceBody});

    // Fetched, changed and set back, so that the entries other code put in this table survive; the
    // instance table below is handled the same way.
    UpdateServices update = Run_GetUpdateServices();
    update.physicsUpdate = [](CPhysicsWorld* world, int32_t fps, bool followPaths) { world->Update(fps, followPaths); };
    Run_SetUpdateServices(update);

    InstanceServices instances = Instance_GetServices();
    // g_RunRoom is read at each call, not at install time, so the fixture goes to the room current
    // at that moment.
    instances.buildPhysicsFixture = [](Instance* inst) { Physics_BuildInstanceFixture(inst, g_RunRoom); };
    instances.destroyPhysicsBody = [](CPhysicsObject* object) { delete object; };
    Instance_SetServices(instances);

    Variables_SetPhysicsServices(VariableServices());
}

RunnerPlugin Physics_RunnerPlugin() {
    RunnerPlugin plugin{};
    plugin.name = "physics";
    plugin.registerBuiltins = Register;
    plugin.startGame = StartGame;
    return plugin;
}
