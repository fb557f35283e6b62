// Textured, alpha-blended quads into the 1024x768 headless screen
// framebuffer (llvmpipe), each frame ending in glFinish. Engine: six 24-byte
// vertices per quad reserved with GR_Batch_AllocVertices and written in
// place, drawn by the default textured program. Yardstick, in the same run
// and frame for frame: a hand-written shader doing the same work, one
// glDrawArrays per frame over a plain array of the same vertices, with the
// same texture and blend. Each row reports both rates, their ratio and the
// engine's draw calls per frame. The sprite rows go the whole sprite road
// instead: CSprite::Draw per quad (frame choice and culling against the
// frustum, with the 2-D view flag off) into GR_TPE_DrawExt, against the same
// yardstick.
//
// The script vertex-buffer rows: a bytecode script fills a buffer of 100,002
// vertices (16,667 quads; position_3d, colour, texcoord: the same 24 bytes)
// through the vertex_* built-ins, with the validating writers and with
// release mode's fast ones, and vertex_submit draws it; the writer rate is
// shown, and the draw is set against the raw yardstick on the buffer's own
// vertices. The frozen row draws a frozen buffer each frame against the
// raw shader drawing the same bytes from its own GL buffer object. The
// overlay row renders a widget draw list through the debug overlay's
// renderer against the same raw yardstick.
//
// The vector rows: a vector sprite (kind 1) whose shape is a disc of 200
// solid triangles drawn 1,000 times a frame through CSprite::Draw, without
// and with the anti-alias fringe (200 more quads along the rim), against a
// raw colour-only shader that transforms the same points on the CPU, writes
// the same 16-byte vertices (fringe quads included) and draws them with one
// glDrawArrays.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include <imgui.h>

#include "debug/debug_overlay.h"
#include "draw/sprite_table.h"
#include "draw/vector_sprite.h"
#include "graphics/batch_hooks.h"
#include "graphics/gl_functions.h"
#include "graphics/graphics_backend.h"
#include "graphics/graphics_device.h"
#include "graphics/matrix_set.h"
#include "graphics/render_states.h"
#include "graphics/shader_manager.h"
#include "graphics/texture_object.h"
#include "graphics/texture_table.h"
#include "graphics/vertex_batch.h"
#include "graphics/vertex_buffers.h"
#include "layers/layer_draw.h"
#include "sequence/keyframe_data.h"
#include "sequence/keyframe_store.h"
#include "sequence/sequence.h"
#include "sequence/sequence_draw.h"
#include "sequence/sequence_instance.h"
#include "sequence/sequence_manager.h"
#include "sequence/sequence_track.h"
#include "world/room_layers.h"
#include "shell/headless_gles.h"
#include "value/builtin_registry.h"
#include "vm/interpreter.h"
#include "vm/variable_access.h"

#include "raw_quad_yardstick.h"
#include "vm_bench_setup.h"

// The test assembler is one file of test code; the benchmark builds it in.
#include "support/assembler.cpp"

namespace {

constexpr int32_t kWidth = 1024, kHeight = 768;

using Vertex = RawQuadVertex;

struct Device {
    bool ok = false;
    TextureObject* texture = nullptr;
    TexturePageEntry entry{};  // the whole texture as a page entry of a slot
    CSprite sprite;            // one 32 x 32 frame of that entry
    RawQuadProgram raw;
};

Device& TheDevice() {
    static Device device = [] {
        Device d;
        if (!RawQuad_StartScreen(kWidth, kHeight)) return d;
        std::vector<uint8_t> pixels(32 * 32 * 4);
        for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 37);
        const int32_t slot = GR_Texture_CreateFromPixels(32, 32, pixels.data(), static_cast<int32_t>(pixels.size()),
                                                         kFormatRGBA8, 0);
        if (slot < 0) return d;
        d.texture = GR_Texture_GetEntry(slot)->texture;
        d.entry = {0, 0, 32, 32, 0, 0, 32, 32, 32, 32, static_cast<int16_t>(slot)};
        d.sprite.name = "spr_bench";
        d.sprite.width = d.sprite.height = 32;
        d.sprite.frameCount = 1;
        d.sprite.pageEntries = {&d.entry};
        d.sprite.ComputeBoundingRadius();
        d.raw = RawQuad_Build();
        RawQuad_SetScene(kWidth, kHeight);
        d.ok = true;
        return d;
    }();
    return device;
}

