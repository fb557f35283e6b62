// The shader built-ins through the built-in table on the headless device: the
// current shader, names and handles, every uniform setter read back from GL
// (partial elements padded with zeros, arrays too large, whole matrices only,
// byte buffers and their range checks), texture stages and texel sizes with
// forged texture values refused, and the error texts.
#include <gtest/gtest.h>

#include <GLES2/gl2.h>

#include <cstring>
#include <string>
#include <vector>

#include "data/buffer_table.h"
#include "graphics/graphics_backend.h"
#include "graphics/matrix_math.h"
#include "graphics/matrix_set.h"
#include "graphics/render_states.h"
#include "graphics/shader_builtins.h"
#include "graphics/shader_manager.h"
#include "graphics/texture_object.h"
#include "graphics/texture_table.h"
#include "registry_call.h"
#include "support/gl_recorder.h"
#include "support/graphics_device.h"
#include "support/value_args.h"
#include "value/shared_array.h"
#include "value/shared_string.h"

namespace {

// Calls the shader built-ins by name and compares what they did with what GL itself reports. SetUp
// registers the built-ins and loads two shaders, and the load order fixes their handles: 0
// compiles and has a uniform of each kind under test, 1 does not compile. A test makes shader 0
// current, looks up a uniform's handle, calls a setter and reads the value back from shader 0's
// program; refused calls are checked by their error text. Shaders, buffers and textures live in
// global tables, so TearDown empties them.
constexpr const char* kVertex =
    "attribute vec3 in_Position;\n"
    "attribute vec4 in_Colour;\n"
    "uniform mat4 wf_Matrices[5];\n"
    "uniform mat4 u_World;\n"
    "uniform mat4 u_Mats[2];\n"
    "varying vec4 v_c;\n"
    "void main() { v_c = in_Colour;\n"
    "    gl_Position = wf_Matrices[4] * u_World * u_Mats[0] * u_Mats[1] * vec4(in_Position, 1.0); }\n";
// Each uniform takes part in the final colour, because a GLSL compiler may remove one that has no
// effect, and its location would then be -1.
constexpr const char* kFragment =
    "precision mediump float;\n"
    "uniform float u_F;\n"
    "uniform vec4 u_V;\n"
    "uniform ivec2 u_I;\n"
    "uniform vec4 u_FA[2];\n"
    "uniform ivec4 u_IA[2];\n"
    "uniform float u_B[3];\n"
    "uniform sampler2D wf_BaseTexture;\n"
    "uniform sampler2D s_Extra;\n"
    "varying vec4 v_c;\n"
    "void main() { gl_FragColor = v_c * texture2D(wf_BaseTexture, vec2(0.5)) * texture2D(s_Extra, vec2(0.5))\n"
    "    + vec4(u_F) + u_V + vec4(float(u_I.x + u_I.y)) + u_FA[0] + u_FA[1] + vec4(u_IA[0] + u_IA[1])\n"
    "    + vec4(u_B[0] + u_B[1] + u_B[2]); }\n";

class ShaderBuiltinsTest : public GraphicsDeviceTest {
protected:
    void SetUp() override {
        GraphicsDeviceTest::SetUp();
        // The function table is global, so it is emptied first and then holds just the built-ins
        // registered here.
        Function_FreeTable();
        Shader_RegisterBuiltins();
        Shader_RegisterCornerIdBuiltin();
        // The order of these two loads matters: the tests use 0 for sh_values and 1 for sh_broken,
        // whose fragment shader names an undeclared variable.
        Load("sh_values", kVertex, kFragment);
        Load("sh_broken", kVertex, "precision mediump float;\nvoid main() { gl_FragColor = nothing; }\n");
        std::string ignored;
        // Takes any error left by loading the broken shader, so that it does not carry over into a
        // test.
        Test_TakeLastError(&ignored);
    }
    void TearDown() override {
        // The current shader is the same object that Shader_Get hands out, so it is let go before
        // the table holding it is cleared. The base class comes last, the reverse of SetUp, so the
        // releases still run with the device set up.
        Shader_ResetCurrent();
        Shader_ClearTable();
        Function_FreeTable();
        Buffer_FreeAll();
        GR_Texture_FreeAll();
        GraphicsDeviceTest::TearDown();
    }
    static void Load(const char* name, const char* vertex, const char* fragment) {
        // Only the vertex and fragment sources are given; the remaining six entries are null, and
        // so are the four blocks, whose lengths are 0.
        const char* sources[8] = {vertex, fragment};
        const uint8_t* blocks[4] = {};
        const uint32_t lengths[4] = {};
        Shader_Load(Shader_Create(name, 0, sources, blocks, lengths, {}));
    }
    static double Real(const char* name, std::vector<RValue> args = {}) {
        RValue r = Test_CallBuiltin(name, std::move(args));
        // The number is read before the result is freed, as the result may hold a reference.
        const double value = RValue_ToReal(&r);
        RValue_Free(&r);
        return value;
    }
    // Looks the name up in shader 0 whichever shader is current, and gives -1 for a name that
    // shader lacks.
    static int32_t Handle(const char* uniform) {
        ValueArgs args{RealArg(0), Test_String(uniform)};
        return static_cast<int32_t>(Real("shader_get_uniform", {args[0], args[1]}));
    }
    // The floats (or integers) GL holds for a uniform of the current program.
    static std::vector<float> Floats(const char* uniform, int n) {
        const GLuint program = static_cast<GLuint>(ShaderManager_GetProgram(Shader_Get(0)->program)->program);
        // glGetUniformfv takes no length and writes as many floats as the uniform has, up to 16
        // for a mat4, so the vector must have room for the largest. The -99 marks slots GL did not
        // write: asking for more than the uniform holds shows up as -99 in the comparison.
        std::vector<float> out(16, -99.0f);
        glGetUniformfv(program, glGetUniformLocation(program, uniform), out.data());
        out.resize(static_cast<size_t>(n));
        return out;
    }
    static std::vector<int> Ints(const char* uniform, int n) {
        const GLuint program = static_cast<GLuint>(ShaderManager_GetProgram(Shader_Get(0)->program)->program);
        // Four slots are enough because the integer uniforms of this shader have at most four
        // components.
        std::vector<int> out(4, -99);
        glGetUniformiv(program, glGetUniformLocation(program, uniform), out.data());
        out.resize(static_cast<size_t>(n));
        return out;
    }
    static RValue Array(const std::vector<double>& values) {
        RValue a = Test_Array(static_cast<int32_t>(values.size()));
        for (size_t i = 0; i < values.size(); ++i) a.array->elements[i] = RealArg(values[i]);
        return a;
    }
};

TEST_F(ShaderBuiltinsTest, CurrentShaderNamesAndHandles) {
    ASSERT_TRUE(Shader_Get(0)->error.empty()) << Shader_Get(0)->error;
    EXPECT_EQ(Real("shader_current"), -1);
    {
        // No shader and no change pending: shader_set(-1) does nothing at all.
        GLRecorder gl;
        EXPECT_EQ(Test_CallError("shader_set", {RealArg(-1)}), "");
        EXPECT_EQ(gl.Calls().size(), 0u) << gl.Text();
    }
    EXPECT_EQ(Test_CallError("shader_set", {RealArg(0)}), "");
    EXPECT_EQ(Real("shader_current"), 0);
    EXPECT_EQ(ShaderManager_CurrentShader(), Shader_Get(0));
    // Registered with one argument, called with none.
    EXPECT_EQ(Test_CallError("shader_reset"), "");
    EXPECT_EQ(Real("shader_current"), -1);
    EXPECT_EQ(ShaderManager_CurrentShader(), nullptr);

    // A shader that failed to compile keeps its slot and its name; shader_is_compiled is what
    // tells it apart.
    RValue name = Test_CallBuiltin("shader_get_name", {RealArg(1)});
    EXPECT_STREQ(SharedString_Text(name.str), "sh_broken");
    RValue_Free(&name);
    EXPECT_EQ(Real("shader_is_compiled", {RealArg(0)}), 1);
    EXPECT_EQ(Real("shader_is_compiled", {RealArg(1)}), 0);
    EXPECT_EQ(Real("shaders_are_supported"), 1);
    ValueArgs names{Test_String("s_Extra"), Test_String("wf_BaseTexture"), Test_String("u_Nothing")};
    EXPECT_EQ(Real("shader_get_sampler_index", {RealArg(0), names[0]}), 1);
    EXPECT_EQ(Real("shader_get_sampler_index", {RealArg(0), names[1]}), 0);
    // An unknown uniform name in a legal shader answers -1, whereas an illegal shader handle
    // raises an error, as the table below shows.
    EXPECT_EQ(Real("shader_get_uniform", {RealArg(0), names[2]}), -1);
    // The driver chooses the location numbers, so the test asks only for one that is not negative.
    EXPECT_GE(Handle("u_F"), 0);

    const struct {
        const char* builtin;
        std::vector<RValue> args;
        const char* error;
    } errors[] = {
        {"shader_set", {RealArg(2)}, "Illegal shader handle"},
        {"shader_get_name", {RealArg(9)}, "Illegal shader index 9"},
        {"shader_is_compiled", {RealArg(-3)}, "Illegal shader handle"},
        {"shader_get_uniform", {RealArg(9), names[2]}, "Illegal shader handle"},
        {"shader_get_sampler_index", {RealArg(9), names[0]}, "Illegal shader handle"},
    };
    for (const auto& e : errors) EXPECT_EQ(Test_CallError(e.builtin, e.args), e.error) << e.builtin;
}

TEST_F(ShaderBuiltinsTest, UniformSettersReachTheCurrentProgram) {
    ASSERT_EQ(Test_CallError("shader_set", {RealArg(0)}), "");
    // Another program bound behind the manager's back (as the clear quad does).
    Shader_UseProgram(0);
    // glUniform calls write to the bound program, and none is bound now, so the setter has to bind
    // the current shader's program again before it uploads. 0.25 is exact in a float, which allows
    // the plain equality below.
    EXPECT_EQ(Test_CallError("shader_set_uniform_f", {RealArg(Handle("u_F")), RealArg(0.25)}), "");
    EXPECT_EQ(Floats("u_F", 1), std::vector<float>({0.25f}));
    // Two values into a vec4: the others read 0.
    Test_CallError("shader_set_uniform_f", {RealArg(Handle("u_V")), RealArg(1), RealArg(2)});
    EXPECT_EQ(Floats("u_V", 4), std::vector<float>({1, 2, 0, 0}));
    // Reals are cut towards zero for an integer uniform: 3.9 arrives as 3 and is not rounded to 4.
    Test_CallError("shader_set_uniform_i", {RealArg(Handle("u_I")), RealArg(3.9), RealArg(-4)});
    EXPECT_EQ(Ints("u_I", 2), std::vector<int>({3, -4}));

    // Five values into vec4[2]: two elements, the last three components 0.
    ValueArgs five{Array({1, 2, 3, 4, 5})}, nine{Array({1, 2, 3, 4, 5, 6, 7, 8, 9})}, empty{Array({})};
    EXPECT_EQ(Test_CallError("shader_set_uniform_f_array", {RealArg(Handle("u_FA")), five[0]}), "");
    EXPECT_EQ(Floats("u_FA[0]", 4), std::vector<float>({1, 2, 3, 4}));
    EXPECT_EQ(Floats("u_FA[1]", 4), std::vector<float>({5, 0, 0, 0}));
    EXPECT_EQ(Test_CallError("shader_set_uniform_i_array", {RealArg(Handle("u_IA")), five[0]}), "");
    EXPECT_EQ(Ints("u_IA[0]", 4), std::vector<int>({1, 2, 3, 4}));
    EXPECT_EQ(Ints("u_IA[1]", 4), std::vector<int>({5, 0, 0, 0}));
    // Nine values need three vec4 elements, the last one partly filled, and u_FA has two.
    EXPECT_EQ(Test_CallError("shader_set_uniform_f_array", {RealArg(Handle("u_FA")), nine[0]}),
              "shader_set_uniform_f_array: Array too large for shader");
    // The refused call wrote nothing: the second element still holds the 5 from the call before.
    EXPECT_EQ(Floats("u_FA[1]", 4), std::vector<float>({5, 0, 0, 0}));
    EXPECT_EQ(Test_CallError("shader_set_uniform_i_array", {RealArg(Handle("u_IA")), nine[0]}),
              "shader_set_uniform_i_array: Array too large for shader");
    EXPECT_EQ(Test_CallError("shader_set_uniform_f_array", {RealArg(Handle("u_FA")), RealArg(3)}),
              "Illegal argument type");
    EXPECT_EQ(Test_CallError("shader_set_uniform_i_array", {RealArg(Handle("u_IA")), empty[0]}), "Illegal array count");
    // A handle the shader lacks does nothing and raises nothing.
    EXPECT_EQ(Test_CallError("shader_set_uniform_f_array", {RealArg(-1), five[0]}), "");

    // 20 values: one whole matrix; 15 are too few.
    std::vector<double> twenty;
    // The values run from 1 to 20. The first 16 fill u_Mats[0] and the last four are dropped, so
    // u_Mats[1] keeps the zeros that uniforms have after linking.
    for (int i = 0; i < 20; ++i) twenty.push_back(i + 1);
    ValueArgs matrices{Array(twenty), Array(std::vector<double>(15, 1.0))};
    EXPECT_EQ(Test_CallError("shader_set_uniform_matrix_array", {RealArg(Handle("u_Mats")), matrices[0]}), "");
    std::vector<float> first(16);
    for (int i = 0; i < 16; ++i) first[size_t(i)] = float(i + 1);
    EXPECT_EQ(Floats("u_Mats[0]", 16), first);
    EXPECT_EQ(Floats("u_Mats[1]", 16), std::vector<float>(16, 0.0f));
    EXPECT_EQ(Test_CallError("shader_set_uniform_matrix_array", {RealArg(Handle("u_Mats")), matrices[1]}),
              "Illegal array count");
    EXPECT_EQ(Test_CallError("shader_set_uniform_matrix_array", {RealArg(Handle("u_Mats")), RealArg(1)}),
              "Illegal argument type");

    // The world matrix of the matrix set.
    Matrix44 world;
    Matrix_Identity(&world);
    // Two different values off the diagonal make a transposed upload visible. The 16 floats must
    // reach GL in the order m stores them.
    world.m[12] = 7;
    world.m[13] = -2;
    GR_D3D_SetMatrix(kMatrixWorld, world);
    // Only the handle is passed; the value comes from the world matrix set just before.
    EXPECT_EQ(Test_CallError("shader_set_uniform_matrix", {RealArg(Handle("u_World"))}), "");
    EXPECT_EQ(Floats("u_World", 16), std::vector<float>(world.m, world.m + 16));
    // The matrix set is global and this TearDown does not reset it, so the identity is put back
    // here.
    Matrix_Identity(&world);
    GR_D3D_SetMatrix(kMatrixWorld, world);
}

TEST_F(ShaderBuiltinsTest, BufferUniformsReadInsideTheBufferOnly) {
    ASSERT_EQ(Test_CallError("shader_set", {RealArg(0)}), "");
    const int32_t index = Buffer_Create(16, 0, 1);
    const float values[4] = {0.5f, 1.5f, 2.5f, 3.5f};
    std::memcpy(Buffer_Get(index)->m_pData, values, sizeof values);
    const RValue buffer = RValue_MakeRef(REFID_BUFFER, index);
    const double hB = Handle("u_B");
    // The offset is in bytes and the count in floats: 4 + 3 * 4 = 16 ends exactly at the end of
    // the buffer. The first float, 0.5, is skipped, so u_B receives 1.5, 2.5 and 3.5.
    EXPECT_EQ(Test_CallError("shader_set_uniform_f_buffer", {RealArg(hB), buffer, RealArg(4), RealArg(3)}), "");
    EXPECT_EQ(Floats("u_B[0]", 1), std::vector<float>({1.5f}));
    EXPECT_EQ(Floats("u_B[2]", 1), std::vector<float>({3.5f}));
    // Nothing moved the buffer's cursor.
    EXPECT_EQ(Buffer_Get(index)->m_Position, 0);

    const int32_t small = Buffer_Create(8, 0, 1);
    const RValue eight = RValue_MakeRef(REFID_BUFFER, small);
    // In the first row 4 + 2 * 4 = 12 goes past the 8 bytes. A count of 0 is refused with the same
    // text, while a negative offset and an unknown buffer have messages of their own.
    const struct {
        std::vector<RValue> args;
        const char* error;
    } errors[] = {
        {{RealArg(hB), eight, RealArg(4), RealArg(2)}, "Illegal Buffer Count 2. Trying to read outside of the buffer."},
        {{RealArg(hB), eight, RealArg(0), RealArg(0)}, "Illegal Buffer Count 0. Trying to read outside of the buffer."},
        // Counted in 64 bits: 4 x 0x40000000 does not wrap round to 0.
        {{RealArg(hB), eight, RealArg(4), RealArg(0x40000000)},
         "Illegal Buffer Count 1073741824. Trying to read outside of the buffer."},
        {{RealArg(hB), eight, RealArg(-4), RealArg(1)}, "Illegal Buffer Offset -4"},
        {{RealArg(hB), RValue_MakeRef(REFID_BUFFER, 99), RealArg(0), RealArg(1)}, "Illegal Buffer Index 99"},
    };
    for (const auto& e : errors) EXPECT_EQ(Test_CallError("shader_set_uniform_f_buffer", e.args), e.error);
    // After all the refused calls the uniform still holds the value of the one that succeeded.
    EXPECT_EQ(Floats("u_B[0]", 1), std::vector<float>({1.5f}));
}

TEST_F(ShaderBuiltinsTest, TextureStagesAndTexelSizesTakeCheckedValuesOnly) {
    const uint8_t pixels[8 * 4 * 4] = {};
    const int32_t slot = GR_Texture_CreateFromPixels(8, 4, pixels, sizeof pixels, kFormatRGBA8, 0);
    ASSERT_GE(slot, 0);
    const double handle = static_cast<double>(GR_Texture_MakeSlotScriptValue(slot));
    TextureObject* object = GR_Texture_GetEntry(slot)->texture;
    // The texture is 8 by 4, so a texel is 1/8 = 0.125 wide and 1/4 = 0.25 high. The slot number
    // and the script value made from it are both accepted.
    EXPECT_EQ(Real("texture_get_texel_width", {RealArg(slot)}), 0.125);
    EXPECT_EQ(Real("texture_get_texel_height", {RealArg(handle)}), 0.25);
    EXPECT_EQ(Real("texture_get_texel_width", {RealArg(-1)}), 1);
    // A number that no table handed out is never taken for a page entry.
    EXPECT_EQ(Real("texture_get_texel_width", {RealArg(123456789)}), 1);
    // The address is made up and must not be read through; the answer is the same 1 as for no
    // texture.
    EXPECT_EQ(Real("texture_get_texel_height", {RValue_MakePtr(reinterpret_cast<void*>(0x1000))}), 1);

    EXPECT_EQ(Test_CallError("texture_set_stage", {RealArg(1), RealArg(handle)}), "");
    EXPECT_EQ(g_RenderStates.GetTexture(1), object);
    Test_CallError("texture_set_stage", {RealArg(1), RealArg(987654321)});
    EXPECT_EQ(g_RenderStates.GetTexture(1), object) << "a forged value leaves the stage as it was";
    // Unlike an unknown number, -1 stands for no texture and empties the stage.
    Test_CallError("texture_set_stage", {RealArg(1), RealArg(-1)});
    EXPECT_EQ(g_RenderStates.GetTexture(1), nullptr);
    // Stages outside 0..7 are ignored.
    EXPECT_EQ(Test_CallError("texture_set_stage", {RealArg(8), RealArg(slot)}), "");
}

}  // namespace
