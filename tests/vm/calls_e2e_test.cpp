// Calls end to end, as compiled code makes them: scripts reading their
// (padded) arguments through argument variables, function values passed
// between scripts, methods bound to structs made by struct literals, and
// construction with new through the hidden built-ins, checked with typeof
// and instanceof.
#include <string>
#include <vector>

#include "value/builtin_registry.h"
#include "value/language_builtins.h"
#include "vm/builtin_variables.h"
#include "vm/scripts.h"
#include "vm/type_builtins.h"
#include "vm/variable_access.h"
#include "vm/vm_services.h"
#include "vm_fixture.h"

namespace {

class CallsEndToEnd : public VMTest {
protected:
    void SetUp() override {
        VMTest::SetUp();
        VM_InstallServices();
        Function_FreeTable();
        JS_RegisterBuiltins();
        TypeBuiltins_Register();
    }
    void TearDown() override {
        Script_Free();
        VM_RemoveServices();
        Function_FreeTable();
        VMTest::TearDown();
    }

    void InstallScripts(const std::vector<AsmScript>& scripts) { ASSERT_TRUE(Asm_LoadScripts(scripts, &m_file)); }

    // call.i of a built-in by name with argc arguments.
    static std::string Call(const char* name, int32_t argc) {
        int32_t id = -1;
        EXPECT_TRUE(Function_Lookup(name, &id)) << name;
        return "call.i " + std::to_string(id) + " " + std::to_string(argc) + "\n";
    }
    static std::string Ref(int32_t instance, int32_t id) {
        return std::to_string(static_cast<uint32_t>(id) | VMREF_NO_INDEX | VMREF_INSTANCE_IN_WORD) +
               " lo=" + std::to_string(instance & 0xFFFF);
    }
    // argument<k> of the running script.
    static std::string Arg(int32_t k) { return "push.v " + Ref(VM_INSTANCE_ARGUMENTS, g_BuiltinInstanceCount + 2 + k) + "\n"; }
    static std::string Local(int32_t slot) { return "push.v " + Ref(VM_INSTANCE_LOCAL, slot) + "\n"; }
    static std::string StoreLocal(int32_t slot) { return "pop.v.v 0 " + Ref(VM_INSTANCE_LOCAL, slot) + "\n"; }
    static std::string SelfMember(const char* name) { return "push.v " + Ref(VM_INSTANCE_SELF, Id(name)) + "\n"; }
    static std::string StoreSelfMember(const char* name) {
        return "pop.v.v " + std::to_string(VM_INSTANCE_SELF & 0xFFFF) + " " +
               std::to_string(static_cast<uint32_t>(Id(name)) | VMREF_NO_INDEX | VMREF_INSTANCE_IN_WORD) + "\n";
    }
    // A member of the struct value on top of the stack, in its place.
    static std::string Member(const char* name) {
        return "pushi -9\npush.v " + std::to_string(static_cast<uint32_t>(Id(name)) | VMREF_NO_INDEX) + "\n";
    }
    static std::string Number(double d) { return "push.d " + std::to_string(d) + "\nconv.d.v\n"; }
    static std::string Text(const char* s) { return std::string("push.s \"") + s + "\"\nconv.s.v\n"; }
    static int32_t Id(const char* name) { return Variable_FindOrAdd(0, name); }

    // Runs a program with two locals.
    static RValue RunWithLocals(const std::string& text) {
        auto code = Asm_MakeCode(text);
        code->localsCount = 2;
        RValue result = g_undefinedRV;
        VM_ExecScript(code.get(), nullptr, nullptr, &result, nullptr, 0, nullptr);
        return result;
    }
    static std::string TextOf(RValue r) {
        EXPECT_EQ(RValue_Kind(&r), RVK_STRING);
        std::string s = RValue_Kind(&r) == RVK_STRING ? SharedString_Text(r.str) : "";
        RValue_Free(&r);
        return s;
    }