// The quads' corners, the same every frame.
std::vector<float> Positions(int32_t quads, float size) {
    std::vector<float> xy(static_cast<size_t>(quads) * 2);
    std::mt19937 random(11);
    std::uniform_real_distribution<float> x(0, kWidth - size), y(0, kHeight - size);
    for (int32_t i = 0; i < quads; ++i) {
        xy[2 * i] = x(random);
        xy[2 * i + 1] = y(random);
    }
    return xy;
}

inline void WriteQuad(Vertex* v, float x, float y, float s) {
    const uint32_t c = 0x80FFFFFF;
    v[0] = {x, y, 0, c, 0, 0};
    v[1] = {x + s, y, 0, c, 1, 0};
    v[2] = {x + s, y + s, 0, c, 1, 1};
    v[3] = {x + s, y + s, 0, c, 1, 1};
    v[4] = {x, y + s, 0, c, 0, 1};
    v[5] = {x, y, 0, c, 0, 0};
}

void EngineFrame(const Device& d, const std::vector<float>& xy, float size) {
    const size_t quads = xy.size() / 2;
    for (size_t i = 0; i < quads; ++i)
        WriteQuad(static_cast<Vertex*>(GR_Batch_AllocVertices(kPrimTriangles, d.texture, 24, 6)), xy[2 * i],
                  xy[2 * i + 1], size);
    GR_Batch_Flush();
    g_GL.Finish();
}

void SpriteFrame(Device& d, const std::vector<float>& xy, float size) {
    const size_t quads = xy.size() / 2;
    const float scale = size / 32.0f;
    g_MatrixSet.view2D = false;  // cull every sprite
    for (size_t i = 0; i < quads; ++i) d.sprite.Draw(0xFFFFFF, 0, xy[2 * i], xy[2 * i + 1], scale, scale, 0, 0.5f);
    GR_Batch_Flush();
    g_GL.Finish();
}

// The raw yardstick's draw of `count` 24-byte vertices at `base` (client
// memory, or offsets into the bound GL buffer), ending in glFinish.
void RawDraw(const Device& d, const uint8_t* base, int32_t count) { RawQuad_Draw(d.raw, d.texture, base, count); }

void RawFrame(const Device& d, const std::vector<float>& xy, float size, std::vector<Vertex>* vertices) {
    const size_t quads = xy.size() / 2;
    vertices->resize(quads * 6);
    for (size_t i = 0; i < quads; ++i) WriteQuad(vertices->data() + 6 * i, xy[2 * i], xy[2 * i + 1], size);
    RawDraw(d, reinterpret_cast<const uint8_t*>(vertices->data()), static_cast<int32_t>(quads * 6));
}

// The engine's and the yardstick's frames in turn, frame for frame, each
// once first untimed (the batch array reaches its size); their wall times
// and the engine's draw calls.
struct RaceTotals {
    double engineSeconds = 0, rawSeconds = 0;
    int64_t draws = 0;
};
template <typename Engine, typename Raw>
RaceTotals Race(benchmark::State& state, Engine engine, Raw raw) {
    engine();
    raw();
    using Clock = std::chrono::steady_clock;
    RaceTotals totals;
    for (auto _ : state) {
        const int32_t before = g_Batch.batchCounter;
        auto t0 = Clock::now();
        engine();
        auto t1 = Clock::now();
        raw();
        auto t2 = Clock::now();
        totals.draws += g_Batch.batchCounter - before;
        totals.engineSeconds += std::chrono::duration<double>(t1 - t0).count();
        totals.rawSeconds += std::chrono::duration<double>(t2 - t1).count();
    }
    return totals;
}

// Engine frames by `frame` against the raw yardstick.
void Measure(benchmark::State& state, void (*frame)(Device&, const std::vector<float>&, float)) {
    Device& d = TheDevice();
    if (!d.ok) {
        state.SkipWithError("no OpenGL ES device");
        return;
    }
    const int32_t quads = static_cast<int32_t>(state.range(0));
    const float size = static_cast<float>(state.range(1));
    const std::vector<float> xy = Positions(quads, size);
    std::vector<Vertex> raw;
    const RaceTotals t = Race(state, [&] { frame(d, xy, size); }, [&] { RawFrame(d, xy, size, &raw); });
    const double frames = static_cast<double>(state.iterations());
    state.counters["engine_quads/s"] = quads * frames / t.engineSeconds;
    state.counters["raw_quads/s"] = quads * frames / t.rawSeconds;
    state.counters["ratio_%"] = 100.0 * t.rawSeconds / t.engineSeconds;
    state.counters["draws/frame"] = static_cast<double>(t.draws) / frames;
}
void BM_TexturedQuads(benchmark::State& state) {
    Measure(state, [](Device& d, const std::vector<float>& xy, float size) { EngineFrame(d, xy, size); });
}
void BM_SpriteQuads(benchmark::State& state) { Measure(state, SpriteFrame); }
BENCHMARK(BM_TexturedQuads)
    ->Args({10000, 8})
    ->Args({10000, 32})
    ->Args({100000, 8})
    ->Args({100000, 32})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_SpriteQuads)
    ->Args({10000, 8})
    ->Args({10000, 32})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// ---- sequence elements ----

