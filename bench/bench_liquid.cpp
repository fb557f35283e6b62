// A liquid dam break beside Box2D 2.4.1 stepping small circle bodies, in the
// same scene and the same run: a block of 10,201 particles (radius 0.1 m,
// 101 x 101 on the fill lattice of 0.15 m) let go at the left of a walled
// basin 40 m wide, against 10,000 dynamic circle bodies on the same places
// in a library world with the same walls, each of half the lattice stride
// (0.075 m) so that they start touching, not overlapping as particles do. Ours is the
// world's Update at update speed 60 and 60 frames a second (the library
// step of the walls, then the particle step); the yardstick is b2World::Step
// (10 velocity and 10 position iterations) and ClearForces. The scenes are
// built outside the timing; a frame of each runs in turn. Counters: the
// particles stepped per processor second, processor ms per frame for each,
// and the ratio of times per step (ours over the library's; the goal is
// <= 1).
#include <benchmark/benchmark.h>

#include <box2d/box2d.h>

#include <ctime>
#include <memory>

#include "physics/physics_world.h"

namespace {

constexpr float kScale = 0.1f;  // metres per pixel
constexpr float kRadius = 0.1f;  // metres
constexpr int kSide = 101;      // particles per side of the block (odd: the lattice is centred)
constexpr int kFrames = 60;

double CpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// The basin: a floor at y 30 m and walls at x 0 and 40 m, each 1 m thick.
void AddBasin(b2World* world) {
    const float boxes[3][4] = {{20, 30.5f, 21, 0.5f}, {-0.5f, 15, 0.5f, 16}, {40.5f, 15, 0.5f, 16}};
    for (const auto& b : boxes) {
        b2BodyDef def;
        def.position.Set(b[0], b[1]);
        b2PolygonShape shape;
        shape.SetAsBox(b[2], b[3]);
        world->CreateBody(&def)->CreateFixture(&shape, 0);
    }
}

// The block's centre, in metres: its lower left corner near the basin's.
constexpr float kBlockX = 0.3f + kSide * 0.075f, kBlockY = 29.7f - kSide * 0.075f;

std::unique_ptr<CPhysicsWorld> OurScene() {
    auto world = std::make_unique<CPhysicsWorld>(60, kScale);
    AddBasin(world->Library());
    world->Particles().SetRadius(kRadius);
    // Half sizes in pixels that hold exactly kSide lattice columns and rows,
    // the edges half a stride beyond the outer points.
    const float half = ((kSide - 1) / 2 * 0.15f + 0.075f) / kScale;
    world->ParticleGroupBegin(0, 0, 0xFF8000, 0, kBlockX / kScale, kBlockY / kScale, 0, 0, 0, 0, 1, 1);
    world->ParticleGroupBox(half, half);
    world->ParticleGroupEnd();
    return world;
}

std::unique_ptr<b2World> LibraryScene(const CPhysicsWorld& ours) {
    auto world = std::make_unique<b2World>(b2Vec2(0, 10));
    AddBasin(world.get());
    b2CircleShape circle;
    circle.m_radius = 0.075f;
    const LiquidParticleSystem& particles = const_cast<CPhysicsWorld&>(ours).Particles();
    for (int32_t i = 0; i < particles.Count(); ++i) {
        b2BodyDef def;
        def.type = b2_dynamicBody;
        def.position = particles.Positions()[i];
        world->CreateBody(&def)->CreateFixture(&circle, 1);
    }
    return world;
}

void BM_LiquidDamBreak(benchmark::State& state) {
    double ours = 0, library = 0;
    int32_t count = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<CPhysicsWorld> liquid = OurScene();
        std::unique_ptr<b2World> bodies = LibraryScene(*liquid);
        count = liquid->Particles().Count();
        state.ResumeTiming();
        for (int frame = 0; frame < kFrames; ++frame) {
            double t = CpuMs();
            liquid->Update(60, false);
            ours += CpuMs() - t;
            t = CpuMs();
            bodies->Step(1.0f / 60, kPhysicsDefaultIterations, kPhysicsDefaultIterations);
            bodies->ClearForces();
            library += CpuMs() - t;
        }
        state.PauseTiming();
        liquid.reset();
        bodies.reset();
        state.ResumeTiming();
    }
    const double frames = double(state.iterations()) * kFrames;
    state.counters["particles"] = count;
    state.counters["particles_per_s"] = double(count) * frames / (ours / 1e3);
    state.counters["ours_ms_frame"] = ours / frames;
    state.counters["box2d_ms_frame"] = library / frames;
    state.counters["ratio"] = ours / library;
}

BENCHMARK(BM_LiquidDamBreak)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
