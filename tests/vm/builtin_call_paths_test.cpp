// A built-in called by number takes one of three ways: the common one, from
// the threaded loop's body (the stack 8-aligned, every argument it reads
// passed, the arguments used where they lie), the general way (arguments
// lying 4-byte aligned are copied out and back, missing ones padded), and the
// handler the debugging loop calls. Each program here runs all three ways and
// must give the same answer: arguments of every kind and count, errors and
// thrown values inside try and outside it (with the line named), a collection
// while the arguments are on the stack, and a built-in that runs script code
// again.
#include <algorithm>
#include <string>
#include <vector>

#include "value/builtin_registry.h"
#include "value/garbage_collector.h"
#include "value/language_builtins.h"
#include "value/object_container.h"
#include "value/script_object.h"
#include "value/shared_array.h"
#include "vm/calls.h"
#include "vm/exceptions.h"
#include "vm/scripts.h"
#include "vm/vm_buffer.h"
#include "vm/vm_services.h"
#include "builtin_call_ways.h"

namespace {

enum : int32_t { kPathDescribe, kPathRefuse, kPathChurn, kPathReenter, kPathArg0, kPathSetThenRefuse, kPathRaiseTwice };

// describe(...): each argument as kind and value, joined by commas.
void F_Describe(RValue* result, ScriptObject*, ScriptObject*, int32_t argc, RValue* args) {
    std::string text;
    for (int32_t i = 0; i < argc; ++i) {
        const RValue* v = &args[i];
        if (i) text += ',';
        switch (RValue_Kind(v)) {
            case RVK_NUMBER: text += "n" + std::to_string(static_cast<int64_t>(v->real)); break;
            case RVK_STRING: text += std::string("s:") + SharedString_Text(v->str); break;
            case RVK_INT32: text += "i" + std::to_string(v->i32); break;
            case RVK_INT64: text += "l" + std::to_string(v->i64); break;
            case RVK_BOOL: text += v->real != 0 ? "true" : "false"; break;
            case RVK_UNDEFINED: text += "u"; break;
            case RVK_STRUCT: text += "struct"; break;
            default: text += "?"; break;
        }
    }
    RValue_SetString(result, text.c_str());
}

// refuse(value): a runtime error naming the value.
void F_Refuse(RValue*, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    VM_Error("refused %s", RValue_Kind(&args[0]) == RVK_STRING ? SharedString_Text(args[0].str) : "?");
}

// churn(struct, text): makes garbage and collects it, then reads both
// arguments: member "tag" of the struct and the text.
void F_Churn(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    for (int32_t i = 0; i < 500; ++i) {
        RValue garbage;
        RValue_NewStruct(&garbage);
        RValue_Free(&garbage);
    }
    GC_Collect(-1);
    RValue* tag = ScriptObject_FindMemberByName(args[0].obj, "tag");
    const std::string text = std::to_string(static_cast<int64_t>(RValue_ToReal(tag))) + ":" + SharedString_Text(args[1].str);
    RValue_SetString(result, text.c_str());
}

// arg0(): the running script's argument 0, undefined at the top.
void F_CallPathArg0(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue*) {
    if (g_ArgCount > 0) RValue_Assign(result, &g_pArgs[0]);
}

// reenter(x): script 100000 run from native code with x.
void F_Reenter(RValue* result, ScriptObject* self, ScriptObject* other, int32_t, RValue* args) {
    RValue script = RValue_MakeReal(100000);
    RValue* pointers[1] = {&args[0]};
    VM_CallMethod(self, other, result, 1, &script, pointers);
}

// set_then_refuse(kind): sets its result, then raises: to a new reference to
// the kept string (kind 0) or to a new struct (kind 1).
RValue s_kept = g_undefinedRV;
void F_SetThenRefuse(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    if (RValue_ToReal(&args[0]) == 0) RValue_Assign(result, &s_kept);
    else RValue_NewStruct(result);
    VM_Error("refused after setting");
}

// raise_twice(): raises one error, then another.
void F_RaiseTwice(RValue*, ScriptObject*, ScriptObject*, int32_t, RValue*) {
    VM_Error("raised first");
    VM_Error("raised second");
}

class BuiltinCallPaths : public BuiltinCallWays {
protected:
    void RegisterBuiltins() override {
        const BuiltinFunction builtins[] = {
            {"describe", F_Describe, -1}, {"refuse", F_Refuse, 1}, {"churn", F_Churn, 2}, {"reenter", F_Reenter, 1},
            {"arg0", F_CallPathArg0, 0}, {"set_then_refuse", F_SetThenRefuse, 1}, {"raise_twice", F_RaiseTwice, 0}};
        for (const BuiltinFunction& b : builtins) Function_Register(b.name, b.function, b.argCount);
    }
    static const char* FlagsName(uint32_t flags) {
        return flags == BUILTIN_LIGHT ? "light" : flags == BUILTIN_RAISES_LAST ? "raises last" : "full";
    }
    static const char* WayName(Way way) {
        return way == kCommon ? "common, from the loop" : way == kGeneral ? "general (arguments 4-byte aligned)" : "handler";
    }
    std::vector<uint8_t> m_file;
};

TEST_F(BuiltinCallPaths, ArgumentsOfEveryKindAndCountGiveTheSameResultEveryWay) {
    std::string many, manyText;
    for (int i = 17; i >= 0; --i) many += Number(i);  // more than the general way copies inline
    for (int i = 0; i <= 17; ++i) manyText += (i ? ",n" : "n") + std::to_string(i);
    struct Row {
        const char* name;
        std::string args;
        int32_t argc;
        std::string expected;
    } rows[] = {
        {"none", "", 0, ""},
        {"a number", Number(3), 1, "n3"},
        {"every plain kind (conv.i.v makes a number)", "push.l 9\nconv.l.v\npush.i 7\nconv.i.v\npush.b 1\nconv.b.v\n" + Number(2), 4,
         "n2,true,n7,l9"},
        {"strings (released after)", Text("b") + Text("a"), 2, "s:a,s:b"},
        {"undefined and a struct", Call("@@NewObject@@", 0) + Call(kPathArg0, 0), 2, "u,struct"},
        {"eighteen", many, 18, manyText},
    };
    for (const Row& row : rows)
        for (Way way : kWays)
            EXPECT_EQ(TextOf(RunWay(way, row.args + Call(kPathDescribe, row.argc) + "ret.v")), row.expected)
                << row.name << ", " << WayName(way);
}

TEST_F(BuiltinCallPaths, ABuiltinsResultFeedsTheNextInstructionEveryWay) {
    // describe(describe("x"), 1) with the inner result under a number: the
    // result takes the place of the deepest argument.
    const std::string program = Number(1) + Text("x") + Call(kPathDescribe, 1) + Call(kPathDescribe, 2) + "ret.v";
    for (Way way : kWays) EXPECT_EQ(TextOf(RunWay(way, program)), "s:s:x,n1") << WayName(way);
}

TEST_F(BuiltinCallPaths, ErrorsAndThrownValuesAreCaughtEveryWay) {
    for (Way way : kWays) {
        SCOPED_TRACE(WayName(way));
        // A runtime error inside the built-in arrives as the exception struct.
        RValue caught = RunWay(way, InTry(way, Text("held") + Text("x") + Call(kPathRefuse, 1) + "popnull.v\n"));
        ASSERT_EQ(RValue_Kind(&caught), RVK_STRUCT);
        const RValue* message = ScriptObject_FindMemberByName(caught.obj, "message");
        ASSERT_NE(message, nullptr);
        EXPECT_STREQ(SharedString_Text(message->str), "refused x");
        RValue_Free(&caught);
        // A thrown value leaves the built-in with the exception unwinding.
        EXPECT_EQ(TextOf(RunWay(way, InTry(way, Number(5) + Text("thrown") + Call("@@throw@@", 1) + "popnull.v\n"))),
                  "thrown");
        // Nothing thrown: the code after the calls runs.
        EXPECT_EQ(TextOf(RunWay(way, InTry(way, Number(5) + Call(kPathDescribe, 1) + "popnull.v\n"))), "no throw");
    }
}

// The result a built-in set before raising goes with the error, on every way
// a call runs, light or not, caught or not: the kept string is held by
// nothing else afterwards (the struct is the collector's).
TEST_F(BuiltinCallPaths, AResultSetBeforeAnErrorIsReleasedEveryWay) {
    RValue_CreateString(&s_kept, "kept");
    for (uint32_t flags : {0u, BUILTIN_LIGHT, BUILTIN_RAISES_LAST}) {
        Function_SetFlags("set_then_refuse", flags);
        for (Way way : kWays) {
            SCOPED_TRACE(std::string(FlagsName(flags)) + ", " + WayName(way));
            for (int kind : {0, 1}) {
                RValue caught = RunWay(way, InTry(way, Number(kind) + Call(kPathSetThenRefuse, 1) + "popnull.v\n"));
                ASSERT_EQ(RValue_Kind(&caught), RVK_STRUCT);
                EXPECT_STREQ(SharedString_Text(ScriptObject_FindMemberByName(caught.obj, "message")->str),
                             "refused after setting");
                RValue_Free(&caught);
                EXPECT_EQ(s_kept.str->refCount, 1) << "caught, kind " << kind;
            }
            EXPECT_EQ(RunRaising(way, Number(0) + "at:\n" + Call(kPathSetThenRefuse, 1) + "exit", "a\nb\n").message,
                      "refused after setting");
            EXPECT_EQ(s_kept.str->refCount, 1) << "uncaught";
        }
    }
    GC_Collect(-1);
    RValue_Free(&s_kept);
    s_kept = g_undefinedRV;
}

// A built-in that raises last leaves a caught error to its return: the
// exception struct is the one the thrown error gives, member by member, for
// an error raised in the built-in, for the first of two, and for one raised
// in a script that the built-in runs (in a call of such a built-in too).
TEST_F(BuiltinCallPaths, AnErrorKeptForTheReturnIsCaughtAsTheThrownOne) {
    ASSERT_TRUE(Asm_LoadScripts({{"scr_raising", Call(kPathArg0, 0) + Call(kPathRefuse, 1) + "ret.v", 1}}, &m_file));
    const struct {
        const char* name;
        std::string body;
        std::string message;
    } rows[] = {
        {"raised in the built-in", Text("held") + Text("x") + Call(kPathRefuse, 1) + "popnull.v\n", "refused x"},
        {"raised twice", Text("held") + Call(kPathRaiseTwice, 0) + "popnull.v\n", "raised first"},
        {"raised in the script it runs", Text("y") + Call(kPathReenter, 1) + "popnull.v\n", "refused y"},
    };
    // Every member as text, the stack trace's lines joined.
    auto members = [](RValue caught) {
        std::string text;
        if (RValue_Kind(&caught) != RVK_STRUCT) return std::string("<not a struct>");
        for (const char* name : {"message", "longMessage", "script", "line", "stacktrace"}) {
            const RValue* v = ScriptObject_FindMemberByName(caught.obj, name);
            text += std::string(name) + "=";
            if (!v) text += "<none>";
            else if (RValue_Kind(v) == RVK_STRING) text += SharedString_Text(v->str);
            else if (RValue_Kind(v) == RVK_ARRAY)
                for (int32_t i = 0; i < SharedArray_GetLength(v->array); ++i)
                    text += std::string(SharedString_Text(SharedArray_GetElement(v->array, i)->str)) + "|";
            else text += std::to_string(RValue_ToReal(v));
            text += "\n";
        }
        RValue_Free(&caught);
        return text;
    };
    for (Way way : kWays) {
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(row.name) + ", " + WayName(way));
            std::string expected;
            for (uint32_t flags : {0u, BUILTIN_RAISES_LAST}) {
                for (const char* name : {"refuse", "raise_twice", "reenter"}) Function_SetFlags(name, flags);
                const std::string caught = members(RunWay(way, InTry(way, row.body)));
                if (!flags) expected = caught;
                else EXPECT_EQ(caught, expected);
            }
            EXPECT_EQ(expected.find("message=" + row.message + "\n"), 0u) << expected;
        }
    }
    for (const char* name : {"refuse", "raise_twice", "reenter"}) Function_SetFlags(name, 0);
}

