/*
 * Calls the script, timeline, object and event built-ins straight through their function pointers
 * and checks results, error texts and the tables they change. Call finds a function with Fn, runs
 * it and keeps the result in m_results; Number and Text read that result. Calls made by the
 * script_execute built-ins land in Record, which logs what it was given in s_calls. Errors arrive
 * as exceptions, which ThrownMessage turns into text. Kept results are freed before
 * WorldTest::TearDown takes the world down.
 */
#include "world/world_fixture.h"

#include <string>

#include "support/value_args.h"
#include "value/builtin_registry.h"
#include "value/shared_array.h"
#include "world/world_builtins.h"

namespace {

class WorldBuiltins : public WorldTest {
protected:
    void SetUp() override {
        WorldTest::SetUp();
        // Ids follow the order of registration, so the table is emptied first and test_filler
        // takes id 0. That gives test_record the id in kRecord.
        Function_FreeTable();
        Function_Register("test_filler", nullptr, -1);
        Function_Register("test_record", Record, -1);
        // s_calls is static because Record is a plain function without a fixture pointer, so it
        // outlives a test and has to be cleared here.
        s_calls.clear();
    }
    void TearDown() override {
        // Goes first, while the world that the results came from still stands. A second call does
        // no harm, as the list is emptied after freeing; tests also call it at their end.
        TearDownResults();
        Function_FreeTable();
        WorldTest::TearDown();
    }

    // Searches WorldBuiltins_Table, not the function table, which holds just the two test
    // functions after SetUp.
    static BuiltinFn Fn(const char* name) {
        int32_t count = 0;
        const BuiltinFunction* table = WorldBuiltins_Table(&count);
        for (int32_t i = 0; i < count; ++i)
            if (std::string(table[i].name) == name) return table[i].function;
        ADD_FAILURE() << "no built-in " << name;
        return nullptr;
    }
    // Calls a built-in; the result stays with the caller (released at the end of the test).
    RValue Call(const char* name, std::initializer_list<RValue> values, ScriptObject* self = nullptr) {
        ValueArgs args(values);
        // -999 is a value no test expects, so a built-in that never writes its result shows up as
        // a mismatch.
        RValue result = RValue_MakeReal(-999);
        Fn(name)(&result, self, self, args.size(), args.data());
        // Not reached when the built-in throws, so a failed call leaves nothing to free. The kept
        // value and the returned one are the same, so a test must not free what it gets.
        m_results.push_back(result);
        return result;
    }
    // Reads the real field without looking at the kind, which suits numbers and bools. References
    // are read through i64 instead, as with timeline_add.
    double Number(const char* name, std::initializer_list<RValue> values) { return Call(name, values).real; }
    std::string Text(const char* name, std::initializer_list<RValue> values) {
        RValue v = Call(name, values);
        // The kind is checked first because str means something only for a string.
        return RValue_Kind(&v) == RVK_STRING ? SharedString_Text(v.str) : "<not a string>";
    }
    static RValue N(double v) { return RValue_MakeReal(v); }
    // An array of 0, 1, ..., n - 1.
    static RValue Numbers(int32_t n) {
        RValue a = Test_Array(n);
        for (int32_t i = 0; i < n; ++i) *SharedArray_GetElement(a.array, i) = RValue_MakeReal(i);
        return a;
    }

    void TearDownResults() {
        for (RValue& v : m_results) RValue_Free(&v);
        m_results.clear();
    }

