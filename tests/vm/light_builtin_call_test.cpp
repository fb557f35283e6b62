// Built-ins marked BUILTIN_LIGHT run from the loop without a holder context
// of their own; everything else about the call is as for any built-in: the
// arguments are released, errors arrive with their message, and the other
// ways (arguments 4-byte aligned, the debugging loop's handler) agree.
#include <string>

#include "value/builtin_registry.h"
#include "value/gc_barrier.h"
#include "value/language_builtins.h"
#include "value/script_object.h"
#include "vm/exceptions.h"
#include "vm/scripts.h"
#include "vm/vm_services.h"
#include "vm_fixture.h"

namespace {

// kinds(...): the argument kinds as letters (n number, s string, o struct, ? other).
void F_LightKinds(RValue* result, ScriptObject*, ScriptObject*, int32_t argc, RValue* args) {
    std::string text;
    for (int32_t i = 0; i < argc; ++i) {
        const uint32_t kind = RValue_Kind(&args[i]);
        text += kind == RVK_NUMBER ? 'n' : kind == RVK_STRING ? 's' : kind == RVK_STRUCT ? 'o' : '?';
    }
    RValue_SetString(result, text.c_str());
}

// holder(): the depth of the collector's holder contexts and whether the top one is null.
void F_LightHolder(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue*) {
    const std::string text = std::to_string(GC_ContextDepth()) + (GC_TopContext() ? ",object" : ",null");
    RValue_SetString(result, text.c_str());
}

// fail(text): a runtime error with the text.
void F_LightFail(RValue*, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    VM_Error("light failed: %s", RValue_Kind(&args[0]) == RVK_STRING ? SharedString_Text(args[0].str) : "?");
}

class LightBuiltinCalls : public VMTest {
protected:
    void SetUp() override {
        VMTest::SetUp();
        VM_InstallServices();
        Function_FreeTable();
        Function_Register("kinds", F_LightKinds, -1);
        Function_Register("kinds_full", F_LightKinds, -1);
        Function_Register("holder", F_LightHolder, 0);
        Function_Register("holder_full", F_LightHolder, 0);
        Function_Register("holder_numbers", F_LightHolder, -1);
        Function_SetFlags("holder_numbers", BUILTIN_LIGHT_NUMBERS);
        Function_Register("fail", F_LightFail, 1);
        for (const char* name : {"kinds", "holder", "fail"}) Function_SetFlags(name, BUILTIN_LIGHT);
        JS_RegisterBuiltins();
        VM_InitExceptions();
    }
    void TearDown() override {
        g_VMDebuggerAttached = false;
        Script_Free();
        VM_RemoveServices();
        Function_FreeTable();
        VMTest::TearDown();
    }