// Errors are described one after another in records whose strings are kept
// for the next, and an exception's text equal to the last one's shares its
// string: errors raised in turn from a script the built-in runs (a longer
// call stack, another code's name) and from the built-in itself, with
// messages of one length that differ, each give their own members, the same
// in every turn as the first time; an exception held meanwhile keeps its own.
TEST_F(BuiltinCallPaths, ErrorsFromDifferentDepthsInTurnEachDescribeTheirOwnStack) {
    ASSERT_TRUE(Asm_LoadScripts({{"scr_raising", Call(kPathArg0, 0) + Call(kPathRefuse, 1) + "ret.v", 1}}, &m_file));
    auto members = [](const RValue& caught) {
        std::string text;
        for (const char* name : {"message", "longMessage", "script", "stacktrace"}) {
            const RValue* v = ScriptObject_FindMemberByName(caught.obj, name);
            text += std::string(name) + "=";
            if (v && RValue_Kind(v) == RVK_STRING) text += SharedString_Text(v->str);
            else if (v && RValue_Kind(v) == RVK_ARRAY)
                for (int32_t i = 0; i < SharedArray_GetLength(v->array); ++i)
                    text += std::string(SharedString_Text(SharedArray_GetElement(v->array, i)->str)) + "|";
            text += "\n";
        }
        return text;
    };
    auto caughtMembers = [&](RValue caught) {
        std::string text = members(caught);
        RValue_Free(&caught);
        return text;
    };
    const std::string programs[] = {Text("y") + Call(kPathReenter, 1) + "popnull.v\n",
                                    Text("x") + Call(kPathRefuse, 1) + "popnull.v\n",
                                    Text("z") + Call(kPathRefuse, 1) + "popnull.v\n"};
    for (uint32_t flags : {0u, BUILTIN_RAISES_LAST}) {
        for (const char* name : {"refuse", "reenter"}) Function_SetFlags(name, flags);
        for (Way way : kWays) {
            SCOPED_TRACE(std::string(FlagsName(flags)) + ", " + WayName(way));
            std::string first[3];
            for (int row = 0; row < 3; ++row) first[row] = caughtMembers(RunWay(way, InTry(way, programs[row])));
            EXPECT_NE(first[0].find("script=scr_raising\n"), std::string::npos) << first[0];
            EXPECT_EQ(first[1].find("scr_raising"), std::string::npos) << first[1];
            EXPECT_GT(std::count(first[0].begin(), first[0].end(), '|'), std::count(first[1].begin(), first[1].end(), '|'));
            EXPECT_EQ(first[1].find("message=refused x\n"), 0u) << first[1];
            EXPECT_EQ(first[2].find("message=refused z\n"), 0u) << first[2];
            RValue held = RunWay(way, InTry(way, programs[1]));
            ASSERT_EQ(RValue_Kind(&held), RVK_STRUCT);
            ObjectContainer_Add(held.obj);  // kept through the collections of the runs below
            for (int row : {2, 0, 1, 0, 2, 1}) {
                EXPECT_EQ(caughtMembers(RunWay(way, InTry(way, programs[row]))), first[row]) << "row " << row;
            }
            EXPECT_EQ(members(held), first[1]);
            ObjectContainer_Remove(held.obj);
            RValue_Free(&held);
        }
    }
    for (const char* name : {"refuse", "reenter"}) Function_SetFlags(name, 0);
}

