// Drives a physics world with operations read from the input: fixtures of
// every shape with hostile numbers (NaN, infinities, huge, tiny, negative),
// binds with offsets to instances at hostile places and angles, steps at
// several update speeds, body setters, forces, impulses, mass data and
// materials, the overlap test, joints of every kind with their selectors,
// motors and deletion (gears over them too), gravity, fixture and body
// removal and the world's end; liquid particles: single particles, groups
// of every shape with hostile points, joins, deletions by index, region and
// group, flags, parameters (radius, maximum), group reads and exports into
// buffers of every kind, stepped with the world. The physics library aborts the process on a failed
// assertion, so any input that reaches one through the engine is a crash
// here. Runtime errors are only noted (nothing unwinds).
#include <cmath>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "core/console.h"
#include "data/buffer.h"
#include "physics/physics_fixture.h"
#include "physics/physics_joints.h"
#include "physics/physics_object.h"
#include "physics/physics_world.h"
#include "value/instance.h"
#include "value/runtime_error.h"
#include "value/variable_names.h"
#include "world/event_dispatch.h"
#include "world/object_prepare.h"
#include "world/object_table.h"
#include "world/room.h"
#include "world/world_install.h"

namespace {

// Turns the input into a stream of physics operations on one room, four objects and six instances
// that are built once and kept for the life of the process. The entry point resets the world, then
// reads two bytes a turn, one for the instance and one for the operation; the helpers take what
// further bytes they need. Fixtures and joints are remembered by id, not by pointer, so later
// operations can pick ones that have since gone. A final reset and the deletion of the fixtures
// close the run.
class SilentConsole : public Console {
public:
    void OutputV(const char*, va_list) override {}
};

constexpr int kObjects = 4;
// More instances than objects, so that some share one: instance i belongs to object i % 4, which
// puts instances 0 and 4 on object 0, and 1 and 5 on object 1.
constexpr int kInstances = 6;

// A cursor over the input that never runs out: past the end Byte gives 0, so an operation begun on
// the last bytes finishes with zeros. Only More tells the main loop to stop. The bytes are
// borrowed and must outlive this object.
struct Input {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    bool More() const { return at < size; }
    uint8_t Byte() { return at < size ? data[at++] : 0; }
    // A hostile value half the time, otherwise a plain one from the bytes.
    float Number() {
        // Besides the non-finite and extreme values, the table holds small ones such as 0.001 and
        // 0.004, both signs of zero, and plain 1, 1000 and pi.
        static const float kHostile[] = {std::numeric_limits<float>::quiet_NaN(),
                                         std::numeric_limits<float>::infinity(),
                                         -std::numeric_limits<float>::infinity(),
                                         std::numeric_limits<float>::max(),
                                         -std::numeric_limits<float>::max(),
                                         std::numeric_limits<float>::denorm_min(),
                                         1e30f, -1e30f, 1e20f, 1e9f, 2e9f, 1e-30f, 1e-6f, 0.001f, 0.004f,
                                         0.0f, -0.0f, -1.0f, 1.0f, 1000.0f, 3.1415927f};
        // The lowest bit chooses the table, the other bits the entry: 3 gives entry 1, positive
        // infinity. An even byte takes a second, signed byte, scaled by 0.05 if bit 1 is set, plus
        // up to 0.63 from the upper bits: 6 followed by 0xEC gives -20 * 0.05 + 0.01 = -0.99. Past
        // the end the result is 0.
        const uint8_t b = Byte();
        if (b & 1) return kHostile[(b >> 1) % (sizeof kHostile / sizeof kHostile[0])];
        return static_cast<float>(static_cast<int8_t>(Byte())) * (b & 2 ? 0.05f : 1.0f) +
               static_cast<float>(b >> 2) * 0.01f;
    }
};

// The state that outlives a single input. The constructor does the setup that is needed once;
// Reset brings back what the operations change. g_RunRoom points at the room member, so a Harness
// must not be copied or destroyed while the engine uses it.
struct Harness {
    CRoom room;
    Instance* instances[kInstances];

