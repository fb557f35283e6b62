#include "physics/physics_world.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/console.h"
#include "core/memory_manager.h"
#include "core/profiler.h"
#include "physics/physics_fixture.h"
#include "physics/physics_joints.h"
#include "physics/physics_object.h"
#include "physics/physics_validation.h"
#include "value/instance.h"
#include "value/runtime_error.h"
#include "world/collision_tree.h"
#include "world/event_dispatch.h"
#include "world/instance_motion.h"
#include "world/object_prepare.h"
#include "world/object_table.h"
#include "world/room.h"

namespace {

constexpr int32_t kOtherEndOfPath = 8;
constexpr uint32_t kDispatchSkipped = INSTFLAG_DESTROYED | INSTFLAG_AWAITING_DESTROY;

// The instance's physics object when it holds this body.
CPhysicsObject* ObjectOfBody(const b2Body* body) {
    Instance* inst = PhysicsBody_Instance(body);
    CPhysicsObject* object = inst ? inst->m_pPhysicsObject : nullptr;
    return object && object->body == body ? object : nullptr;
}

void DeleteObject(Instance* inst) {
    delete inst->m_pPhysicsObject;
    inst->m_pPhysicsObject = nullptr;
}

b2Vec2 Turn(float x, float y, float angle) {
    const float c = std::cos(angle), s = std::sin(angle);
    return b2Vec2(x * c - y * s, x * s + y * c);
}

// The object indices that share a collision pair with `object`, in pair
// order (a pair of the object with itself gives the object).
std::vector<int32_t> Partners(int32_t object) {
    struct Walk {
        int32_t object;
        std::vector<int32_t> found;
    } walk{object, {}};
    CollisionPairs_ForEach(
        [](int32_t low, int32_t high, void* context) {
            auto* w = static_cast<Walk*>(context);
            if (low == w->object) w->found.push_back(high);
            else if (high == w->object) w->found.push_back(low);
        },
        &walk);
    return walk.found;
}

int32_t PairCount(int32_t object) { return static_cast<int32_t>(Partners(object).size()); }

// Walks over every body and every contact record meet bodies, instances and
// physics objects scattered over the heap; waiting for each in turn is most
// of their time, so the walks ask for the memory of items a few places
// ahead, in stages: an item's first pointer is followed only once its line
// was asked for some steps earlier. A prefetch never faults, whatever the
// address; only pointers known live are followed.
void Prefetch(const void* p) { __builtin_prefetch(p); }

// The lines of an instance that the write-back and the dispatch read.
void PrefetchInstance(const Instance* inst) {
    if (!inst) return;
    Prefetch(&inst->m_Kind);
    Prefetch(&inst->m_pPhysicsObject);  // with the flags and object index
    Prefetch(&inst->i_x);               // with the angle and scales
    Prefetch(&inst->m_CollisionLink);
    Prefetch(&inst->m_SolidLink);
}

// Runs ahead of a walk of the body list: the instances of the body
// kInstanceAhead places on, the physics objects of the one kObjectAhead on.
// Bodies ahead of the walk stay live while it destroys the current one.
class BodyLookahead {
public:
    explicit BodyLookahead(b2Body* first) : m_instances(first), m_objects(first) {
        for (int32_t i = 0; i < kInstanceAhead && m_instances; ++i) Advance(&m_instances);
        for (int32_t i = 0; i < kObjectAhead && m_objects; ++i) AdvanceObjects();
    }
    // Called once for each body the walk visits.
    void Step() {
        if (m_instances) Advance(&m_instances);
        if (m_objects) AdvanceObjects();
    }

private:
    static constexpr int32_t kInstanceAhead = 8, kObjectAhead = 4;
    static void Advance(b2Body** body) {
        *body = (*body)->GetNext();
        if (*body) PrefetchInstance(PhysicsBody_Instance(*body));
    }
    void AdvanceObjects() {
        m_objects = m_objects->GetNext();
        const Instance* inst = PhysicsBody_Instance(m_objects);
        if (inst && inst->m_pPhysicsObject) Prefetch(inst->m_pPhysicsObject);
    }
    b2Body* m_instances;
    b2Body* m_objects;
};

// During the dispatch, with the records still to pop: the fixtures of the
// record kFixturesAhead from the top, the bodies of the one kBodiesAhead
// and the instances of the one kInstancesAhead. A record in use holds only
// live fixtures (removal clears its keys), whose bodies are live.
void FetchAheadOfRecords(const PhysicsContactStack& contacts) {
    constexpr int32_t kFixturesAhead = 6, kBodiesAhead = 4, kInstancesAhead = 2;
    const int32_t n = contacts.Count();
    if (n >= kFixturesAhead) {
        const PhysicsContactRecord& r = contacts.At(n - kFixturesAhead);
        Prefetch(r.fixtureA);
        Prefetch(r.fixtureB);
    }
    if (n >= kBodiesAhead) {
        const PhysicsContactRecord& r = contacts.At(n - kBodiesAhead);
        if (r.fixtureA) Prefetch(r.fixtureA->GetBody());
        if (r.fixtureB) Prefetch(r.fixtureB->GetBody());
    }
    if (n >= kInstancesAhead) {
        const PhysicsContactRecord& r = contacts.At(n - kInstancesAhead);
        if (r.fixtureA) PrefetchInstance(PhysicsBody_Instance(r.fixtureA->GetBody()));
        if (r.fixtureB) PrefetchInstance(PhysicsBody_Instance(r.fixtureB->GetBody()));
    }
}

}  // namespace

