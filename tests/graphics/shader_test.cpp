// The shader manager with fixture shaders compiled on the headless device:
// SHDR parsing, sampler stages, declared attribute usages, uniform handles
// and array uploads, and the failures.
#include <gtest/gtest.h>

#include <cstring>

#include "core/memory_manager.h"
#include "graphics/graphics_backend.h"
#include "graphics/matrix_set.h"
#include "graphics/primitives.h"
#include "graphics/shader_manager.h"
#include "support/capture_console.h"
#include "support/error_capture.h"
#include "support/gl_recorder.h"
#include "support/graphics_device.h"

namespace {

// The vertex source reads all three attributes, since a GLSL linker may drop unread ones as
// inactive. in_Colour1 is declared before in_Colour, so numbering by order and numbering by the
// digit in the name give different results.
constexpr const char* kShaderVertex =
    "attribute vec3 in_Position;\n"
    "attribute vec4 in_Colour1;\n"
    "attribute vec4 in_Colour;\n"
    "uniform mat4 wf_Matrices[5];\n"
    "varying vec4 v_c;\n"
    "void main() { v_c = in_Colour + in_Colour1; gl_Position = wf_Matrices[4] * vec4(in_Position, 1.0); }\n";
// s_Other is declared before wf_BaseTexture on purpose, so that stage 0 for the base texture
// cannot come from declaration order alone. The sum in main uses each uniform; one left out could
// be dropped by the linker and have no location.
constexpr const char* kFragmentTwoSamplers =
    "precision mediump float;\n"
    "uniform sampler2D s_Other;\n"
    "uniform sampler2D wf_BaseTexture;\n"
    "uniform vec4 u_Values[2];\n"
    "uniform mat4 u_Matrices[2];\n"
    "uniform float u_LongNameLongNameLongNameLongNameLongNameLongNameLongNameLongNameLongNameLongNameLongNameLongNameLongNameLongNameLongNameLongNameLongNameLongName;\n"
    "varying vec4 v_c;\n"
    "void main() { gl_FragColor = v_c * texture2D(s_Other, vec2(0.5)) * texture2D(wf_BaseTexture, vec2(0.5))\n"
    "    + u_Values[0] + u_Values[1] + u_Matrices[0][0] + u_Matrices[1][1] + u_LongNameLongNameLongNameLongNameLongNameLongNameLongNameLongNameLongNameLongNameLongNameLongNameLongNameLongNameLongNameLongNameLongNameLongName; }\n";
// Two samplers, neither named wf_BaseTexture, for the case where the shader has no base texture
// stage.
constexpr const char* kFragmentNoBase =
    "precision mediump float;\n"
    "uniform sampler2D s_A;\n"
    "uniform sampler2D s_B;\n"
    "varying vec4 v_c;\n"
    "void main() { gl_FragColor = v_c * texture2D(s_A, vec2(0.5)) * texture2D(s_B, vec2(0.5)); }\n";
// The undeclared name "nothing" makes the compile fail while the source itself is not empty, which
// separates this case from an empty source.
constexpr const char* kFragmentBroken = "precision mediump float;\nvoid main() { gl_FragColor = nothing; }\n";

// A game file image holding one SHDR body at its end; offsets are absolute.
class ShdrImage {
public:
    // Eight leading bytes keep offset 0 unused: the first Text or Words lands at 8. A 0 in an
    // entry list can therefore mean "no entry".
    ShdrImage() { m_bytes.resize(8, 0); }
    uint32_t Text(const char* text) {
        const uint32_t at = static_cast<uint32_t>(m_bytes.size());
        // The + 1 copies the terminating NUL too. Nothing is padded, so words written after a text
        // may start at an odd offset: "two" on a new image fills 8 to 11, "empty" 8 to 13.
        m_bytes.insert(m_bytes.end(), text, text + strlen(text) + 1);
        return at;
    }
    uint32_t Words(const std::vector<uint32_t>& words) {
        const uint32_t at = static_cast<uint32_t>(m_bytes.size());
        // Each word goes out low byte first, whatever the host's byte order: 0x7FFFFFF0 becomes F0
        // FF FF 7F.
        for (uint32_t w : words)
            for (int b = 0; b < 4; ++b) m_bytes.push_back(static_cast<uint8_t>(w >> (8 * b)));
        return at;
    }
    // An entry with the two GLSL ES sources and attribute names.
    uint32_t Entry(const char* name, const char* vertex, const char* fragment, std::vector<const char*> attributes) {
        // The words are collected in a local vector while Text appends the strings, so the entry
        // itself is written last and in one piece. Word 0 is the name, words 2 and 3 are the
        // sources, word 10 is the attribute count, and the name offsets follow from word 11.
        std::vector<uint32_t> words{Text(name), 0, Text(vertex), Text(fragment), 0, 0, 0, 0, 0, 0,
                                    static_cast<uint32_t>(attributes.size())};
        for (const char* a : attributes) words.push_back(Text(a));
        return Words(words);
    }
    // Appending may reallocate the vector. Offsets stay good, but a pointer from data() holds only
    // until the next Text, Words or Entry.
    std::vector<uint8_t> m_bytes;
};

// Fixture that wraps the headless device inside ErrorTest's own set-up. GoogleTest builds a new
// object for each test, so each one starts with an empty image.
class ShaderTest : public ErrorTest {
protected:
    void SetUp() override {
        ErrorTest::SetUp();
        ASSERT_TRUE(TestGraphics_Start(64, 64));
    }
    void TearDown() override {
        // The device stops before the base class cleans up, the reverse of SetUp.
        TestGraphics_Stop();
        ErrorTest::TearDown();
    }
    // Parses a chunk of the entries and keeps the image alive.
    bool Load(const std::vector<uint32_t>& entries) {
        // The body is a count followed by that many entry offsets; zero offsets count too. Five
        // entries make 24 bytes.
        std::vector<uint32_t> body{static_cast<uint32_t>(entries.size())};
        body.insert(body.end(), entries.begin(), entries.end());
        const uint32_t at = m_image.Words(body);
        // The data pointer and size are read after Words has appended the body, so they cover it
        // and any reallocation has already happened.
        return Shader_ParseChunk(m_image.m_bytes.data(), static_cast<uint32_t>(m_image.m_bytes.size()), at,
                                 static_cast<uint32_t>(body.size() * 4));
    }
    ShdrImage m_image;
};

TEST_F(ShaderTest, ChunkLoadsSamplersAttributesAndFailures) {
    CaptureConsole console;
    const uint32_t a =
        m_image.Entry("two", kShaderVertex, kFragmentTwoSamplers, {"in_Position", "in_Colour1", "in_Colour"});
    const uint32_t b = m_image.Entry("nobase", kShaderVertex, kFragmentNoBase, {});
    const uint32_t c = m_image.Entry("empty", kShaderVertex, "", {});
    const uint32_t d = m_image.Entry("broken", kShaderVertex, kFragmentBroken, {});
    ASSERT_TRUE(Load({a, 0, b, c, d}));
    // The zero entry makes no record: the rest take the next indices.
    ASSERT_EQ(Shader_Count(), 4);
    EXPECT_EQ(Shader_FindByName("nobase"), 1);
    // Index 9 is past the four records, and the lookup answers with a fixed text instead of null.
    EXPECT_STREQ(Shader_GetName(9), "<undefined>");

    const ShaderRecord* two = Shader_Get(0);
    // This must stop the test on failure, because the program index is used on the next line; the
    // record's error text is printed with it.
    ASSERT_GE(two->program, 0) << two->error;
    const ShaderProgram* p = ShaderManager_GetProgram(two->program);
    EXPECT_EQ(Shader_GetSamplerIndex(two, "wf_BaseTexture"), 0);
    EXPECT_EQ(Shader_GetSamplerIndex(two, "s_Other"), 1);
    EXPECT_EQ(two->baseTextureStage, 0);
    // "in_Colour1" then "in_Colour": colour usage with indices 0 and 1.
    EXPECT_EQ(p->attribUsage, (std::vector<int32_t>{1, 2, 2}));
    // Indices follow the order of the attribute list and not the digit in the name: in_Colour1
    // gets 0 and in_Colour gets 1.
    EXPECT_EQ(p->attribUsageIndex, (std::vector<int32_t>{0, 0, 1}));
    EXPECT_GE(two->handle[kSH_Matrices], 0);
    // The sources declare no uniform for this handle, so it stays -1.
    EXPECT_EQ(two->handle[kSH_AmbientColour], -1);

    const ShaderRecord* nobase = Shader_Get(1);
    ASSERT_GE(nobase->program, 0);
    const int32_t sa = Shader_GetSamplerIndex(nobase, "s_A"), sb = Shader_GetSamplerIndex(nobase, "s_B");
    // GL leaves the order of active uniforms open, so the sum accepts s_A on 0 with s_B on 1 as
    // well as the reverse.
    EXPECT_EQ(sa + sb, 1);
    EXPECT_NE(sa, sb);
    EXPECT_EQ(nobase->baseTextureStage, -1);

    const ShaderRecord* empty = Shader_Get(2);
    // A shader that fails still keeps its record, with program -1, so the indices of the shaders
    // after it do not shift.
    EXPECT_EQ(empty->program, -1);
    EXPECT_EQ(empty->error, "Invalid shader");
    EXPECT_TRUE(console.Contains("Invalid shader (is it marked as incompatible type for this target?) \"empty\":\n"));

    const ShaderRecord* broken = Shader_Get(3);
    EXPECT_EQ(broken->program, -1);
    EXPECT_TRUE(broken->fragmentFailed);
    EXPECT_FALSE(broken->error.empty());
    // A source that was compiled and rejected carries an error of its own, not the fixed text used
    // for the empty one.
    EXPECT_NE(broken->error, "Invalid shader");
    // The logged source carries the derivatives line exactly when the device has it.
    const bool prefixed = console.Contains("\n#extension GL_OES_standard_derivatives : enable\nprecision mediump float;\n"
                                           "void main() { gl_FragColor = nothing; }");
    EXPECT_EQ(prefixed, GR_Caps().standardDerivatives);
    EXPECT_TRUE(console.Contains("Error compiling shader:\n"));
}

TEST_F(ShaderTest, DamagedChunksAreRefused) {
    const uint32_t good = m_image.Entry("s", kShaderVertex, kFragmentNoBase, {});
    // Measured before the loads below append more. The first of them adds 8 bytes, a count and one
    // offset, so size + 100 is still 92 past the end.
    const uint32_t size = static_cast<uint32_t>(m_image.m_bytes.size());
    CaptureConsole console;
    // An entry past the end, a name offset past the end, an attribute count
    // that runs past the end, a body longer than the file.
    EXPECT_FALSE(Load({size + 100}));
    EXPECT_FALSE(Load({m_image.Words({0x7FFFFFF0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})}));
    // 0x40000000 offsets of 4 bytes are 0x100000000 bytes, which is 0 in 32 bits; a bounds check
    // that multiplies in 32 bits would let this entry through.
    EXPECT_FALSE(Load({m_image.Words({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x40000000})}));
    // The body starts 4 bytes before the stated end and claims 64, which is 60 too many.
    EXPECT_FALSE(Shader_ParseChunk(m_image.m_bytes.data(), size, size - 4, 64));
    // The valid entry still loads after four refusals, and the count of 1 shows that they left no
    // record behind.
    EXPECT_TRUE(Load({good}));
    EXPECT_EQ(Shader_Count(), 1);
}

TEST_F(ShaderTest, UniformUploadsThroughHandles) {
    const uint32_t a = m_image.Entry("two", kShaderVertex, kFragmentTwoSamplers, {});
    ASSERT_TRUE(Load({a}));
    ShaderRecord* shader = Shader_Get(0);
    // Setting a shader only marks it as pending; it becomes the current one at the commit.
    ShaderManager_SetPendingShader(shader);
    EXPECT_TRUE(ShaderManager_ShaderChangePending());
    ShaderManager_CommitShader();
    ASSERT_EQ(ShaderManager_CurrentShader(), shader);
    const int32_t values = Shader_GetUniformLocation(shader, "u_Values");
    const int32_t matrices = Shader_GetUniformLocation(shader, "u_Matrices");
    ASSERT_GE(values, 0);
    ASSERT_GE(matrices, 0);
    // Names longer than 127 bytes are read whole.
    EXPECT_GE(Shader_GetUniformLocation(shader, "u_LongNameLongNameLongNameLongNameLongNameLongNameLongNameLongNameLongNameLongNameLongNameLongNameLongNameLongNameLongNameLongNameLongNameLongName"), 0);

    // Created after the commit, so the counts below start with the uploads made here.
    GLRecorder gl;
    // Twenty elements cover the largest count passed below; those after the fifth are zero.
    const float floats[20] = {1, 2, 3, 4, 5};
    EXPECT_TRUE(Shader_SetUniformFArray(values, 5, floats));
    ASSERT_EQ(gl.Count("Uniform4fv"), 1);
    // Five floats round up to two vec4s, so eight floats of the array are read.
    EXPECT_EQ(gl.Of("Uniform4fv")[0].args[1], 2);
    EXPECT_TRUE(Shader_SetUniformFArray(matrices, 20, floats));
    ASSERT_EQ(gl.Count("UniformMatrix4fv"), 1);
    // For matrices the count rounds down: 20 floats hold one whole mat4 of 16, and the last four
    // are not sent.
    EXPECT_EQ(gl.Of("UniformMatrix4fv")[0].args[1], 1);
    // Nine floats need three vec4s but u_Values has two. The call raises an error and uploads
    // nothing, so the count stays at 1.
    Shader_SetUniformFArray(values, 9, floats);
    EXPECT_NE(LastError().find("\nshader_set_uniform_f_array: Array too large for shader\n"), std::string::npos);
    EXPECT_EQ(gl.Count("Uniform4fv"), 1);
    // Bad handles do nothing.
    EXPECT_FALSE(Shader_SetUniformF(-1, 1, floats));
    EXPECT_FALSE(Shader_SetUniformF(1000, 1, floats));

    ShaderManager_SetPendingShader(nullptr);
    ShaderManager_CommitShader();
    // The same handle worked above; with no shader committed there is nothing to set it on.
    EXPECT_FALSE(Shader_SetUniformF(values, 1, floats));
    EXPECT_EQ(ShaderManager_BaseTextureStage(), 0);
}

// A committed game shader draws the batch with the matrix set it was given;
// committing none goes back to the default programs.
TEST_F(ShaderTest, CommittedShaderDrawsWithTheMatrices) {
    // The fragment source swaps red and blue, so the colour of a pixel tells which program drew
    // it.
    const uint32_t a = m_image.Entry("swap", kShaderVertex,
                                     "precision mediump float;\nvarying vec4 v_c;\n"
                                     "void main() { gl_FragColor = vec4(v_c.b, v_c.g, v_c.r, 1.0); }\n",
                                     {});
    ASSERT_TRUE(Load({a}));
    GR_D3D_SetView2D(0, 0, 64, 64, 0);
    ShaderManager_SetPendingShader(Shader_Get(0));
    ShaderManager_CommitShader();
    GR_Draw_Reset();
    GR_Draw_SetColour(0x0000FF);  // red, drawn as blue
    GR_Draw_Rectangle(false, 0, 0, 9, 9);
    // No flush is asked for between the rectangles, so the blue first one also proves that
    // changing the shader leaves earlier drawing with its own program.
    ShaderManager_SetPendingShader(nullptr);
    ShaderManager_CommitShader();
    GR_Draw_Rectangle(false, 20, 0, 29, 9);  // red again
    int32_t format = 0;
    uint8_t* pixels = GR_D3D_ReadPixels(0, 0, 64, 64, &format);
    ASSERT_NE(pixels, nullptr);
    // Pixels read as 0xAABBGGRR: this one is opaque blue, the next opaque red.
    EXPECT_EQ(TestGraphics_Pixel(pixels, 64, 4, 4), 0xFFFF0000u);
    EXPECT_EQ(TestGraphics_Pixel(pixels, 64, 24, 4), 0xFF0000FFu);
    // The pixel buffer belongs to the caller and goes back to MemoryManager.
    MemoryManager::Free(pixels);
}

}  // namespace