// One sequence whose graphic track shows the bench sprite (a sprite-table
// entry copied from the device's), and one paused sequence element per
// quad at its corner, each with its evaluated instance.
struct SequenceScene {
    RoomLayer layer;
    std::vector<LayerElement> elements;
};

SequenceScene& TheSequenceScene(Device& d, const std::vector<float>& xy) {
    static SequenceScene scene;
    if (scene.elements.size() == xy.size() / 2) return scene;
    const int32_t spriteIndex = Sprite_TableGrow();
    CSprite* sprite = Sprite_TableEnsure(spriteIndex);
    sprite->width = sprite->height = 32;
    sprite->frameCount = 1;
    sprite->pageEntries = {&d.entry};
    sprite->ComputeBoundingRadius();
    Sequence* sequence = SequenceManager().NewSequence();
    sequence->m_Length = 60;
    SequenceTrack* track = SequenceTrack_Create(kTrackGraphic);
    sequence->AddTrack(track);
    KeyframeChannelMap* channels = KeyframeChannelMap_Create();
    auto* data = static_cast<SequenceGraphicKeyframeData*>(SequenceKeyframeData_Create(kKeyframeGraphic));
    data->m_SpriteIndex = spriteIndex;
    data->m_Channel = 0;
    channels->Insert(0, data);
    track->GetKeyframeStore()->AddKeyframe(false, false, channels, 0, 60);
    scene.elements.assign(xy.size() / 2, LayerElement{});
    for (size_t i = 0; i < scene.elements.size(); ++i) {
        LayerElement& e = scene.elements[i];
        e.type = kLayerElementSequence;
        e.id = static_cast<int32_t>(i);
        e.index = sequence->m_Index;
        e.x = xy[2 * i];
        e.y = xy[2 * i + 1];
        e.alpha = 0.5f;
        SequenceInstance* instance = SequenceManager().NewInstance();
        instance->sequence = sequence->m_Index;
        instance->paused = 1;
        e.sequenceInstance = instance->slotIndex;
        e.changeMask = 1;  // the first draw evaluates it
    }
    return scene;
}

void SequenceFrame(Device& d, const std::vector<float>& xy, float) {
    SequenceScene& scene = TheSequenceScene(d, xy);
    const CullRect rect{0, 0, kWidth, kHeight};
    g_MatrixSet.view2D = false;
    for (LayerElement& e : scene.elements) Layer_DrawSequence(rect, scene.layer, e);
    GR_Batch_Flush();
    g_GL.Finish();
}

// 1,000 sequence elements of one 32 x 32 graphic track each, against the
// same raw yardstick (compare with BM_SpriteQuads for the sprite road alone).
void BM_SequenceQuads(benchmark::State& state) { Measure(state, SequenceFrame); }
BENCHMARK(BM_SequenceQuads)->Args({1000, 32})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SpriteQuads)->Args({1000, 32})->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- script vertex buffers ----

constexpr int32_t kScriptQuads = 16667;
constexpr float kScriptQuadSize = 8;

int32_t BuiltinId(const char* name) {
    int32_t id = -1;
    Function_Lookup(name, &id);
    return id;
}