// ---- the library's memory --------------------------------------------------------------------

// Every block the physics library takes comes from here (its calls go
// through these two, which the executable's definitions replace). A block
// that cannot be had ends the process at once with the memory manager's
// message: the library writes into what it gets unchecked (a refused pair
// buffer of 20,000 bodies at one point was copied into through a null
// pointer), and no error may unwind through it, since a world left in the
// middle of a step cannot even be destroyed (its step allocator asserts that
// it is empty). A negative size is a request the library's 32-bit
// arithmetic wrapped: more than 2 GB.
void* b2Alloc_Default(int32 size) {
    void* block = size >= 0 ? malloc(static_cast<size_t>(size)) : nullptr;
    if (block || size == 0) return block;
    char text[128];
    if (size >= 0)
        snprintf(text, sizeof text,
                 "ERROR!!! :: Memory allocation failed: Attempting to allocate %d bytes for the physics world\n", size);
    else
        snprintf(text, sizeof text,
                 "ERROR!!! :: Memory allocation failed: the physics world asked for more than 2147483647 bytes at "
                 "once\n");
    MemoryManager::EndOutOfMemory(text);
}

void b2Free_Default(void* mem) { free(mem); }

// ---- life --------------------------------------------------------------------------------------

CPhysicsWorld::CPhysicsWorld(int32_t updateSpeed, float scale)
    : updateSpeed(updateSpeed), scale(scale), m_world(std::make_unique<b2World>(b2Vec2(0, 10))) {
    Init();
}

CPhysicsWorld::CPhysicsWorld(const CPhysicsWorld& source)
    : updateSpeed(source.updateSpeed),
      iterations(source.iterations),
      scale(source.scale),
      m_world(std::make_unique<b2World>(source.m_world->GetGravity())) {
    Init();
}

void CPhysicsWorld::Init() {
    paused = false;
    m_current = nullptr;
    m_listener = std::make_unique<PhysicsContactListener>(this);
    m_world->SetContactListener(m_listener.get());
    m_filter = std::make_unique<PhysicsContactFilter>();
    m_world->SetContactFilter(m_filter.get());
    for (PhysicsCategory& c : categories) c = PhysicsCategory{};
    InitParticles();
}

CPhysicsWorld::~CPhysicsWorld() {
    // The groups are emptied first; the particles go before the library
    // world they collide with.
    EmptyParticleGroups();
    m_particles.reset();
    // Every physics object still here goes with its link, whatever room or
    // list its instance is in; the next body is taken before one goes.
    for (b2Body* body = m_world->GetBodyList(); body;) {
        b2Body* next = body->GetNext();
        if (ObjectOfBody(body)) DeleteObject(PhysicsBody_Instance(body));
        body = next;
    }
    // No joint record outlives its world.
    PhysicsJoints_DestroyAll(this);
    m_world.reset();
    m_listener.reset();
    m_filter.reset();
}

