// 64x64 pictures of script vertex buffers drawn through the built-in table:
// a custom vertex format (a second texture coordinate as a float1) under a
// fixture shader fed float, integer, array, matrix and buffer uniforms, with
// a second texture on stage 1 - drawn from the shared batch, frozen, and
// written by release mode's fast writers, all three one picture; and a
// textured triangle strip made from a byte buffer, drawn by the default program.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "data/buffer_builtins.h"
#include "data/buffer_table.h"
#include "graphics/batch_hooks.h"
#include "graphics/graphics_backend.h"
#include "graphics/matrix_set.h"
#include "graphics/shader_builtins.h"
#include "graphics/shader_manager.h"
#include "graphics/texture_object.h"
#include "graphics/texture_table.h"
#include "graphics/vertex_batch.h"
#include "graphics/vertex_buffers.h"
#include "registry_call.h"
#include "support/graphics_device.h"
#include "support/value_args.h"
#include "value/shared_array.h"

namespace {

// Draws script vertex buffers into a 64x64 view and compares each result with a stored picture.
// SetUp registers the built-ins, loads the fixture shader as shader 0 and creates two textures and
// a buffer of weights. The draw functions are handed to TestGraphics_CompareGolden without
// arguments, so they find their input in the s_ variables, and s_buffer must be set before a
// comparison. Fill writes the same two quads for the batched, frozen and fast-writer runs, which
// all compare against one picture name and so have to agree.
constexpr const char* kVertexBufferGoldenVertex =
    "attribute vec3 in_Position;\n"
    "attribute vec4 in_Colour;\n"
    "attribute vec2 in_TextureCoord;\n"
    "attribute float in_TextureCoord1;\n"
    "uniform mat4 wf_Matrices[5];\n"
    "uniform mat4 u_Move;\n"
    "varying vec4 v_c;\n"
    "varying vec2 v_t;\n"
    "varying float v_w;\n"
    "void main() {\n"
    "    gl_Position = wf_Matrices[4] * u_Move * vec4(in_Position, 1.0);\n"
    "    v_c = in_Colour; v_t = in_TextureCoord; v_w = in_TextureCoord1;\n"
    "}\n";
// Every uniform feeds the output colour, so one that arrives wrong changes the picture. u_Mix
// times u_Flags.x sets the blend of the two textures, in_TextureCoord1 picks the tint, the sum of
// the weights scales rgb, and u_Flags.y forces the alpha to 1.
constexpr const char* kVertexBufferGoldenFragment =
    "precision mediump float;\n"
    "uniform sampler2D wf_BaseTexture;\n"
    "uniform sampler2D s_Second;\n"
    "uniform float u_Mix;\n"
    "uniform ivec2 u_Flags;\n"
    "uniform vec4 u_Tints[2];\n"
    "uniform float u_Weights[3];\n"
    "varying vec4 v_c;\n"
    "varying vec2 v_t;\n"
    "varying float v_w;\n"
    "void main() {\n"
    "    vec4 base = texture2D(wf_BaseTexture, v_t);\n"
    "    vec4 second = texture2D(s_Second, v_t);\n"
    "    vec4 tint = v_w < 0.5 ? u_Tints[0] : u_Tints[1];\n"
    "    vec4 c = mix(base, second, u_Mix * float(u_Flags.x)) * v_c * tint;\n"
    "    c.rgb *= u_Weights[0] + u_Weights[1] + u_Weights[2];\n"
    "    if (u_Flags.y == 1) c.a = 1.0;\n"
    "    gl_FragColor = c;\n"
    "}\n";

RValue s_buffer;   // the vertex buffer drawn
// Table indices, -1 until SetUp has created the resources.
int32_t s_base = -1, s_second = -1, s_weights = -1;

RValue Array(const std::vector<double>& values) {
    RValue a = Test_Array(static_cast<int32_t>(values.size()));
    for (size_t i = 0; i < values.size(); ++i) a.array->elements[i] = RealArg(values[i]);
    return a;
}

// Looks the name up in shader 0, the one SetUp loads, and returns the handle as the number the
// shader_set_uniform built-ins take.
double Handle(const char* uniform) {
    ValueArgs args{RealArg(0), Test_String(uniform)};
    RValue r = Test_CallBuiltin("shader_get_uniform", {args[0], args[1]});
    return r.real;
}

// Two quads: one of tint 0 (float1 = 0), one of tint 1, with corner colours.
void Fill(const RValue& buffer, const RValue& format) {
    Test_CallBuiltin("vertex_begin", {buffer, format});
    struct Corner {
        double x, y, u, v;
        uint32_t colour;
    };
    // Two triangles sharing the diagonal from (x0, y0) to (x1, y1). The two shared corners repeat
    // with the same colour and texture coordinate, so no seam shows along the diagonal.
    auto quad = [&](double x0, double y0, double x1, double y1, double w) {
        const Corner c[6] = {{x0, y0, 0, 0, 0xFFFFFF}, {x1, y0, 1, 0, 0x80FFFF}, {x1, y1, 1, 1, 0xFFFF80},
                             {x1, y1, 1, 1, 0xFFFF80}, {x0, y1, 0, 1, 0xFF80FF}, {x0, y0, 0, 0, 0xFFFFFF}};
        // The writes follow the order of the format's elements. The fast writers depend on that,
        // as they do not look up where an element belongs.
        for (const Corner& k : c) {
            Test_CallBuiltin("vertex_position", {buffer, RealArg(k.x), RealArg(k.y)});
            Test_CallBuiltin("vertex_colour", {buffer, RealArg(k.colour), RealArg(1)});
            Test_CallBuiltin("vertex_texcoord", {buffer, RealArg(k.u), RealArg(k.v)});
            Test_CallBuiltin("vertex_float1", {buffer, RealArg(w)});
        }
    };
    // With the (6, 4) move of DrawCustomFormat the quads cover (8, 6) to (32, 30) and (36, 10) to
    // (60, 56), both inside the view. The last argument, 0 or 1, falls on either side of the
    // shader's 0.5 test, so each quad has one tint.
    quad(2, 2, 26, 26, 0);
    quad(30, 6, 54, 52, 1);
    Test_CallBuiltin("vertex_end", {buffer});
}

void DrawCustomFormat() {
    GR_D3D_SetView2D(0, 0, 64, 64, 0);
    GR_D3D_Clear(0xFF303030, 0, kClearColour, 1.0f);
    // Set before the uniforms, which go to the current shader.
    Test_CallBuiltin("shader_set", {RealArg(0)});
    Test_CallBuiltin("shader_set_uniform_f", {RealArg(Handle("u_Mix")), RealArg(0.5)});
    Test_CallBuiltin("shader_set_uniform_i", {RealArg(Handle("u_Flags")), RealArg(1), RealArg(1)});
    ValueArgs tints{Array({1, 1, 1, 1, 0.4, 1, 0.6})};  // the last element padded with 0
    // Seven values for two vec4s make the second tint (0.4, 1, 0.6, 0). Its zero alpha does not
    // reach the picture, because u_Flags.y is 1.
    Test_CallBuiltin("shader_set_uniform_f_array", {RealArg(Handle("u_Tints")), tints[0]});
    // Byte offset 4 and count 3 skip the leading 9.0 and read 0.25, 0.25 and 0.3, a factor of 0.8.
    // Reading from offset 0 would give 9.5 and a far brighter picture.
    Test_CallBuiltin("shader_set_uniform_f_buffer",
                     {RealArg(Handle("u_Weights")), RValue_MakeRef(REFID_BUFFER, s_weights), RealArg(4), RealArg(3)});
    std::vector<double> move(16, 0.0);
    // Identity in column-major order; elements 12 and 13 are then the x and y translation.
    move[0] = move[5] = move[10] = move[15] = 1;
    move[12] = 6;
    move[13] = 4;
    ValueArgs moves{Array(move)};
    Test_CallBuiltin("shader_set_uniform_matrix_array", {RealArg(Handle("u_Move")), moves[0]});
    ValueArgs sampler{Test_String("s_Second")};
    RValue stage = Test_CallBuiltin("shader_get_sampler_index", {RealArg(0), sampler[0]});
    Test_CallBuiltin("texture_set_stage", {stage, RealArg(s_second)});
    // Primitive 4 is a triangle list. The texture goes in as a slot script value here, while
    // DrawStrip passes the bare table index, so both forms are covered.
    Test_CallBuiltin("vertex_submit",
                     {s_buffer, RealArg(4), RealArg(static_cast<double>(GR_Texture_MakeSlotScriptValue(s_base)))});
    Test_CallBuiltin("shader_reset");
    // A submission may still be waiting in the shared batch; flushing draws it before the picture
    // is compared.
    GR_Batch_Flush();
}

void DrawStrip() {
    GR_D3D_SetView2D(0, 0, 64, 64, 0);
    GR_D3D_Clear(0xFF000000, 0, kClearColour, 1.0f);
    // No shader is set, so the default program draws the strip, which is primitive 5.
    Test_CallBuiltin("vertex_submit", {s_buffer, RealArg(5), RealArg(s_base)});
    GR_Batch_Flush();
}

class VertexBufferGoldenTest : public GraphicsDeviceTest {
protected:
    void SetUp() override {
        GraphicsDeviceTest::SetUp();
        Function_FreeTable();
        Shader_RegisterBuiltins();
        VertexFormat_RegisterBuiltins();
        Buffer_InitFunctions();
        VertexBuffer_RegisterBuiltins();
        // Only the first two of the eight source slots are filled; the others are null.
        const char* sources[8] = {kVertexBufferGoldenVertex, kVertexBufferGoldenFragment};
        const uint8_t* blocks[4] = {};
        const uint32_t lengths[4] = {};
        // The attribute names stand in the same order as the elements CustomFormat declares.
        Shader_Load(Shader_Create("sh_custom", 0, sources, blocks, lengths,
                                  {"in_Position", "in_Colour", "in_TextureCoord", "in_TextureCoord1"}));
        ASSERT_TRUE(Shader_Get(0)->error.empty()) << Shader_Get(0)->error;
        // Base: red, green over green, blue; second: white, black over yellow, cyan.
        const uint8_t base[] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255};
        const uint8_t second[] = {255, 255, 255, 255, 0, 0, 0, 255, 255, 255, 0, 255, 0, 255, 255, 255};
        s_base = GR_Texture_CreateFromPixels(2, 2, base, sizeof base, kFormatRGBA8, 0);
        s_second = GR_Texture_CreateFromPixels(2, 2, second, sizeof second, kFormatRGBA8, 0);
        // Weights 0.25, 0.25, 0.3 after four bytes of something else.
        s_weights = Buffer_Create(16, 0, 1);
        const float weights[4] = {9.0f, 0.25f, 0.25f, 0.3f};
        std::memcpy(Buffer_Get(s_weights)->m_pData, weights, sizeof weights);
    }
    void TearDown() override {
        // The current shader is dropped before the table that owns it is cleared, and the device
        // goes last, after everything that was created on it.
        Shader_ResetCurrent();
        Shader_ClearTable();
        VertexBuffer_FreeAll();
        VertexFormat_DeleteAll();
        Buffer_FreeAll();
        Function_FreeTable();
        GR_Texture_FreeAll();
        GraphicsDeviceTest::TearDown();
    }
    static RValue CustomFormat() {
        Test_CallBuiltin("vertex_format_begin");
        Test_CallBuiltin("vertex_format_add_position");
        Test_CallBuiltin("vertex_format_add_colour");
        Test_CallBuiltin("vertex_format_add_texcoord");
        // Type 1 with usage 4 is the single float that the vertex shader reads as
        // in_TextureCoord1.
        Test_CallBuiltin("vertex_format_add_custom", {RealArg(1), RealArg(4)});
        return Test_CallBuiltin("vertex_format_end");
    }
};

