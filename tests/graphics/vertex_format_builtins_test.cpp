// The vertex-format built-ins through the built-in table: construction,
// the registry, and every error the adds and ends report.
#include <gtest/gtest.h>

#include <string>

#include "graphics/vertex_batch.h"
#include "runner/run_globals.h"
#include "support/error_capture.h"
#include "value/builtin_registry.h"
#include "value/runtime_error.h"
#include "value/rvalue.h"
#include "value/script_object.h"
#include "value/shared_array.h"
#include "value/shared_string.h"

namespace {

// Fixture that calls the built-ins by name through the function table, as a script call would, and
// compares the error text each one raises. SetUp rebuilds the table for every test, so a lookup
// finds what VertexFormat_RegisterBuiltins has just put there.
class VertexFormatBuiltinsTest : public ErrorTest {
protected:
    void SetUp() override {
        ErrorTest::SetUp();
        Function_FreeTable();
        VertexFormat_RegisterBuiltins();
    }
    void TearDown() override {
        // Formats live outside the fixture, so they are deleted here to keep one test's formats
        // from reaching the next.
        VertexFormat_DeleteAll();
        Function_FreeTable();
        ErrorTest::TearDown();
    }
    // Runs the built-in; gives "" or the error text raised.
    static std::string Run(const char* name, std::vector<RValue> args = {}, RValue* result = nullptr) {
        int32_t id = -1;
        EXPECT_TRUE(Function_Lookup(name, &id)) << name;
        const BuiltinFunction* f = Function_Get(id);
        RValue out = RValue_MakeUndefined();
        ClearLast();
        // A caller that passes its own result can fill it beforehand and see afterwards whether
        // the built-in wrote to it; otherwise the value lands in a local and is dropped.
        f->function(result ? result : &out, nullptr, nullptr, static_cast<int32_t>(args.size()), args.data());
        const std::string error = LastError();
        const size_t blank = error.find("\n\n\n");
        // Keeps what follows the three newlines and drops the final character. For "H\n\n\nabc\n",
        // blank is 1 and the size is 8, so this takes 3 characters from index 4: "abc". Text
        // without the marker comes back whole, which is also how "" means no error.
        return blank == std::string::npos ? error : error.substr(blank + 3, error.size() - blank - 4);
    }
    // The reference is released before the pointer is cleared, and the null keeps a second call
    // from releasing it again.
    static void ClearLast() {
        if (g_LastError) SharedString_Unref(g_LastError);
        g_LastError = nullptr;
        g_GameEnding = false;  // each error is fatal: let the next one report too
        g_PendingRoom = -1;
    }
};

TEST_F(VertexFormatBuiltinsTest, BuildsARegisteredFormat) {
    EXPECT_EQ(Run("vertex_format_begin"), "");
    // The refused begin leaves the first format open, so the adds below still go into it.
    EXPECT_EQ(Run("vertex_format_begin"), "vertex_format_begin(): Can't start a new format, still creating another one.");
    EXPECT_EQ(Run("vertex_format_add_position_3d"), "");
    EXPECT_EQ(Run("vertex_format_add_color"), "");
    EXPECT_EQ(Run("vertex_format_add_texcoord"), "");
    // Neither rejected custom add may leave an element behind; the stride and the element count
    // checked below would both show it.
    EXPECT_EQ(Run("vertex_format_add_custom", {RValue_MakeReal(7), RValue_MakeReal(1)}),
              "vertex_format_add_custom(): illegal types");
    EXPECT_EQ(Run("vertex_format_add_custom", {RValue_MakeReal(1), RValue_MakeReal(15)}),
              "vertex_format_add_custom(): illegal usage");
    EXPECT_EQ(Run("vertex_format_add_custom", {RValue_MakeReal(4), RValue_MakeReal(6)}), "");
    RValue ref;
    EXPECT_EQ(Run("vertex_format_end", {}, &ref), "");
    ASSERT_EQ(ref.kind & RVK_MASK, static_cast<uint32_t>(RVK_REF));
    // The format id sits in the low 32 bits of the reference.
    const int32_t id = static_cast<int32_t>(ref.i64 & 0xFFFFFFFF);
    const VertexFormat* f = VertexFormat_Get(id);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(id & 0x1000000, 0x1000000);
    // Position, colour, texcoord and the accepted custom element, in the order added: 40 bytes.
    EXPECT_EQ(f->stride, 12 + 4 + 8 + 16);
    EXPECT_EQ(f->elements[3].usage, 4);  // custom usage 6 is stored as 4
    EXPECT_EQ(f->gl[3].usageIndex, 1);
    EXPECT_EQ(Run("vertex_format_end"), "vertex_format_end(): Can't end format, you haven't started one yet.");
    RValue info = RValue_MakeUndefined();
    EXPECT_EQ(Run("vertex_format_get_info", {ref}, &info), "");
    ASSERT_EQ(info.kind & RVK_MASK, static_cast<uint32_t>(RVK_STRUCT));
    EXPECT_EQ(ScriptObject_FindMemberByName(info.obj, "stride")->real, 40);
    EXPECT_EQ(ScriptObject_FindMemberByName(info.obj, "num_elements")->real, 4);
    const RValue* elements = ScriptObject_FindMemberByName(info.obj, "elements");
    ASSERT_EQ(elements->kind & RVK_MASK, static_cast<uint32_t>(RVK_ARRAY));
    // Index 1 is the second element added, so its offset is the 12 bytes of the 3D position before
    // it.
    ScriptObject* colour = SharedArray_GetElement(elements->array, 1)->obj;
    EXPECT_EQ(ScriptObject_FindMemberByName(colour, "usage")->real, 2);
    EXPECT_EQ(ScriptObject_FindMemberByName(colour, "size")->real, 4);
    EXPECT_EQ(ScriptObject_FindMemberByName(colour, "offset")->real, 12);
    EXPECT_EQ(Run("vertex_format_delete", {ref}), "");
    // A marker value that shows whether the call touches its result.
    RValue none = RValue_MakeReal(-5);
    EXPECT_EQ(Run("vertex_format_get_info", {ref}, &none), "");
    EXPECT_EQ(none.real, -5);  // nothing written for an unknown format
    EXPECT_EQ(VertexFormat_Get(id), nullptr);
}

TEST_F(VertexFormatBuiltinsTest, AddsWithoutAFormatOrBeyondThirtyTwoElements) {
    EXPECT_EQ(Run("vertex_format_add_normal"), "vertex_format_add_normal(): haven't started a new format.");
    // The custom add makes the same two checks as the others.
    EXPECT_EQ(Run("vertex_format_add_custom", {RValue_MakeReal(1), RValue_MakeReal(1)}),
              "vertex_format_add_custom(): haven't started a new format.");
    Run("vertex_format_begin");
    // Fills the format exactly to its limit, so the next add is the 33rd. The assert stops at the
    // first failed add and prints its index.
    for (int i = 0; i < 32; ++i) ASSERT_EQ(Run("vertex_format_add_position"), "") << i;
    EXPECT_EQ(Run("vertex_format_add_position"), "vertex_format_add_position(): Too many elements");
    EXPECT_EQ(Run("vertex_format_add_custom", {RValue_MakeReal(1), RValue_MakeReal(1)}),
              "vertex_format_add_custom(): Too many elements");
}

}  // namespace
