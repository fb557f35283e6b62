// Scripts with bytecode reached through the world: script_execute and
// script_execute_ext running a script with its arguments, and a timeline
// moment that runs a script.
#include "world/world_fixture.h"

#include "support/assembler.h"
#include "support/value_args.h"
#include "value/builtin_registry.h"
#include "vm/builtin_variables.h"
#include "vm/interpreter.h"
#include "vm/scripts.h"
#include "vm/variable_access.h"
#include "vm/vm_buffer.h"
#include "vm/vm_services.h"
#include "world/world_builtins.h"

namespace {

// Assembles short scripts, loads them into the interpreter, and starts them through the world's
// built-ins or a timeline step. Results come back in two ways: Execute returns a built-in's
// number, and test_mark records the event context in s_marks while a script runs. The interpreter
// and its services must be up before scripts load, and TearDown releases them before the base
// fixture's own.
class WorldScripts : public WorldTest {
protected:
    void SetUp() override {
        WorldTest::SetUp();
        VM_Init();
        VM_InstallServices();
        Function_FreeTable();
        Function_Register("test_mark", Mark, -1);
        // The list is static because Mark is a plain function with no fixture to reach, so marks
        // from an earlier test would otherwise remain.
        s_marks.clear();
    }
    void TearDown() override {
        Script_Free();
        VM_RemoveServices();
        Code_SetServices({});
        Function_FreeTable();
        WorldTest::TearDown();
    }

    // Logs the event context and the count of its arguments.
    static void Mark(RValue* result, ScriptObject*, ScriptObject*, int32_t argc, RValue*) {
        s_marks.push_back(Context() + " argc " + std::to_string(argc));
        *result = RValue_MakeReal(0);
    }
    // argument<k> of the running script.
    static std::string Arg(int32_t k) {
        // Argument k has the variable id g_BuiltinInstanceCount + 2 + k, so argument 1 is at + 3.
        // The flags are joined to that id, and the instance goes separately into lo, cut to 16
        // bits.
        return "push.v " +
               std::to_string(static_cast<uint32_t>(g_BuiltinInstanceCount + 2 + k) | VMREF_NO_INDEX |
                              VMREF_INSTANCE_IN_WORD) +
               " lo=" + std::to_string(VM_INSTANCE_ARGUMENTS & 0xFFFF) + "\n";
    }
    static double Execute(const char* name, ValueArgs& args) {
        int32_t count = 0;
        const BuiltinFunction* table = WorldBuiltins_Table(&count);
        for (int32_t i = 0; i < count; ++i) {
            if (std::string(table[i].name) != name) continue;
            // Starting from undefined means a built-in that sets no result gives -999, as does an
            // unknown name.
            RValue result = g_undefinedRV;
            table[i].function(&result, nullptr, nullptr, args.size(), args.data());
            return RValue_Kind(&result) == RVK_NUMBER ? result.real : -999;
        }
        return -999;
    }

    inline static std::vector<std::string> s_marks;
    // A member, so the loaded bytes outlast TearDown's Script_Free.
    std::vector<uint8_t> m_file;
};

TEST_F(WorldScripts, ScriptExecuteRunsAScriptWithItsArguments) {
    // scr_tens(a, b) = a * 10 + b
    ASSERT_TRUE(Asm_LoadScripts({{"scr_tens", Arg(0) + "push.d 10\nmul.d.v\n" + Arg(1) + "add.v.v\nret.v", 2}}, &m_file));
    // 100000 is the id of the first loaded script, and 4 * 10 + 2 gives 42.
    ValueArgs direct({RValue_MakeReal(100000), RValue_MakeReal(4), RValue_MakeReal(2)});
    EXPECT_EQ(Execute("script_execute", direct), 42);

    RValue array = Test_Array(5);
    for (int32_t i = 0; i < 5; ++i) *SharedArray_GetElement(array.array, i) = RValue_MakeReal(i);
    // The array holds 0 to 4. From offset 2 only three elements remain, fewer than the 10 asked
    // for; the script uses the first two, 2 * 10 + 3 = 23.
    ValueArgs fromArray({RValue_MakeRef(REFID_SCRIPT, 100000), array, RValue_MakeReal(2), RValue_MakeReal(10)});
    EXPECT_EQ(Execute("script_execute_ext", fromArray), 23) << "elements 2 and 3 as arguments 0 and 1";
    EXPECT_EQ(SharedArray_GetElement(fromArray[1].array, 2)->real, 2) << "the array is left as it was";
}

TEST_F(WorldScripts, ATimelineMomentRunsItsScript) {
    int32_t mark = -1;
    ASSERT_TRUE(Function_Lookup("test_mark", &mark));
    ASSERT_TRUE(Asm_LoadScripts({{"scr_moment", "call.i " + std::to_string(mark) + " 0\npopnull.v\nexit", 0}}, &m_file));
    TimeLine_Add();
    // A second timeline makes the tested index 1, which cannot be mistaken for a zero default.
    TimeLine_Add();
    TimeLine_Get(1)->InsertMomentScript(4, 100000);
    AddObject(0);
    Link();
    Instance* inst = Spawn(0);
    inst->PathState()->i_timelineindex = 1;
    inst->PathState()->i_timelineposition = 4;
    inst->m_Instflags |= INSTFLAG_TIMELINE_RUNNING;
    TimeLine_Step();
    EXPECT_EQ(s_marks, std::vector<std::string>{"1/100000/4 argc 0"});
    // The context must be back at its idle value once the step is over.
    EXPECT_EQ(Context(), "-1/0/0");
}

}  // namespace