// ---- the frame ---------------------------------------------------------------------------------

void CPhysicsWorld::Update(int32_t fps, bool followPaths) {
    ProfilerScope profiled(kProfilerPhase, kProfPhysicsWorldUpdate);
    if (fps < 1) return;
    if (followPaths) UpdatePaths();
    if (paused) return;

    BodyLookahead aheadOfNoting(m_world->GetBodyList());
    for (b2Body* body = m_world->GetBodyList(); body; aheadOfNoting.Step()) {
        b2Body* next = body->GetNext();
        if (CPhysicsObject* object = ObjectOfBody(body)) {
            Instance* inst = PhysicsBody_Instance(body);
            if (inst->m_Instflags & INSTFLAG_DESTROYED) {
                DeleteObject(inst);
            } else {
                object->previousX = body->GetPosition().x;
                object->previousY = body->GetPosition().y;
            }
        }
        body = next;
    }

    if (!m_world->IsLocked()) {
        ReportHeldSteps(fps);
        const int32_t stepIterations = std::min(iterations, kPhysicsMaxIterations);
        PhysicsWorld_ForEachSubStep(updateSpeed, fps, [this, stepIterations](float dt) {
            // Springs follow the bodies' masses as they are now.
            if (m_world->GetJointCount() > 0) PhysicsJoints_DeriveSprings(this);
            m_world->Step(dt, stepIterations, stepIterations);
            m_particles->Step(dt);
        });
    }
    m_world->ClearForces();

    BodyLookahead aheadOfWriting(m_world->GetBodyList());
    for (b2Body* body = m_world->GetBodyList(); body; body = body->GetNext(), aheadOfWriting.Step()) {
        CPhysicsObject* object = ObjectOfBody(body);
        if (!object) continue;
        Instance* inst = PhysicsBody_Instance(body);
        const float angle = body->GetAngle();
        b2Vec2 offset(0, 0);
        if (object->offsetX != 0 || object->offsetY != 0) offset = Turn(object->offsetX, object->offsetY, angle);
        inst->i_x = body->GetPosition().x / scale + offset.x;
        inst->i_y = body->GetPosition().y / scale + offset.y;
        inst->SetImageAngle(angle * -180.0f / kPhysicsPi);
        inst->m_Instflags |= INSTFLAG_BBOX_DIRTY;
        CollisionTree_MarkDirty(inst);
    }

    DispatchCollisions();
}

void CPhysicsWorld::ReportHeldSteps(int32_t fps) {
    const int32_t speed = PhysicsWorld_SubStepSpeed(updateSpeed, fps);
    const int64_t key = int64_t{updateSpeed} << 32 | uint32_t(fps);
    if (speed < updateSpeed && key != m_heldSpeedReported) {
        m_heldSpeedReported = key;
        g_DebugConsole->Output(
            "Physics world: an update speed of %d steps a second is more than %d steps a frame at %d frames a second; "
            "the world steps %d times a second\n",
            updateSpeed, kPhysicsMaxSubSteps, fps, speed);
    }
    if (iterations > kPhysicsMaxIterations && iterations != m_heldIterationsReported) {
        m_heldIterationsReported = iterations;
        g_DebugConsole->Output("Physics world: %d iterations a step are more than %d; the world makes %d\n", iterations,
                               kPhysicsMaxIterations, kPhysicsMaxIterations);
    }
}