std::string Text(double value) {
    char text[64];
    snprintf(text, sizeof text, "%.17g", value);
    return text;
}
// Local `slot` of the script, read or written.
std::string LocalWord(int32_t slot) {
    return Text(static_cast<uint32_t>(slot) | VMREF_NO_INDEX | VMREF_INSTANCE_IN_WORD) +
           " lo=" + Text(VM_INSTANCE_LOCAL & 0xFFFF);
}
std::string PushLocal(int32_t slot) { return "push.v " + LocalWord(slot) + "\n"; }
std::string PopLocal(int32_t slot) { return "pop.v.v 0 " + LocalWord(slot) + "\n"; }
std::string PushNumber(double d) { return "push.d " + Text(d) + "\nconv.d.v\n"; }
// A built-in call with its arguments' code (pushed last first), result dropped.
std::string CallDropped(const char* name, const std::vector<std::string>& args) {
    std::string code;
    for (auto a = args.rbegin(); a != args.rend(); ++a) code += *a;
    return code + "call.i " + Text(BuiltinId(name)) + " " + Text(double(args.size())) + "\npopnull.v\n";
}

// The fill script: locals 0 the vertex buffer, 1 the format, 2 the quad
// counter, 3 and 4 the quad's corner. Quad q sits at ((q x 37) mod 1016,
// (q x 91) mod 760); its six vertices are written as WriteQuad writes them.
std::string FillScript(int32_t buffer, int32_t format) {
    const std::string vb = PushNumber(buffer);
    std::string body = PushLocal(2) + "push.d 37\nmul.d.v\npush.d 1016\nmod.d.v\n" + PopLocal(3) + PushLocal(2) +
                       "push.d 91\nmul.d.v\npush.d 760\nmod.d.v\n" + PopLocal(4);
    const struct {
        float dx, dy, u, v;
    } corners[6] = {{0, 0, 0, 0}, {1, 0, 1, 0}, {1, 1, 1, 1}, {1, 1, 1, 1}, {0, 1, 0, 1}, {0, 0, 0, 0}};
    for (const auto& c : corners) {
        const std::string x = PushLocal(3) + "push.d " + Text(c.dx * kScriptQuadSize) + "\nadd.d.v\n";
        const std::string y = PushLocal(4) + "push.d " + Text(c.dy * kScriptQuadSize) + "\nadd.d.v\n";
        body += CallDropped("vertex_position_3d", {vb, x, y, PushNumber(0)});
        body += CallDropped("vertex_colour", {vb, PushNumber(0xFFFFFF), PushNumber(0.5)});
        body += CallDropped("vertex_texcoord", {vb, PushNumber(c.u), PushNumber(c.v)});
    }
    return CallDropped("vertex_begin", {vb, PushNumber(format)}) + PushNumber(0) + PopLocal(2) + "quad:\n" + body +
           PushLocal(2) + "push.d 1\nadd.d.v\n" + PopLocal(2) + PushLocal(2) + "push.d " + Text(kScriptQuads) +
           "\ncmp.d.v lt\nbt quad\n" + CallDropped("vertex_end", {vb}) + "exit\n";
}

struct ScriptBuffer {
    bool ok = false;
    int32_t format = -1;
    std::unique_ptr<CodeEntry> validatingFill, fastFill;
    int32_t validatingBuffer = -1, fastBuffer = -1, frozenBuffer = -1;
    GLuint rawObject = 0;  // the frozen row's yardstick: the same bytes in a raw GL buffer
};

ScriptBuffer& TheScriptBuffer() {
    static ScriptBuffer sb = [] {
        ScriptBuffer b;
        if (!TheDevice().ok) return b;
        VmBench_SetUp();
        VertexFormat_RegisterBuiltins();
        VertexBuffer_RegisterBuiltins();
        VertexFormat* format = new VertexFormat();
        VertexFormat_AddElement(format, 3, 1, 1);
        VertexFormat_AddElement(format, 5, 2, 2);
        VertexFormat_AddElement(format, 2, 4, 4);
        b.format = VertexFormat_Register(format);
        b.validatingBuffer = VertexBuffer_Create(kVertexBufferDefaultSize);
        b.fastBuffer = VertexBuffer_Create(kVertexBufferDefaultSize);
        b.frozenBuffer = VertexBuffer_Create(kVertexBufferDefaultSize);
        b.validatingFill = Asm_MakeCode(FillScript(b.validatingBuffer, b.format), {"fill_validating"});
        b.fastFill = Asm_MakeCode(FillScript(b.frozenBuffer, b.format), {"fill_fast"});
        b.validatingFill->localsCount = b.fastFill->localsCount = 5;
        RValue result = g_undefinedRV;
        VM_ExecScript(b.fastFill.get(), nullptr, nullptr, &result, nullptr, 0, nullptr);
        const VertexBuffer* frozen = VertexBuffer_Get(b.frozenBuffer);
        g_GL.GenBuffers(1, &b.rawObject);
        g_GL.BindBuffer(GL_ARRAY_BUFFER, b.rawObject);
        g_GL.BufferData(GL_ARRAY_BUFFER, frozen->writePosition, frozen->data, GL_STATIC_DRAW);
        g_GL.BindBuffer(GL_ARRAY_BUFFER, 0);
        b.ok = frozen->vertexCount == kScriptQuads * 6 && VertexBuffer_Freeze(b.frozenBuffer) == 0;
        b.fastFill = Asm_MakeCode(FillScript(b.fastBuffer, b.format), {"fill_fast"});
        b.fastFill->localsCount = 5;
        return b;
    }();
    return sb;
}