TEST_F(BuiltinCallPaths, AnUncaughtErrorNamesTheLineOfTheCallEveryWay) {
    const char* source = "a = 1;\nrefuse(\"y\");\n";
    // A light built-in runs in the loop's own body: the line is found from
    // the entry that body gives the context before the call.
    for (uint32_t flags : {0u, BUILTIN_LIGHT, BUILTIN_RAISES_LAST}) {
        for (Way way : kWays) {
            SCOPED_TRACE(FlagsName(flags));
            Function_SetFlags("refuse", flags);
            const Raised raised =
                RunRaising(way, Number(1) + "popnull.v\n" + Text("y") + "at:\n" + Call(kPathRefuse, 1) + "exit", source);
            EXPECT_EQ(raised.message, "refused y") << WayName(way);
            EXPECT_EQ(raised.line, 2) << WayName(way);
        }
    }
}

TEST_F(BuiltinCallPaths, ArgumentsSurviveACollectionInsideTheCall) {
    // The struct is made by @@NewObject@@ with its member given as a pair.
    const std::string program = Text("kept") + Number(7) + Text("tag") + Call("@@NewObject@@", 2) + Call(kPathChurn, 2) + "ret.v";
    for (Way way : kWays) EXPECT_EQ(TextOf(RunWay(way, program)), "7:kept") << WayName(way);
}

TEST_F(BuiltinCallPaths, ABuiltinThatRunsScriptCodeAgainReturnsIntoTheCall) {
    // Script 100000 calls describe itself, so the inner run takes the same way.
    ASSERT_TRUE(Asm_LoadScripts({{"scr_inner", Call(kPathArg0, 0) + Call(kPathDescribe, 1) + "ret.v", 1}}, &m_file));
    const std::string program = Text("after") + Text("x") + Call(kPathReenter, 1) + Call(kPathDescribe, 2) + "ret.v";
    for (Way way : kWays) EXPECT_EQ(TextOf(RunWay(way, program)), "s:s:x,s:after") << WayName(way);
}

}  // namespace