void CPhysicsWorld::UpdatePaths() {
    if (!g_RunRoom) return;
    // Instances made while the pass runs wait for the next one.
    const int64_t pass = g_EventPassCounter++;
    for (Instance* inst = g_RunRoom->active.head; inst;) {
        Instance* next = Room_NextInList(inst);
        if (inst->pPath && inst->pPath->i_pathindex >= 0) {
            if (Instance_AdvancePath(inst) && inst->m_PassStamp <= pass)
                Event_Perform(inst, inst, EV_OTHER, kOtherEndOfPath);
            CPhysicsObject* object = inst->m_pPhysicsObject;
            if (object && object->body && object->body->GetType() != b2_dynamicBody)
                object->SetPosition(inst->i_x * scale, inst->i_y * scale);
        }
        inst = next;
    }
}

void CPhysicsWorld::SetGravity(float x, float y) {
    if (!PhysicsCheck_Finite(b2Vec2(x, y))) return;
    m_world->SetGravity(b2Vec2(x, y));
    if (x == 0 && y == 0) return;
    for (b2Body* body = m_world->GetBodyList(); body; body = body->GetNext())
        if (body->GetType() == b2_dynamicBody && !body->IsAwake()) body->SetAwake(true);
}

void CPhysicsWorld::DestroyBody(CPhysicsObject* object) {
    if (!object || !object->body) return;
    b2Body* body = object->body;
    if (!PhysicsCheck_Unlocked(m_world.get())) return;
    object->ForEachFixture([this](const PhysicsFixtureEntry* entry) { m_contacts.RemoveFixture(entry->fixture); });
    // The joints' records go with them (and gears over them before them).
    PhysicsJoints_DestroyOfBody(this, body);
    m_world->DestroyBody(body);
    object->body = nullptr;
}

// ---- binding ---------------------------------------------------------------------------------------

int32_t CPhysicsWorld::BindFixture(CPhysicsFixture* fixture, Instance* inst, bool keepOffset, float offsetX,
                                   float offsetY) {
    if (!fixture || !inst || !fixture->FinaliseShape(inst)) return -1;
    if (!fixture->HasShape()) {
        VM_Error("No fixture shape data present for %s\n", Physics_ObjectName(inst->i_objectindex));
        return -1;
    }
    const int32_t category = SetupCollisionCategory(inst->i_objectindex);
    const uint32_t categoryBits = category >= 0 ? static_cast<uint32_t>(categories[category].categoryBits) : 0;
    const uint32_t maskBits = category >= 0 ? static_cast<uint32_t>(categories[category].maskBits) : 0;

    const b2FixtureDef& definition = fixture->Definition();
    const b2BodyType type = definition.density > 0 ? b2_dynamicBody
                            : fixture->kinematic  ? b2_kinematicBody
                                                  : b2_staticBody;
    const float theta = inst->i_imageangle * -kPhysicsPi / 180.0f;
    b2Vec2 shift(0, 0);
    if (offsetX != 0 || offsetY != 0) shift = Turn(offsetX * scale, offsetY * scale, theta);

    auto create = [&](b2Body* body, const b2Vec2& shapeShift, b2BodyType bodyType, bool setType,
                      b2Fixture** made, b2Fixture** madeTwin) {
        std::unique_ptr<b2Shape> shape, twin;
        if (!fixture->MakeBindShapes(shapeShift, &shape, &twin)) return false;
        b2FixtureDef def = definition;
        def.shape = shape.get();
        def.userData.pointer = 0;
        if (!PhysicsCheck_FixtureDef(def) || !PhysicsCheck_Unlocked(m_world.get())) return false;
        if (def.density > 0) {
            PhysicsMassChange change;
            change.added = shape.get();
            change.addedDensity = def.density;
            if (!PhysicsCheck_MassReset(body, bodyType, body ? body->IsFixedRotation() : false, change)) return false;
        }
        if (!body) return true;  // checked only
        if (setType) body->SetType(bodyType);
        *made = body->CreateFixture(&def);
        if (twin) {
            def.shape = twin.get();
            *madeTwin = body->CreateFixture(&def);
        }
        PhysicsBody_KeepMass(body);
        return true;
    };

    if (CPhysicsObject* object = inst->m_pPhysicsObject) {
        // Another world's body cannot take this world's fixtures.
        if (object->world != this || !object->body) {
            Physics_Refuse(L"body->GetWorld() == this");
            return -1;
        }
        b2Body* body = object->body;
        const bool first = body->GetFixtureList() == nullptr;
        b2Fixture *made = nullptr, *madeTwin = nullptr;
        if (!create(body, shift, first ? type : body->GetType(), first, &made, &madeTwin)) return -1;
        return object->AddFixture(made, madeTwin, categoryBits, maskBits);
    }

    b2Vec2 placed(0, 0);  // pixels
    if (keepOffset && (offsetX != 0 || offsetY != 0)) placed = Turn(offsetX, offsetY, theta);
    b2BodyDef bodyDef;
    bodyDef.type = type;
    bodyDef.angle = theta;
    bodyDef.position.Set((inst->i_x - placed.x) * scale, (inst->i_y - placed.y) * scale);
    bodyDef.linearVelocity.SetZero();
    bodyDef.angularVelocity = 0;
    bodyDef.linearDamping = fixture->linearDamping;
    bodyDef.angularDamping = fixture->angularDamping;
    bodyDef.allowSleep = true;
    bodyDef.awake = fixture->awake;
    bodyDef.fixedRotation = false;
    bodyDef.bullet = false;
    bodyDef.enabled = true;
    bodyDef.userData.pointer = reinterpret_cast<uintptr_t>(inst);
    bodyDef.gravityScale = 1;
    const b2Vec2 shapeShift = keepOffset ? b2Vec2(0, 0) : shift;
    // Everything is checked before the body exists, so a refusal leaves
    // nothing behind.
    if (!PhysicsCheck_BodyDef(bodyDef) || !create(nullptr, shapeShift, type, false, nullptr, nullptr)) return -1;
    b2Body* body = m_world->CreateBody(&bodyDef);
    b2Fixture *made = nullptr, *madeTwin = nullptr;
    create(body, shapeShift, type, false, &made, &madeTwin);
    auto* object = new CPhysicsObject(this, body, keepOffset ? offsetX : 0, keepOffset ? offsetY : 0, category);
    inst->m_pPhysicsObject = object;
    const int32_t id = object->AddFixture(made, madeTwin, categoryBits, maskBits);
    RefreshFilters();
    return id;
}

