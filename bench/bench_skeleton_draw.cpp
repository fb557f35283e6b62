// 200 instances of a 40-bone skeleton (a chain, one 16 x 16 region per
// bone), animated on two tracks (a sway rotating every bone on track 0, a
// pulse scaling them on track 1) and drawn every frame into the 1024x768
// headless screen (llvmpipe), each frame ending in glFinish. Engine: each
// state posed at the next frame (SkeletonInstance::Update: animation state,
// world transform, bounds) and its slots emitted through the batcher
// (SkeletonDraw_Slots). Yardstick, in the same run and frame for frame: the
// batcher benchmark's raw shader drawing the same triangles (the posed
// regions of one frame, 48,000 vertices) with one glDrawArrays.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "graphics/batch_hooks.h"
#include "graphics/texture_table.h"
#include "graphics/vertex_batch.h"
#include "runner/run_globals.h"
#include "skeleton/skeleton_draw.h"
#include "skeleton/skeleton_instance.h"
#include "skeleton/skeleton_sprite_data.h"
#include "skeleton/spine_atlas.h"
#include "skeleton/spine_attachment_geometry.h"
#include "skeleton/spine_attachment_kinds.h"
#include "skeleton/spine_skeleton.h"
#include "skeleton/spine_skeleton_data.h"
#include "skeleton/spine_skeleton_json.h"
#include "skeleton/spine_slot.h"

#include "raw_quad_yardstick.h"

namespace {

// Generates a skeleton as JSON text, loads it once into a shared Scene, and times posing and
// drawing it against a vertex list that stays fixed. Document's text passes through the
// atlas-backed reader in TheScene, and the resulting data is shared by the instance states.
// EngineFrame changes the states' poses, and PosedTriangles reads whatever pose was left last, so
// an engine frame has to run before the raw triangles are taken.
constexpr int32_t kWidth = 1024, kHeight = 768, kBones = 40, kInstances = 200;

// Slot i hangs on bone i and finds its own "r" entry in the default skin. All the entries share
// the path "tile", so one atlas region serves the whole skeleton.
std::string Document() {
    std::string bones = R"({ "name": "b0" })", slots, attachments, sway, pulse;
    for (int i = 0; i < kBones; ++i) {
        const std::string b = "b" + std::to_string(i);
        // Bone 0 is seeded above because it has no parent. Each later bone sits 6 units along its
        // parent, which is already listed, so at rest bone 39 is 39 * 6 = 234 units from the root.
        if (i > 0)
            bones += R"(, { "name": ")" + b + R"(", "parent": "b)" + std::to_string(i - 1) + R"(", "x": 6 })";
        slots += std::string(i ? ", " : "") + R"({ "name": "s)" + std::to_string(i) + R"(", "bone": ")" + b +
                 R"(", "attachment": "r" })";
        attachments += std::string(i ? ", " : "") + R"("s)" + std::to_string(i) +
                       R"(": { "r": { "path": "tile", "width": 16, "height": 16 } })";
        // The first and last keys are equal, so a looped animation has no jump at its end. The
        // angles are relative to the parent bone and so build up along the chain.
        sway += std::string(i ? ", " : "") + R"(")" + b +
                R"(": { "rotate": [ { "value": -8 }, { "time": 0.5, "value": 8 }, { "time": 1, "value": -8 } ] })";
        // This animation keys scale alone and the sway keys rotation alone, so the two tracks do
        // not compete for the same bone property.
        pulse += std::string(i ? ", " : "") + R"(")" + b +
                 R"(": { "scale": [ { "x": 1, "y": 1 }, { "time": 0.5, "x": 1.2, "y": 0.8 }, { "time": 1, "x": 1, "y": 1 } ] })";
    }
    return R"({ "skeleton": { "spine": "4.0.64" }, "bones": [ )" + bones + " ], \"slots\": [ " + slots +
           R"( ], "skins": [ { "name": "default", "attachments": { )" + attachments +
           R"( } } ], "animations": { "sway": { "bones": { )" + sway + R"( } }, "pulse": { "bones": { )" + pulse +
           " } } } }";
}

const char kAtlas[] = "page.png\nsize: 32, 32\nfilter: Nearest, Nearest\ntile\n  bounds: 0, 0, 32, 32\n";

// ok turns true only after the last setup step. xy holds two floats per state: state i is at xy[2
// * i] and xy[2 * i + 1].
struct Scene {
    bool ok = false;
    TextureObject* texture = nullptr;
    SkeletonSpriteData record;
    std::vector<std::unique_ptr<SkeletonInstance>> states;
    std::vector<float> xy;
    RawQuadProgram raw;
};

