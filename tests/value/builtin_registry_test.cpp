/*
 * Registers native functions in a process-wide table and checks how they are found, replaced,
 * flagged and called. A record's id is its position in the table, and a name lookup asks the
 * script and extension finders before the table itself. Calls go by id with g_CurrentBuiltin set
 * around them, which is how the argument readers know the function to name in an error. The table,
 * the finders and the current built-in are shared global state, so the fixture clears the table
 * before each test and resets the table and finders after it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/error_capture.h"
#include "support/value_args.h"
#include "value/arg_readers.h"
#include "value/builtin_registry.h"
#include "value/rvalue.h"
#include "value/variable_names.h"

namespace {

// Two functions that do nothing but have separate names, so that a test can tell which of them a
// record holds.
void F_Noop(RValue*, ScriptObject*, ScriptObject*, int32_t, RValue*) {}
void F_Other(RValue*, ScriptObject*, ScriptObject*, int32_t, RValue*) {}

// Reads a real and a string, and returns their text joined.
void F_TestJoin(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    *result = RValue_MakeReal(-1.0);
    // The result already holds -1.0 here, so when a reader throws, the caller is left with that
    // default.
    double number = Arg_ReadReal(args, 0);
    const char* text = Arg_ReadString(args, 1);
    *result = RValue_MakeReal(number + static_cast<double>(strlen(text)));
}

// Calls a built-in by id as the virtual machine does: the running built-in
// is set around the call.
void CallBuiltin(int32_t id, RValue* result, int32_t argc, RValue* args) {
    const BuiltinFunction* record = Function_Get(id);
    ASSERT_NE(record, nullptr);
    // The previous value is kept and put back after the call, so a built-in that calls another one
    // is named correctly again afterwards.
    const BuiltinFunction* outer = g_CurrentBuiltin;
    g_CurrentBuiltin = record;
    record->function(result, nullptr, nullptr, argc, args);
    g_CurrentBuiltin = outer;
}

// The id Function_Lookup gives, or -2 when it reports no match.
int32_t LookupId(const char* name) {
    // Function_Lookup writes -1 on a miss, so the separate -2 shows that the miss was also
    // reported through the return value.
    int32_t id;
    return Function_Lookup(name, &id) ? id : -2;
}

// Starts and ends each test with an empty table, so ids count from 0 whatever ran before.
class BuiltinRegistry : public ErrorTest {
protected:
    void SetUp() override {
        ErrorTest::SetUp();
        Function_FreeTable();
    }
    void TearDown() override {
        Function_FreeTable();
        Function_SetCallableFinders(nullptr, nullptr);
        Asset_SetFinder(nullptr);
        ErrorTest::TearDown();
    }
};

}  // namespace

TEST_F(BuiltinRegistry, RegisterLookUpReplaceAndFree) {
    Function_Register("draw_self", F_Noop, 0, 1);
    Function_Register("string_join", F_TestJoin, -1);
    // A repeated name is not merged: this becomes record 2, and the count is 3.
    Function_Register("draw_self", F_Other, 3);
    EXPECT_EQ(Function_Count(), 3);
    EXPECT_EQ(Function_Capacity(), 500);

    EXPECT_EQ(LookupId("string_join"), 1);
    EXPECT_EQ(LookupId("draw_self"), 0);  // the first record of a name
    int32_t id;
    // The match is exact and depends on case. A prefix, an empty name and a null pointer are all
    // plain misses.
    for (const char* missing : {"Draw_self", "draw", "", static_cast<const char*>(nullptr)}) {
        // Any value other than -1 will do here; it proves that a miss writes the id.
        id = 99;
        EXPECT_FALSE(Function_Lookup(missing, &id));
        EXPECT_EQ(id, -1);
    }

    const char* name = nullptr;
    BuiltinFn fn = nullptr;
    int32_t argc = 7;
    Function_GetInfo(1, &name, &fn, &argc);
    EXPECT_STREQ(name, "string_join");
    EXPECT_EQ(fn, F_TestJoin);
    EXPECT_EQ(argc, -1);
    name = "untouched";
    // The valid ids are 0 to 2, so both 3 and -1 are out of range and must leave the outputs as
    // they were.
    Function_GetInfo(3, &name, &fn, &argc);
    Function_GetInfo(-1, &name, &fn, &argc);
    EXPECT_STREQ(name, "untouched");

    // Replacing by name changes the first record of that name only: record 0 gets the new function
    // and record 2 keeps F_Other.
    Function_Replace("draw_self", F_TestJoin);
    EXPECT_EQ(Function_Get(0)->function, F_TestJoin);
    EXPECT_EQ(Function_Get(2)->function, F_Other);
    // An unknown name is ignored, and no record is added for it.
    Function_Replace("no_such", F_Noop);

    Function_FreeTable();
    EXPECT_EQ(Function_Count(), 0);
    EXPECT_EQ(Function_Capacity(), 0);
    EXPECT_EQ(Function_Get(0), nullptr);
}

// The call instruction runs a flagged record's function without testing it
// for null: a record without a function never keeps a flag.
TEST_F(BuiltinRegistry, FlagsStayOnlyOnARecordWithAFunction) {
    Function_Register("light", F_Noop, 0);
    Function_Register("empty", nullptr, 0);
    Function_SetFlags("light", BUILTIN_LIGHT_PLAIN);
    Function_SetFlags("empty", BUILTIN_LIGHT);
    EXPECT_EQ(Function_Get(0)->flags, BUILTIN_LIGHT_PLAIN);
    EXPECT_EQ(Function_Get(1)->flags, 0u);
    // Taking the function away must clear the flag that the record already has, and the next call
    // must not be able to set one again.
    Function_Replace("light", nullptr);
    Function_SetFlags("light", BUILTIN_LIGHT);
    EXPECT_EQ(Function_Get(0)->flags, 0u);
    Function_FreeTable();
}

TEST_F(BuiltinRegistry, TheFiveHundredAndFirstGrowsTheTableTo1000) {
    // All the names are built before the first c_str is taken, so the vector cannot move the
    // strings in between. Being static, they also outlive the test body until TearDown has freed
    // the table.
    static std::vector<std::string> names;
    names.clear();
    for (int i = 0; i < 501; ++i) names.push_back("fn_" + std::to_string(i));
    for (int i = 0; i < 500; ++i) Function_Register(names[i].c_str(), F_Noop, 0);
    EXPECT_EQ(Function_Capacity(), 500);
    Function_Register(names[500].c_str(), F_Noop, 0);
    EXPECT_EQ(Function_Capacity(), 1000);
    // Records from before the growth keep their ids.
    EXPECT_EQ(LookupId("fn_0"), 0);
    EXPECT_EQ(LookupId("fn_500"), 500);
}

TEST_F(BuiltinRegistry, ScriptsComeFirstThenExtensionsThenBuiltins) {
    Function_Register("shared_name", F_Noop, 0);
    Function_Register("ext_only", F_Noop, 0);
    // shared_name is known to all three sources and ext_only to the last two, so each result shows
    // which source won. The id tells the source as well: script 4 becomes 100004 and extension 2
    // becomes 500002.
    Function_SetCallableFinders([](const char* n) { return strcmp(n, "shared_name") == 0 ? 4 : -1; },
                                [](const char* n) { return strcmp(n, "ext_only") == 0 || strcmp(n, "shared_name") == 0 ? 2 : -1; });
    EXPECT_EQ(LookupId("shared_name"), 100004);
    EXPECT_EQ(LookupId("ext_only"), 500002);
}

TEST_F(BuiltinRegistry, CurrentNameAndAssetRefs) {
    EXPECT_STREQ(Function_CurrentName(nullptr), "Unknown Function");
    // This record is never registered; the name is read from the record itself, not looked up in
    // the table.
    BuiltinFunction record{"sprite_get_name", F_Noop, 1};
    EXPECT_STREQ(Function_CurrentName(&record), "sprite_get_name");

    RValue v;
    EXPECT_FALSE(Asset_MakeRefFromName("spr_player", &v));  // no asset finder yet
    Asset_SetFinder([](const char* n, int32_t* kind) {
        *kind = 1;
        return strcmp(n, "spr_player") == 0 ? 12 : -1;
    });
    ASSERT_TRUE(Asset_MakeRefFromName("spr_player", &v));
    EXPECT_EQ(RValue_Kind(&v), RVK_REF);
    // The asset kind 1 from the finder is stored with 0x1000000 added, and the index 12 is kept
    // beside it in the same 64-bit payload.
    EXPECT_EQ(Ref_PayloadType(v.i64), 0x1000001u);
    EXPECT_EQ(Ref_PayloadIndex(v.i64), 12);
    EXPECT_FALSE(Asset_MakeRefFromName("spr_missing", &v));
    // A failed lookup overwrites the reference from before with the number -1.
    EXPECT_EQ(RValue_Kind(&v), RVK_NUMBER);
    EXPECT_EQ(v.real, -1.0);
}

// A built-in called through the table with arguments of the wrong kinds.
TEST_F(BuiltinRegistry, ArgumentErrorsNameTheRunningBuiltin) {
    Function_Register("test_join", F_TestJoin, 2);
    int32_t id = LookupId("test_join");
    RValue result = g_undefinedRV;

    {   // Right kinds.
        // The number 2 plus the three characters of "abc" gives 5.
        ValueArgs args{RValue_MakeReal(2), Test_String("abc")};
        CallBuiltin(id, &result, 2, args.data());
        EXPECT_EQ(result.real, 5.0);
    }
    {   // Before the game is loaded: reported directly, and the readers go on.
        // The kinds are swapped. Just the first argument is an error, because the string reader
        // turns the number 1 into the text "1".
        ValueArgs args{Test_String("text"), RValue_MakeReal(1)};
        CallBuiltin(id, &result, 2, args.data());
        EXPECT_EQ(LastError(),
                  "ERROR in\naction number 1\nof event 0/0\nfor object <undefined>:\n\n\n"
                  "test_join argument 1 incorrect type (string) expecting a Number (QBGR)\n");
        ASSERT_EQ(capture().console.size(), 1u);
        EXPECT_EQ(capture().console[0].rfind("ERROR!!! :: ERROR in\n", 0), 0u);
        EXPECT_EQ(result.real, 1.0);  // 0.0 from the failed read plus the text "1"
    }
    // These two lines bring about the loaded state, in which an argument error is thrown instead
    // of being reported directly.
    g_GameEnding = false;
    Variable_InitTables(0, 0, 0);
    {   // After: the error is an exception carrying the message.
        // The message counts arguments from 1, so args[1] is reported as argument 2.
        ValueArgs args{RValue_MakeReal(1), Test_Value(RVK_VEC3)};
        EXPECT_EQ(ThrownMessage([&] { CallBuiltin(id, &result, 2, args.data()); }),
                  "test_join argument 2 incorrect type (vec3) expecting a String (QBGS)");
        EXPECT_EQ(result.real, -1.0);  // the built-in's default stays
    }
}