// ---- collision categories -------------------------------------------------------------------------

int32_t CPhysicsWorld::FindCollisionCategory(int32_t objectIndex) const {
    for (int32_t i = 0; i < kPhysicsCategoryCount; ++i)
        if (categories[i].objectIndex == objectIndex) return i;
    return -1;
}

int32_t CPhysicsWorld::AllocateCollisionCategory(int32_t objectIndex) {
    const int32_t found = FindCollisionCategory(objectIndex);
    if (found >= 0) return found;
    for (int32_t i = 0; i < kPhysicsCategoryCount; ++i) {
        PhysicsCategory& c = categories[i];
        if (c.objectIndex != -1) continue;
        c.objectIndex = objectIndex;
        c.categoryBits = static_cast<int64_t>(static_cast<int32_t>(1u << i));
        c.maskBits = 0;
        return i;
    }
    VM_Error("Unable to assign a collision category for object %s.\nConsider using parenting to reduce collision "
             "overheads where possible.",
             Physics_ObjectName(objectIndex));
    return -1;
}

int32_t CPhysicsWorld::SetupCollisionCategory(int32_t objectIndex) {
    const std::vector<int32_t> partners = Partners(objectIndex);
    const int32_t count = static_cast<int32_t>(partners.size());
    if (count == 0) return -1;
    // A child stands in for its ancestor while they take part in as many pairs.
    int32_t representative = objectIndex;
    for (int32_t guard = Object_TableLength(); guard > 0; --guard) {
        const CObject* object = Object_Get(representative);
        if (!object || object->parentIndex < 0 || !Object_Exists(object->parentIndex)) break;
        if (PairCount(object->parentIndex) != count) break;
        representative = object->parentIndex;
    }
    const int32_t r = AllocateCollisionCategory(representative);
    if (r < 0) return -1;
    for (int32_t partner : partners) {
        for (PhysicsCategory& l : categories) {
            if (l.objectIndex != partner) continue;
            categories[r].maskBits |= l.categoryBits;
            l.maskBits |= categories[r].categoryBits;
        }
    }
    return r;
}