// CPU seconds of the calling thread: the fill runs on it alone, so its rate
// holds on a machine shared with other work, unlike the wall clock.
double ThreadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The script fills the buffer with the validating or the fast writers, then
// vertex_submit draws it; the raw yardstick draws the buffer's own vertices.
// The writer rate is in thread CPU time, the draws in wall time (the
// rasteriser's threads do their work).
void BM_ScriptVertexBuffer(benchmark::State& state) {
    ScriptBuffer& b = TheScriptBuffer();
    if (!b.ok) {
        state.SkipWithError("no OpenGL ES device or the fill failed");
        return;
    }
    const bool fast = state.range(0) != 0;
    VertexBuffer_RegisterFastBuiltins(!fast);
    CodeEntry* fill = fast ? b.fastFill.get() : b.validatingFill.get();
    const int32_t index = fast ? b.fastBuffer : b.validatingBuffer;
    const Device& d = TheDevice();
    const int64_t texture = GR_Texture_MakeSlotScriptValue(d.entry.page);
    using Clock = std::chrono::steady_clock;
    double fillSeconds = 0, drawSeconds = 0, rawSeconds = 0;
    for (auto _ : state) {
        const double c0 = ThreadSeconds();
        RValue result = g_undefinedRV;
        VM_ExecScript(fill, nullptr, nullptr, &result, nullptr, 0, nullptr);
        fillSeconds += ThreadSeconds() - c0;
        auto t1 = Clock::now();
        VertexBuffer_Submit(index, kPrimTriangles, texture, 0, -1);
        GR_Batch_Flush();
        g_GL.Finish();
        auto t2 = Clock::now();
        const VertexBuffer* vb = VertexBuffer_Get(index);
        RawDraw(d, vb->data, vb->vertexCount);
        auto t3 = Clock::now();
        drawSeconds += std::chrono::duration<double>(t2 - t1).count();
        rawSeconds += std::chrono::duration<double>(t3 - t2).count();
    }
    VertexBuffer_RegisterFastBuiltins(true);
    const double vertices = double(kScriptQuads) * 6 * double(state.iterations());
    state.counters["write_vertices/s"] = vertices / fillSeconds;
    state.counters["engine_vertices/s"] = vertices / drawSeconds;
    state.counters["raw_vertices/s"] = vertices / rawSeconds;
    state.counters["ratio_%"] = 100.0 * rawSeconds / drawSeconds;
}
BENCHMARK(BM_ScriptVertexBuffer)->ArgName("fast")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// A frozen buffer drawn each frame against the raw shader drawing the same
// bytes from its own GL buffer object.
void BM_FrozenVertexBuffer(benchmark::State& state) {
    ScriptBuffer& b = TheScriptBuffer();
    if (!b.ok) {
        state.SkipWithError("no OpenGL ES device or the fill failed");
        return;
    }
    const Device& d = TheDevice();
    const int64_t texture = GR_Texture_MakeSlotScriptValue(d.entry.page);
    const int32_t count = kScriptQuads * 6;
    using Clock = std::chrono::steady_clock;
    double engineSeconds = 0, rawSeconds = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        VertexBuffer_Submit(b.frozenBuffer, kPrimTriangles, texture, 0, -1);
        g_GL.Finish();
        auto t1 = Clock::now();
        g_GL.BindBuffer(GL_ARRAY_BUFFER, b.rawObject);
        RawDraw(d, nullptr, count);
        g_GL.BindBuffer(GL_ARRAY_BUFFER, 0);
        auto t2 = Clock::now();
        engineSeconds += std::chrono::duration<double>(t1 - t0).count();
        rawSeconds += std::chrono::duration<double>(t2 - t1).count();
    }
    const double vertices = double(count) * double(state.iterations());
    state.counters["engine_vertices/s"] = vertices / engineSeconds;
    state.counters["raw_vertices/s"] = vertices / rawSeconds;
    state.counters["ratio_%"] = 100.0 * rawSeconds / engineSeconds;
}
BENCHMARK(BM_FrozenVertexBuffer)->Unit(benchmark::kMillisecond)->UseRealTime();