    std::vector<uint8_t> m_file;
};

TEST_F(CallsEndToEnd, ScriptsPassArgumentsOnAndSeeTheMissingOnesUndefined) {
    // scr_outer(a) = scr_inner(a + 1); scr_inner declares three arguments
    // and gives argument0 * 10 when argument2 is undefined.
    InstallScripts({{"scr_outer", Arg(0) + "push.d 1\nadd.d.v\ncall.i 100001 1\nret.v", 1},
                    {"scr_inner",
                     Arg(2) + Call("@@typeof@@", 1) + Text("undefined") + "cmp.v.v eq\nbf defined\n" + Arg(0) +
                         "push.d 10\nmul.d.v\nret.v\ndefined:\n" + Number(-1) + "ret.v",
                     3}});
    EXPECT_EQ(RunReal(Number(4) + "call.i 100000 1\nret.v"), 50);
    // Given all three, the third is seen.
    EXPECT_EQ(RunReal(Number(3) + Number(2) + Number(1) + "call.i 100001 3\nret.v"), -1);
    EXPECT_EQ(TextOf(Run(Arg(1) + Call("@@typeof@@", 1) + "ret.v")), "undefined");
}

TEST_F(CallsEndToEnd, ArgumentVariablesReadInTheBuiltInScopeGiveTheGettersValuesInBothLoops) {
    // argument<k> in the built-in scope (-6) is read from the running call
    // directly; the debugging loop reads it through the variable's getter.
    Variable_BuiltIn_Init();
    auto bltn = [](int32_t k) {
        return "push.v " + Ref(VM_INSTANCE_BUILTIN, Variable_BuiltIn_Find(("argument" + std::to_string(k)).c_str())) + "\n";
    };
    const uint32_t word = (VMS_PUSH << 24) | (VMT_VAR << 16) | VM_OPERAND_BIT | (VM_INSTANCE_BUILTIN & 0xFFFF);
    const uint32_t ref = static_cast<uint32_t>(Variable_BuiltIn_Find("argument1")) | VMREF_NO_INDEX | VMREF_INSTANCE_IN_WORD;
    EXPECT_NE(VM_SelectVariableHandler(word, &ref, false, Push), Push);
    // scr_second() = typeof(argument1); scr_sum(a, b) = argument0 + argument1.
    InstallScripts({{"scr_second", bltn(1) + Call("@@typeof@@", 1) + "ret.v\n", 0},
                    {"scr_sum", bltn(0) + bltn(1) + "add.v.v\nret.v", 2}});
    struct Row {
        std::string args;
        int32_t count;
        const char* type;
    } rows[] = {
        {Number(5) + Number(4), 2, "number"},
        {Text("x") + Number(4), 2, "string"},
        {Number(4), 1, "undefined"},
        {Call("@@NewObject@@", 0) + Number(4), 2, "object"},
    };
    for (const Row& row : rows) {
        for (bool debugging : {false, true}) {
            g_VMDebuggerAttached = debugging;
            EXPECT_EQ(TextOf(Run(row.args + "call.i 100000 " + std::to_string(row.count) + "\nret.v")), row.type)
                << (debugging ? "debugging loop" : "resolved loop");
            g_VMDebuggerAttached = false;
        }
    }
    for (bool debugging : {false, true}) {
        g_VMDebuggerAttached = debugging;
        EXPECT_EQ(RunReal(Number(7) + Number(35) + "call.i 100001 2\nret.v"), 42);
        g_VMDebuggerAttached = false;
    }
    Variable_BuiltIn_Free();
}

TEST_F(CallsEndToEnd, IndexedArgumentReadInTheBuiltInScopeGivesTheGettersValueInBothLoops) {
    // argument[i] in the built-in scope (-6) with the index pushed before
    // it, as a compiler writes it: read from the running call directly; the
    // debugging loop reads it through the variable's getter.
    Variable_BuiltIn_Init();
    const int32_t id = Variable_BuiltIn_Find("argument");
    auto arg = [id](int32_t i) {
        return "pushi " + std::to_string(i) + "\npush.v " + std::to_string(static_cast<uint32_t>(id) | VMREF_INSTANCE_IN_WORD) +
               " lo=" + std::to_string(VM_INSTANCE_BUILTIN & 0xFFFF) + "\n";
    };
    const uint32_t word = (VMS_PUSH << 24) | (VMT_VAR << 16) | VM_OPERAND_BIT | (VM_INSTANCE_BUILTIN & 0xFFFF);
    const uint32_t ref = static_cast<uint32_t>(id) | VMREF_INSTANCE_IN_WORD;
    EXPECT_NE(VM_SelectVariableHandler(word, &ref, false, Push), Push);
    // The constant index and the read run as one entry in the resolved loop.
    {
        auto code = Asm_MakeCode(arg(1) + "ret.v");
        ASSERT_TRUE(code->buffer->Prepare());
        EXPECT_NE(code->buffer->m_pHandlers[0].handler, DoPushI);
    }
    // scr_type(a, b) = typeof(argument[1]); scr_twice(a) = argument[0] + argument[0];
    // scr_at(a, b) = argument[2], argument[-1]: past the arguments either way;
    // scr_jump_taken / scr_jump_not: argument[1] through the index and the
    // read as one entry, or argument[0] by a jump to the read alone.
    const std::string pick = " one\npushi 0\nb read\none:\npushi 1\nread:\npush.v " +
                             std::to_string(static_cast<uint32_t>(id) | VMREF_INSTANCE_IN_WORD) +
                             " lo=" + std::to_string(VM_INSTANCE_BUILTIN & 0xFFFF) + "\nret.v";
    InstallScripts({{"scr_type", arg(1) + Call("@@typeof@@", 1) + "ret.v\n", 0},
                    {"scr_twice", arg(0) + arg(0) + "add.v.v\nret.v", 1},
                    {"scr_past", arg(2) + "ret.v", 0},
                    {"scr_before", arg(-1) + "ret.v", 0},
                    {"scr_jump_taken", "pushi 1\nbt" + pick, 0},
                    {"scr_jump_not", "pushi 0\nbt" + pick, 0}});
    struct Row {
        std::string args;
        int32_t count;
        const char* type;
    } rows[] = {
        {Number(5) + Number(4), 2, "number"},
        {Text("x") + Number(4), 2, "string"},
        {Call("@@NewObject@@", 0) + Number(4), 2, "object"},
        // An array goes the general way: both loops must agree on it.
        {Number(1) + Number(2) + Call("@@NewWFLArray@@", 2) + Number(4), 2, nullptr},
    };
    for (const Row& row : rows) {
        std::string seen[2];
        for (bool debugging : {false, true}) {
            g_VMDebuggerAttached = debugging;
            seen[debugging] = TextOf(Run(row.args + "call.i 100000 " + std::to_string(row.count) + "\nret.v"));
            g_VMDebuggerAttached = false;
        }
        EXPECT_EQ(seen[0], seen[1]);
        if (row.type) {
            EXPECT_EQ(seen[0], row.type);
        }
    }
    for (bool debugging : {false, true}) {
        g_VMDebuggerAttached = debugging;
        const char* loop = debugging ? "debugging loop" : "resolved loop";
        // A string read twice keeps one reference for each copy.
        EXPECT_EQ(TextOf(Run(Text("ab") + "call.i 100001 1\nret.v")), "abab") << loop;
        EXPECT_EQ(RunReal(Number(4) + Number(5) + "call.i 100004 2\nret.v"), 4) << loop;
        EXPECT_EQ(RunReal(Number(4) + Number(5) + "call.i 100005 2\nret.v"), 5) << loop;
        for (const char* script : {"100002", "100003"})
            EXPECT_EQ(RunError(Number(1) + Number(2) + "call.i " + script + " 2\nret.v"),
                      "illegal access of argument, argument is not provided to script")
                << loop << " " << script;
        g_VMDebuggerAttached = false;
    }
    Variable_BuiltIn_Free();
}

TEST_F(CallsEndToEnd, AFunctionValuePassedToAScriptIsCalledWithItsArguments) {
    // scr_apply(f, x) = f(x); scr_double(x) = x * 2.
    InstallScripts({{"scr_apply", Arg(1) + Number(0) + Arg(0) + "call.v 1\nret.v", 2},
                    {"scr_double", Arg(0) + "push.d 2\nmul.d.v\nret.v", 1}});
    const std::string doubler = Number(100001) + Call("@@NullObject@@", 0) + Call("method", 2);
    EXPECT_EQ(RunReal(Number(21) + doubler + "call.i 100000 2\nret.v"), 42);
    // The bare function number works as the value too.
    EXPECT_EQ(RunReal(Number(8) + Number(100001) + "call.i 100000 2\nret.v"), 16);
    EXPECT_EQ(TextOf(Run(doubler + Call("@@typeof@@", 1) + "ret.v")), "function");
}

TEST_F(CallsEndToEnd, ABoundMethodChangesItsStructWhateverSelfTheCallGives) {
    // scr_hurt(d) { hp = hp - d; return hp }
    InstallScripts({{"scr_hurt", SelfMember("hp") + Arg(0) + "sub.v.v\n" + StoreSelfMember("hp") + SelfMember("hp") + "ret.v", 1}});
    // s = { hp: 10 } in local 0; m = method(s, scr_hurt) in local 1; m(3)
    // with self 0; m(4) as s.hurt with self s; then s.hp.
    const std::string program = Number(10) + Text("hp") + Call("@@NewObject@@", 2) + StoreLocal(0) +  //
                                Number(100000) + Local(0) + Call("method", 2) + StoreLocal(1) +       //
                                Number(3) + Number(0) + Local(1) + "call.v 1\npopnull.v\n" +          //
                                Number(4) + Local(0) + Local(1) + "call.v 1\npopnull.v\n" +           //
                                Local(0) + Member("hp") + "ret.v";
    RValue r = RunWithLocals(program);
    ASSERT_EQ(RValue_Kind(&r), RVK_NUMBER);
    EXPECT_EQ(r.real, 3);
}

TEST_F(CallsEndToEnd, NewBuildsAStructThroughItsConstructor) {
    // scr_point(x, y) constructor { self.x = x; self.y = y }
    InstallScripts({{"scr_point", Arg(0) + StoreSelfMember("x") + Arg(1) + StoreSelfMember("y") + "exit", 2,
                     CODEFLAG_CONSTRUCTOR},
                    {"scr_other", "exit", 0, CODEFLAG_CONSTRUCTOR},
                    {"scr_plain", "exit"}});
    // p = new scr_point(3, 4) in local 0.
    const std::string made = Number(4) + Number(3) + Number(100000) + Call("@@NewWFLObject@@", 3) + StoreLocal(0);
    RValue sum = RunWithLocals(made + Local(0) + Member("x") + Local(0) + Member("y") + "add.v.v\nret.v");
    EXPECT_EQ(RValue_ToReal(&sum), 7);
    EXPECT_EQ(TextOf(RunWithLocals(made + Local(0) + Call("@@typeof@@", 1) + "ret.v")), "object");
    EXPECT_EQ(TextOf(RunWithLocals(made + Local(0) + Call("instanceof", 1) + "ret.v")), "scr_point");
    for (int32_t n : {100000, 100001}) {
        RValue is = RunWithLocals(made + Number(n) + Local(0) + Call("is_instanceof", 2) + "ret.v");
        EXPECT_EQ(RValue_ToBool(&is), n == 100000) << n;
    }
    // A script method has no has-instance hook: the language's instanceof
    // refuses it.
    EXPECT_EQ(ThrownMessage([&] {
                  RValue r = RunWithLocals(made + Local(0) + Number(100000) + Call("@@NullObject@@", 0) + Call("method", 2) +
                                           Call("@@instanceof@@", 2) + "ret.v");
                  RValue_Free(&r);
              }),
              "Trying to find instances of something which isn't a function (1)");
    // A script that is not a constructor cannot be used with new.
    EXPECT_EQ(RunError(Number(100002) + Call("@@NewWFLObject@@", 1) + "popnull.v\nexit"),
              "target function for 'new' must be a constructor");
}

}  // namespace

TEST_F(CallsEndToEnd, AnUnboundMethodIsNotReusedAfterTheScriptTableIsReplaced) {
    // method(undefined, scr_one) is cached; a new script table must not hand
    // back the method of the deleted record.
    InstallScripts({{"scr_one", Number(1) + "ret.v", 0}});
    const std::string f = Number(100000) + Call("@@NullObject@@", 0) + Call("method", 2);
    EXPECT_EQ(RunReal(Number(0) + f + "call.v 0\nret.v"), 1);
    InstallScripts({{"scr_two", Number(2) + "ret.v", 0}});
    EXPECT_EQ(RunReal(Number(0) + f + "call.v 0\nret.v"), 2);
}
