// The call instruction: built-ins, scripts (padding, returns, recursion,
// scripts without bytecode), the indirect number 499999, function values
// with bound self and bound arguments, extension numbers; and the calls
// native code makes (VM_IsCallable, VM_CallMethod).
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "value/builtin_registry.h"
#include "value/code_table.h"
#include "value/garbage_collector.h"
#include "value/gc_barrier.h"
#include "value/language_builtins.h"
#include "value/script_method.h"
#include "value/script_object.h"
#include "value/shared_string.h"
#include "value/variable_slots.h"
#include "vm/breakpoints.h"
#include "vm/calls.h"
#include "vm/extension_calls.h"
#include "vm/scripts.h"
#include "vm/type_builtins.h"
#include "vm/variable_access.h"
#include "vm/vm_services.h"
#include "vm_fixture.h"

namespace {

// The test built-ins, at these indices.
enum : int32_t {
    kJoin, kArgCount, kArg0, kFail, kSelfIsTarget, kTarget, kMakeMethod, kProtoClass, kProbe, kGiven, kBind, kBuiltinCount
};

ScriptObject* s_target = nullptr;
int32_t s_joins = 0;

// The arguments as numbers joined by commas, in argument order.
void F_Join(RValue* result, ScriptObject*, ScriptObject*, int32_t argc, RValue* args) {
    ++s_joins;
    std::string text;
    for (int32_t i = 0; i < argc; ++i) {
        char n[32];
        snprintf(n, sizeof n, "%s%g", i ? "," : "", RValue_Kind(&args[i]) == RVK_UNDEFINED ? -1.0 : RValue_ToReal(&args[i]));
        text += n;
    }
    RValue_SetString(result, text.c_str());
}
// The running script call's argument count.
void F_ArgCount(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue*) { *result = RValue_MakeReal(g_ArgCount); }
// The running script call's argument 0.
void F_Arg0(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue*) {
    if (g_ArgCount > 0) RValue_Assign(result, &g_pArgs[0]);
}
void F_Fail(RValue*, ScriptObject*, ScriptObject*, int32_t, RValue*) { VM_Error("failed on purpose"); }
void F_SelfIsTarget(RValue* result, ScriptObject* self, ScriptObject*, int32_t, RValue*) {
    *result = RValue_MakeBool(self && self == s_target);
}
void F_Target(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue*) {
    result->obj = s_target;
    result->flags = 0;
    result->kind = RVK_STRUCT;
}
// make_method(function number [, bound]): the unbound method of the number,
// or one bound to the target with the bound arguments 10 and 20.
void F_MakeMethod(RValue* result, ScriptObject* self, ScriptObject* other, int32_t argc, RValue* args) {
    int32_t n = RValue_ToInt32(&args[0]);
    if (argc < 2) return Method_FromNumber(result, self, other, n);
    RValue target;
    F_Target(&target, nullptr, nullptr, 0, nullptr);
    RValue methodArgs[2] = {target, RValue_MakeReal(n)};
    F_Method(result, self, other, 2, methodArgs);
    ScriptObject* bound = ScriptObject_Alloc(2, kDefaultKindUnset, OBJKIND_STRUCT, true);
    bound->m_pSlots[0] = RValue_MakeReal(10);
    bound->m_pSlots[1] = RValue_MakeReal(20);
    ScriptObject_AddMemberObject(result->obj, "[[BoundArgs]]", bound, 7);
}

// The class name of self's prototype.
void F_ProtoClass(RValue* result, ScriptObject* self, ScriptObject*, int32_t, RValue*) {
    const char* name = self && self->m_pPrototype ? self->m_pPrototype->m_pClassName : nullptr;
    RValue_SetString(result, name ? name : "<none>");
}

// What the probe built-in saw while it ran.
struct Probe {
    bool noHolder;  // the collector's holder context was null
    const BuiltinFunction* running;
    int32_t argc;
    std::string texts;  // its two arguments (it reads two), "-" for undefined
} s_probe;
void F_Probe(RValue* result, ScriptObject*, ScriptObject*, int32_t argc, RValue* args) {
    s_probe = {GC_TopContext() == nullptr, g_CurrentBuiltin, argc, ""};
    for (int32_t i = 0; i < 2; ++i)
        s_probe.texts += RValue_Kind(&args[i]) == RVK_STRING ? SharedString_Text(args[i].str) : "-";
    RValue_SetString(result, "probe");
}

// value(): a copy of s_given.
RValue s_given = {{0}, 0, RVK_UNDEFINED};
void F_Given(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue*) { RValue_Assign(result, &s_given); }

class Calls : public VMTest {
protected:
    void SetUp() override {
        VMTest::SetUp();
        VM_InstallServices();
        Function_FreeTable();
        const BuiltinFunction builtins[] = {{"join", F_Join, -1},          {"argc", F_ArgCount, 0},
                                            {"arg0", F_Arg0, 0},           {"fail", F_Fail, 0},
                                            {"self_is_target", F_SelfIsTarget, 0}, {"target", F_Target, 0},
                                            {"make_method", F_MakeMethod, -1}, {"proto_class", F_ProtoClass, 0},
                                            {"probe", F_Probe, 2}, {"value", F_Given, 0},
                                            {"bind", F_Method, 2}};
        for (const BuiltinFunction& b : builtins) Function_Register(b.name, b.function, b.argCount);
        RValue holder;
        s_target = RValue_NewStruct(&holder);
    }
    void TearDown() override {
        Script_Free();
        VM_RemoveServices();
        Extension_SetCallServices({});
        Function_FreeTable();
        s_target = nullptr;
        VMTest::TearDown();
    }