    // What test_record was called with: "<name>:<argc>:<args...>".
    static void Record(RValue* result, ScriptObject*, ScriptObject*, int32_t argc, RValue* args) {
        // The name comes from g_CurrentBuiltin, so the log also proves that the caller set it
        // before the call.
        std::string call = Function_CurrentName(g_CurrentBuiltin) + std::string(":") + std::to_string(argc) + ":";
        for (int32_t i = 0; i < argc; ++i) call += std::to_string(static_cast<int>(RValue_ToReal(&args[i]))) + ",";
        s_calls.push_back(call);
        *result = RValue_MakeReal(42);
    }
    inline static std::vector<std::string> s_calls;
    std::vector<RValue> m_results;
    static constexpr int32_t kRecord = 1;  // test_record's id
};

TEST_F(WorldBuiltins, ScriptExecuteCallsABuiltinWithTheRemainingArguments) {
    // The id may be a script reference or a plain number. It is taken off the front, so three
    // values reach test_record as two, and the 42 that Record returns is passed back.
    EXPECT_EQ(Number("script_execute", {RValue_MakeRef(REFID_SCRIPT, kRecord), N(7), N(8)}), 42);
    EXPECT_EQ(Number("script_execute", {N(kRecord)}), 42);
    EXPECT_EQ(s_calls, (std::vector<std::string>{"test_record:2:7,8,", "test_record:0:"}));
    EXPECT_EQ(ThrownMessage([&] { Call("script_execute", {N(500)}); }), "Trying to execute non-existing script.");
    EXPECT_EQ(ThrownMessage([&] { Call("script_execute", {N(100003)}); }), "Trying to execute non-existing script.");
    EXPECT_EQ(ThrownMessage([&] { Call("script_execute", {N(-1)}); }), "Trying to execute non-existing script.");
    TearDownResults();
}

TEST_F(WorldBuiltins, ScriptExecuteExtTakesItsArgumentsFromAnArray) {
    struct Case {
        int argc;
        int offset, numArgs;
        const char* call;
    };
    // The array is 0 to 4. Offset 2 with a count of 10 is cut to the three elements left, and
    // offset 5, equal to the length, is allowed but passes nothing.
    const Case cases[] = {
        {1, 0, 0, "test_record:0:"},          {2, 0, 0, "test_record:5:0,1,2,3,4,"},
        {3, 2, 0, "test_record:3:2,3,4,"},    {4, 2, 10, "test_record:3:2,3,4,"},
        {4, 1, 2, "test_record:2:1,2,"},      {4, 5, 3, "test_record:0:"},
        {4, 1, -3, "test_record:0:"},  // a negative count passes nothing
    };
    for (const Case& c : cases) {
        s_calls.clear();
        ValueArgs args({N(kRecord), Numbers(5), N(c.offset), N(c.numArgs)});
        RValue result = g_undefinedRV;
        // Called without Call because argc has to be smaller than the list in some cases: four
        // values are always there, but the built-in may look at only the first argc.
        Fn("script_execute_ext")(&result, nullptr, nullptr, c.argc, args.data());
        ASSERT_EQ(s_calls.size(), 1u);
        EXPECT_EQ(s_calls[0], c.call) << c.argc << " " << c.offset << " " << c.numArgs;
        EXPECT_EQ(result.real, 42);
    }
    s_calls.clear();
    // Offset 6 is the first one past the length of 5, which itself was accepted above.
    EXPECT_EQ(ThrownMessage([&] { Call("script_execute_ext", {N(kRecord), Numbers(5), N(6)}); }),
              "array base offset 6 is out of range 0..5");
    EXPECT_EQ(ThrownMessage([&] { Call("script_execute_ext", {N(kRecord), Numbers(5), N(-1)}); }),
              "array base offset -1 is out of range 0..5");
    EXPECT_EQ(ThrownMessage([&] { Call("script_execute_ext", {N(kRecord), N(3)}); }),
              "script_execute_ext : argument 2 is not an array");
    EXPECT_TRUE(s_calls.empty()) << "nothing runs";
    EXPECT_EQ(ThrownMessage([&] { Call("script_execute_ext", {N(100000), Numbers(2)}); }),
              "Trying to execute non-existing script.");
    TearDownResults();
}

TEST_F(WorldBuiltins, ScriptNamesAndExistence) {
    EXPECT_EQ(Text("script_get_name", {N(kRecord)}), "test_record");
    EXPECT_EQ(Text("script_get_name", {N(-1)}), "<undefined>");
    // 99999 and 100000 give different texts, so the two ids are looked up in different ways.
    EXPECT_EQ(Text("script_get_name", {N(99999)}), "<unknown>");
    EXPECT_EQ(Text("script_get_name", {N(100000)}), "<undefined>");
    EXPECT_EQ(Number("script_exists", {N(100000)}), 0);
    EXPECT_EQ(Number("script_exists", {RValue_MakeRef(REFID_SCRIPT, 123456)}), 0) << "out of range, quietly";
    TearDownResults();
}

TEST_F(WorldBuiltins, Timelines) {
    RValue added = Call("timeline_add", {});
    // Checked with ASSERT because the reference has to be taken apart next. The later calls pass
    // the bare index, which is accepted as well.
    ASSERT_EQ(RValue_Kind(&added), static_cast<uint32_t>(RVK_REF));
    EXPECT_EQ(Ref_PayloadType(added.i64), static_cast<uint32_t>(REFID_TIMELINE));
    const int32_t t = Ref_PayloadIndex(added.i64);
    EXPECT_EQ(Number("timeline_exists", {N(t)}), 1);
    EXPECT_EQ(Number("timeline_exists", {N(40)}), 0) << "beyond the table, without an error";
    EXPECT_EQ(Text("timeline_get_name", {N(t)}), "__newtimeline0");
    EXPECT_EQ(Number("timeline_max_moment", {N(t)}), 0) << "no moments";
    EXPECT_EQ(Number("timeline_size", {N(t)}), 0);

    // Added out of order, yet 4 ends up at index 0 and 10 at index 1. The third call finds 10
    // taken, so the size stays 2.
    Call("timeline_moment_add_script", {N(t), N(10), N(100002)});
    Call("timeline_moment_add_script", {N(t), N(4), N(100001)});
    Call("timeline_moment_add_script", {N(t), N(10), N(100003)});  // replaces the script at 10
    EXPECT_EQ(Number("timeline_size", {N(t)}), 2);
    EXPECT_EQ(Number("timeline_max_moment", {N(t)}), 10);
    EXPECT_EQ(TimeLine_Get(t)->GetMoment(1)->script, 100003);
    Call("timeline_moment_clear", {N(t), N(4)});
    EXPECT_EQ(Number("timeline_size", {N(t)}), 1);
    Call("timeline_clear", {N(t)});
    EXPECT_EQ(Number("timeline_size", {N(t)}), 0);

    EXPECT_EQ(Number("timeline_delete", {N(t)}), 1);
    // The deleted slot is still inside the table, so these answer -1 quietly. Index 7 lies beyond
    // the table and throws.
    EXPECT_EQ(Number("timeline_size", {N(t)}), -1);
    EXPECT_EQ(Number("timeline_max_moment", {N(t)}), -1);
    EXPECT_EQ(ThrownMessage([&] { Call("timeline_delete", {N(t)}); }), "Trying to delete non-existing timeline.");
    EXPECT_NE(ThrownMessage([&] { Call("timeline_size", {N(7)}); }), "<no exception>") << "out of range";
    TearDownResults();
}

TEST_F(WorldBuiltins, Objects) {
    CObject* parent = AddObject(0, -1, "obj_parent");
    // Index 1 is left out on purpose: it is inside the table but has no object. Getters answer
    // such a hole with a default, while object_get_sprite throws for 300, which is past the end.
    AddObject(2, 0, "obj_child");
    parent->spriteIndex = 4;
    parent->flags |= OBJECT_SOLID;
    parent->usesPhysics = true;
    Link();
    const RValue hole = N(1);
    EXPECT_EQ(Text("object_get_name", {N(2)}), "obj_child");
    EXPECT_EQ(Text("object_get_name", {hole}), "<undefined>");
    EXPECT_EQ(Text("object_get_name", {N(300)}), "<undefined>") << "quiet";
    RValue exists = Call("object_exists", {N(0)});
    EXPECT_EQ(RValue_Kind(&exists), static_cast<uint32_t>(RVK_BOOL));
    EXPECT_EQ(exists.real, 1);
    EXPECT_EQ(Call("object_exists", {hole}).real, 0);

    EXPECT_EQ(Number("object_get_sprite", {N(0)}), 4);
    EXPECT_EQ(Number("object_get_sprite", {hole}), -1);
    EXPECT_EQ(Number("object_get_parent", {N(2)}), 0);
    EXPECT_EQ(Number("object_get_mask", {N(2)}), -1);
    EXPECT_EQ(Number("object_get_solid", {N(0)}), 1);
    EXPECT_EQ(Number("object_get_solid", {hole}), 0);
    EXPECT_EQ(Number("object_get_visible", {N(2)}), 1);
    EXPECT_EQ(Number("object_get_persistent", {N(2)}), 0);
    EXPECT_EQ(Number("object_get_physics", {N(0)}), 1);
    EXPECT_EQ(Number("object_is_ancestor", {N(2), N(0)}), 1);
    EXPECT_EQ(Number("object_is_ancestor", {N(0), N(0)}), 0) << "not its own ancestor";
    EXPECT_EQ(Number("object_is_ancestor", {N(0), N(2)}), 0);
    EXPECT_NE(ThrownMessage([&] { Call("object_get_sprite", {N(300)}); }), "<no exception>");

    Call("object_set_sprite", {N(2), N(9)});
    Call("object_set_mask", {N(2), N(3)});
    Call("object_set_persistent", {N(2), RValue_MakeBool(true)});
    Call("object_set_visible", {N(2), RValue_MakeBool(false)});
    Call("object_set_solid", {hole, RValue_MakeBool(true)});  // nothing
    // Read from the object itself, so a setter and getter that were wrong in the same way could
    // not hide it.
    EXPECT_EQ(Object_Get(2)->spriteIndex, 9);
    EXPECT_EQ(Object_Get(2)->maskIndex, 3);
    // One comparison covers both flags: persistent has to be set and visible cleared.
    EXPECT_EQ(Object_Get(2)->flags & (OBJECT_PERSISTENT | OBJECT_VISIBLE), OBJECT_PERSISTENT);
    TearDownResults();
}

TEST_F(WorldBuiltins, EventBuiltinsPerformOnSelf) {
    CObject* o = AddObject(0);
    AddObject(1);
    // User event 2 is stored under subtype 12, so event_user adds 10 to its argument.
    AddEvent(o, EV_OTHER, 12, "user 2");
    AddEvent(o, EV_STEP, 1, "step 1");
    AddEvent(Object_Get(1), EV_DRAW, 0, "draw of 1");
    Link();
    Instance* inst = Spawn(0);
    Call("event_user", {N(2)}, inst);
    Call("event_perform", {N(EV_STEP), N(1)}, inst);
    // Runs object 1's event on an instance of object 0. The context names object 1, the owner of
    // the event, not the instance's own object.
    Call("event_perform_object", {N(1), N(EV_DRAW), N(0)}, inst);
    EXPECT_EQ(m_log, (std::vector<std::string>{"user 2 0/7/12", "step 1 0/3/1", "draw of 1 1/8/0"}));
    // A struct is a ScriptObject but not an Instance, so the dispatch refuses it.
    ScriptObject* plain = NewStruct();
    EXPECT_EQ(ThrownMessage([&] { Call("event_user", {N(0)}, plain); }), "Attempt to dispatch event on non-instance object");
    TearDownResults();
}

}  // namespace