TEST_F(VertexBufferGoldenTest, CustomFormatUnderAShaderFromTheBatchFrozenAndFast) {
    const RValue format = CustomFormat();
    s_buffer = Test_CallBuiltin("vertex_create_buffer");
    Fill(s_buffer, format);
    EXPECT_EQ(TestGraphics_CompareGolden("vertex_buffer_custom_format", DrawCustomFormat), "");
    RValue frozen = Test_CallBuiltin("vertex_freeze", {s_buffer});
    EXPECT_EQ(frozen.real, 0);
    EXPECT_EQ(TestGraphics_CompareGolden("vertex_buffer_custom_format", DrawCustomFormat), "") << "frozen";

    VertexBuffer_RegisterFastBuiltins(false);
    // A vertex takes 8 + 4 + 8 + 4 = 24 bytes and Fill writes 12, so 288 bytes have to fit a block
    // that starts at 256: the fast writers must grow it on the way.
    s_buffer = Test_CallBuiltin("vertex_create_buffer_ext", {RealArg(256)});
    Fill(s_buffer, format);
    EXPECT_EQ(TestGraphics_CompareGolden("vertex_buffer_custom_format", DrawCustomFormat), "") << "fast writers";
}

TEST_F(VertexBufferGoldenTest, TexturedStripFromAByteBuffer) {
    Test_CallBuiltin("vertex_format_begin");
    Test_CallBuiltin("vertex_format_add_position");
    Test_CallBuiltin("vertex_format_add_colour");
    Test_CallBuiltin("vertex_format_add_texcoord");
    const RValue format = Test_CallBuiltin("vertex_format_end");
    // Copied into the buffer as raw bytes, so the fields must match the format's order and sizes
    // exactly: 8 + 4 + 8 = 20 bytes with no padding.
    struct Vertex {
        float x, y;
        uint32_t colour;
        float u, v;
    };
    // A band bent in the middle: six vertices of one strip.
    const Vertex strip[6] = {{4, 10, 0xFFFFFFFF, 0, 0},  {4, 30, 0xFFFFFFFF, 0, 1},  {32, 4, 0xFF00FFFF, 0.5f, 0},
                             {32, 24, 0xFF00FFFF, 0.5f, 1}, {60, 34, 0xFFFF00FF, 1, 0}, {60, 58, 0xFFFF00FF, 1, 1}};
    const int32_t bytes = Buffer_Create(sizeof strip, 0, 1);
    std::memcpy(Buffer_Get(bytes)->m_pData, strip, sizeof strip);
    s_buffer = Test_CallBuiltin("vertex_create_buffer_from_buffer", {RValue_MakeRef(REFID_BUFFER, bytes), format});
    // The count comes from the size: 120 bytes / 20 = 6 vertices.
    EXPECT_EQ(VertexBuffer_Get(Ref_PayloadIndex(s_buffer.i64))->vertexCount, 6);
    EXPECT_EQ(TestGraphics_CompareGolden("vertex_buffer_strip", DrawStrip), "");
}

}  // namespace
