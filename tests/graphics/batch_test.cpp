// The vertex batcher on the headless device: which reservations join one
// draw, strip joining, growth, the state a submitted batch is drawn with,
// vertex formats and frozen vertex buffers.
#include <gtest/gtest.h>

#include <cstring>

#include "graphics/batch_hooks.h"
#include "graphics/render_states.h"
#include "graphics/shader_manager.h"
#include "graphics/vertex_batch.h"
#include "support/capture_console.h"
#include "support/gl_recorder.h"
#include "support/graphics_device.h"

namespace {

struct V24 {
    float x, y, z;
    uint32_t colour;
    float u, v;
};

class BatchTest : public GraphicsDeviceTest {
protected:
    void SetUp() override {
        GraphicsDeviceTest::SetUp();
        // The array keeps the size of the largest batch: grow it first, so
        // that the reservations below join instead of filling it.
        memset(GR_Batch_AllocVertices(kPrimTriangles, nullptr, 36, 1000), 0, 36 * 1000);
        GR_Batch_Flush();
    }
    // Reserves a strip of n vertices whose x are first, first + 1, ...
    static void Strip(int n, float first) {
        auto* v = static_cast<V24*>(GR_Batch_AllocVertices(kPrimTriangleStrip, nullptr, 24, n));
        ASSERT_NE(v, nullptr);
        for (int i = 0; i < n; ++i) v[i] = {first + i, 0, 0, 0xFFFFFFFF, 0, 0};
    }
    static float X(int vertex) { return reinterpret_cast<const V24*>(g_Batch.vertices)[vertex].x; }
};

TEST_F(BatchTest, TriangleStripsJoinWithDegenerateVertices) {
    struct Case {
        int first, gap;
    } cases[] = {{4, 2}, {3, 3}};
    for (const Case& c : cases) {
        GLRecorder gl;
        Strip(c.first, 100);
        Strip(4, 200);
        EXPECT_EQ(g_Batch.count, c.first + c.gap + 4);
        GR_Batch_Flush();
        ASSERT_EQ(gl.Count("DrawArrays"), 1) << gl.Text();
        EXPECT_EQ(gl.Of("DrawArrays")[0].args, (std::vector<double>{GL_TRIANGLE_STRIP, 0, c.first + c.gap + 4.0}));
        // The last vertex of the first strip repeats, then the first of the second.
        EXPECT_EQ(X(c.first), 100 + c.first - 1);
        for (int k = c.first + 1; k < c.first + c.gap; ++k) EXPECT_EQ(X(k), 200) << "vertex " << k;
        EXPECT_EQ(X(c.first + c.gap), 200);
    }
}

TEST_F(BatchTest, WhatJoinsAndWhatStandsAlone) {
    auto draws = [](void (*reserve)()) {
        GLRecorder gl;
        reserve();
        GR_Batch_Flush();
        return gl.Count("DrawArrays");
    };
    // Triangle lists with the same texture and layout join.
    EXPECT_EQ(draws([] {
        GR_Batch_AllocVertices(kPrimTriangles, nullptr, 24, 6);
        GR_Batch_AllocVertices(kPrimTriangles, nullptr, 24, 6);
    }), 1);
    // Line strips and fans never join.
    EXPECT_EQ(draws([] {
        GR_Batch_AllocVertices(kPrimLineStrip, nullptr, 24, 3);
        GR_Batch_AllocVertices(kPrimLineStrip, nullptr, 24, 3);
    }), 2);
    EXPECT_EQ(draws([] {
        GR_Batch_AllocVertices(kPrimTriangleFan, nullptr, 16, 4);
        GR_Batch_AllocVertices(kPrimTriangleFan, nullptr, 16, 4);
    }), 2);
    // A change of layout or kind submits.
    EXPECT_EQ(draws([] {
        GR_Batch_AllocVertices(kPrimTriangles, nullptr, 24, 3);
        GR_Batch_AllocVertices(kPrimTriangles, nullptr, 16, 3);
        GR_Batch_AllocVertices(kPrimLines, nullptr, 16, 2);
    }), 3);
}

TEST_F(BatchTest, StateChangeSubmitsTheBatchWithTheOldState) {
    g_RenderStates.SetRenderState(kRS_BlendEnable, 0);
    GR_Batch_Flush();
    GLRecorder gl;
    GR_Batch_AllocVertices(kPrimTriangles, nullptr, 24, 3);
    g_RenderStates.SetRenderState(kRS_BlendEnable, 1);
    GR_Batch_AllocVertices(kPrimTriangles, nullptr, 24, 3);
    GR_Batch_Flush();
    int draw = -1, enable = -1, second = -1;
    for (size_t i = 0; i < gl.Calls().size(); ++i) {
        const GLCall& c = gl.Calls()[i];
        if (c.name == "DrawArrays") (draw < 0 ? draw : second) = static_cast<int>(i);
        if (c.name == "Enable" && c.args[0] == GL_BLEND) enable = static_cast<int>(i);
    }
    ASSERT_GE(draw, 0);
    ASSERT_GE(second, 0) << gl.Text();
    EXPECT_LT(draw, enable);
    EXPECT_LT(enable, second);
}

TEST_F(BatchTest, LargeReservationGrowsToAPowerOfTwo) {
    void* v = GR_Batch_AllocVertices(kPrimTriangles, nullptr, 24, 20000);
    ASSERT_NE(v, nullptr);
    memset(v, 0, 20000 * 24);
    EXPECT_GE(g_Batch.capacity, 20000 * 24);
    EXPECT_EQ(g_Batch.capacity & (g_Batch.capacity - 1), 0);
    EXPECT_EQ(g_Batch.count, 20000);
    GR_Batch_Flush();
}

// From an empty array, frames of quads grow it (each cut batch carries its
// size) until a whole frame's quads join into one draw, and it stays so.
TEST_F(BatchTest, QuadsGrowTheArrayUntilAFrameIsOneDraw) {
    GR_Batch_FreeArray();
    auto frame = [] {
        GLRecorder gl;
        for (int i = 0; i < 500; ++i) memset(GR_Batch_AllocVertices(kPrimTriangles, nullptr, 24, 6), 0, 6 * 24);
        GR_Batch_Flush();
        return gl.Count("DrawArrays");
    };
    EXPECT_GT(frame(), 1);
    int frames = 1;
    while (frame() > 1 && frames < 10) ++frames;
    EXPECT_LE(frames, 3);
    EXPECT_EQ(frame(), 1);
    EXPECT_EQ(g_Batch.capacity & (g_Batch.capacity - 1), 0);
}

TEST_F(BatchTest, UnknownVertexFormatReservesNothing) {
    CaptureConsole console;
    GLRecorder gl;
    EXPECT_EQ(GR_Batch_AllocVertices(kPrimTriangles, nullptr, 0x1000123, 3), nullptr);
    GR_Batch_Flush();
    EXPECT_TRUE(console.Contains("Invalid vertex format: 0x1000123\n"));
    EXPECT_EQ(gl.Count("DrawArrays"), 0);
}

TEST_F(BatchTest, FormatsPointTheirElementsAndFrozenBuffersDrawFromTheirFirstVertex) {
    auto* format = new VertexFormat();
    VertexFormat_AddElement(format, 3, 1, 1);
    VertexFormat_AddElement(format, 5, 2, 2);
    const int32_t id = VertexFormat_Register(format);
    EXPECT_EQ(VertexFormat_Get(id)->stride, 16);

    VertexBufferGL buffer;
    ASSERT_TRUE(VertexBuffer_CreateGL(&buffer, id, 16 * 20, 0));
    std::vector<uint8_t> bytes(16 * 20, 0);
    VertexBuffer_Upload(&buffer, bytes.data(), static_cast<int32_t>(bytes.size()));
    GLRecorder gl;
    GR_Batch_DrawVertexBuffer(kPrimTriangles, 6, 10 * 16, id, nullptr, &buffer);
    ASSERT_EQ(gl.Count("DrawArrays"), 1);
    EXPECT_EQ(gl.Of("DrawArrays")[0].args, (std::vector<double>{GL_TRIANGLES, 10, 6}));
    // Position at offset 0, colour at 12, both with the format's stride.
    EXPECT_EQ(gl.Count("VertexAttribPointer"), 2);
    VertexBuffer_FreeGL(&buffer);
    EXPECT_TRUE(VertexFormat_Delete(id));
    EXPECT_EQ(VertexFormat_Get(id), nullptr);
}

// The default programs take their indices at start-up and are compiled when
// first drawn with; every one of them compiles and links.
TEST_F(BatchTest, AllDefaultProgramsBuild) {
    for (int slot = 0; slot < kDefaultProgramCount; ++slot) {
        const int32_t index = DefaultShaders_Program(slot);
        ASSERT_GE(index, 0) << "slot " << slot;
        // Nothing here has drawn with lighting yet.
        if (slot >= 12) {
            EXPECT_EQ(ShaderManager_GetProgram(index)->program, -1) << "slot " << slot << " linked early";
        }
        const ShaderProgram* p = ShaderManager_LinkedProgram(index);
        ASSERT_NE(p, nullptr) << "slot " << slot;
        EXPECT_NE(p->program, -1) << "slot " << slot;
    }
    std::string vertex, fragment;
    DefaultShaders_Sources(13, &vertex, &fragment);
    EXPECT_EQ(vertex.rfind("#define LOWPREC lowp\n#define USE_FOG\n#define MAX_VS_LIGHTS 1\n", 0), 0u);
    EXPECT_EQ(fragment.rfind("precision mediump float;\n#define HIGHPREC highp\n#define LOWPREC lowp\n"
                             "#define USE_FOG\n",
                             0),
              0u);
    DefaultShaders_Sources(27, &vertex, &fragment);
    EXPECT_NE(vertex.find("#define USE_ALPHATEST\n#define MAX_VS_LIGHTS 8\n"), std::string::npos);
}

}  // namespace