// The debug overlay's draw data: one widget draw list of 10,000 vertices
// (2,500 filled rectangles, 15,000 indices) rendered through the batcher,
// each command expanded from its indices on the fly, against the raw
// yardstick drawing the same triangles already expanded.
void BM_OverlayDrawList(benchmark::State& state) {
    Device& d = TheDevice();
    if (!d.ok) {
        state.SkipWithError("no OpenGL ES device");
        return;
    }
    static bool made = false;
    if (!made) {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(kWidth, kHeight);
        io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        io.Fonts->SetTexID(d.texture);
        made = true;
    }
    ImGui::NewFrame();
    ImDrawList* list = ImGui::GetForegroundDrawList();
    const std::vector<float> xy = Positions(2500, 16);
    for (size_t i = 0; i < 2500; ++i)
        list->AddRectFilled(ImVec2(xy[2 * i], xy[2 * i + 1]), ImVec2(xy[2 * i] + 16, xy[2 * i + 1] + 16), 0x80FFFFFFu);
    ImGui::Render();
    ImDrawData* data = ImGui::GetDrawData();
    std::vector<Vertex> raw;
    for (int n = 0; n < data->CmdListsCount; ++n) {
        const ImDrawList* l = data->CmdLists[n];
        for (const ImDrawCmd& cmd : l->CmdBuffer)
            for (unsigned i = 0; i < cmd.ElemCount; ++i) {
                const ImDrawVert& v = l->VtxBuffer[int(cmd.VtxOffset + l->IdxBuffer[int(cmd.IdxOffset + i)])];
                raw.push_back({v.pos.x, v.pos.y, 0, v.col, v.uv.x, v.uv.y});
            }
    }
    using Clock = std::chrono::steady_clock;
    double engineSeconds = 0, rawSeconds = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        DebugOverlay_RenderDrawData(data);
        g_GL.Finish();
        auto t1 = Clock::now();
        RawDraw(d, reinterpret_cast<const uint8_t*>(raw.data()), static_cast<int32_t>(raw.size()));
        auto t2 = Clock::now();
        engineSeconds += std::chrono::duration<double>(t1 - t0).count();
        rawSeconds += std::chrono::duration<double>(t2 - t1).count();
    }
    const double vertices = double(data->TotalVtxCount) * double(state.iterations());
    state.counters["engine_vertices/s"] = vertices / engineSeconds;
    state.counters["raw_vertices/s"] = vertices / rawSeconds;
    state.counters["ratio_%"] = 100.0 * rawSeconds / engineSeconds;
}
BENCHMARK(BM_OverlayDrawList)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- vector sprites ----

constexpr int32_t kDiscTriangles = 200;
constexpr float kDiscRadius = 12;         // pixels
constexpr uint32_t kDiscFill = 0xC04080FF;  // ABGR

struct Disc {
    std::vector<float> points;   // shape units (twips): the centre, then the rim
    std::vector<float> offsets;  // fringe offsets per point: unit normals on the rim
};

Disc MakeDisc() {
    Disc d;
    const float r = kDiscRadius / 0.05f;
    d.points = {r, r};
    d.offsets = {0, 0};
    for (int32_t i = 0; i < kDiscTriangles; ++i) {
        const float a = 6.2831853f * float(i) / kDiscTriangles;
        d.points.push_back(r + r * std::cos(a));
        d.points.push_back(r + r * std::sin(a));
        d.offsets.push_back(std::cos(a));
        d.offsets.push_back(std::sin(a));
    }
    return d;
}

