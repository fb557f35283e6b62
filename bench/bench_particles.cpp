// Particle systems of 10k and 100k streamed particles (a stream of n / 100
// particles per update, each living 100 updates, moving, turning and fading,
// warmed up to its steady count; the cap on live particles is raised for
// them).
//
// Update rows: ParticleSystem_Update, in particles per second of CPU time
// (the update runs on the calling thread alone, so the rate holds on a
// machine shared with other work).
// Draw rows: ParticleSystem_Draw of the same system (8 x 8 built-in squares,
// one texture, into the 1024 x 768 headless screen, ending in glFinish),
// against bench_batch's raw-GL quad yardstick drawing the same number of
// quads in the same run, frame for frame; the ratio is raw time over engine
// time.
// Emitter rows: n emitters created in one system, every other one then
// destroyed and (empty) freed by an update, and n / 2 created again into the
// freed slots, lowest first; beside a yardstick doing the same slot work
// with standard containers (a vector of owned emitters and an ordered set of
// free slots). Only the creations are timed, in both; the ratio is the
// yardstick's time over the engine's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "core/random.h"
#include "graphics/batch_hooks.h"
#include "graphics/embedded_images.h"
#include "graphics/graphics_backend.h"
#include "graphics/graphics_device.h"
#include "graphics/matrix_set.h"
#include "graphics/render_states.h"
#include "graphics/vertex_batch.h"
#include "particles/particle_draw.h"
#include "particles/particle_systems.h"
#include "particles/particle_types.h"
#include "particles/particle_update.h"
#include "shell/headless_gles.h"

#include "raw_quad_yardstick.h"

namespace {

constexpr int32_t kWidth = 1024, kHeight = 768;
constexpr int32_t kShape = 2;  // square

struct Device {
    bool ok = false;
    RawQuadProgram raw;
};

Device& TheDevice() {
    static Device device = [] {
        Device d;
        if (!RawQuad_StartScreen(kWidth, kHeight)) return d;
        BuiltinImage_InstallProgramTable();
        ParticleSystem_CreateShapeTextures();
        d.raw = RawQuad_Build();
        RawQuad_SetScene(kWidth, kHeight);
        d.ok = true;
        return d;
    }();
    return device;
}

// A system streaming n / 100 particles per update over the screen, run to
// its steady count of n.
int32_t StreamedSystem(int32_t n) {
    ParticleSystem_DestroyAll();
    Particle_SetCap(n + n / 10);
    Random_Seed(3);
    const int32_t type = ParticleType_Create();
    ParticleType_SetShape(type, kShape);
    ParticleType_SetSize(type, 0.125f, 0.125f, 0, 0);
    ParticleType_SetLife(type, 100, 100);
    ParticleType_SetSpeed(type, 0.5f, 2, 0, 0.1f);
    ParticleType_SetDirection(type, 0, 360, 1, 5);
    ParticleType_SetAlpha2(type, 1, 0.2f);
    ParticleType_SetColour2(type, 0x40C0FF, 0xFF4040);
    const int32_t ps = ParticleSystem_Create(-1, true);
    const int32_t em = ParticleEmitter_Create(ps);
    ParticleEmitter_SetRegion(ps, em, 0, kWidth - 8, 0, kHeight - 8, 0, 0);
    ParticleEmitter_Stream(ps, em, type, static_cast<float>(n / 100));
    for (int i = 0; i < 120; ++i) ParticleSystem_Update(ps);
    return ps;
}

void BM_ParticleUpdate(benchmark::State& state) {
    const int32_t ps = StreamedSystem(static_cast<int32_t>(state.range(0)));
    int64_t particles = 0;
    for (auto _ : state) {
        particles += ParticleSystem_CountParticles(ps);
        ParticleSystem_Update(ps);
    }
    state.counters["particles/s"] = benchmark::Counter(static_cast<double>(particles), benchmark::Counter::kIsRate);
    ParticleSystem_DestroyAll();
}
BENCHMARK(BM_ParticleUpdate)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The yardstick's quads: the particles' 8 x 8 squares at their positions.
void RawFrame(const Device& d, const ParticleEmitter* em, std::vector<RawQuadVertex>* v) {
    v->resize(static_cast<size_t>(em->count) * 6);
    RawQuadVertex* out = v->data();
    for (int32_t i = 0; i < em->count; ++i, out += 6) {
        const Particle* p = em->particles[static_cast<size_t>(i)];
        const float x = p->x - 4, y = p->y - 4;
        const uint32_t c = 0x80FFFFFF;
        out[0] = {x, y, 0, c, 0, 0};
        out[1] = {x + 8, y, 0, c, 1, 0};
        out[2] = {x + 8, y + 8, 0, c, 1, 1};
        out[3] = out[2];
        out[4] = {x, y + 8, 0, c, 0, 1};
        out[5] = out[0];
    }
    RawQuad_Draw(d.raw, ParticleSystem_ShapeTexture(kShape), reinterpret_cast<const uint8_t*>(v->data()),
                 em->count * 6);
}

void EngineFrame(int32_t ps) {
    ParticleSystem_Draw(ps, 0xFFFFFF, 1);
    GR_Batch_Flush();
    g_GL.Finish();
}

void BM_ParticleDraw(benchmark::State& state) {
    Device& d = TheDevice();
    if (!d.ok) {
        state.SkipWithError("no OpenGL ES device");
        return;
    }
    const int32_t ps = StreamedSystem(static_cast<int32_t>(state.range(0)));
    const ParticleEmitter* em = ParticleEmitter_Get(ps, 0);
    std::vector<RawQuadVertex> raw;
    EngineFrame(ps);  // the texture is up and the batch array at its size
    RawFrame(d, em, &raw);
    using Clock = std::chrono::steady_clock;
    double engineSeconds = 0, rawSeconds = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        EngineFrame(ps);
        auto t1 = Clock::now();
        RawFrame(d, em, &raw);
        auto t2 = Clock::now();
        engineSeconds += std::chrono::duration<double>(t1 - t0).count();
        rawSeconds += std::chrono::duration<double>(t2 - t1).count();
    }
    const double quads = double(em->count) * double(state.iterations());
    state.counters["engine_particles/s"] = quads / engineSeconds;
    state.counters["raw_quads/s"] = quads / rawSeconds;
    state.counters["ratio_%"] = 100.0 * rawSeconds / engineSeconds;
    ParticleSystem_DestroyAll();
}
BENCHMARK(BM_ParticleDraw)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The yardstick's emitter slots: the emitters owned by a vector, the free
// slots in an ordered set whose first is the lowest.
struct StdEmitterSlots {
    std::vector<std::unique_ptr<ParticleEmitter>> emitters;
    std::set<int32_t> free;
    int32_t Create() {
        if (free.empty()) {
            emitters.push_back(std::make_unique<ParticleEmitter>());
            return static_cast<int32_t>(emitters.size() - 1);
        }
        const int32_t slot = *free.begin();
        free.erase(free.begin());
        *emitters[static_cast<size_t>(slot)] = ParticleEmitter();
        return slot;
    }
    void Destroy(int32_t slot) {
        emitters[static_cast<size_t>(slot)]->inUse = false;
        free.insert(slot);
    }
};