    Harness() {
        Variable_InitTables(0, 0, 0);
        World_Install();
        World_InitGlobals();
        for (int i = 0; i < kObjects; ++i) {
            CObject* object = Object_Add(i);
            object->usesPhysics = true;
            // Objects 0 to 2 collide with each other; 3 with nothing.
            for (int other = 0; other < 3 && i < 3; ++other)
                object->events.Insert(EventKey(EV_COLLISION, other), Object_NewEvent(object));
        }
        // The collision tables are built from the events inserted above, so these calls must
        // follow the loop; an object or event added later would not be in them.
        g_ObjectCount = Object_TableLength();
        Object_BuildCollisionData();
        CreateColPairs();
        for (int i = 0; i < kInstances; ++i) instances[i] = new Instance(100001 + i, i % kObjects, true, 0, 0);
        g_RunRoom = &room;
    }

    // Gives a run a fresh world and puts the instances back at the origin, unturned and at scale
    // 1. The two flags are cleared because operation 9 can mark an instance destroyed, which would
    // otherwise carry over into the next input. Fixtures are not touched, nor are the caller's
    // lists of ids.
    void Reset() {
        delete room.physicsWorld;
        room.physicsWorld = new CPhysicsWorld(60, 0.1f);
        for (Instance* inst : instances) {
            inst->i_x = inst->i_y = 0;
            inst->i_imageangle = 0;
            inst->i_imagescalex = inst->i_imagescaley = 1;
            inst->m_Instflags &= ~(INSTFLAG_DESTROYED | INSTFLAG_DEACTIVATED);
        }
    }
};

// Builds a fixture from a shape and a set of optional properties. The caller keeps only its id and
// looks it up again for each bind, so one fixture can be bound several times, to different
// instances. Call arguments are read in an order C++ leaves open, so the same bytes may give
// another compiler's build different numbers.
CPhysicsFixture* MakeFixture(Input& in) {
    CPhysicsFixture* f = PhysicsFixture_Create();
    const uint8_t kind = in.Byte() % 6;
    switch (kind) {
        case 0: f->SetCircleShape(in.Number()); break;
        case 1: f->SetBoxShape(in.Number(), in.Number()); break;
        case 2: f->SetEdgeShape(in.Number(), in.Number(), in.Number(), in.Number()); break;
        case 3:
        case 4: {
            if (kind == 3) f->SetPolygonShape();
            else f->SetChainShape(in.Byte() & 1);
            // 0 to 11 points: too few for a polygon at one end, more than Box2D's usual limit of 8
            // vertices at the other.
            const int points = in.Byte() % 12;
            for (int i = 0; i < points; ++i) f->AddPoint(in.Number(), in.Number());
            break;
        }
        default: break;  // no shape
    }
    // Each bit adds one property independently of the rest: 0x21 sets a density and makes the
    // fixture a sensor. Clear bits leave what PhysicsFixture_Create gave and read no byte.
    const uint8_t props = in.Byte();
    if (props & 1) f->SetDensity(in.Number());
    if (props & 2) f->SetFriction(in.Number());
    if (props & 4) f->SetRestitution(in.Number());
    if (props & 8) f->linearDamping = in.Number();
    if (props & 16) f->angularDamping = in.Number();
    if (props & 32) f->SetSensor(true);
    if (props & 64) f->SetKinematic();
    // Cast through int8_t to keep the sign, so that groups run from -128 to 127: byte 0xFF gives
    // -1, not 255.
    if (props & 128) f->SetGroup(static_cast<int16_t>(static_cast<int8_t>(in.Byte())));
    f->awake = in.Byte() & 1;
    return f;
}

// A joint of a kind the input picks between two instances' bodies.
void MakeJoint(Input& in, CPhysicsWorld* world, Instance* a, Instance* b, std::vector<int32_t>& joints) {
    CPhysicsObject* pa = a->m_pPhysicsObject;
    CPhysicsObject* pb = b->m_pPhysicsObject;
    // An instance has no body until a fixture is bound to it, and loses it again through operation
    // 3. The two instances are picked separately, so a and b may also be the same one.
    if (!pa || !pb) return;
    auto n = [&] { return in.Number(); };
    auto flag = [&] { return (in.Byte() & 1) != 0; };
    int32_t id = -1;
    switch (in.Byte() % 9) {
        case 0: id = world->CreateDistanceJoint(pa, pb, n(), n(), n(), n(), flag()); break;
        case 1: id = world->CreateRopeJoint(pa, pb, n(), n(), n(), n(), n(), flag()); break;
        case 2: id = world->CreateRevoluteJoint(pa, pb, n(), n(), n(), n(), flag(), n(), n(), flag(), flag()); break;
        case 3:
            id = world->CreatePrismaticJoint(pa, pb, n(), n(), n(), n(), n(), n(), flag(), n(), n(), flag(), flag());
            break;
        case 4: id = world->CreatePulleyJoint(pa, pb, n(), n(), n(), n(), n(), n(), n(), n(), n(), flag()); break;
        case 5: id = world->CreateWheelJoint(pa, pb, n(), n(), n(), n(), flag(), n(), n(), n(), n(), flag()); break;
        case 6: id = world->CreateWeldJoint(pa, pb, n(), n(), n(), n(), n(), flag()); break;
        case 7: id = world->CreateFrictionJoint(pa, pb, n(), n(), n(), n(), flag()); break;
        default:
            // A gear needs two earlier joints. The two picks may fall on the same joint or on one
            // already gone, in which case CreateGearJoint is handed null. With fewer than two ids
            // recorded nothing is made and id stays -1.
            if (joints.size() >= 2)
                id = world->CreateGearJoint(pa, pb, PhysicsJoint_Find(joints[in.Byte() % joints.size()]),
                                            PhysicsJoint_Find(joints[in.Byte() % joints.size()]), n());
            break;
    }
    // Only positive ids count as joints made; a refused joint leaves the list as it was.
    if (id > 0) joints.push_back(id);
}

// A body operation of the built-ins on the instance's body.
void OperateOnBody(Input& in, CPhysicsWorld* world, Instance* inst, Instance* other) {
    CPhysicsObject* body = inst->m_pPhysicsObject;
    if (!body) return;
    auto n = [&] { return in.Number(); };
    switch (in.Byte() % 12) {
        case 0: body->ApplyForce(b2Vec2(n(), n()), b2Vec2(n(), n())); break;
        case 1: body->ApplyImpulse(b2Vec2(n(), n()), b2Vec2(n(), n())); break;
        case 2: body->ApplyLocalForce(b2Vec2(n(), n()), b2Vec2(n(), n())); break;
        case 3: body->ApplyLocalImpulse(b2Vec2(n(), n()), b2Vec2(n(), n())); break;
        case 4: body->ApplyTorque(n()); break;
        case 5: body->ApplyAngularImpulse(n()); break;
        case 6: body->SetMassData(n(), n(), n(), n()); break;
        case 7: body->SetDensity(in.Byte() % 4, n()); break;
        case 8: body->SetFriction(in.Byte() % 4, n()); break;
        case 9: body->SetRestitution(in.Byte() % 4, n()); break;
        case 10: world->TestOverlap(inst, other, n(), n(), n()); break;
        default: (void)(body->GetDensity(in.Byte() % 4) + body->GetFriction(0) + body->GetRestitution(0)); break;
    }
}

void OperateOnJoint(Input& in, CPhysicsWorld* world, std::vector<int32_t>& joints) {
    if (joints.empty()) return;
    const size_t pick = in.Byte() % joints.size();
    CPhysicsJoint* joint = PhysicsJoint_Find(joints[pick]);
    if (!joint) return;  // gone with its body, its world or a joint it geared
    switch (in.Byte() % 4) {
        case 0: PhysicsJoint_EnableMotor(joint, in.Byte() & 1); break;
        // Selectors run from 0 to 25 whatever the joint's kind, so a joint is also asked for
        // values that belong to other kinds.
        case 1: (void)PhysicsJoint_GetValue(joint, in.Byte() % 26, world); break;
        case 2: PhysicsJoint_SetValue(joint, in.Byte() % 26, in.Number()); break;
        // The id stays in the list on purpose: a later pick of it gets null from PhysicsJoint_Find
        // and returns early.
        default: PhysicsJoint_Destroy(joints[pick]); break;
    }
}

void OperateOnParticles(Input& in, CPhysicsWorld* world) {
    auto n = [&] { return in.Number(); };
    // Group handles from -1 to 6, so both a negative handle and handles of groups never made turn
    // up.
    auto handle = [&] { return static_cast<int32_t>(in.Byte() % 8) - 1; };
    // Particle indices from -8 to 1012 in steps of 4: byte 2 gives 0, byte 255 gives 1012. That
    // covers negative indices and nearly the whole range below the cap of 1024, often past the
    // current count.
    auto index = [&] { return static_cast<int32_t>(in.Byte()) * 4 - 8; };
    switch (in.Byte() % 16) {
        case 0:
            // Multiplying by 0x10101 repeats the byte three times, so 0x40 becomes 0x404040; the
            // factor 3 in the first argument reaches bits above the low eight, up to 765.
            world->CreateParticle(in.Byte() * 3u, in.Byte() * 0x10101u, in.Byte() % 3, n(), n(), n(), n(), n());
            break;
        case 1: world->DeleteParticle(index()); break;
        case 2: world->DeleteParticlesInCircle(n(), n(), n()); break;
        case 3: world->DeleteParticlesInBox(n(), n(), n(), n()); break;
        case 4: {
            float xy[24];
            // At most 11 points, which fill 22 of the 24 floats; raising the modulus beyond 13
            // would overrun xy.
            const int32_t count = in.Byte() % 12;
            for (int32_t i = 0; i < 2 * count; ++i) xy[i] = n();
            world->DeleteParticlesInPolygon(xy, count);
            break;
        }
        case 5:
            if (in.Byte() & 1) world->SetParticleFlags(index(), in.Byte() * 5u);
            else world->SetParticleCategoryFlags(in.Byte() % 3, in.Byte() * 5u);
            break;
        case 6:
            // Begin, the shapes and End are separate operations, so the input can also give a
            // shape or an End with no group begun, begin twice, or change the world in between.
            world->ParticleGroupBegin(in.Byte() * 3u, in.Byte() % 4, 0xFFFFFF, in.Byte() % 3, n(), n(), n(), n(), n(),
                                      n(), n(), n());
            break;
        case 7:
            switch (in.Byte() % 3) {
                case 0: world->ParticleGroupCircle(n()); break;
                case 1: world->ParticleGroupBox(n(), n()); break;
                default: {
                    world->ParticleGroupPolygon();
                    const int points = in.Byte() % 11;
                    for (int i = 0; i < points; ++i) world->ParticleGroupAddPoint(n(), n());
                    break;
                }
            }
            break;
        case 8: world->ParticleGroupEnd(); break;
        case 9: world->JoinParticleGroups(handle(), handle()); break;
        case 10: world->DeleteParticleGroup(handle()); break;
        case 11: world->SetParticleGroupFlags(handle(), in.Byte() % 4); break;
        case 12: {
            const int32_t h = handle();
            (void)(world->GetParticleGroupCount(h) + world->GetParticleGroupMass(h) +
                   world->GetParticleGroupInertia(h) + world->GetParticleGroupCentreX(h) +
                   world->GetParticleGroupVelocityY(h) + world->GetParticleGroupAngularVelocity(h) +
                   world->GetParticleGroupAngle(h) + world->GetParticleGroupX(h) + float(world->GetParticleGroupFlags(h)));
            break;
        }
        case 13: {
            static const int32_t kKinds[] = {BUFFER_FIXED, BUFFER_GROW, BUFFER_WRAP, BUFFER_FAST};
            // 1 to 64 bytes with an alignment of 1, 2, 4 or 8. The seek below goes up to 63
            // whatever the size, so writing can be asked to start beyond the end of a small
            // buffer.
            IBuffer buffer(1 + in.Byte() % 64, kKinds[in.Byte() % 4], 1 << (in.Byte() % 4));
            buffer.Seek(0, in.Byte() % 64);
            const uint32_t flags = in.Byte() & 0x1F;
            switch (in.Byte() % 3) {
                case 0: world->WriteAllParticleData(&buffer, flags); break;
                case 1: world->WriteOneParticleData(index(), &buffer, flags); break;
                default: world->WriteParticleGroupData(handle(), &buffer, flags); break;
            }
            break;
        }
        case 14:
            switch (in.Byte() % 5) {
                // The scale may itself be hostile, since operation 9 can set it to any Number, so
                // the product can be NaN or overflow to infinity.
                case 0: world->Particles().SetRadius(n() * world->scale); break;
                case 1: world->Particles().SetDensity(n()); break;
                case 2: world->Particles().SetDamping(n()); break;
                case 3: world->Particles().SetGravityScale(n()); break;
                // 0 to 2040 in steps of 8, so requests fall on both sides of the engine cap of
                // 1024.
                default: world->Particles().SetMaxCount(static_cast<int32_t>(in.Byte()) * 8); break;
            }
            break;
        // Steps the particles alone, outside the world's Update; the divisor is at least 1, so the
        // time step lies between 1/120 and 1.
        default: world->Particles().Step(1.0f / float(1 + in.Byte() % 120)); break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static SilentConsole silent;
    g_ReleaseConsole = &silent;
    g_DebugConsole = &silent;
    // Set before the harness is built, so that errors raised during setup are noted too and do not
    // throw.
    g_ErrorNoteOnly = true;
    static Harness* harness = new Harness();
    // Small enough that a fill or a step of a full system stays quick.
    LiquidParticles_SetEngineCap(1024);
    // Bounds the time of a run: each turn of the loop takes at least two bytes, so there are at
    // most 2048 operations.
    if (size > 4096) return 0;
    harness->Reset();
    Input in{data, size};
    std::vector<int32_t> fixtures;
    std::vector<int32_t> joints;
    static const int32_t kSpeeds[] = {60, 30, 90, 120, 150, 0, -5, 240};
    while (in.More()) {
        // Fetched anew each turn, because a reset in the middle of the input deletes the world and
        // makes another.
        CPhysicsWorld* world = harness->room.physicsWorld;
        Instance* inst = harness->instances[in.Byte() % kInstances];
        switch (in.Byte() % 16) {
            case 0: fixtures.push_back(MakeFixture(in)->Id()); break;
            case 1:
                if (!fixtures.empty()) {
                    // The id may belong to a fixture that operation 8 has deleted; whatever the
                    // lookup returns goes to BindFixture. The offsets are read in separate
                    // declarators, which fixes their order as x, then y.
                    CPhysicsFixture* f = PhysicsFixture_Find(fixtures[in.Byte() % fixtures.size()]);
                    const bool keep = in.Byte() & 1;
                    const float ox = in.Number(), oy = in.Number();
                    world->BindFixture(f, inst, keep, ox, oy);
                }
                break;
            case 2:
                // The speeds include 0 and -5, and iterations may be 0, while the first argument
                // of Update stays between 1 and 120.
                world->updateSpeed = kSpeeds[in.Byte() % (sizeof kSpeeds / sizeof kSpeeds[0])];
                world->iterations = in.Byte() % 12;
                world->Update(1 + in.Byte() % 120, false);
                break;
            case 3: inst->DestroyPhysicsBody(); break;
            case 4:
                if (inst->m_pPhysicsObject) inst->m_pPhysicsObject->RemoveFixture(in.Byte() % 4);
                break;
            case 5: world->SetGravity(in.Number(), in.Number()); break;
            case 6:
                if (CPhysicsObject* body = inst->m_pPhysicsObject) {
                    switch (in.Byte() % 9) {
                        case 0: body->SetPosition(in.Number(), in.Number()); break;
                        case 1: body->SetAngle(in.Number()); break;
                        case 2: body->SetLinearVelocity(in.Number(), in.Number()); break;
                        case 3: body->SetAngularVelocity(in.Number()); break;
                        case 4: body->SetLinearDamping(in.Number()); break;
                        case 5: body->SetAngularDamping(in.Number()); break;
                        case 6: body->SetBullet(in.Byte() & 1); break;
                        case 7: body->SetFixedRotation(in.Byte() & 1); break;
                        default: body->SetActive(in.Byte() & 1); break;
                    }
                }
                break;
            case 7:
                inst->i_x = in.Number();
                inst->i_y = in.Number();
                inst->i_imageangle = in.Number();
                break;
            case 8:
                if (!fixtures.empty()) PhysicsFixture_Delete(fixtures[in.Byte() % fixtures.size()]);
                break;
            case 9:
                // A destroyed mark leaves the instance and its body in place, so later operations
                // still act on them until Reset clears it. A new scale, which may be zero,
                // negative or NaN, lasts until the world is replaced.
                if (in.Byte() & 1) inst->m_Instflags |= INSTFLAG_DESTROYED;
                else world->scale = in.Number();
                break;
            case 11: MakeJoint(in, world, inst, harness->instances[in.Byte() % kInstances], joints); break;
            case 12: OperateOnBody(in, world, inst, harness->instances[in.Byte() % kInstances]); break;
            case 13: OperateOnJoint(in, world, joints); break;
            case 14:
            case 15: OperateOnParticles(in, world); break;
            // Operation 10 replaces the world halfway through. The ids of fixtures and joints stay
            // in the lists, so the following operations use them with the new world.
            default: harness->Reset(); break;
        }
    }
    // The world goes first, then the fixtures by id, including those operation 8 has already
    // deleted. Without this, fixtures would pile up from input to input, as Reset leaves them
    // alone.
    harness->Reset();
    for (int32_t id : fixtures) PhysicsFixture_Delete(id);
    // Errors were only noted, so the mark must be taken back before the next input starts.
    g_ErrorOccurred = false;
    return 0;
}