    // A script table of these scripts (index order).
    void InstallScripts(const std::vector<AsmScript>& scripts) { ASSERT_TRUE(Asm_LoadScripts(scripts, &m_file)); }

    std::vector<uint8_t> m_file;
};

// ---- built-ins -----------------------------------------------------------------------------------

TEST_F(Calls, BuiltinsGetTheirArgumentsInOrderAndLeaveTheirResult) {
    // Argument 0 is pushed last. A raw word under the arguments leaves them
    // only 4-byte aligned on the stack.
    EXPECT_EQ(RunText("push.i 7\n"
                      "push.d 3\nconv.d.v\npush.s \"2\"\nconv.s.v\npush.d 1\nconv.d.v\n"
                      "call.i 0 3\n"
                      "ret.v"),
              "1,2,3");
    EXPECT_EQ(RunText("call.i 0 0\nret.v"), "");
}

TEST_F(Calls, AnErrorInABuiltinLeavesTheCallWithItsArgumentsReleased) {
    EXPECT_EQ(RunError("push.s \"held\"\nconv.s.v\npush.s \"text\"\nconv.s.v\ncall.i 3 1\npopnull.v\nexit"),
              "failed on purpose");
    EXPECT_EQ(RunError("call.i 99 0\npopnull.v\nexit"), "DoCall :: built-in function 99 does not exist");
}

TEST_F(Calls, ABuiltinRunsAsItsOwnRecordWithNoHolderAndLeavesBothAsTheyWere) {
    // The calling code has a holder context; the built-in must not see it.
    GCContextScope outer(s_target);
    const int32_t depth = GC_ContextDepth();
    const BuiltinFunction* running = g_CurrentBuiltin;
    const std::string a = "push.s \"a\"\nconv.s.v\n", b = "push.s \"b\"\nconv.s.v\n";
    const std::string probe = "call.i " + std::to_string(kProbe);
    struct Row {
        const char* name;
        std::string program;
        int32_t argc;
        const char* texts;
    } rows[] = {
        {"both passed", b + a + probe + " 2\nret.v", 2, "ab"},
        {"both passed, 4-byte aligned", "push.i 7\n" + b + a + probe + " 2\nret.v", 2, "ab"},
        {"one passed", a + probe + " 1\nret.v", 1, "a-"},
        {"one passed, 4-byte aligned", "push.i 7\n" + a + probe + " 1\nret.v", 1, "a-"},
        {"three passed", a + b + a + probe + " 3\nret.v", 3, "ab"},
    };
    for (const Row& row : rows) {
        s_probe = {};
        EXPECT_EQ(RunText(row.program), "probe") << row.name;
        EXPECT_TRUE(s_probe.noHolder) << row.name;
        EXPECT_EQ(s_probe.running, Function_Get(kProbe)) << row.name;
        EXPECT_EQ(s_probe.argc, row.argc) << row.name;
        EXPECT_EQ(s_probe.texts, row.texts) << row.name;
        EXPECT_EQ(GC_ContextDepth(), depth) << row.name;
        EXPECT_EQ(g_CurrentBuiltin, running) << row.name;
    }
    // An error leaving the built-in restores them too.
    EXPECT_EQ(RunError(a + "call.i " + std::to_string(kFail) + " 1\npopnull.v\nexit"), "failed on purpose");
    EXPECT_EQ(GC_ContextDepth(), depth);
    EXPECT_EQ(GC_TopContext(), s_target);
    EXPECT_EQ(g_CurrentBuiltin, running);
}

TEST_F(Calls, CallsOtherThanNumberOrValueAreRefused) {
    auto code = Asm_MakeCode("call.d 0 0\nexit");
    EXPECT_FALSE(code->buffer->Prepare());
    EXPECT_STREQ(code->buffer->Error(), "DoCall :: Execution Engine type error (offset 0)");
    auto underflow = Asm_MakeCode("push.d 1\nconv.d.v\ncall.i 0 2\nexit");
    EXPECT_FALSE(underflow->buffer->Prepare());
}

// ---- scripts -------------------------------------------------------------------------------------

TEST_F(Calls, ScriptsPadMissingArgumentsAndReturnTheirValue) {
    InstallScripts({{"scr_count", "call.i 1 0\nret.v", 3},
                    {"scr_first", "call.i 2 0\nret.v", 0},
                    {"scr_join", "call.i 1 0\nret.v", 0}});
    // Declared with 3, called with 1: argument_count is 3.
    EXPECT_EQ(RunReal("push.d 5\nconv.d.v\ncall.i 100000 1\nret.v"), 3);
    // More than declared are all kept.
    EXPECT_EQ(RunReal("push.d 1\nconv.d.v\npush.d 1\nconv.d.v\ncall.i 100002 2\nret.v"), 2);
    EXPECT_EQ(RunText("push.s \"kept\"\nconv.s.v\ncall.i 100001 1\nret.v"), "kept");
    // A script running off its end gives 0; exit gives undefined.
    InstallScripts({{"scr_end", "push.d 1\npopnull.d"}, {"scr_exit", "exit"}});
    EXPECT_EQ(RunReal("call.i 100000 0\nret.v"), 0);
    RValue r = Run("call.i 100001 0\nret.v");
    EXPECT_EQ(RValue_Kind(&r), RVK_UNDEFINED);
}

TEST_F(Calls, ScriptsRecurse) {
    // fact(n) = n <= 1 ? 1 : n * fact(n - 1)
    InstallScripts({{"fact",
                     "call.i 2 0\npush.d 1\ncmp.d.v le\nbf rec\npush.d 1\nconv.d.v\nret.v\n"
                     "rec:\ncall.i 2 0\ncall.i 2 0\npush.d 1\nsub.d.v\ncall.i 100000 1\nmul.v.v\nret.v",
                     1}});
    EXPECT_EQ(RunReal("push.d 10\nconv.d.v\ncall.i 100000 1\nret.v"), 3628800);
}

TEST_F(Calls, EachScriptCallHasItsOwnLocals) {
    // fact(n) with n kept in local slot 0 and read again after the recursive
    // call: a shared locals object would see the innermost n.
    const std::string local = std::to_string(VMREF_NO_INDEX | VMREF_INSTANCE_IN_WORD) + " lo=" +
                              std::to_string(VM_INSTANCE_LOCAL & 0xFFFF);
    InstallScripts({{"fact",
                     "call.i 2 0\npop.v.v 0 " + local + "\n"
                     "push.v " + local + "\npush.d 1\ncmp.d.v le\nbf rec\npush.d 1\nconv.d.v\nret.v\n"
                     "rec:\npush.v " + local + "\npush.d 1\nsub.d.v\ncall.i 100000 1\npush.v " + local +
                     "\nmul.v.v\nret.v",
                     1}});
    Script_Get(0)->code->localsCount = 1;
    EXPECT_EQ(RunReal("push.d 6\nconv.d.v\ncall.i 100000 1\nret.v"), 720);
}

// A call keeps its locals in its frame: no locals object is made for calls
// that use them or not, and a caller's locals come back intact after
// callees that wrote theirs.
TEST_F(Calls, CallsKeepTheirLocalsInTheirFrames) {
    const std::string local = std::to_string(VMREF_NO_INDEX | VMREF_INSTANCE_IN_WORD) + " lo=" +
                              std::to_string(VM_INSTANCE_LOCAL & 0xFFFF);
    InstallScripts({{"scr_plain", "push.d 1\nconv.d.v\nret.v"},
                    // local 0 = 5; return local 0
                    {"scr_writer", "push.d 5\nconv.d.v\npop.v.v 0 " + local + "\npush.v " + local + "\nret.v"},
                    // call the writer first, then local 0 = 7, the writer
                    // again, and local 0 + 100
                    {"scr_outer", "call.i 100001 0\npopnull.v\npush.d 7\nconv.d.v\npop.v.v 0 " + local +
                                      "\ncall.i 100001 0\npopnull.v\npush.v " + local +
                                      "\npush.d 100\nadd.d.v\nret.v"}});
    for (int32_t i = 0; i < 3; ++i) Script_Get(i)->code->localsCount = 1;
    int64_t before = g_GC.totalRegistered;
    EXPECT_EQ(RunReal("call.i 100000 0\npopnull.v\ncall.i 100000 0\npopnull.v\ncall.i 100000 0\nret.v"), 1);
    EXPECT_EQ(RunReal("call.i 100002 0\nret.v"), 107);
    EXPECT_EQ(g_GC.totalRegistered - before, 0);
}

// Script calls and calls of script methods entered in place (light calls)
// give in the normal loop what the general path gives in the debugging
// loop, with every kind of value as the argument, or as the self value of
// a function value; the rows that cannot be light go the general way in
// both. A callee is entered in place from its second call on.
TEST_F(Calls, LightCallsAgreeWithTheGeneralPathOverEveryKind) {
    const std::string local = std::to_string(VMREF_NO_INDEX | VMREF_INSTANCE_IN_WORD) + " lo=" +
                              std::to_string(VM_INSTANCE_LOCAL & 0xFFFF);
    const std::string value = "call.i " + std::to_string(kGiven) + " 0\n";
    InstallScripts({{"scr_arg0", "call.i 2 0\nret.v", 1},
                    {"scr_count", "call.i 1 0\nret.v", 1},
                    {"scr_pair", "call.i 2 0\nret.v", 2},
                    // local 0 = argument 0; scr_arg0(local 0); return local 0
                    {"scr_local", "call.i 2 0\npop.v.v 0 " + local + "\npush.v " + local +
                                      "\ncall.i 100000 1\npopnull.v\npush.v " + local + "\nret.v", 1},
                    {"scr_exit", "exit", 1},
                    {"scr_off_end", "push.d 1\npopnull.d", 1},
                    {"scr_self", "call.i 4 0\nret.v"},
                    // a string left below the returned value, or under an exit
                    {"scr_below", "push.s \"left\"\nconv.s.v\ncall.i 2 0\nret.v", 1},
                    {"scr_exit_below", "push.s \"left\"\nconv.s.v\nexit", 1}});
    Script_Get(3)->code->localsCount = 1;
    // A method of script n (unbound), with `self` below it on the stack.
    auto method = [](const std::string& self, int32_t n) {
        return self + "push.d " + std::to_string(n) + "\nconv.d.v\ncall.i " + std::to_string(kMakeMethod) +
               " 1\ncall.v ";
    };
    const std::string target = "call.i " + std::to_string(kTarget) + " 0\n";
    const std::string number = "push.d 0\nconv.d.v\n";
    const std::string below = "push.s \"below\"\nconv.s.v\n";
    enum Light { kNever, kAlways, kSomeKinds };
    struct Row {
        std::string program;
        Light light;
    } rows[] = {
        {value + "call.i 100000 1\nret.v", kAlways},
        {value + value + "call.i 100001 2\nret.v", kAlways},  // more than declared
        {value + "call.i 100002 1\nret.v", kNever},           // padded
        {value + "call.i 100003 1\nret.v", kAlways},          // a local slot, a call inside
        {value + "call.i 100004 1\nret.v", kAlways},
        {below + value + "call.i 100004 1\npopnull.v\nret.v", kAlways},  // the exit's value dropped
        {below + value + method(target, 100004) + "1\npopnull.v\nret.v", kAlways},
        {value + "call.i 100005 1\nret.v", kAlways},
        {value + "call.i 100007 1\nret.v", kAlways},
        {value + "call.i 100008 1\nret.v", kAlways},
        {value + method(target, 100000) + "1\nret.v", kAlways},
        {method(target, 100006) + "0\nret.v", kAlways},
        {method(number, 100006) + "0\nret.v", kAlways},       // self: the running self
        {method(value, 100006) + "0\nret.v", kSomeKinds},    // a string or array self goes the general way
        {number + "push.d 100006\nconv.d.v\n" + target + "call.i " + std::to_string(kBind) + " 2\ncall.v 0\nret.v",
         kAlways},                                            // bound to the target
        {value + number + "push.d 100002\nconv.d.v\ncall.i " + std::to_string(kMakeMethod) +
             " 1\ncall.v 1\nret.v",
         kNever},                                             // a method padded to its declared count
        {number + number + "push.d 100000\nconv.d.v\ncall.i " + std::to_string(kMakeMethod) + " 2\ncall.v 0\nret.v",
         kNever},                                             // bound arguments
    };
    RValue structValue;
    F_Target(&structValue, nullptr, nullptr, 0, nullptr);
    RValue array = NewArray();
    RValue text = Str("text");
    const RValue kinds[] = {RValue_MakeReal(2.5), RValue_MakeInt64(-9), RValue_MakeBool(true), g_undefinedRV,
                            text, array, structValue};
    auto describe = [](const RValue& r) {
        std::string out = std::to_string(RValue_Kind(&r)) + ":";
        switch (RValue_Kind(&r)) {
            case RVK_NUMBER:
            case RVK_BOOL: return out + std::to_string(r.real);
            case RVK_INT64: return out + std::to_string(r.i64);
            case RVK_STRING: return out + SharedString_Text(r.str);
            case RVK_ARRAY: return out + std::to_string(r.array->length);
            case RVK_STRUCT: return out + (r.obj == s_target ? "target" : "other");
            default: return out;
        }
    };
    // The outcome in one loop, and how many light calls it made.
    auto run = [&](const std::string& program, bool debugging, int64_t* light) {
        g_VMDebuggerAttached = debugging;
        const int64_t before = g_VMLightCalls;
        std::string outcome;
        try {
            RValue r = Run(program);
            outcome = describe(r);
            RValue_Free(&r);
        } catch (const QBWFLException& e) {
            outcome = "error: " + e.message;
        }
        g_VMDebuggerAttached = false;
        *light = g_VMLightCalls - before;
        return outcome;
    };
    bool someLight = false, someGeneral = false;
    for (const Row& row : rows) {
        // A callee's first call decides how it is entered, the general way.
        int64_t first = 0;
        run(row.program, false, &first);
        for (const RValue& kind : kinds) {
            RValue_Assign(&s_given, &kind);
            int64_t light = 0, general = 0;
            const std::string outcome = run(row.program, false, &light);
            EXPECT_EQ(outcome, run(row.program, true, &general)) << row.program << "\n" << outcome;
            EXPECT_EQ(general, 0);
            if (row.light == kSomeKinds) (light ? someLight : someGeneral) = true;
            else EXPECT_EQ(light > 0, row.light == kAlways) << row.program;
        }
    }
    EXPECT_TRUE(someLight && someGeneral);
    RValue_Free(&s_given);
    s_given = g_undefinedRV;
    RValue_Free(&text);
    RValue_Free(&array);
}

// A call site keeps its callee once it was entered in place; replacing the
// script's code (a new entry, new bytecode, a constructor, one declaring
// more arguments than the site passes) must reach the new code the way
// that code is called, never the entry the site kept.
TEST_F(Calls, ACallSiteFollowsItsScriptToTheCodeThatReplacesIt) {
    InstallScripts({{"scr_callee", "push.d 1\nconv.d.v\nret.v"}});
    // The callee's result, then argc() inside a second call of it.
    auto main = Asm_MakeCode("call.i 100000 0\npopnull.v\ncall.i 100000 0\nret.v", {"main"});
    auto run = [&](int64_t* light) {
        const int64_t before = g_VMLightCalls;
        RValue r = g_undefinedRV;
        EXPECT_TRUE(VM_ExecScript(main.get(), nullptr, nullptr, &r, nullptr, 0, nullptr));
        *light = g_VMLightCalls - before;
        double out = RValue_ToReal(&r);
        RValue_Free(&r);
        return out;
    };
    auto replace = [](const std::string& text, int32_t argCount, uint32_t flags) {
        delete Script_Get(0)->code;
        AsmCodeOptions options;
        options.name = "scr_callee";
        options.argCount = argCount;
        Script_Get(0)->code = Asm_MakeCode(text, options).release();
        Script_Get(0)->code->flags |= flags;
    };
    int64_t light = 0;
    EXPECT_EQ(run(&light), 1);
    EXPECT_EQ(light, 1);  // the first call decided the callee's shape
    EXPECT_EQ(run(&light), 1);
    EXPECT_EQ(light, 2);
    replace("push.d 2\nconv.d.v\nret.v", 0, 0);
    EXPECT_EQ(run(&light), 2);
    EXPECT_EQ(light, 1);
    replace("call.i " + std::to_string(kArgCount) + " 0\nret.v", 2, 0);  // padded: the general way
    EXPECT_EQ(run(&light), 2);
    EXPECT_EQ(light, 0);
    replace("push.d 4\nconv.d.v\nret.v", 0, CODEFLAG_CONSTRUCTOR);
    EXPECT_EQ(run(&light), 4);
    EXPECT_EQ(light, 0);
}

TEST_F(Calls, AScriptWithoutBytecodeTakesItsArgumentsAndGivesUndefined) {
    InstallScripts({{"scr_empty", ""}});
    RValue r = Run("push.s \"a\"\nconv.s.v\npush.s \"b\"\nconv.s.v\ncall.i 100000 2\nret.v");
    EXPECT_EQ(RValue_Kind(&r), RVK_UNDEFINED);
}

TEST_F(Calls, AMissingScriptIsFatal) {
    InstallScripts({{"scr_one", "exit"}});
    EXPECT_EQ(RunError("call.i 100001 0\npopnull.v\nexit"), "call to non-existent script\n");
}

TEST_F(Calls, AnErrorInsideAScriptUnwindsItsFrames) {
    InstallScripts({{"scr_inner", "push.s \"local\"\nconv.s.v\ncall.i 3 0\nret.v"},
                    {"scr_outer", "push.s \"x\"\nconv.s.v\ncall.i 100000 0\nret.v"}});
    EXPECT_EQ(RunError("push.s \"arg\"\nconv.s.v\ncall.i 100001 1\npopnull.v\nexit"), "failed on purpose");
}

// ---- 499999 and extensions -----------------------------------------------------------------------

TEST_F(Calls, TheIndirectNumberCallsTheFunctionItsFirstArgumentNames) {
    InstallScripts({{"scr_first", "call.i 2 0\nret.v"}});
    EXPECT_EQ(RunText("push.d 2\nconv.d.v\npush.d 1\nconv.d.v\npush.d 0\nconv.d.v\ncall.i 499999 3\nret.v"), "1,2");
    EXPECT_EQ(RunReal("push.d 8\nconv.d.v\npush.d 100000\nconv.d.v\ncall.i 499999 2\nret.v"), 8);
}

TEST_F(Calls, ExtensionNumbersGoToTheBridge) {
    ExtensionCallServices services{};
    services.callWithBoundArgs = [](ScriptObject* self, ScriptObject* other, int32_t id, int32_t argc, RValue* args,
                                    RValue* result) {
        if (id != 1) return false;
        F_Join(result, self, other, argc, args);
        return true;
    };
    Extension_SetCallServices(services);
    EXPECT_EQ(RunText("push.d 4\nconv.d.v\ncall.i 500001 1\nret.v"), "4");
    RValue none = Run("push.d 4\nconv.d.v\ncall.i 500009 1\nret.v");
    EXPECT_EQ(RValue_Kind(&none), RVK_UNDEFINED);
}

// ---- function values -------------------------------------------------------------------------------

TEST_F(Calls, FunctionValuesCallBuiltinsAndScripts) {
    InstallScripts({{"scr_self", "call.i 4 0\nret.v"}, {"scr_count", "call.i 1 0\nret.v", 2}});
    // A number naming a built-in, self a number: the current self.
    EXPECT_EQ(RunText("push.d 2\nconv.d.v\npush.d 1\nconv.d.v\npush.d 0\nconv.d.v\npush.d 0\nconv.d.v\ncall.v 2\nret.v"),
              "1,2");
    // An unbound script method with a struct as self runs on it.
    EXPECT_TRUE(RunReal("call.i 5 0\npush.d 100000\nconv.d.v\ncall.i 6 1\ncall.v 0\nret.v"));
    EXPECT_FALSE(RunReal("push.d 0\nconv.d.v\npush.d 100000\nconv.d.v\ncall.i 6 1\ncall.v 0\nret.v"));
    // Padded to the script's declared count.
    EXPECT_EQ(RunReal("push.d 0\nconv.d.v\npush.d 100001\nconv.d.v\ncall.v 0\nret.v"), 2);
}

TEST_F(Calls, BoundMethodsRunOnTheirSelfWithTheirArgumentsFirst) {
    InstallScripts({{"scr_self", "call.i 4 0\nret.v"}, {"scr_join", "call.i 2 0\nret.v"}});
    // join bound: 10, 20, then the passed 1, 2.
    EXPECT_EQ(RunText("push.d 2\nconv.d.v\npush.d 1\nconv.d.v\npush.d 0\nconv.d.v\n"
                      "push.d 1\nconv.d.v\npush.d 0\nconv.d.v\ncall.i 6 2\ncall.v 2\nret.v"),
              "10,20,1,2");
    // A bound script runs on the bound struct whatever self is on the stack;
    // its first argument is the first bound one.
    EXPECT_TRUE(RunReal("push.d 0\nconv.d.v\npush.d 1\nconv.d.v\npush.d 100000\nconv.d.v\ncall.i 6 2\ncall.v 0\nret.v"));
    EXPECT_EQ(RunReal("push.d 0\nconv.d.v\npush.d 1\nconv.d.v\npush.d 100001\nconv.d.v\ncall.i 6 2\ncall.v 0\nret.v"), 10);
}

// ---- methods of a local struct called -------------------------------------------------------------

namespace {

// `local.m(...)` over local slot 0 as a compiler writes it: the local's
// value copied for the member read (`dup.v`), or the local pushed again;
// the member read through a -9 pushed before it, or with the -9 in its
// word (inWord).
std::string LocalMethodCall(bool copied, int32_t argCount, bool inWord = false) {
    const std::string local = "push.v " + std::to_string(VMREF_NO_INDEX | VMREF_INSTANCE_IN_WORD) +
                              " lo=" + std::to_string(VM_INSTANCE_LOCAL & 0xFFFF) + "\n";
    const auto member = static_cast<uint32_t>(Variable_FindOrAdd(0, "m")) | VMREF_NO_INDEX;
    const std::string read = inWord ? "push.v " + std::to_string(member | VMREF_INSTANCE_IN_WORD) + " lo=" +
                                          std::to_string(VM_INSTANCE_STACK_VALUE & 0xFFFF) + "\n"
                                    : "pushi -9\npush.v " + std::to_string(member) + "\n";
    return local + (copied ? "dup.v 0\n" : local) + read + "call.v " + std::to_string(argCount) + "\n";
}

// A program kept across runs (its call sites with it): local 0 = value(),
// then `local.m(7)` or `local.m()` over a string the caller keeps below,
// its result returned (an error leaves the string to the unwinding).
struct MethodProgram {
    std::unique_ptr<CodeEntry> code;
    MethodProgram(bool copied, int32_t argCount, bool inWord = false) {
        std::string args = argCount ? "push.d 7\nconv.d.v\n" : "";
        code = Asm_MakeCode("push.s \"below\"\nconv.s.v\ncall.i " + std::to_string(kGiven) + " 0\npop.v.v 0 " +
                            std::to_string(VMREF_NO_INDEX | VMREF_INSTANCE_IN_WORD) + " lo=" +
                            std::to_string(VM_INSTANCE_LOCAL & 0xFFFF) + "\n" + args + LocalMethodCall(copied, argCount, inWord) +
                            "ret.v");
        code->localsCount = 1;
    }
    // The outcome of one run in the normal or the debugging loop, and the
    // light calls it made.
    std::string Run(bool debugging, int64_t* light) const {
        g_VMDebuggerAttached = debugging;
        const int64_t before = g_VMLightCalls;
        std::string out;
        try {
            RValue r = g_undefinedRV;
            VM_ExecScript(code.get(), nullptr, nullptr, &r, nullptr, 0, nullptr);
            switch (RValue_Kind(&r)) {
                case RVK_STRING: out = std::string("text ") + SharedString_Text(r.str); break;
                case RVK_NUMBER:
                case RVK_BOOL: out = "number " + std::to_string(r.real); break;
                default: out = "kind " + std::to_string(RValue_Kind(&r)); break;
            }
            RValue_Free(&r);
        } catch (const QBWFLException& e) {
            out = "error: " + e.message;
        }
        g_VMDebuggerAttached = false;
        *light = g_VMLightCalls - before;
        return out;
    }
};

RValue StructOf(ScriptObject* obj) {
    RValue v = g_undefinedRV;
    v.kind = RVK_STRUCT;
    v.obj = obj;
    return v;
}

// The unbound method of a function number, or one bound to `self`.
RValue MethodValue(int32_t number, ScriptObject* self = nullptr) {
    RValue m = g_undefinedRV;
    if (!self) {
        Method_FromNumber(&m, nullptr, nullptr, number);
        return m;
    }
    RValue args[2] = {StructOf(self), RValue_MakeReal(number)};
    F_Method(&m, nullptr, nullptr, 2, args);
    return m;
}

void SetMethod(ScriptObject* obj, const RValue& value) { ScriptObject_AddMemberValue(obj, "m", &value, 7); }

}  // namespace

// `local.m(...)` runs as one entry that enters the method in place when the
// local holds a struct whose m is a plain method of a script the call's
// site was decided for; whatever else the local or m holds goes the general
// way. Both receiver forms and both forms of the member read, over every
// kind of member, give in the normal loop (a program kept across runs, so
// that its sites are decided) what the debugging loop's general handlers
// give.
TEST_F(Calls, MethodsOfALocalStructAgreeWithTheGeneralPath) {
    InstallScripts({{"scr_self", "call.i 4 0\nret.v"},     // 100000: whether self is the target
                    {"scr_arg0", "call.i 2 0\nret.v", 1},  // 100001: its argument
                    {"scr_pair", "call.i 1 0\nret.v", 2},  // 100002: its argument count, padded
                    {"scr_fail", "call.i 3 0\nret.v"}});   // 100003: raises
    RValue holder;
    ScriptObject* other = RValue_NewStruct(&holder);
    RValue bound = g_undefinedRV;
    F_MakeMethod(&bound, nullptr, nullptr, 2, std::vector<RValue>{RValue_MakeReal(100001), RValue_MakeReal(1)}.data());
    struct Row {
        const char* what;
        RValue member;  // m of both structs (undefined: none)
        int32_t argCount;
        bool light;  // on the target and the other struct
    } rows[] = {
        {"a script's method", MethodValue(100000), 0, true},
        {"with an argument", MethodValue(100001), 1, true},
        {"bound to the target", MethodValue(100000, s_target), 0, true},
        {"a built-in's method", MethodValue(kSelfIsTarget), 0, false},
        {"bound arguments", bound, 1, false},
        {"padded", MethodValue(100002), 1, false},
        {"a function number", RValue_MakeReal(100000), 0, false},
        {"raising", MethodValue(100003), 0, true},
        {"no member", g_undefinedRV, 0, false},
    };
    RValue bare;
    RValue_NewStruct(&bare);  // no m
    for (const Row& row : rows) {
        const bool hasMember = RValue_Kind(&row.member) != RVK_UNDEFINED;
        if (hasMember)
            for (ScriptObject* obj : {s_target, other}) SetMethod(obj, row.member);
        const std::vector<RValue> receivers = hasMember ? std::vector{StructOf(s_target), StructOf(other), RValue_MakeReal(5)}
                                                        : std::vector{bare, RValue_MakeReal(5)};
        for (auto [copied, inWord] : {std::pair{true, false}, {false, false}, {true, true}, {false, true}}) {
            MethodProgram program(copied, row.argCount, inWord);
            for (const RValue& receiver : receivers) {
                RValue_Assign(&s_given, &receiver);
                int64_t light = 0, general = 0;
                const std::string expected = program.Run(true, &general);
                for (int run = 0; run < 3; ++run)  // the first decides the sites
                    EXPECT_EQ(program.Run(false, &light), expected) << row.what << " run " << run;
                EXPECT_EQ(general, 0);
                EXPECT_EQ(light, row.light && RValue_Kind(&receiver) == RVK_STRUCT ? 1 : 0) << row.what << " " << expected;
            }
        }
    }
    RValue_Free(&s_given);
    s_given = g_undefinedRV;
}

// One site meets method after method: each call runs the method it meets
// on the self it must, whatever the site decided for the one before - a
// method of another script, a bound self that changes, a built-in, the
// script's code replaced - and goes back to entering in place when it can.
TEST_F(Calls, AMethodSiteFollowsTheMethodsItMeets) {
    InstallScripts({{"scr_self", "call.i 4 0\nret.v"},
                    {"scr_arg0", "call.i 2 0\nret.v", 1},
                    {"scr_one", "push.d 1\nconv.d.v\nret.v", 1}});
    RValue holder;
    ScriptObject* other = RValue_NewStruct(&holder);
    RValue_Assign(&s_given, &holder);  // the receiver: the other struct
    MethodProgram program(true, 1);
    auto run = [&](const RValue& member, int64_t* light) {
        SetMethod(other, member);
        return program.Run(false, light);
    };
    int64_t light = 0;
    {
        // Each script's first call decides how it is entered, the general way.
        MethodProgram first(true, 1);
        for (int32_t number : {100000, 100001, 100002}) {
            SetMethod(other, MethodValue(number));
            first.Run(false, &light);
        }
    }
    struct Step {
        RValue member;
        std::string outcome;
        int64_t light;
    } steps[] = {
        {MethodValue(100001), "number 7.000000", 1},
        {MethodValue(100001), "number 7.000000", 1},
        {MethodValue(100000), "number 0.000000", 1},            // another script, on the receiver
        {MethodValue(100000, s_target), "number 1.000000", 1},  // bound to the target
        {MethodValue(100000, other), "number 0.000000", 1},     // bound to the receiver
        {MethodValue(kSelfIsTarget), "number 0.000000", 0},     // a built-in
        {MethodValue(100002), "number 1.000000", 1},
    };
    for (const Step& step : steps) {
        EXPECT_EQ(run(step.member, &light), step.outcome);
        EXPECT_EQ(light, step.light) << step.outcome;
    }
    // scr_one's code replaced: new code, then code declaring more arguments.
    auto replace = [](const std::string& text, int32_t argCount) {
        delete Script_Get(2)->code;
        AsmCodeOptions options;
        options.name = "scr_one";
        options.argCount = argCount;
        Script_Get(2)->code = Asm_MakeCode(text, options).release();
    };
    replace("push.d 2\nconv.d.v\nret.v", 1);
    EXPECT_EQ(run(MethodValue(100002), &light), "number 2.000000");
    EXPECT_EQ(run(MethodValue(100002), &light), "number 2.000000");
    EXPECT_EQ(light, 1);
    replace("call.i " + std::to_string(kArgCount) + " 0\nret.v", 3);
    EXPECT_EQ(run(MethodValue(100002), &light), "number 3.000000");
    EXPECT_EQ(light, 0);  // padded: the general way
    RValue_Free(&s_given);
    s_given = g_undefinedRV;
}

TEST_F(Calls, AConstructorRunsWithItsPrototypeAndGivesTheOldOneBack) {
    InstallScripts({{"scr_ctor", "call.i 7 0\nret.v", 0, CODEFLAG_CONSTRUCTOR}});
    ScriptObject* before = JS_StructPrototype();
    s_target->m_pPrototype = before;
    EXPECT_EQ(RunText("push.d 0\nconv.d.v\npush.d 1\nconv.d.v\npush.d 100000\nconv.d.v\ncall.i 6 2\n"
                      "call.v 0\nret.v"),
              "scr_ctor");
    EXPECT_EQ(s_target->m_pPrototype, before);
}

TEST_F(Calls, ValuesThatCannotBeCalledRaiseErrors) {
    EXPECT_EQ(RunError("push.d 0\nconv.d.v\npush.d 99\nconv.d.v\ncall.v 0\npopnull.v\nexit"),
              "attempting to call invalid function with script index 99");
    EXPECT_EQ(RunError("push.d 0\nconv.d.v\npush.s \"f\"\nconv.s.v\ncall.v 0\npopnull.v\nexit"),
              "Invalid callv target #2");
}

// ---- native callers ---------------------------------------------------------------------------------

TEST_F(Calls, IsCallableNamesBuiltinsScriptsAndMethods) {
    InstallScripts({{"scr_one", "exit"}, {"scr_absent", ""}});
    RValue method;
    F_MakeMethod(&method, nullptr, nullptr, 1, std::vector<RValue>{RValue_MakeReal(0)}.data());
    RValue text;
    RValue_SetString(&text, "join");
    struct Case {
        RValue value;
        bool callable;
    } cases[] = {
        {RValue_MakeReal(0), true},          {RValue_MakeReal(kBuiltinCount), false},
        {RValue_MakeReal(100000), true},     {RValue_MakeReal(100001), true},  // present, without bytecode
        {RValue_MakeReal(100002), false},    {RValue_MakeReal(-1), false},
        {RValue_MakeRef(REFID_SCRIPT, 100000), true}, {RValue_MakeRef(REFID_SPRITE, 0), false},
        {method, true},                      {text, false},
    };
    for (const Case& c : cases) EXPECT_EQ(VM_IsCallable(&c.value), c.callable) << RValue_KindName(&c.value);
    RValue_Free(&text);
}

TEST_F(Calls, NativeCodeCallsMethodsAndNumbers) {
    InstallScripts({{"scr_first", "call.i 2 0\nret.v", 1}});
    RValue args[2] = {RValue_MakeReal(4), RValue_MakeReal(5)};
    RValue* pointers[2] = {&args[0], &args[1]};
    RValue result = g_undefinedRV;
    RValue builtin = RValue_MakeReal(kJoin);
    VM_CallMethod(nullptr, nullptr, &result, 2, &builtin, pointers);
    ASSERT_EQ(RValue_Kind(&result), RVK_STRING);
    EXPECT_STREQ(SharedString_Text(result.str), "4,5");
    RValue script = RValue_MakeReal(100000);
    VM_CallMethod(nullptr, nullptr, &result, 1, &script, pointers);
    EXPECT_EQ(RValue_ToReal(&result), 4);
    EXPECT_EQ(ThrownMessage([&] {
                  RValue nothing = RValue_MakeReal(100005);
                  VM_CallMethod(nullptr, nullptr, &result, 0, &nothing, pointers);
              }),
              "attempting to call invalid function with script index 100005");
    RValue_Free(&result);
}

// ---- breakpoints -----------------------------------------------------------------------------------

class Breakpoints : public Calls {
protected:
    void SetUp() override {
        Calls::SetUp();
        g_VMDebuggerAttached = true;
        VM_InitBreakpoints();
        s_waits = 0;
        s_joins = 0;
        VM_SetBreakpointServices({[](VMExecContext*) { ++s_waits; }, nullptr});
    }
    void TearDown() override {
        VM_ResetBreakpoints();  // the code they pointed into is gone
        VM_SetBreakpointServices({});
        g_VMDebuggerAttached = false;
        Calls::TearDown();
    }
    static inline int32_t s_waits = 0;
};

TEST_F(Breakpoints, AStopLetsTheDebuggerHoldTheGameAndRunsTheInstructionOnce) {
    const std::string text = "push.d 1\nconv.d.v\npush.d 2\nconv.d.v\nat:\ncall.i 0 2\nret.v";
    AsmProgram program = Asm_Assemble(text);
    auto code = Asm_MakeCode(program);
    ASSERT_TRUE(code->buffer->Prepare());
    auto* call = const_cast<uint32_t*>(code->buffer->m_pBuffer) + program.labels["at"] / 4;
    const uint32_t original = *call;
    ASSERT_TRUE(VM_AddBreakpoint(call, 0, nullptr));
    VM_SetBreakpoints();
    EXPECT_EQ(*call, VM_BREAK_WORD);
    int64_t stops = g_VMBreakpointStops;
    for (int run = 1; run <= 2; ++run) {
        RValue r = g_undefinedRV;
        VM_ExecScript(code.get(), nullptr, nullptr, &r, nullptr, 0, nullptr);
        ASSERT_EQ(RValue_Kind(&r), RVK_STRING);
        EXPECT_STREQ(SharedString_Text(r.str), "2,1");
        RValue_Free(&r);
        EXPECT_EQ(s_joins, run);
        EXPECT_EQ(s_waits, run);
        EXPECT_EQ(*call, VM_BREAK_WORD) << "written back after the stop";
    }
    EXPECT_EQ(g_VMBreakpointStops, stops + 2);
    VM_ClearBreakpoints();
    EXPECT_EQ(*call, original);
}

TEST_F(Breakpoints, AFalseConditionDoesNotStop) {
    AsmProgram program = Asm_Assemble("push.d 3\nconv.d.v\nat:\ncall.i 0 1\nret.v");
    auto code = Asm_MakeCode(program);
    ASSERT_TRUE(code->buffer->Prepare());
    auto* call = const_cast<uint32_t*>(code->buffer->m_pBuffer) + program.labels["at"] / 4;
    for (double condition : {0.25, 1.0}) {
        SCOPED_TRACE(condition);
        std::vector<uint32_t> test = Asm_Assemble("push.d " + std::to_string(condition) + "\nconv.d.v\nret.v").words;
        s_waits = 0;
        s_joins = 0;
        ASSERT_TRUE(VM_AddBreakpoint(call, static_cast<uint32_t>(test.size() * 4), test.data()));
        VM_SetBreakpoints();
        RValue r = g_undefinedRV;
        VM_ExecScript(code.get(), nullptr, nullptr, &r, nullptr, 0, nullptr);
        EXPECT_STREQ(RValue_Kind(&r) == RVK_STRING ? SharedString_Text(r.str) : "", "3");
        RValue_Free(&r);
        EXPECT_EQ(s_joins, 1);
        EXPECT_EQ(s_waits, condition > 0.5 ? 1 : 0);
        VM_ClearBreakpoints();
        VM_RemoveBreakpoint(call);
    }
}

TEST_F(Breakpoints, TheTableHoldsEachAddressOnce) {
    std::vector<uint32_t> words(VM_BREAKPOINT_SLOTS + 1, 0x1D020000);
    for (int32_t i = 0; i < VM_BREAKPOINT_SLOTS; ++i) ASSERT_TRUE(VM_AddBreakpoint(&words[i], 0, nullptr));
    EXPECT_TRUE(VM_AddBreakpoint(&words[3], 0, nullptr)) << "already held";
    EXPECT_FALSE(VM_AddBreakpoint(&words[VM_BREAKPOINT_SLOTS], 0, nullptr)) << "the table is full";
    VM_RemoveBreakpoint(&words[7]);
    EXPECT_EQ(VM_GetBreakpoint(7)->address, nullptr);
    EXPECT_TRUE(VM_AddBreakpoint(&words[VM_BREAKPOINT_SLOTS], 0, nullptr));
    EXPECT_EQ(VM_GetBreakpoint(7)->address, &words[VM_BREAKPOINT_SLOTS]);
}

}  // namespace
