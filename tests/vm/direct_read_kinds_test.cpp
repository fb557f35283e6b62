// The direct reads test a number's kind first and alone, then a struct's:
// a struct that is a native property still reaches its getter, from a
// member, an argument and a local, in the threaded loop as in the
// debugging loop.
#include <gtest/gtest.h>

#include <string>

#include "value/script_object.h"
#include "value/variable_slots.h"
#include "variables_fixture.h"
#include "vm/builtin_variables.h"
#include "vm/interpreter.h"

namespace {

int s_levelReads = 0;
void ReadLevel(ScriptObject*, ScriptObject*, RValue* result, int32_t, RValue**) {
    ++s_levelReads;
    *result = RValue_MakeReal(42);
}

class DirectReadKinds : public VarAccessTest {
protected:
    // The program's result as text with a native property as argument 0,
    // and how many times the getter ran.
    static std::pair<std::string, int> RunWithProperty(const std::string& program, ScriptObject* self,
                                                       ScriptObject* property) {
        s_levelReads = 0;
        RValue arg = g_undefinedRV;
        arg.kind = RVK_STRUCT;
        arg.obj = property;
        auto code = Asm_MakeCode(program);
        RValue r = g_undefinedRV;
        VM_ExecScript(code.get(), self, self, &r, nullptr, 1, &arg);
        return {ResultText(r), s_levelReads};
    }
};

TEST_F(DirectReadKinds, ANativePropertyIsReadThroughItsGetterInBothLoops) {
    ScriptObject* self = ScriptObject_Alloc(4, kDefaultKindUnset, OBJKIND_STRUCT, false);
    ScriptObject_AddNativeProperty(self, "level", false, ReadLevel, nullptr, 0);
    ScriptObject* property = Property_Create(self, ReadLevel, nullptr);
    const int32_t arg0 = g_BuiltinInstanceCount + 2;
    const std::string toLocal = "push.v " + Ref(kArgs, arg0) + "\n" + PopVar("v", kLocal, 0);
    struct Row {
        std::string program;
        double result;
    } rows[] = {
        {PushVar(kSelf, Id("level")) + "ret.v", 42},
        {"push.v " + Ref(kArgs, arg0) + "\nret.v", 42},
        // Stored as it stands (a store moves a struct), read by the local's push.
        {toLocal + PushVar(kLocal, 0) + "ret.v", 42},
        // A number pushed from a local beside it, through the same body.
        {toLocal + "push.d 1\nconv.d.v\n" + PopVar("v", kLocal, 1) + PushVar(kLocal, 1) + PushVar(kLocal, 0) +
             "add.v.v\nret.v",
         43},
    };
    for (const Row& row : rows) {
        const std::string expected =
            RunWithProperty("push.d " + std::to_string(row.result) + "\nconv.d.v\nret.v", self, property).first;
        for (bool debugging : {false, true}) {
            g_VMDebuggerAttached = debugging;
            auto [result, reads] = RunWithProperty(row.program, self, property);
            g_VMDebuggerAttached = false;
            EXPECT_EQ(result, expected) << row.program << (debugging ? " (debugging)" : "");
            EXPECT_EQ(reads, 1) << row.program << (debugging ? " (debugging)" : "");
        }
    }
}

}  // namespace