using BenchClock = std::chrono::steady_clock;

// One round of the engine's emitter work; the seconds its creations took.
double EngineEmitterRound(int32_t n) {
    const int32_t ps = ParticleSystem_Create(-1, true);
    auto t0 = BenchClock::now();
    for (int32_t i = 0; i < n; ++i) ParticleEmitter_Create(ps);
    auto t1 = BenchClock::now();
    for (int32_t i = 0; i < n; i += 2) ParticleEmitter_Destroy(ps, i);
    ParticleSystem_Update(ps);
    auto t2 = BenchClock::now();
    for (int32_t i = 0; i < n / 2; ++i) ParticleEmitter_Create(ps);
    auto t3 = BenchClock::now();
    benchmark::DoNotOptimize(ParticleSystem_Get(ps)->emitters.data());
    // The emitters go at the round's end, as the yardstick's do.
    ParticleSystem_DestroyAll();
    return std::chrono::duration<double>((t1 - t0) + (t3 - t2)).count();
}

// The same round on the yardstick's slots.
double StdEmitterRound(int32_t n) {
    StdEmitterSlots slots;
    auto s0 = BenchClock::now();
    for (int32_t i = 0; i < n; ++i) slots.Create();
    auto s1 = BenchClock::now();
    for (int32_t i = 0; i < n; i += 2) slots.Destroy(i);
    auto s2 = BenchClock::now();
    for (int32_t i = 0; i < n / 2; ++i) slots.Create();
    auto s3 = BenchClock::now();
    benchmark::DoNotOptimize(slots.emitters.data());
    return std::chrono::duration<double>((s1 - s0) + (s3 - s2)).count();
}

void BM_EmitterCreate(benchmark::State& state) {
    const auto n = static_cast<int32_t>(state.range(0));
    // A first round of each, untimed, so that neither meets memory the
    // process never touched (its page faults would be most of the time).
    EngineEmitterRound(n);
    StdEmitterRound(n);
    double engineSeconds = 0, stdSeconds = 0;
    int64_t created = 0;
    for (auto _ : state) {
        engineSeconds += EngineEmitterRound(n);
        stdSeconds += StdEmitterRound(n);
        created += n + n / 2;
    }
    state.counters["engine_emitters/s"] = static_cast<double>(created) / engineSeconds;
    state.counters["std_emitters/s"] = static_cast<double>(created) / stdSeconds;
    state.counters["ratio_%"] = 100.0 * stdSeconds / engineSeconds;
}
BENCHMARK(BM_EmitterCreate)->Arg(50000)->Arg(200000)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
