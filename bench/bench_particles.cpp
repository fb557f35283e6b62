// Particle systems of 10k and 100k streamed particles (a stream of n / 100
// particles per update, each living 100 updates, moving, turning and fading,
// warmed up to its steady count).
//
// Update rows: ParticleSystem_Update, in particles per second of CPU time
// (the update runs on the calling thread alone, so the rate holds on a
// machine shared with other work).
// Draw rows: ParticleSystem_Draw of the same system (8 x 8 built-in squares,
// one texture, into the 1024 x 768 headless screen, ending in glFinish),
// against bench_batch's raw-GL quad yardstick drawing the same number of
// quads in the same run, frame for frame; the ratio is raw time over engine
// time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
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

}  // namespace
