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
#include "builtin_call_ways.h"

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

// handle(): a plain handle (a ref); nothing(): leaves its result undefined.
void F_LightHandle(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue*) { *result = RValue_MakeRef(REFID_DS_MAP, 3); }
void F_LightNothing(RValue*, ScriptObject*, ScriptObject*, int32_t, RValue*) {}

class LightBuiltinCalls : public BuiltinCallWays {
protected:
    void RegisterBuiltins() override {
        Function_Register("kinds", F_LightKinds, -1);
        Function_Register("kinds_full", F_LightKinds, -1);
        Function_Register("holder", F_LightHolder, 0);
        Function_Register("holder_full", F_LightHolder, 0);
        Function_Register("holder_numbers", F_LightHolder, -1);
        Function_SetFlags("holder_numbers", BUILTIN_LIGHT_NUMBERS);
        Function_Register("holder_plain", F_LightHolder, -1);
        Function_SetFlags("holder_plain", BUILTIN_LIGHT_PLAIN);
        Function_Register("handle", F_LightHandle, 0);
        Function_Register("nothing", F_LightNothing, 0);
        Function_Register("fail", F_LightFail, 1);
        for (const char* name : {"kinds", "holder", "fail"}) Function_SetFlags(name, BUILTIN_LIGHT);
    }
    static const char* WayName(Way way) { return way == kCommon ? "common" : way == kGeneral ? "general" : "handler"; }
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
        // Each place of the kinds' look: the first two, the last two, past four.
        {"a string alone", Text("a"), 1, "s"},
        {"a string last of four", Text("a") + Number(3) + Number(2) + Number(1), 4, "nnns"},
        {"a struct second of four", Number(4) + Number(3) + Call("@@NewObject@@", 0) + Number(1), 4, "nonn"},
        {"a string second of four", Number(4) + Number(3) + Text("a") + Number(1), 4, "nsnn"},
        {"a string third of four", Number(4) + Text("a") + Number(2) + Number(1), 4, "nnsn"},
        {"a string in the middle of five", Number(5) + Number(4) + Text("a") + Number(2) + Number(1), 5, "nnsnn"},
        {"a struct fifth of six", Number(6) + Call("@@NewObject@@", 0) + Number(4) + Number(3) + Number(2) + Number(1),
         6, "nnnnon"},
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

TEST_F(LightBuiltinCalls, NumbersAndPlainBuiltinsAreLightOnlyOverTheirKinds) {
    const std::string light = RunWayText(kCommon, Call("holder", 0) + "ret.v");
    const std::string full = RunWayText(kCommon, Call("holder_full", 0) + "ret.v");
    struct Row {
        const char* name;
        std::string args;
        int32_t argc;
        bool numbers, plain;  // light for holder_numbers, for holder_plain
    } rows[] = {
        {"none", "", 0, true, true},
        {"numbers", Number(1) + Number(2) + Number(3), 3, true, true},
        {"an int64 last", "push.l 9\nconv.l.v\n" + Number(1), 2, false, true},
        {"a bool", "push.b 1\nconv.b.v\n", 1, false, true},
        {"a handle and undefined", Call("nothing", 0) + Call("handle", 0), 2, false, true},
        {"a string between numbers", Number(1) + Text("a") + Number(1), 3, false, false},
        {"a struct first", Number(1) + Call("@@NewObject@@", 0), 2, false, false},
        {"a handle and a string", Text("a") + Call("handle", 0), 2, false, false},
        {"five numbers", Number(1) + Number(2) + Number(3) + Number(4) + Number(5), 5, true, true},
        {"a bool second of four", Number(1) + Number(2) + "push.b 1\nconv.b.v\n" + Number(4), 4, false, true},
        {"a string in the middle of five", Number(1) + Number(2) + Text("a") + Number(4) + Number(5), 5, false, false},
        {"a string third of four", Number(1) + Text("a") + Number(3) + Number(4), 4, false, false},
    };
    for (const Row& row : rows)
        for (const char* name : {"holder_numbers", "holder_plain"}) {
            const bool expectLight = name == std::string("holder_numbers") ? row.numbers : row.plain;
            EXPECT_EQ(RunWayText(kCommon, row.args + Call(name, row.argc) + "ret.v"), expectLight ? light : full)
                << row.name << ", " << name;
            // The other ways take the full way whatever the arguments.
            for (Way way : {kGeneral, kHandler})
                EXPECT_EQ(RunWayText(way, row.args + Call(name, row.argc) + "ret.v"),
                          RunWayText(way, row.args + Call("holder_full", row.argc) + "ret.v"))
                    << row.name << ", " << name << ", " << WayName(way);
        }
}

TEST_F(LightBuiltinCalls, ALightBuiltinsErrorIsCaughtWithItsMessageEveryWay) {
    for (Way way : kWays) {
        SCOPED_TRACE(WayName(way));
        RValue caught = RunWay(way, InTry(way, Text("held") + Text("x") + Call("fail", 1) + "popnull.v\n"));
        ASSERT_EQ(RValue_Kind(&caught), RVK_STRUCT);
        const RValue* message = ScriptObject_FindMemberByName(caught.obj, "message");
        ASSERT_NE(message, nullptr);
        EXPECT_STREQ(SharedString_Text(message->str), "light failed: x");
        RValue_Free(&caught);
    }
}

}  // namespace
