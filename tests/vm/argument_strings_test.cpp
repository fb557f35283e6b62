// String arguments made by the caller pass through every form that reads an
// argument (the general push, the runs of a push with the arithmetic or
// comparison after it, the debugging loop, errors raised on them) and come
// back to the caller holding exactly the reference it gave.
#include "variables_fixture.h"

#include "support/value_args.h"
#include "value/builtin_registry.h"

namespace {

using ArgumentStrings = VarAccessTest;

TEST_F(ArgumentStrings, EveryReadOfAStringArgumentLeavesItsCountAsItWas) {
    const int32_t arg0 = g_BuiltinInstanceCount + 2;
    const std::string arg = PushVar(VM_INSTANCE_ARGUMENTS, arg0);
    const std::string local = PushVar(VM_INSTANCE_LOCAL, 0);
    CallBuiltin("typeof", {RValue_MakeReal(0)});  // registers the type built-ins
    int32_t typeOf = -1, isString = -1;
    ASSERT_TRUE(Function_Lookup("typeof", &typeOf) && Function_Lookup("is_string", &isString));
    const std::string setLocal = "push.d 1.5\n conv.d.v\n" + PopVar("v", VM_INSTANCE_LOCAL, 0);
    const std::string programs[] = {
        arg + "ret.v",
        arg + "push.d 1\n sub.d.v\n ret.v",
        arg + "push.d 2\n mul.d.v\n ret.v",
        arg + "push.d 2\n cmp.d.v le\n bf no\n push.d 5\n conv.d.v\n ret.v\n no:\n pushi 6\n conv.i.v\n ret.v",
        setLocal + arg + local + "add.v.v\n ret.v",
        setLocal + local + arg + "cmp.v.v ge\n bt yes\n push.d 0\n conv.d.v\n ret.v\n yes:\n push.d 1\n conv.d.v\n ret.v",
        arg + arg + "add.v.v\n ret.v",
        arg + "push.d 0\n mod.d.v\n ret.v",
        // built-ins called on the pushed argument, with the stack aligned or not
        arg + "call.i " + std::to_string(typeOf) + " 1\n ret.v",
        "pushi 1\n" + arg + "call.i " + std::to_string(isString) + " 1\n ret.v",
    };
    int32_t ran = 0, raised = 0;
    for (const char* text : {"4", "a", ""}) {
        RValue held = Hold(Test_String(text));
        for (const std::string& program : programs) {
            for (bool debugging : {false, true}) {
                RValue passed = held;  // the caller's slot, with the caller's reference
                g_VMDebuggerAttached = debugging;
                try {
                    auto code = Asm_MakeCode(program);
                    RValue r = g_undefinedRV;
                    VM_ExecScript(code.get(), nullptr, nullptr, &r, nullptr, 1, &passed);
                    RValue_Free(&r);
                    ++ran;
                } catch (const QBWFLException&) {
                    ++raised;
                }
                g_VMDebuggerAttached = false;
                ASSERT_EQ(RValue_Kind(&passed), uint32_t(RVK_STRING)) << program;
                EXPECT_EQ(passed.str, held.str) << program;
                EXPECT_EQ(held.str->refCount, 1) << "\"" << text << "\" debugging=" << debugging << "\n" << program;
            }
        }
    }
    EXPECT_GT(ran, 0);
    EXPECT_GT(raised, 0);  // the string is released on the way out of an error too
}

}  // namespace
