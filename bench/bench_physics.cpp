// The physics world's frame beside Box2D 2.4.1 stepped by hand, on the same
// bodies in the same run: a pyramid of 20 rows of boxes (210) on a ground
// box, 1,000 circles falling into a walled pit, and a chain of 40 links
// joined end to end by revolute joints, hung from a static anchor and let go
// sideways (ours: joints made by CPhysicsWorld::CreateRevoluteJoint, whose
// records and spring pass run each step). Ours is the world's
// Update at update speed 60 and 60 frames a second (one step of 1/60 s, 10
// velocity and 10 position iterations), with the write-back into instances
// and the dispatch of the step's contacts as Collision events (events
// without code: the lookup and the pass, no script); the yardstick is the
// library's own testbed loop (b2World::Step with the same sub-steps and
// iterations, then ClearForces). Scenes are built outside the timing; the two
// worlds run the same frames from the same start, a frame of each in turn.
// Counters give processor ms per frame for each and the ratio (ours over the
// library's; the goal is <= 1.1).
#include <benchmark/benchmark.h>

#include <box2d/box2d.h>

#include <ctime>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "physics/physics_fixture.h"
#include "physics/physics_joints.h"
#include "physics/physics_object.h"
#include "physics/physics_world.h"
#include "value/variable_names.h"
#include "world/event_dispatch.h"
#include "world/object_prepare.h"
#include "world_bench_setup.h"

namespace {

constexpr float kScale = 0.1f;  // metres per pixel
constexpr int kFrames = 300;

// One body of a scene, in metres: a box (half sizes) or a circle (radius).
struct BodySpec {
    bool dynamic;
    bool circle;
    float x, y, halfWidth, halfHeight, radius;
};

std::vector<BodySpec> Pyramid() {
    std::vector<BodySpec> bodies{{false, false, 0, 20, 40, 1, 0}};
    constexpr int kRows = 20;
    constexpr float kHalf = 0.5f;
    for (int row = 0; row < kRows; ++row) {
        const int count = kRows - row;
        for (int i = 0; i < count; ++i) {
            const float x = (float(i) - float(count - 1) * 0.5f) * (2 * kHalf + 0.05f);
            const float y = 19 - kHalf - float(row) * 2 * kHalf;
            bodies.push_back({true, false, x, y, kHalf, kHalf, 0});
        }
    }
    return bodies;
}

std::vector<BodySpec> Circles() {
    std::vector<BodySpec> bodies{{false, false, 0, 30, 30, 1, 0},
                                 {false, false, -30, 0, 1, 30, 0},
                                 {false, false, 30, 0, 1, 30, 0}};
    for (int i = 0; i < 1000; ++i) {
        const float x = -25 + float(i % 40) * 1.25f + (i / 40 % 2 ? 0.3f : 0);
        const float y = 25 - float(i / 40) * 1.25f;
        bodies.push_back({true, true, x, y, 0, 0, 0.5f});
    }
    return bodies;
}

// A static anchor, then 40 links of 0.5 m, each joined to the one before at
// their shared end.
constexpr int kLinks = 40;
constexpr float kLinkHalf = 0.25f, kChainY = 5;
std::vector<BodySpec> Chain() {
    std::vector<BodySpec> bodies{{false, false, 0, kChainY, 0.1f, 0.1f, 0}};
    for (int i = 1; i <= kLinks; ++i)
        bodies.push_back({true, false, 2 * kLinkHalf * float(i) - kLinkHalf, kChainY, kLinkHalf, 0.05f, 0});
    return bodies;
}
// The anchor of the joint between body i - 1 and body i.
b2Vec2 ChainAnchor(int i) { return b2Vec2(2 * kLinkHalf * float(i - 1), kChainY); }

// ---- ours ----

struct Engine {
    CRoom room;
    Engine() {
        Variable_InitTables(0, 0, 0);
        CObject* ground = WorldBench_SetUp(&room);
        CObject* falling = Object_Add(1);
        g_ObjectCount = 2;
        for (CObject* o : {ground, falling}) o->usesPhysics = true;
        // Ground and falling bodies collide, and falling ones with each other.
        ground->events.Insert(EventKey(EV_COLLISION, 1), Object_NewEvent(ground));
        falling->events.Insert(EventKey(EV_COLLISION, 0), Object_NewEvent(falling));
        falling->events.Insert(EventKey(EV_COLLISION, 1), Object_NewEvent(falling));
        Object_BuildCollisionData();
        ObjectLists_Build();
    }