void CPhysicsWorld::RefreshFilters() {
    for (b2Body* body = m_world->GetBodyList(); body; body = body->GetNext()) {
        CPhysicsObject* object = ObjectOfBody(body);
        if (!object || object->category < 0) continue;
        const PhysicsCategory& c = categories[object->category];
        const auto categoryBits = static_cast<uint32_t>(c.categoryBits);
        const auto maskBits = static_cast<uint32_t>(c.maskBits);
        object->ForEachFixture([&](PhysicsFixtureEntry* entry) {
            if (entry->categoryBits == categoryBits && entry->maskBits == maskBits) return;
            entry->categoryBits = categoryBits;
            entry->maskBits = maskBits;
            // The library asks the filter again only for refiltered fixtures.
            entry->fixture->Refilter();
            if (entry->twin) entry->twin->Refilter();
        });
    }
}

// ---- collisions ---------------------------------------------------------------------------------

void CPhysicsWorld::DispatchCollisions() {
    // An exception from an event leaves nothing half done: the remaining
    // records go and no collision stays current.
    struct Done {
        CPhysicsWorld* world;
        ~Done() {
            world->m_current = nullptr;
            world->m_contacts.Clear();
        }
    } done{this};
    while (PhysicsContactRecord* record = m_contacts.Pop()) {
        FetchAheadOfRecords(m_contacts);
        if (!record->fixtureA || !record->fixtureB) continue;
        b2Body* bodyA = record->fixtureA->GetBody();
        b2Body* bodyB = record->fixtureB->GetBody();
        if (!bodyA || !bodyB) continue;
        Instance* a = PhysicsBody_Instance(bodyA);
        Instance* b = PhysicsBody_Instance(bodyB);
        record->instanceA = a;
        record->instanceB = b;
        m_current = record;
        if (a && b && !(a->m_Instflags & kDispatchSkipped) && !(b->m_Instflags & kDispatchSkipped)) {
            Event_Perform(a, b, EV_COLLISION, b->i_objectindex);
            Event_Perform(b, a, EV_COLLISION, a->i_objectindex);
        }
        m_current = nullptr;
    }
}

int32_t CPhysicsWorld::GetCollisionPointCount(const Instance* inst) const {
    if (!m_current || !inst || (inst != m_current->instanceA && inst != m_current->instanceB)) return 0;
    int32_t total = 0;
    for (int32_t i = 0; i < m_current->manifoldCount; ++i)
        total += m_contacts.Manifold(*m_current, i).manifold.pointCount;
    return total;
}

bool CPhysicsWorld::FindPoint(const Instance* inst, int32_t n, int32_t* manifold, int32_t* point) const {
    if (!m_current || !inst || n < 0 || (inst != m_current->instanceA && inst != m_current->instanceB)) return false;
    int32_t before = 0;
    for (int32_t i = 0; i < m_current->manifoldCount; ++i) {
        const int32_t count = m_contacts.Manifold(*m_current, i).manifold.pointCount;
        if (n < before + count) {
            *manifold = i;
            *point = n - before;
            return true;
        }
        before += count;
    }
    return false;
}

bool CPhysicsWorld::GetCollisionPoint(const Instance* inst, int32_t n, float* x, float* y) const {
    int32_t m, p;
    if (!FindPoint(inst, n, &m, &p)) return false;
    const PhysicsWorldManifold w = m_contacts.Manifold(*m_current, m).World();
    *x = (p == 0 ? w.point0X : w.point1X) / scale;
    *y = (p == 0 ? w.point0Y : w.point1Y) / scale;
    return true;
}

bool CPhysicsWorld::GetCollisionNormal(const Instance* inst, int32_t n, float* x, float* y) const {
    int32_t m, p;
    if (!FindPoint(inst, n, &m, &p)) return false;
    const PhysicsWorldManifold w = m_contacts.Manifold(*m_current, m).World();
    *x = w.normalX;
    *y = w.normalY;
    return true;
}
