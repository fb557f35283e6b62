// Vertex buffers through the built-in table on the headless device: the
// validating writers (order, values, every error), growth, submission counts
// as glDrawArrays sees them (offsets, splitting, frozen buffers), release
// mode's fast writers (the same bytes, and the cheap checks that keep misuse
// memory-safe), the update and create-from-buffer built-ins with their range
// and alignment checks, the byte-buffer built-ins reading vertex buffers, and
// the byte-order swap against a Python model.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "data/buffer_builtins.h"
#include "data/buffer_table.h"
#include "graphics/batch_hooks.h"
#include "graphics/graphics_startup.h"
#include "graphics/primitives.h"
#include "graphics/texture_object.h"
#include "graphics/texture_table.h"
#include "graphics/vertex_batch.h"
#include "graphics/vertex_buffers.h"
#include "graphics/vertex_builder.h"
#include "registry_call.h"
#include "runner/runner_plugins.h"
#include "runner/runner_startup.h"
#include "support/capture_console.h"
#include "support/gl_recorder.h"
#include "support/graphics_device.h"
#include "support/test_env.h"

namespace {

// Calls the vertex-buffer built-ins by name through the function table and checks return values,
// exact error texts, the bytes in the buffer and the draws a GLRecorder saw. The usual path is a
// format from Format, a buffer, writes between vertex_begin and vertex_end, then a submit, freeze
// or update. Submissions of unfrozen buffers are batched, so GR_Batch_Flush comes before the
// recorded draws are read. The function table is shared state: registering the fast writers
// changes what the same names call, and SetUp rebuilds it for each test. The last test stands
// apart and runs VertexFormat_SwapEndian on cases from a data file.
RValue VB(int32_t index) { return RValue_MakeRef(REFID_VERTEX_BUFFER, index); }
// Wraps a bare index without asking whether the slot exists, which lets the error cases pass
// buffers such as 77 or 99.
RValue Buf(int32_t index) { return RValue_MakeRef(REFID_BUFFER, index); }
// The way back: takes the table index out of a reference's payload, for tests that look at the
// object itself.
int32_t IndexOf(const RValue& ref) { return Ref_PayloadIndex(ref.i64); }

class VertexBufferTest : public GraphicsDeviceTest {
protected:
    void SetUp() override {
        GraphicsDeviceTest::SetUp();
        // Emptied first, so that the names registered below are the validating writers, whatever
        // an earlier test left in the table.
        Function_FreeTable();
        VertexFormat_RegisterBuiltins();
        Buffer_InitFunctions();
        VertexBuffer_RegisterBuiltins();
        VertexBuffer_Install();
        std::string ignored;
        // Takes and drops an error left from before, so that the first Test_CallError of a test
        // reports only its own.
        Test_TakeLastError(&ignored);
    }
    void TearDown() override {
        // The buffers, formats and byte buffers are released while the device still exists; the
        // base class's TearDown therefore comes last.
        VertexBuffer_FreeAll();
        VertexFormat_DeleteAll();
        Buffer_FreeAll();
        Function_FreeTable();
        GraphicsDeviceTest::TearDown();
    }
    // A format from its add built-ins, e.g. {"position", "colour"}; custom
    // elements as {"custom", type, usage}.
    static RValue Format(const std::vector<std::vector<std::string>>& adds) {
        Test_CallBuiltin("vertex_format_begin");
        for (const auto& add : adds) {
            // A custom element carries its type and usage as text, turned into numbers here. Other
            // names are appended to the prefix, so "position" calls vertex_format_add_position
            // with no arguments.
            if (add[0] == "custom")
                Test_CallBuiltin("vertex_format_add_custom", {RealArg(std::stod(add[1])), RealArg(std::stod(add[2]))});
            else
                Test_CallBuiltin(("vertex_format_add_" + add[0]).c_str());
        }
        return Test_CallBuiltin("vertex_format_end");
    }
    static RValue NewBuffer() { return Test_CallBuiltin("vertex_create_buffer"); }
    static double Real(const char* name, std::vector<RValue> args) {
        RValue r = Test_CallBuiltin(name, std::move(args));
        // Converts through RValue_ToReal, so a built-in may return an integer or a real and the
        // tests compare doubles either way.
        return RValue_ToReal(&r);
    }
    // vertex_begin, `n` vertices of position (i, i) and colour i, vertex_end.
    static RValue Filled(const RValue& format, int n) {
        // The format needs exactly a position and a colour, in either order, since the validating
        // writers find each element by its kind. With both, a vertex takes 12 bytes. The buffer
        // comes back ended, ready to be submitted, frozen or updated.
        RValue b = NewBuffer();
        Test_CallBuiltin("vertex_begin", {b, format});
        for (int i = 0; i < n; ++i) {
            Test_CallBuiltin("vertex_position", {b, RealArg(i), RealArg(i)});
            Test_CallBuiltin("vertex_colour", {b, RealArg(i), RealArg(1)});
        }
        Test_CallBuiltin("vertex_end", {b});
        return b;
    }
    // Points into the buffer's current block. A write or update that grows the buffer may move the
    // block, so the pointer is fetched anew for each check.
    static const uint8_t* Bytes(const RValue& b) { return VertexBuffer_Get(IndexOf(b))->data; }
    static uint32_t Word(const RValue& b, size_t at) {
        uint32_t w;
        // Copied rather than cast, because the offset need not be aligned. The expected words in
        // the tests assume that the lowest address holds the low byte.
        std::memcpy(&w, Bytes(b) + at, 4);
        return w;
    }
    static float Float(const RValue& b, size_t at) {
        float f;
        std::memcpy(&f, Bytes(b) + at, 4);
        return f;
    }
    // The vertex counts of the draws the recorder saw.
    static std::vector<double> DrawCounts(const GLRecorder& gl, std::vector<double>* firsts = nullptr) {
        std::vector<double> counts;
        for (const GLCall& c : gl.Of("DrawArrays")) {
            // The arguments of glDrawArrays are mode, first and count.
            counts.push_back(c.args[2]);
            if (firsts) firsts->push_back(c.args[1]);
        }
        return counts;
    }
};

TEST_F(VertexBufferTest, ValidatingWritersFindTheirElementsAndComplete) {
    const RValue format = Format({{"position"}, {"colour"}});
    const RValue b = NewBuffer();
    // The size of the block when none is asked for; the number of bytes written is a separate
    // matter.
    EXPECT_EQ(Real("vertex_get_buffer_size", {b}), 32768);
    EXPECT_EQ(Test_CallError("vertex_position", {b, RealArg(1), RealArg(2)}),
              "VERTEX BUILDER: Must use vertex_begin() before writing to buffer");
    // Neither failed vertex_begin may leave the buffer half begun; the good call after them has to
    // succeed.
    EXPECT_EQ(Test_CallError("vertex_begin", {b, RealArg(7)}), "Illegal vertex format specified");
    EXPECT_EQ(Test_CallError("vertex_begin", {VB(40), format}), "Illegal vertex buffer specified");
    EXPECT_EQ(Test_CallError("vertex_begin", {b, format}), "");
    {
        // Colour before position: one warning (one earlier element missing),
        // and the vertex completes once the position is written.
        CaptureConsole console;
        EXPECT_EQ(Test_CallError("vertex_colour", {b, RealArg(0x00FF00), RealArg(1.5)}), "");
        // A vertex is counted only when all of its elements are written, so the lone colour leaves
        // the number at 0.
        EXPECT_EQ(Real("vertex_get_number", {b}), 0);
        EXPECT_EQ(Test_CallError("vertex_position", {b, RealArg(1), RealArg(2)}), "");
        const std::string warning = "warning - vertex_colour - vertex buffer is being filled out of order, should be "
                                    "filled in same order as format declaration\n";
        EXPECT_EQ(console.Text(), warning);
    }
    EXPECT_EQ(Real("vertex_get_number", {b}), 1);
    // The position was written second but sits at bytes 0 to 7, where the format puts it, not
    // where the writing had got to.
    EXPECT_EQ(Float(b, 0), 1.0f);
    EXPECT_EQ(Float(b, 4), 2.0f);
    // The colour follows the two floats at byte 8. Alpha 1.5 is limited to 1 and becomes the top
    // byte 0xFF; green is the second byte.
    EXPECT_EQ(Word(b, 8), 0xFF00FF00u);
    // Alpha 128 and red 255 given as 0xAARRGGBB: red in the low byte.
    EXPECT_EQ(Test_CallError("vertex_argb", {b, RealArg(0x80FF0000)}), "");
    // The second vertex starts at byte 12, so its colour is at 12 + 8 = 20.
    EXPECT_EQ(Word(b, 20), 0x800000FFu);
    // Its position is still missing, so another colour would overwrite this vertex instead of
    // starting the next; the writer refuses.
    EXPECT_EQ(Test_CallError("vertex_argb", {b, RealArg(0)}),
              "VERTEX BUILDER: element already written, must write the whole vertex first");
    EXPECT_EQ(Test_CallError("vertex_end", {b}), "Must finish writing vertex before end.");
    EXPECT_EQ(Test_CallError("vertex_position", {b, RealArg(5)}), "VERTEX BUILDER: Illegal argument count");
    EXPECT_EQ(Test_CallError("vertex_normal", {b, RealArg(0), RealArg(0), RealArg(1)}),
              "VERTEX BUILDER: Vertex format does not contain selected type.");
    EXPECT_EQ(Test_CallError("vertex_position", {VB(40), RealArg(1), RealArg(2)}),
              "VERTEX BUILDER: Illegal vertex buffer specified.");
    // None of the refused calls above has disturbed the open vertex: one position completes it,
    // and vertex_end then accepts the buffer.
    EXPECT_EQ(Test_CallError("vertex_position", {b, RealArg(3), RealArg(4)}), "");
    EXPECT_EQ(Test_CallError("vertex_end", {b}), "");
    EXPECT_EQ(Real("vertex_get_number", {b}), 2);

    // vertex_float2 fills the first float2 element, then the second; ubyte4
    // keeps each value's low byte.
    const RValue two = Format({{"custom", "2", "4"}, {"custom", "2", "4"}, {"custom", "6", "2"}});
    const RValue c = NewBuffer();
    Test_CallBuiltin("vertex_begin", {c, two});
    Test_CallBuiltin("vertex_float2", {c, RealArg(1), RealArg(2)});
    // 257 keeps 0x01 and 300 keeps 0x2C. Stored low byte first, the four values read back as the
    // word 0x2C030201.
    Test_CallBuiltin("vertex_ubyte4", {c, RealArg(257), RealArg(2), RealArg(3), RealArg(300)});
    // The first float2 is already taken, so this call fills the one at byte 8 and, with the ubyte4
    // written before it, completes the vertex.
    EXPECT_EQ(Test_CallError("vertex_float2", {c, RealArg(3), RealArg(4)}), "");
    EXPECT_EQ(Float(c, 0), 1.0f);
    EXPECT_EQ(Float(c, 8), 3.0f);
    EXPECT_EQ(Word(c, 16), 0x2C030201u);
    EXPECT_EQ(Real("vertex_get_number", {c}), 1);

    const struct {
        const char* builtin;
        std::vector<RValue> args;
        const char* error;
    } errors[] = {
        {"vertex_create_buffer", {RealArg(1)}, "vertex_create_buffer: Illegal argument count"},
        {"vertex_get_number", {VB(40)}, "vertex_get_number: specified vertex buffer doesn't exists"},
        {"vertex_get_number", {b, b}, "vertex_get_number: Illegal argument count"},
        {"vertex_get_buffer_size", {VB(-1)}, "Vertex Buffer index is out of range"},
        {"vertex_end", {VB(40)}, "Illegal vertex buffer specified."},
        // Past 2 GiB: the allocator's refusal.
        {"vertex_create_buffer_ext", {RealArg(4294967295.0)},
         "Memory allocation failed: Attempting to allocate 4294967295 bytes"},
    };
    // Error texts are compared whole, since scripts' users see them; the prefix and the final full
    // stop differ from built-in to built-in.
    for (const auto& e : errors) EXPECT_EQ(Test_CallError(e.builtin, e.args), e.error) << e.builtin;
    // A request for 10 bytes is raised to the smallest block, 256.
    EXPECT_EQ(Real("vertex_get_buffer_size", {Test_CallBuiltin("vertex_create_buffer_ext", {RealArg(10)})}), 256);
}

TEST_F(VertexBufferTest, WritersGrowTheBlockByHalfAndAStride) {
    const RValue format = Format({{"position"}, {"colour"}, {"texcoord"}});  // 20 bytes
    const RValue b = Test_CallBuiltin("vertex_create_buffer_ext", {RealArg(256)});
    Test_CallBuiltin("vertex_begin", {b, format});
    for (int i = 0; i < 13; ++i) {
        Test_CallBuiltin("vertex_position", {b, RealArg(i), RealArg(i)});
        Test_CallBuiltin("vertex_colour", {b, RealArg(0xFFFFFF), RealArg(1)});
        Test_CallBuiltin("vertex_texcoord", {b, RealArg(0), RealArg(i)});
    }
    // 12 vertices fill 240 bytes; the 13th needs 260: 256 + 128 + 20.
    EXPECT_EQ(Real("vertex_get_buffer_size", {b}), 404);
    // The last vertex starts at byte 240. Its x lies inside the first 256 bytes and its v at byte
    // 256, just past them, so the two checks cover both sides of the old end.
    EXPECT_EQ(Float(b, 12 * 20 + 0), 12.0f);
    EXPECT_EQ(Float(b, 12 * 20 + 16), 12.0f);
}

TEST_F(VertexBufferTest, SubmissionsDrawTheVerticesAsked) {
    const RValue format = Format({{"position"}, {"colour"}});
    const RValue b = Filled(format, 12);
    // Recording starts once the buffer is filled, so that only draws from the submissions are
    // seen.
    GLRecorder gl;
    // Offset 10 and count -1 of 12: 2 vertices.
    EXPECT_EQ(Test_CallError("vertex_submit_ext", {b, RealArg(4), RealArg(-1), RealArg(10), RealArg(-1)}), "");
    GR_Batch_Flush();
    EXPECT_EQ(DrawCounts(gl), std::vector<double>({2}));
    gl.Clear();
    // A count of 100 from offset 3 is cut to the 9 vertices that are left. The next call starts at
    // the end and adds no draw, so the list below has one entry.
    Test_CallError("vertex_submit_ext", {b, RealArg(4), RealArg(-1), RealArg(3), RealArg(100)});
    Test_CallError("vertex_submit_ext", {b, RealArg(4), RealArg(-1), RealArg(12), RealArg(-1)});  // nothing left
    GR_Batch_Flush();
    EXPECT_EQ(DrawCounts(gl), std::vector<double>({9}));

    // 0 is the return value for a successful freeze.
    EXPECT_EQ(Real("vertex_freeze", {b}), 0);
    gl.Clear();
    std::vector<double> firsts;
    EXPECT_EQ(Test_CallError("vertex_submit_ext", {b, RealArg(5), RealArg(-1), RealArg(10), RealArg(-1)}), "");
    // Read without a flush: a frozen buffer is drawn at once instead of going through the batch.
    EXPECT_EQ(DrawCounts(gl, &firsts), std::vector<double>({2}));
    // The offset reaches GL as the first vertex, as nothing is copied. The batched draws above had
    // the vertices picked out beforehand.
    EXPECT_EQ(firsts, std::vector<double>({10}));
    // A frozen buffer keeps its size and vertices, and is not drawn as a fan.
    EXPECT_EQ(Real("vertex_get_number", {b}), 12);
    // A buffer that is still writable, so that the rows below can tell errors of the primitive
    // type or texture from those of a frozen buffer.
    const RValue unfrozen = Filled(format, 3);
    const struct {
        const char* builtin;
        std::vector<RValue> args;
        const char* error;
    } errors[] = {
        {"vertex_submit", {b, RealArg(6), RealArg(-1)}, "vertex_submit: Primitive type error."},
        {"vertex_submit", {unfrozen, RealArg(7), RealArg(-1)}, "vertex_submit: Primitive type error."},
        {"vertex_submit", {unfrozen, RealArg(0), RealArg(-1)}, "vertex_submit: Primitive type error."},
        {"vertex_submit", {unfrozen, RealArg(4)}, "vertex_submit: Illegal argument count"},
        {"vertex_submit", {VB(40), RealArg(4), RealArg(-1)}, "vertex_submit: Illegal vertex buffer specified."},
        {"vertex_submit_ext", {unfrozen, RealArg(4), RealArg(-1), RealArg(-1), RealArg(3)},
         "vertex_submit_ext: offset cannot be a negative number!"},
        {"vertex_submit_ext", {VB(40), RealArg(4), RealArg(-1), RealArg(0), RealArg(3)},
         "vertex_submit_ext: Illegal vertex buffer specified."},
        // A number that names no texture, and a pointer never handed out.
        {"vertex_submit", {unfrozen, RealArg(4), RealArg(123456789)},
         "vertex_submit: trying to use a texture that does not exist"},
        {"vertex_submit", {unfrozen, RealArg(4), RValue_MakePtr(reinterpret_cast<void*>(0x1000))},
         "vertex_submit: trying to use a texture that does not exist"},
        {"vertex_freeze", {b}, "vertex_freeze: Illegal vertex buffer specified."},
        {"vertex_freeze", {b, b}, "vertex_freeze: Illegal argument count"},
        {"vertex_position", {b, RealArg(0), RealArg(0)}, "VERTEX BUILDER: Illegal vertex buffer specified."},
        {"vertex_begin", {b, format}, "Illegal vertex buffer specified"},
    };
    // b is frozen by now, so the rows that write to it, begin it or freeze it again get the same
    // answer as for a buffer that does not exist.
    for (const auto& e : errors) EXPECT_EQ(Test_CallError(e.builtin, e.args), e.error) << e.builtin;

    // Not ended: neither drawn nor frozen.
    Test_CallBuiltin("vertex_begin", {unfrozen, format});
    EXPECT_EQ(Test_CallError("vertex_submit", {unfrozen, RealArg(4), RealArg(-1)}),
              "vertex_submit: Must finish with vertex_end() before submitting.");
    EXPECT_EQ(Test_CallError("vertex_freeze", {unfrozen}), "vertex_freeze: must end the vertex builder first");
}

TEST_F(VertexBufferTest, LargeListsAreSplitOnPrimitiveBoundaries) {
    const RValue format = Format({{"position_3d"}, {"colour"}, {"texcoord"}});  // 24 bytes
    const int32_t bytes = 30000 * 24;
    // 30000 * 24 = 720000 bytes. Only the size matters here, as the test looks at counts and not
    // at the contents.
    const int32_t source = Buffer_Create(bytes, 0, 1);
    const RValue b = Test_CallBuiltin("vertex_create_buffer_from_buffer", {Buf(source), format});
    EXPECT_EQ(Real("vertex_get_number", {b}), 30000);
    EXPECT_EQ(Real("vertex_get_buffer_size", {b}), bytes);
    GLRecorder gl;
    EXPECT_EQ(Test_CallError("vertex_submit", {b, RealArg(4), RealArg(-1)}), "");
    GR_Batch_Flush();
    // A triangle list is cut at the largest multiple of 3 that fits 16384, which is 16383 = 3 *
    // 5461. The remaining 13617 vertices also make whole triangles.
    EXPECT_EQ(DrawCounts(gl), std::vector<double>({16383, 13617}));
    gl.Clear();
    Test_CallError("vertex_submit", {b, RealArg(2), RealArg(-1)});
    GR_Batch_Flush();
    // For a line list the full 16384 is even, so it needs no trimming; 13616 vertices are left.
    EXPECT_EQ(DrawCounts(gl), std::vector<double>({16384, 13616}));
    gl.Clear();
    {
        CaptureConsole console;
        // The vertices of a strip depend on the ones before them, so it cannot simply be cut in
        // two. It is reported on the console and not drawn, and no script error is raised.
        Test_CallError("vertex_submit", {b, RealArg(5), RealArg(-1)});
        GR_Batch_Flush();
        EXPECT_EQ(console.Text(), "vertex_submit()::size exceeds maximum allowable size\n");
    }
    EXPECT_EQ(DrawCounts(gl), std::vector<double>());
}

TEST_F(VertexBufferTest, ReleaseModeSwapsTheFifteenRows) {
    // Installing the hooks changes the runner's global services, so they are copied first and put
    // back at the end.
    const RunnerServices saved = Runner_GetServices();
    Graphics_InstallRunnerHooks();
    // Resolves a name to its id and then to the function now in the table, which is what a
    // script's call would reach.
    auto functionOf = [](const char* name) {
        int32_t id = -1;
        EXPECT_TRUE(Function_Lookup(name, &id)) << name;
        return Function_Get(id)->function;
    };
    int32_t count = 0;
    const VertexWriterRow* rows = VertexBuilder_Rows(&count);
    ASSERT_EQ(count, 15);
    // Passing false puts each row's fast function into the table and passing true the validating
    // one, the same sense as the argument of VertexBuffer_RegisterFastBuiltins.
    Runner_SetReleaseMode(false);
    for (int32_t i = 0; i < count; ++i) EXPECT_EQ(functionOf(rows[i].name), rows[i].fast) << rows[i].name;
    Runner_SetReleaseMode(true);
    for (int32_t i = 0; i < count; ++i) EXPECT_EQ(functionOf(rows[i].name), rows[i].validating) << rows[i].name;
    // Guards the loops above: if both pointers were the same function, they would pass without any
    // swap.
    EXPECT_NE(rows[0].fast, rows[0].validating);
    Runner_SetServices(saved);
    // The resolver is global as well, so it is cleared for the tests that follow.
    GR_Draw_SetTextureResolver(nullptr);
}

TEST_F(VertexBufferTest, FastWritersWriteTheSameBytesAndRefuseWhatTheyCannotWrite) {
    // 8 + 4 + 8 + 16 + 4 = 40 bytes for a vertex, so the three written by fill take 120.
    const RValue format = Format({{"position"}, {"colour"}, {"texcoord"}, {"custom", "4", "4"}, {"custom", "6", "2"}});
    // Writes in format order, which the fast writers need. It calls the built-ins by name, so the
    // same lambda reaches whichever writers are registered at the time.
    auto fill = [&](const RValue& b) {
        Test_CallBuiltin("vertex_begin", {b, format});
        for (int i = 0; i < 3; ++i) {
            Test_CallBuiltin("vertex_position", {b, RealArg(i), RealArg(2 * i)});
            // Adding i changes the blue byte, so the three vertices differ in colour too and a
            // misplaced one would show.
            Test_CallBuiltin("vertex_argb", {b, RealArg(0x80FF0000 + i)});
            Test_CallBuiltin("vertex_texcoord", {b, RealArg(0.5), RealArg(i)});
            Test_CallBuiltin("vertex_float4", {b, RealArg(1), RealArg(2), RealArg(3), RealArg(i)});
            Test_CallBuiltin("vertex_ubyte4", {b, RealArg(1), RealArg(2), RealArg(3), RealArg(i)});
        }
        Test_CallBuiltin("vertex_end", {b});
    };
    const RValue checked = NewBuffer();
    fill(checked);
    // Swapped between the two fills: checked was written by the validating writers, and fast is
    // created and written by the others.
    VertexBuffer_RegisterFastBuiltins(false);
    const RValue fast = NewBuffer();
    fill(fast);
    // Fetched after both fills, when neither block will grow again before the comparison.
    const VertexBuffer *a = VertexBuffer_Get(IndexOf(checked)), *f = VertexBuffer_Get(IndexOf(fast));
    EXPECT_EQ(f->vertexCount, 3);
    // Asserted first, because the memcmp below uses a's length for both blocks.
    ASSERT_EQ(f->writePosition, a->writePosition);
    EXPECT_EQ(std::memcmp(f->data, a->data, a->writePosition), 0);

    // The one cheap check: a live, unfrozen buffer being written.
    const RValue unbegun = NewBuffer();
    const RValue deleted = NewBuffer();
    Test_CallBuiltin("vertex_delete_buffer", {deleted});
    // Freezing comes after the byte comparison, which reads fast's data.
    Test_CallBuiltin("vertex_freeze", {fast});
    EXPECT_EQ(Test_CallError("vertex_position", {deleted, RealArg(1), RealArg(1)}),
              "VERTEX BUILDER: Illegal vertex buffer specified.");
    EXPECT_EQ(Test_CallError("vertex_float4", {fast, RealArg(1), RealArg(1), RealArg(1), RealArg(1)}),
              "VERTEX BUILDER: Illegal vertex buffer specified.");
    EXPECT_EQ(Test_CallError("vertex_colour", {unbegun, RealArg(1), RealArg(1)}),
              "VERTEX BUILDER: Must use vertex_begin() before writing to buffer");
    EXPECT_EQ(Test_CallError("vertex_freeze", {deleted}), "vertex_freeze: Illegal vertex buffer specified.");
    // vertex_submit is swapped too and has its own text for a bad index, unlike the message the
    // validating version gives.
    EXPECT_EQ(Test_CallError("vertex_submit", {deleted, RealArg(4), RealArg(-1)}),
              "Vertex Submit being passed an invalid buffer index");
    // checked was filled by the validating writers, yet it is submitted by the fast version: the
    // buffers are the same objects in both modes. A negative offset is still refused there.
    EXPECT_EQ(Test_CallError("vertex_submit_ext", {checked, RealArg(4), RealArg(-1), RealArg(-2), RealArg(1)}),
              "vertex_submit_ext: offset cannot be a negative number!");

    // Elements written out of format order and bigger than the format's:
    // nonsense vertices, but nothing written or read outside the blocks.
    const RValue small = Format({{"custom", "1", "1"}});  // 4 bytes
    // 100 float4 writes put down 1600 bytes through a format whose stride is 4, into a block of
    // 256. Room has to be made for what is written, 16 bytes at a time, not for one stride.
    const RValue misuse = Test_CallBuiltin("vertex_create_buffer_ext", {RealArg(256)});
    Test_CallBuiltin("vertex_begin", {misuse, small});
    for (int i = 0; i < 100; ++i)
        Test_CallBuiltin("vertex_float4", {misuse, RealArg(i), RealArg(i), RealArg(i), RealArg(i)});
    Test_CallBuiltin("vertex_end", {misuse});
    EXPECT_EQ(Test_CallError("vertex_submit", {misuse, RealArg(1), RealArg(-1)}), "");
    // The same buffer is begun again with the 40-byte format. 100 float1 writes make 400 bytes,
    // while 100 whole vertices would need 4000, so counting each write as a vertex would let the
    // submission read far past the data.
    Test_CallBuiltin("vertex_begin", {misuse, format});
    for (int i = 0; i < 100; ++i) Test_CallBuiltin("vertex_float1", {misuse, RealArg(i)});
    Test_CallBuiltin("vertex_end", {misuse});
    EXPECT_EQ(Test_CallError("vertex_submit", {misuse, RealArg(4), RealArg(-1)}), "");
    EXPECT_EQ(Test_CallError("vertex_freeze", {misuse}), "");
    // The fast vertex_submit does not reject primitive 6 for a frozen buffer, where the validating
    // one reports a primitive type error.
    EXPECT_EQ(Test_CallError("vertex_submit", {misuse, RealArg(6), RealArg(-1)}), "");
    GR_Batch_Flush();
    // Puts the validating writers back under the shared names.
    VertexBuffer_RegisterFastBuiltins(true);
}

TEST_F(VertexBufferTest, UpdatesCheckAlignmentAndGrowToWhatTheyWrite) {
    const RValue format = Format({{"position"}, {"colour"}});  // 12 bytes: components at 0, 4, 8
    const RValue b = Filled(format, 2);
    const int32_t source = Buffer_Create(36, 0, 1);
    // Each byte is its offset plus one, so a word read back tells where in the source it came
    // from, and none of them looks like a zeroed byte.
    for (int i = 0; i < 36; ++i) Buffer_Get(source)->m_pData[i] = static_cast<uint8_t>(i + 1);
    const RValue src = Buf(source);
    const struct {
        std::vector<RValue> args;
        const char* error;
    } errors[] = {
        {{b, RealArg(2), src},
         "vertex_update_buffer_from_buffer: destination offset must be aligned to a vertex element"},
        {{b, RealArg(0), src, RealArg(0), RealArg(6)},
         "vertex_update_buffer_from_buffer: destination size must be aligned to a vertex element"},
        {{b, RealArg(0)}, "vertex_update_buffer_from_buffer: Illegal argument count"},
        {{VB(40), RealArg(0), src}, "vertex_update_buffer_from_buffer: Vertex Buffer index is out of range"},
        {{b, RealArg(-4), src}, "vertex_update_buffer_from_buffer: destination offset must be a positive number"},
        {{b, RealArg(0), Buf(77)}, "vertex_update_buffer_from_buffer: specified buffer doesn't exists"},
        {{b, RealArg(0), src, RealArg(-1)},
         "vertex_update_buffer_from_buffer: source offset must be a positive number"},
        {{NewBuffer(), RealArg(0), src}, "vertex_update_buffer_from_buffer: unknown vertex buffer format"},
        // Past 2 GiB: refused, nothing written.
        {{b, RealArg(2147483640), src}, "Memory allocation failed: Attempting to allocate 2147483676 bytes"},
    };
    // None of these may change b, whose two vertices the steps below build on. The last row needs
    // 2147483640 + 36 = 2147483676 bytes, more than a signed 32-bit number holds, so the sum must
    // be made in a wider type to be refused with that figure.
    for (const auto& e : errors) EXPECT_EQ(Test_CallError("vertex_update_buffer_from_buffer", e.args), e.error);

    // 8 bytes from source offset 4 at byte 28 (component 4 of vertex 2), then
    // 24 bytes at 36: the block grows to exactly 60 and holds 5 vertices.
    EXPECT_EQ(Test_CallError("vertex_update_buffer_from_buffer", {b, RealArg(28), src, RealArg(4), RealArg(8)}), "");
    // Source bytes 4 to 7 hold 5, 6, 7 and 8.
    EXPECT_EQ(Word(b, 28), 0x08070605u);
    // The write ends at 28 + 8 = 36, and 36 / 12 = 3 vertices: the count follows the furthest byte
    // written, though the start of vertex 2 was never set.
    EXPECT_EQ(Real("vertex_get_number", {b}), 3);
    // A size of -1 takes the rest of the source, 36 - 12 = 24 bytes. They end at 60, which makes 5
    // vertices.
    EXPECT_EQ(Test_CallError("vertex_update_buffer_from_buffer", {b, RealArg(36), src, RealArg(12), RealArg(-1)}), "");
    EXPECT_EQ(Real("vertex_get_buffer_size", {b}), 32768);  // big enough already
    EXPECT_EQ(Real("vertex_get_number", {b}), 5);
    // Made from a byte buffer, the block has no spare room, so the next update has to grow it.
    const RValue exact = Test_CallBuiltin("vertex_create_buffer_from_buffer", {src, format});
    EXPECT_EQ(Real("vertex_get_buffer_size", {exact}), 36);
    Test_CallError("vertex_update_buffer_from_buffer", {exact, RealArg(24), src});
    // 24 + 36 = 60: an update grows the block to just what it needs, without the extra half the
    // writers add.
    EXPECT_EQ(Real("vertex_get_buffer_size", {exact}), 60);
    EXPECT_EQ(Real("vertex_get_number", {exact}), 5);
    // Byte 56 was written from source byte 32, so the word is made of 33 to 36, or 0x21 to 0x24.
    EXPECT_EQ(Word(exact, 56), 0x24232221u);

    // Vertex to vertex: the destination takes the source's format.
    const RValue dest = NewBuffer();
    // Offsets and counts are in vertices here, not bytes. Two vertices go to places 1 and 2, so
    // dest counts 3 although nothing was written to vertex 0.
    EXPECT_EQ(Test_CallError("vertex_update_buffer_from_vertex", {dest, RealArg(1), b, RealArg(1), RealArg(2)}), "");
    EXPECT_EQ(Real("vertex_get_number", {dest}), 3);
    // Compares 24 bytes from byte 12, the two copied vertices only.
    EXPECT_EQ(std::memcmp(Bytes(dest) + 12, Bytes(b) + 12, 24), 0);
    // The same elements in another order: another layout.
    const RValue other = Filled(Format({{"colour"}, {"position"}}), 2);
    const RValue frozen = Filled(format, 2);
    Test_CallBuiltin("vertex_freeze", {frozen});
    const struct {
        std::vector<RValue> args;
        const char* error;
    } vertexErrors[] = {
        {{dest, RealArg(0), dest},
         "vertex_update_buffer_from_vertex: source and destination cannot be the same vertex buffer"},
        {{dest, RealArg(0), other},
         "vertex_update_buffer_from_vertex: source and destination vertex buffers must use the same vertex format"},
        {{dest, RealArg(0), frozen}, "vertex_update_buffer_from_vertex: source vertex buffer cannot be frozen"},
        {{frozen, RealArg(0), dest}, "vertex_update_buffer_from_vertex: destination vertex buffer cannot be frozen"},
        {{dest, RealArg(-1), b}, "vertex_update_buffer_from_vertex: destination vertex must be a positive number"},
        {{dest, RealArg(0), b, RealArg(-1)},
         "vertex_update_buffer_from_vertex: source vertex must be a positive number"},
        {{VB(40), RealArg(0), b}, "vertex_update_buffer_from_vertex: destination vertex buffer index is out of range"},
        {{dest, RealArg(0), VB(40)}, "vertex_update_buffer_from_vertex: source vertex buffer index is out of range"},
        {{dest, RealArg(0), NewBuffer()}, "vertex_update_buffer_from_vertex: unknown source vertex buffer format"},
        {{dest}, "vertex_update_buffer_from_vertex: Illegal argument count"},
    };
    // dest has taken over b's format from the copy above, which is why the row with other fails on
    // the format and not for want of one.
    for (const auto& e : vertexErrors) EXPECT_EQ(Test_CallError("vertex_update_buffer_from_vertex", e.args), e.error);
    // The update from a byte buffer refuses a frozen destination too, with a text of its own.
    EXPECT_EQ(Test_CallError("vertex_update_buffer_from_buffer", {frozen, RealArg(0), src}),
              "vertex_update_buffer_from_buffer: cannot update a frozen vertex buffer");
}

TEST_F(VertexBufferTest, CreatingFromByteBuffersReadsInsideThemOrGoesRound) {
    const RValue format = Format({{"position"}, {"colour"}});  // 12 bytes
    // Same size and alignment; only the second argument differs, and 2 is the wrapping kind.
    const int32_t fixed = Buffer_Create(40, 0, 1), wrap = Buffer_Create(40, 2, 1);
    // Each byte equals its own offset, so the expected words below spell out the source offsets
    // they were read from.
    for (int i = 0; i < 40; ++i) Buffer_Get(fixed)->m_pData[i] = Buffer_Get(wrap)->m_pData[i] = uint8_t(i);
    const RValue whole = Test_CallBuiltin("vertex_create_buffer_from_buffer", {Buf(fixed), format});
    // 40 / 12 = 3 whole vertices; the last 4 bytes are left out.
    EXPECT_EQ(Real("vertex_get_number", {whole}), 3);
    // Two vertices from offset 4 end at 4 + 24 = 28, inside the 40 bytes. The offset need not be a
    // multiple of the stride.
    const RValue part =
        Test_CallBuiltin("vertex_create_buffer_from_buffer_ext", {Buf(fixed), format, RealArg(4), RealArg(2)});
    EXPECT_EQ(Real("vertex_get_number", {part}), 2);
    EXPECT_EQ(Word(part, 0), 0x07060504u);
    // A wrapping source goes round its end: bytes 32..39, then 0..15.
    const RValue round =
        Test_CallBuiltin("vertex_create_buffer_from_buffer_ext", {Buf(wrap), format, RealArg(32), RealArg(2)});
    // Bytes 4 to 7 of the result are the last four of the source, 36 to 39, and the next word
    // starts over at source byte 0.
    EXPECT_EQ(Word(round, 4), 0x27262524u);
    EXPECT_EQ(Word(round, 8), 0x03020100u);
    // A negative count takes every whole vertex from the offset.
    const RValue rest =
        Test_CallBuiltin("vertex_create_buffer_from_buffer_ext", {Buf(fixed), format, RealArg(10), RealArg(-1)});
    // (40 - 10) / 12 = 2, rounded down.
    EXPECT_EQ(Real("vertex_get_number", {rest}), 2);
    // The first row would need 20 + 24 = 44 of 40 bytes. The fixed buffer refuses that, where the
    // wrapping one above went round.
    const struct {
        const char* builtin;
        std::vector<RValue> args;
        const char* error;
    } errors[] = {
        {"vertex_create_buffer_from_buffer_ext", {Buf(fixed), format, RealArg(20), RealArg(2)},
         "vertex_create_buffer_from_buffer_ext: trying to read outside of the buffer"},
        {"vertex_create_buffer_from_buffer_ext", {Buf(fixed), format, RealArg(-4), RealArg(1)},
         "vertex_create_buffer_from_buffer_ext: trying to read outside of the buffer"},
        {"vertex_create_buffer_from_buffer_ext", {Buf(fixed), format, RealArg(0)},
         "vertex_create_buffer_from_buffer_ext: Illegal argument count"},
        {"vertex_create_buffer_from_buffer_ext", {Buf(99), format, RealArg(0), RealArg(1)},
         "vertex_create_buffer_from_buffer_ext: specified buffer doesn't exists"},
        {"vertex_create_buffer_from_buffer_ext", {Buf(fixed), RealArg(3), RealArg(0), RealArg(1)},
         "vertex_create_buffer_from_buffer_ext: specified vertex format doesn't exist"},
        {"vertex_create_buffer_from_buffer", {Buf(99), format},
         "vertex_create_buffer_from_buffer: specified buffer doesn't exists"},
        {"vertex_create_buffer_from_buffer", {Buf(fixed), RealArg(3)},
         "vertex_create_buffer_from_buffer: specified vertex format doesn't exist"},
        {"vertex_create_buffer_from_buffer", {Buf(fixed)}, "vertex_create_buffer_from_buffer: Illegal argument count"},
    };
    // The plain built-in and the _ext one run the same kinds of checks, but each puts its own name
    // in the message.
    for (const auto& e : errors) EXPECT_EQ(Test_CallError(e.builtin, e.args), e.error) << e.builtin;
}

TEST_F(VertexBufferTest, ByteBufferBuiltinsReadRealVertexBuffers) {
    const RValue format = Format({{"position"}, {"colour"}});
    const RValue b = Filled(format, 4);
    RValue copy = Test_CallBuiltin("buffer_create_from_vertex_buffer", {b, RealArg(0), RealArg(1)});
    IBuffer* created = Buffer_Get(IndexOf(copy));
    ASSERT_NE(created, nullptr);
    // Sized by the vertices, 4 * 12 = 48, and not by the vertex buffer's much larger block.
    ASSERT_EQ(created->m_Size, 48);
    EXPECT_EQ(std::memcmp(created->m_pData, Bytes(b), 48), 0);
    const int32_t dest = Buffer_Create(24, 0, 1);
    // Five vertices are asked for from vertex 2 of 4, so two are copied: 24 bytes from byte 24,
    // which just fill dest.
    EXPECT_EQ(Test_CallError("buffer_copy_from_vertex_buffer", {b, RealArg(2), RealArg(5), Buf(dest), RealArg(0)}), "");
    EXPECT_EQ(std::memcmp(Buffer_Get(dest)->m_pData, Bytes(b) + 24, 24), 0);

    // Never begun, so it has neither a format nor vertices.
    const RValue empty = NewBuffer();
    const RValue frozen = Filled(format, 2);
    Test_CallBuiltin("vertex_freeze", {frozen});
    // An empty and a frozen source are told apart by their texts, for the creating and the copying
    // built-in alike.
    EXPECT_EQ(Test_CallError("buffer_create_from_vertex_buffer", {empty, RealArg(0), RealArg(1)}),
              "buffer_create_from_vertex_buffer: Can't create buffer from empty vertex buffer.");
    EXPECT_EQ(Test_CallError("buffer_create_from_vertex_buffer", {frozen, RealArg(0), RealArg(1)}),
              "buffer_create_from_vertex_buffer: Can't create buffer from frozen vertex buffer.");
    EXPECT_EQ(Test_CallError("buffer_copy_from_vertex_buffer", {frozen, RealArg(0), RealArg(1), Buf(dest), RealArg(0)}),
              "buffer_copy_from_vertex_buffer: Can't copy from frozen vertex buffer.");
    EXPECT_EQ(Test_CallError("buffer_copy_from_vertex_buffer", {empty, RealArg(0), RealArg(1), Buf(dest), RealArg(0)}),
              "buffer_copy_from_vertex_buffer: Can't copy from empty vertex buffer.");
}

// VertexFormat_SwapEndian against tools/make_swap_endian_fixture.py's model.
TEST(VertexFormatSwapEndian, MatchesThePythonModel) {
    std::ifstream in(Test_DataPath("graphics/swap_endian.txt"));
    ASSERT_TRUE(in.good());
    // Turns pairs of hex digits into bytes; the i + 1 bound keeps substr on whole pairs, so a
    // single trailing digit is ignored.
    auto hex = [](const std::string& text) {
        std::vector<uint8_t> bytes;
        for (size_t i = 0; i + 1 < text.size(); i += 2) bytes.push_back(uint8_t(std::stoi(text.substr(i, 2), nullptr, 16)));
        return bytes;
    };
    int cases = 0;
    for (std::string line; std::getline(in, line);) {
        // Lines that do not start a case are skipped. The two data lines of a case are read
        // further down, so they never come through here.
        if (line.rfind("case ", 0) != 0) continue;
        std::string types;
        int count = 0, start = 0, size = 0, wrap = 0;
        // 63 characters and the terminator, matching the %63s in the scan.
        char typeText[64] = {};
        ASSERT_EQ(sscanf(line.c_str(), "case types=%63s count=%d start=%d size=%d wrap=%d", typeText, &count, &start,
                         &size, &wrap),
                  5)
            << line;
        VertexFormat format;
        // The types are a comma-separated list, one number for each element, in the order they lie
        // in the vertex.
        std::stringstream list(typeText);
        int bit = 1;
        for (std::string t; std::getline(list, t, ',');) {
            // Every element has usage 1 and a bit of its own: 1, 2, 4 and so on.
            VertexFormat_AddElement(&format, std::stoi(t), 1, bit);
            bit <<= 1;
        }
        std::string inLine, outLine;
        // The input line and the expected output line must follow their case directly.
        ASSERT_TRUE(std::getline(in, inLine) && std::getline(in, outLine));
        // Skips the three characters in front of the input's hex digits; the expected line has
        // four.
        std::vector<uint8_t> data = hex(inLine.substr(3));
        const std::vector<uint8_t> expected = hex(outLine.substr(4));
        VertexFormat_SwapEndian(&format, data.data(), count, start, size, wrap != 0);
        // The swap works in place and the whole block is compared, so bytes that should have been
        // left alone are checked as well.
        EXPECT_EQ(data, expected) << line;
        ++cases;
    }
    // Catches a short or empty fixture, with which the loop would otherwise pass without checking
    // much.
    EXPECT_EQ(cases, 9);
}

}  // namespace