    // A world holding the scene's bodies, bound to instances as scripts bind them.
    void Build(const std::vector<BodySpec>& scene, bool chained) {
        delete room.physicsWorld;
        room.physicsWorld = new CPhysicsWorld(60, kScale);
        std::vector<Instance*> made;
        for (const BodySpec& b : scene) {
            Instance* inst = Room_CreateInstance(&room, b.dynamic ? 1 : 0, b.x / kScale, b.y / kScale);
            CPhysicsFixture* f = PhysicsFixture_Create();
            if (b.circle) f->SetCircleShape(b.radius);
            else f->SetBoxShape(b.halfWidth, b.halfHeight);
            f->SetDensity(b.dynamic ? 1 : 0);
            f->SetFriction(0.6f);
            room.physicsWorld->BindFixture(f, inst, false, 0, 0);
            PhysicsFixture_Delete(f->Id());
            made.push_back(inst);
        }
        for (size_t i = 1; chained && i < made.size(); ++i) {
            const b2Vec2 anchor = ChainAnchor(int(i));
            room.physicsWorld->CreateRevoluteJoint(made[i - 1]->m_pPhysicsObject, made[i]->m_pPhysicsObject,
                                                   anchor.x / kScale, anchor.y / kScale, 0, 0, false, 0, 0, false,
                                                   false);
        }
    }
    void Clear() {
        delete room.physicsWorld;
        room.physicsWorld = nullptr;
        Room_DeleteActiveInstances(&room);
        GC_Collect(kGCGenerations - 1);
    }
};

Engine& TheEngine() {
    static Engine* engine = new Engine;
    return *engine;
}

// ---- the yardstick ----

std::unique_ptr<b2World> LibraryScene(const std::vector<BodySpec>& scene, bool chained) {
    auto world = std::make_unique<b2World>(b2Vec2(0, 10));
    std::vector<b2Body*> made;
    for (const BodySpec& b : scene) {
        b2BodyDef def;
        def.type = b.dynamic ? b2_dynamicBody : b2_staticBody;
        def.position.Set(b.x, b.y);
        b2Body* body = world->CreateBody(&def);
        b2CircleShape circle;
        circle.m_radius = b.radius;
        b2PolygonShape box;
        box.SetAsBox(b.halfWidth, b.halfHeight);
        b2FixtureDef fixture;
        fixture.shape = b.circle ? static_cast<const b2Shape*>(&circle) : &box;
        fixture.density = b.dynamic ? 1 : 0;
        fixture.friction = 0.6f;
        body->CreateFixture(&fixture);
        made.push_back(body);
    }
    for (size_t i = 1; chained && i < made.size(); ++i) {
        b2RevoluteJointDef joint;
        joint.Initialize(made[i - 1], made[i], ChainAnchor(int(i)));
        world->CreateJoint(&joint);
    }
    return world;
}

// The thread's processor time: the machine is shared, and wall time counts
// whoever else runs.
double CpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Both worlds run side by side, frame by frame, so that a slow patch of the
// machine falls on both.
void Run(benchmark::State& state, const std::function<std::vector<BodySpec>()>& make, bool chained = false) {
    const std::vector<BodySpec> scene = make();
    Engine& engine = TheEngine();
    double ours = 0, library = 0;
    for (auto _ : state) {
        state.PauseTiming();
        engine.Build(scene, chained);
        std::unique_ptr<b2World> world = LibraryScene(scene, chained);
        state.ResumeTiming();
        for (int frame = 0; frame < kFrames; ++frame) {
            double t = CpuMs();
            engine.room.physicsWorld->Update(60, false);
            ours += CpuMs() - t;
            t = CpuMs();
            PhysicsWorld_ForEachSubStep(60, 60, [&](float dt) {
                world->Step(dt, kPhysicsDefaultIterations, kPhysicsDefaultIterations);
            });
            world->ClearForces();
            library += CpuMs() - t;
        }
        state.PauseTiming();
        engine.Clear();
        world.reset();
        state.ResumeTiming();
    }
    const double frames = double(state.iterations()) * kFrames;
    state.counters["ours_ms_frame"] = ours / frames;
    state.counters["box2d_ms_frame"] = library / frames;
    state.counters["ratio"] = ours / library;
}

void BM_PhysicsPyramid(benchmark::State& state) { Run(state, Pyramid); }
void BM_PhysicsCircles(benchmark::State& state) { Run(state, Circles); }
void BM_PhysicsRevoluteChain(benchmark::State& state) { Run(state, Chain, true); }

BENCHMARK(BM_PhysicsPyramid)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PhysicsCircles)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PhysicsRevoluteChain)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