// Version-6 vector data of the disc: one shape item, one solid fill, one
// subshape whose fringe edges run along the rim; one frame placing it.
std::vector<uint8_t> DiscData(const Disc& disc) {
    std::vector<uint32_t> w;
    auto word = [&](uint32_t v) { w.push_back(v); };
    auto real = [&](float f) {
        uint32_t v;
        std::memcpy(&v, &f, 4);
        w.push_back(v);
    };
    const uint32_t points = uint32_t(disc.points.size() / 2);
    const float size = 2 * kDiscRadius / 0.05f;
    word(0x80000000u), word(6);  // no JPEG tables; a version word
    word(1);                     // items
    word(1), word(1);            // a shape, id 1
    for (int k = 0; k < 4; ++k) word(0);
    word(1);                       // style groups
    word(1), word(0), word(1);     // fills, lines, subshapes
    word(1), word(kDiscFill);      // solid
    word(0), word(0), word(uint32_t(-1)), word(points);
    word(0), word(kDiscTriangles), word(0), word(0);  // fill edges, fill triangles, line vertices, line triangles
    word(kDiscTriangles), word(points), word(0), word(0);  // fill fringe edges and offsets; no stroke fringe
    for (float f : disc.points) real(f);
    for (uint32_t i = 1; i <= kDiscTriangles; ++i) word(0), word(i), word(i % kDiscTriangles + 1);
    for (uint32_t i = 1; i <= kDiscTriangles; ++i) word(i), word(i % kDiscTriangles + 1);
    for (float f : disc.offsets) real(f);
    // The timeline: one frame, no masks.
    word(0), word(1);
    real(0), real(size), real(0), real(size);
    word(0), word(uint32_t(2 * kDiscRadius)), word(uint32_t(2 * kDiscRadius));
    word(1);  // objects
    real(0), real(size), real(0), real(size);
    word(1), word(0), word(1), word(0);  // a shape: item 0 at depth 1, no clip
    for (int k = 0; k < 4; ++k) word(256);
    for (int k = 0; k < 4; ++k) word(0);
    real(0), real(size), real(0), real(size);
    real(1), real(0), real(0), real(0), real(1), real(0);
    word(0), word(0), word(0);
    std::vector<uint8_t> bytes(w.size() * 4);
    std::memcpy(bytes.data(), w.data(), bytes.size());
    return bytes;
}

struct ColourVertex {
    float x, y, z;
    uint32_t colour;
};

struct RawColourProgram {
    GLuint program = 0;
    GLint matrix = -1;
};

// The yardstick's shader for untextured vertices: the vertex colour.
RawColourProgram RawColour_Build() {
    const char* vertex =
        "attribute vec3 in_Position;\nattribute vec4 in_Colour;\nuniform mat4 u_Matrix;\nvarying vec4 v_c;\n"
        "void main() { gl_Position = u_Matrix * vec4(in_Position, 1.0); v_c = in_Colour; }\n";
    const char* fragment = "precision mediump float;\nvarying vec4 v_c;\nvoid main() { gl_FragColor = v_c; }\n";
    RawColourProgram p;
    p.program = RawQuad_Link(vertex, fragment, 2);
    p.matrix = g_GL.GetUniformLocation(p.program, "u_Matrix");
    return p;
}

void RawColour_Draw(const RawColourProgram& p, const std::vector<ColourVertex>& v) {
    g_GL.UseProgram(p.program);
    g_GL.UniformMatrix4fv(p.matrix, 1, GL_FALSE, g_MatrixSet.matrices[kMatrixWorldViewProjection].m);
    const auto* base = reinterpret_cast<const uint8_t*>(v.data());
    for (GLuint a = 0; a < 2; ++a) g_GL.EnableVertexAttribArray(a);
    g_GL.VertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(ColourVertex), base);
    g_GL.VertexAttribPointer(1, 4, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(ColourVertex), base + 12);
    g_GL.DrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(v.size()));
    for (GLuint a = 0; a < 2; ++a) g_GL.DisableVertexAttribArray(a);
    g_GL.Finish();
    Shader_ForgetBoundProgram();
    Graphics::SetBindingsLost(true);
}

struct VectorDevice {
    bool ok = false;
    Disc disc;
    CSprite sprite;
    RawColourProgram raw;
};

VectorDevice& TheVectorDevice() {
    static VectorDevice device = [] {
        VectorDevice v;
        if (!TheDevice().ok) return v;
        v.disc = MakeDisc();
        const std::vector<uint8_t> data = DiscData(v.disc);
        std::string error;
        v.sprite.name = "spr_disc";
        const int32_t origin = int32_t(kDiscRadius);
        if (!Sprite_LoadVectorData(&v.sprite, data.data(), data.size(), origin, origin, {}, &error)) {
            fprintf(stderr, "vector data refused: %s\n", error.c_str());
            return v;
        }
        v.raw = RawColour_Build();
        v.ok = true;
        return v;
    }();
    return device;
}