// The setup runs on the first call only. An early return leaves ok false for good, and the
// benchmark then skips.
Scene& TheScene() {
    static Scene scene = [] {
        Scene s;
        if (!RawQuad_StartScreen(kWidth, kHeight)) return s;
        g_GameTimer.SetFPS(60);
        std::vector<uint8_t> pixels(32 * 32 * 4);
        // The cast wraps modulo 256, giving a varied pattern: byte 7 is 259 - 256 = 3.
        for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 37);
        const int32_t slot = GR_Texture_CreateFromPixels(32, 32, pixels.data(), static_cast<int32_t>(pixels.size()),
                                                         kFormatRGBA8, 0);
        if (slot < 0) return s;
        s.texture = GR_Texture_GetEntry(slot)->texture;
        SpineBone_SetYDown(1);
        // The length leaves out the literal's terminating zero.
        s.record.atlas = SpineAtlas_Create(kAtlas, static_cast<int32_t>(sizeof kAtlas - 1), "", nullptr);
        // The page is tied by hand to the texture slot created above, which the page needs before
        // its regions are drawn.
        s.record.atlas->pages->renderHandle = new SkeletonPageObject{nullptr, slot, true};
        s.record.reader = SpineSkeletonJson_Create(s.record.atlas);
        const std::string json = Document();
        s.record.data = SpineSkeletonJson_ReadSkeletonData(s.record.reader, json.c_str());
        if (!s.record.data) return s;
        for (int32_t i = 0; i < kInstances; ++i) {
            auto state = std::make_unique<SkeletonInstance>(s.record.data);
            state->SetAnimationOnTrack("sway", 0, true, nullptr);
            state->SetAnimationOnTrack("pulse", 1, true, nullptr);
            s.states.push_back(std::move(state));
            // A grid of 20 columns and 10 rows: state 199 lands at x = 40 + 19 * 48 = 952, y = 40
            // + 9 * 72 = 688, inside the screen.
            s.xy.push_back(static_cast<float>(40 + (i % 20) * 48));
            s.xy.push_back(static_cast<float>(40 + (i / 20) * 72));
        }
        s.raw = RawQuad_Build();
        RawQuad_SetScene(kWidth, kHeight);
        s.ok = true;
        return s;
    }();
    return scene;
}

void EngineFrame(Scene& s, float frame) {
    for (size_t i = 0; i < s.states.size(); ++i) {
        SkeletonInstance& state = *s.states[i];
        state.Update(nullptr, nullptr, frame, s.xy[2 * i], s.xy[2 * i + 1], 1, 1, 0);
        SkeletonDraw_Slots(&s.record, state.Skeleton(), 0xFFFFFF, 1, 0, s.xy[2 * i], s.xy[2 * i + 1]);
    }
    // The flush submits what is still batched, and Finish then waits for it, so the caller's clock
    // covers the drawing itself.
    GR_Batch_Flush();
    g_GL.Finish();
}

// The triangles of the states' current pose, as the engine emits them.
std::vector<RawQuadVertex> PosedTriangles(const Scene& s) {
    std::vector<RawQuadVertex> out;
    // Two triangles that share corners 0 and 2 make up each quad.
    const int order[6] = {0, 1, 2, 2, 3, 0};
    for (const auto& state : s.states) {
        const SpineSkeleton* skeleton = state->Skeleton();
        for (int32_t k = 0; k < skeleton->slotCount; ++k) {
            const SpineSlot* slot = skeleton->drawOrder[k];
            // The cast relies on Document giving every slot a region attachment.
            const auto* region = static_cast<const SpineRegionAttachment*>(slot->attachment);
            float v[8];
            // Offset 0 and stride 2 pack the four corners as x, y pairs, so corner 3 is v[6] and
            // v[7].
            SpineRegionAttachment_ComputeWorldVertices(region, slot->bone, v, 0, 2);
            for (int corner : order)
                out.push_back({v[2 * corner], v[2 * corner + 1], 0, 0xFFFFFFFF, region->uvs[2 * corner],
                               region->uvs[2 * corner + 1]});
        }
    }
    return out;
}

void BM_SkeletonDraw(benchmark::State& state) {
    Scene& s = TheScene();
    if (!s.ok) {
        state.SkipWithError("no OpenGL ES device or skeleton");
        return;
    }
    float frame = 1;
    EngineFrame(s, frame);  // the batch array and scratch reach their sizes
    // Taken once, from the pose of frame 1, so the raw side pays nothing for posing while the
    // engine's time includes it.
    const std::vector<RawQuadVertex> raw = PosedTriangles(s);
    using Clock = std::chrono::steady_clock;
    double engineSeconds = 0, rawSeconds = 0;
    for (auto _ : state) {
        // Moving on a frame gives each pass a new pose to compute.
        frame += 1;
        auto t0 = Clock::now();
        EngineFrame(s, frame);
        auto t1 = Clock::now();
        RawQuad_Draw(s.raw, s.texture, reinterpret_cast<const uint8_t*>(raw.data()), static_cast<int32_t>(raw.size()));
        auto t2 = Clock::now();
        engineSeconds += std::chrono::duration<double>(t1 - t0).count();
        rawSeconds += std::chrono::duration<double>(t2 - t1).count();
    }
    const double frames = static_cast<double>(state.iterations());
    state.counters["engine_frames/s"] = frames / engineSeconds;
    state.counters["raw_frames/s"] = frames / rawSeconds;
    // Above 100 the engine is the faster: 2 s raw against 8 s engine gives 25.
    state.counters["ratio_%"] = 100.0 * rawSeconds / engineSeconds;
    state.counters["vertices/frame"] = static_cast<double>(raw.size());
}
BENCHMARK(BM_SkeletonDraw)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