    enum Way { kCommon, kGeneral, kHandler };
    static constexpr Way kWays[] = {kCommon, kGeneral, kHandler};
    static const char* WayName(Way way) { return way == kCommon ? "common" : way == kGeneral ? "general" : "handler"; }
    // A raw word below everything leaves the arguments 4-byte aligned; the
    // debugging loop calls the handler.
    static std::string For(Way way, const std::string& program) { return way == kGeneral ? "push.i 7\n" + program : program; }
    static std::string RunWayText(Way way, const std::string& program) {
        g_VMDebuggerAttached = way == kHandler;
        RValue r = Run(For(way, program));
        g_VMDebuggerAttached = false;
        std::string s = RValue_Kind(&r) == RVK_STRING ? SharedString_Text(r.str) : "<not a string>";
        RValue_Free(&r);
        return s;
    }
    static std::string Call(const char* name, int32_t argc) {
        int32_t id = -1;
        EXPECT_TRUE(Function_Lookup(name, &id)) << name;
        return "call.i " + std::to_string(id) + " " + std::to_string(argc) + "\n";
    }
    static std::string Number(int n) { return "push.d " + std::to_string(n) + "\nconv.d.v\n"; }
    static std::string Text(const char* s) { return std::string("push.s \"") + s + "\"\nconv.s.v\n"; }
};

TEST_F(LightBuiltinCalls, ArgumentsThatHoldReferencesAreReleasedEveryWay) {
    // The leak checker finds a string or struct the light way kept.
    struct Row {
        const char* name;
        std::string args;
        int32_t argc;
        const char* expected;
    } rows[] = {
        {"numbers", Number(2) + Number(1), 2, "nn"},
        {"strings", Text("b") + Text("a"), 2, "ss"},
        {"a struct between numbers", Number(3) + Call("@@NewObject@@", 0) + Number(1), 3, "non"},
    };
    for (const Row& row : rows)
        for (Way way : kWays)
            for (const char* name : {"kinds", "kinds_full"})
                EXPECT_EQ(RunWayText(way, row.args + Call(name, row.argc) + "ret.v"), row.expected)
                    << row.name << ", " << name << ", " << WayName(way);
}

TEST_F(LightBuiltinCalls, OnlyALightBuiltinRunsWithoutAHolderOfItsOwn) {
    const int32_t depth = GC_ContextDepth();
    const std::string light = RunWayText(kCommon, Call("holder", 0) + "ret.v");
    const std::string full = RunWayText(kCommon, Call("holder_full", 0) + "ret.v");
    // The full way pushes a null holder above whatever the run has.
    const int32_t runDepth = std::stoi(light);
    EXPECT_GE(runDepth, depth);
    EXPECT_EQ(full, std::to_string(runDepth + 1) + ",null");
    // A light built-in's replacement is not light: the flags described the function replaced.
    Function_Replace("holder", F_LightHolder);
    EXPECT_EQ(RunWayText(kCommon, Call("holder", 0) + "ret.v"), full);
    // The other ways never take the light way.
    Function_SetFlags("holder", BUILTIN_LIGHT);
    EXPECT_EQ(RunWayText(kGeneral, Call("holder", 0) + "ret.v"), full);
    EXPECT_EQ(GC_ContextDepth(), depth);
}

TEST_F(LightBuiltinCalls, ANumbersBuiltinIsLightOnlyWhenEveryArgumentIsANumber) {
    const std::string light = RunWayText(kCommon, Call("holder", 0) + "ret.v");
    const std::string full = RunWayText(kCommon, Call("holder_full", 0) + "ret.v");
    struct Row {
        const char* name;
        std::string args;
        int32_t argc;
        bool light;
    } rows[] = {
        {"none", "", 0, true},
        {"numbers", Number(1) + Number(2) + Number(3), 3, true},
        {"an int64 last", "push.l 9\nconv.l.v\n" + Number(1), 2, false},
        {"a bool", "push.b 1\nconv.b.v\n", 1, false},
        {"a string between numbers", Number(1) + Text("a") + Number(1), 3, false},
        {"a struct first", Number(1) + Call("@@NewObject@@", 0), 2, false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(RunWayText(kCommon, row.args + Call("holder_numbers", row.argc) + "ret.v"), row.light ? light : full)
            << row.name;
        // The other ways take the full way whatever the arguments.
        for (Way way : {kGeneral, kHandler})
            EXPECT_EQ(RunWayText(way, row.args + Call("holder_numbers", row.argc) + "ret.v"),
                      RunWayText(way, row.args + Call("holder_full", row.argc) + "ret.v"))
                << row.name << ", " << WayName(way);
    }
}

TEST_F(LightBuiltinCalls, ALightBuiltinsErrorIsCaughtWithItsMessageEveryWay) {
    for (Way way : kWays) {
        SCOPED_TRACE(WayName(way));
        const std::string body = Text("held") + Text("x") + Call("fail", 1) + "popnull.v\n";
        const std::string text = "pushi -1\nconv.i.v\npushi CATCH\nconv.i.v\n" + Call("@@try_hook@@", 2) + "popnull.v\n" + body +
                                 Call("@@try_unhook@@", 0) + "popnull.v\n" + Text("no throw") + "ret.v\ncatch:\n" +
                                 Call("@@try_unhook@@", 0) + "popnull.v\n" + Call("@@finish_catch@@", 0) + "popnull.v\nret.v\n";
        auto withCatch = [&](int32_t at) { return std::string(text).replace(text.find("CATCH"), 5, std::to_string(at)); };
        const std::string program = withCatch(Asm_Assemble(For(way, withCatch(0))).labels.at("catch"));
        g_VMDebuggerAttached = way == kHandler;
        RValue caught = Run(For(way, program));
        g_VMDebuggerAttached = false;
        ASSERT_EQ(RValue_Kind(&caught), RVK_STRUCT);
        const RValue* message = ScriptObject_FindMemberByName(caught.obj, "message");
        ASSERT_NE(message, nullptr);
        EXPECT_STREQ(SharedString_Text(message->str), "light failed: x");
        RValue_Free(&caught);
    }
}

}  // namespace