// The yardstick's frame: every disc's points put through its 2-D transform
// (twips to pixels about the origin, then the position), the triangles and
// the fringe quads written out, one draw.
void RawVectorFrame(const VectorDevice& v, const std::vector<float>& xy, bool fringe,
                    std::vector<ColourVertex>* out) {
    const std::vector<float>& pts = v.disc.points;
    const std::vector<float>& off = v.disc.offsets;
    const size_t n = pts.size() / 2;
    std::vector<float> inner(2 * n), outer(2 * n);
    const float fringeScale = 20.0f;  // one pixel of shape units at scale 1
    const uint32_t colour = kDiscFill, edge = kDiscFill & 0x00FFFFFFu;
    const size_t perDisc = kDiscTriangles * 3 + (fringe ? kDiscTriangles * 6 : 0);
    out->resize(perDisc * (xy.size() / 2));
    ColourVertex* o = out->data();
    const float z = g_MatrixSet.depth;
    for (size_t s = 0; s < xy.size() / 2; ++s) {
        // matrix: scale by 0.05, translate by (position - origin)
        const float m[6] = {0.05f, 0, xy[2 * s] - kDiscRadius, 0, 0.05f, xy[2 * s + 1] - kDiscRadius};
        for (size_t i = 0; i < n; ++i) {
            const float x = pts[2 * i], y = pts[2 * i + 1];
            inner[2 * i] = x * m[0] + y * m[1] + m[2];
            inner[2 * i + 1] = x * m[3] + y * m[4] + m[5];
            if (fringe) {
                const float dx = off[2 * i] * fringeScale, dy = off[2 * i + 1] * fringeScale;
                outer[2 * i] = inner[2 * i] + dx * m[0] + dy * m[1];
                outer[2 * i + 1] = inner[2 * i + 1] + dx * m[3] + dy * m[4];
            }
        }
        auto put = [&](const std::vector<float>& p, size_t i, uint32_t c) { *o++ = {p[2 * i], p[2 * i + 1], z, c}; };
        if (fringe)
            for (size_t e = 1; e <= kDiscTriangles; ++e) {
                const size_t a = e, b = e % kDiscTriangles + 1;
                put(inner, a, colour), put(inner, b, colour), put(outer, a, edge);
                put(outer, a, edge), put(inner, b, colour), put(outer, b, edge);
            }
        for (size_t t = 1; t <= kDiscTriangles; ++t)
            put(inner, 0, colour), put(inner, t, colour), put(inner, t % kDiscTriangles + 1, colour);
    }
    RawColour_Draw(v.raw, *out);
}

void BM_VectorSprites(benchmark::State& state) {
    VectorDevice& v = TheVectorDevice();
    if (!v.ok) {
        state.SkipWithError("no OpenGL ES device or the vector data was refused");
        return;
    }
    const bool fringe = state.range(0) != 0;
    const int32_t sprites = 1000;
    g_SWFAntiAlias = fringe;
    g_SWFAALevel = 1.0f;
    const std::vector<float> xy = Positions(sprites, 2 * kDiscRadius);
    std::vector<float> centres(xy.size());
    for (size_t i = 0; i < xy.size(); ++i) centres[i] = xy[i] + kDiscRadius;
    std::vector<ColourVertex> raw;
    auto engine = [&] {
        g_MatrixSet.view2D = false;  // cull each sprite, as a game's draw does
        for (int32_t i = 0; i < sprites; ++i) v.sprite.Draw(0xFFFFFF, 0, centres[2 * i], centres[2 * i + 1], 1, 1, 0, 1);
        GR_Batch_Flush();
        g_GL.Finish();
    };
    const RaceTotals t = Race(state, engine, [&] { RawVectorFrame(v, centres, fringe, &raw); });
    g_SWFAntiAlias = false;
    const double frames = double(state.iterations());
    const double triangles = double(sprites) * double(kDiscTriangles * (fringe ? 3 : 1)) * frames;
    state.counters["engine_tris/s"] = triangles / t.engineSeconds;
    state.counters["raw_tris/s"] = triangles / t.rawSeconds;
    state.counters["ratio_%"] = 100.0 * t.rawSeconds / t.engineSeconds;
    state.counters["draws/frame"] = static_cast<double>(t.draws) / frames;
}
BENCHMARK(BM_VectorSprites)
    ->ArgName("fringe")
    ->Arg(0)
    ->Arg(1)
    ->MinTime(3.0)  // frames of a tenth of a second or more: enough of them to average
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
