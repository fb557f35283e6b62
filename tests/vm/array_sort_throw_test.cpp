// array_sort with a script comparator, run by real call instructions: a
// throw in the comparator crosses the built-in back into the calling
// script's catch and leaves the array as it was; a comparator that resizes
// the array being sorted leaves a valid, sorted array.
//
// The array and the comparator method are made here and handed to the
// assembled code by the test built-in "fixture"; everything else (the try,
// the sort, the throw) goes through the registered built-ins.
#include <memory>
#include <string>
#include <vector>

#include "data/array_builtins.h"
#include "data/builtin_support.h"
#include "value/builtin_registry.h"
#include "value/language_builtins.h"
#include "value/language_services.h"
#include "value/object_container.h"
#include "value/script_method.h"
#include "value/script_object.h"
#include "value/variable_slots.h"
#include "vm/exceptions.h"
#include "vm/interpreter.h"
#include "vm/scripts.h"
#include "vm/vm_services.h"
#include "vm_fixture.h"

namespace {

RValue s_array = g_undefinedRV;
RValue s_comparator = g_undefinedRV;
int32_t s_comparatorCalls = 0;

// fixture(0) is the array, fixture(1) the comparator method.
void F_Fixture(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    ObjectModel_CopyValueRef(result, RValue_ToInt32(&args[0]) == 0 ? &s_array : &s_comparator);
}
// Counts a comparator call and gives the count.
void F_CountCall(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue*) {
    *result = RValue_MakeReal(++s_comparatorCalls);
}
// argument0 - argument1 of the running script call.
void F_ArgDifference(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue*) {
    *result = RValue_MakeReal(g_ArgCount < 2 ? 0 : RValue_ToReal(&g_pArgs[0]) - RValue_ToReal(&g_pArgs[1]));
}

class ArraySortThrow : public VMTest {
protected:
    void SetUp() override {
        VMTest::SetUp();
        JS_InstallObjectModel();
        Function_FreeTable();
        JS_RegisterBuiltins();
        VM_InstallServices();
        VM_InitExceptions();
        int32_t count = 0;
        const BuiltinFunction* table = ArrayBuiltins_Table(&count);
        for (int32_t i = 0; i < count; ++i) Function_Register(table[i].name, table[i].function, table[i].argCount);
        Function_Register("fixture", F_Fixture, 1);
        Function_Register("count_call", F_CountCall, 0);
        Function_Register("arg_difference", F_ArgDifference, 0);
        RValue global;
        g_GlobalObject = RValue_NewStruct(&global);

        s_comparatorCalls = 0;
        s_array = NewArray();
        m_keepArray = std::make_unique<KeepAlive>(s_array.array->object);
        Array_SetLength(s_array.array, static_cast<int32_t>(kNumbers.size()));
        for (size_t i = 0; i < kNumbers.size(); ++i) s_array.array->elements[i] = RValue_MakeReal(kNumbers[i]);
    }
    void TearDown() override {
        m_keepMethod.reset();
        m_keepArray.reset();
        RValue_Free(&s_array);
        s_array = s_comparator = g_undefinedRV;
        VM_ResetExceptions();
        Exception_Reset();
        JS_ResetLanguageState();
        VM_RemoveServices();
        Language_SetServices({});
        Function_FreeTable();
        ObjectModel_SetServices({});
        g_GlobalObject = nullptr;
        VMTest::TearDown();
    }

    // The number of a registered built-in, as call operand text.
    static std::string Fn(const char* name) {
        int32_t id = -1;
        EXPECT_TRUE(Function_Lookup(name, &id)) << name;
        return std::to_string(id);
    }

    // Code that pushes fixture(n).
    static std::string PushFixture(int n) {
        return "push.d " + std::to_string(n) + "\nconv.d.v\ncall.i " + Fn("fixture") + " 1\n";
    }

    // Makes the comparator: a method running a script of two arguments.
    void SetComparator(const std::string& text) {
        m_record.name = "scr_compare";
        delete m_record.code;
        AsmCodeOptions options;
        options.name = m_record.name;
        options.argCount = 2;
        m_record.code = Asm_MakeCode(text, options).release();
        RValue holder;
        auto* method = static_cast<ScriptMethod*>(RValue_NewMethod(&holder));
        method->m_pScript = &m_record;
        m_keepMethod = std::make_unique<KeepAlive>(method);
        s_comparator = holder;
    }

    // Runs, inside a try whose catch returns the caught value,
    // array_sort(fixture(0), fixture(1)); "sorted" when the sort returns.
    static RValue RunSortInTry() {
        const std::string body = R"(
        pushi -1            ; no finally
        conv.i.v
        pushi CATCH
        conv.i.v
        call.i )" + Fn("@@try_hook@@") + R"( 2
        popnull.v
)" + PushFixture(1) + PushFixture(0) + R"(
        call.i )" + Fn("array_sort") + R"( 2
        popnull.v
        call.i )" + Fn("@@try_unhook@@") + R"( 0
        popnull.v
        push.s "sorted"
        conv.s.v
        ret.v
    catch:
        call.i )" + Fn("@@try_unhook@@") + R"( 0
        popnull.v
        call.i )" + Fn("@@finish_catch@@") + R"( 0
        popnull.v
        ret.v
)";
        // The catch's offset does not depend on the value pushed for it.
        auto withCatch = [&](int32_t at) { return std::string(body).replace(body.find("CATCH"), 5, std::to_string(at)); };
        auto code = Asm_MakeCode(withCatch(Asm_Assemble(withCatch(0)).labels.at("catch")), {"scr_main"});
        RValue r = g_undefinedRV;
        VM_ExecScript(code.get(), nullptr, nullptr, &r, nullptr, 0, nullptr);
        return r;
    }

    static std::vector<double> Elements() {
        std::vector<double> out;
        for (int32_t i = 0; i < s_array.array->length; ++i) {
            const RValue* e = &s_array.array->elements[i];
            out.push_back(RValue_Kind(e) == RVK_NUMBER ? e->real : -1000);
        }
        return out;
    }

    static void ExpectNothingPending() {
        EXPECT_FALSE(g_ExceptionPending);
        EXPECT_FALSE(Exception_IsUnwinding());
        EXPECT_EQ(g_pVMResumeContext, nullptr);
        EXPECT_EQ(g_pCurrentExec, nullptr);
        EXPECT_EQ(g_ExecDepth, 0);
        EXPECT_EQ(g_VMCallDepthTotal, 0);
    }

    static inline const std::vector<double> kNumbers = {5, 1, 4, 2, 3};

    CScript m_record;
    std::unique_ptr<KeepAlive> m_keepArray, m_keepMethod;
};

TEST_F(ArraySortThrow, AThrowInTheComparatorReachesTheCallersCatchAndLeavesTheArrayAsItWas) {
    for (int throwOn : {1, 2, 4}) {
        SCOPED_TRACE(throwOn);
        s_comparatorCalls = 0;
        // Throws 1000 + the call's count on call `throwOn`; before that,
        // compares in ascending order.
        SetComparator(R"(
        call.i )" + Fn("count_call") + R"( 0
        dup.v 0
        push.d )" + std::to_string(throwOn) + R"(
        cmp.d.v ge
        bf compare
        push.d 1000
        add.d.v
        call.i )" + Fn("@@throw@@") + R"( 1
        popnull.v
        push.s "not reached"
        conv.s.v
        ret.v
    compare:
        popnull.v
        call.i )" + Fn("arg_difference") + R"( 0
        ret.v)");
        RValue r = RunSortInTry();
        ASSERT_EQ(RValue_Kind(&r), RVK_NUMBER) << RValue_KindName(&r);
        EXPECT_EQ(r.real, 1000 + throwOn);
        RValue_Free(&r);
        EXPECT_EQ(s_comparatorCalls, throwOn) << "the sort stops calling once the comparator threw";
        // The sort works on a copy and writes back only when every call
        // returned: the original elements in their original order.
        EXPECT_EQ(Elements(), kNumbers);
        ExpectNothingPending();
    }
}

TEST_F(ArraySortThrow, AComparatorThatResizesTheArrayLeavesTheSortedOriginalElements) {
    // Each call sets the array's length to its call count: the array shrinks
    // under the sort, then grows past its length; the compared values come
    // from the sort's copy.
    SetComparator(R"(
        call.i )" + Fn("count_call") + R"( 0
)" + PushFixture(0) + R"(
        call.i )" + Fn("array_resize") + R"( 2
        popnull.v
        call.i )" + Fn("arg_difference") + R"( 0
        ret.v)");
    RValue r = RunSortInTry();
    ASSERT_EQ(RValue_Kind(&r), RVK_STRING) << RValue_KindName(&r);
    EXPECT_STREQ(SharedString_Text(r.str), "sorted");
    RValue_Free(&r);
    EXPECT_GT(s_comparatorCalls, static_cast<int32_t>(kNumbers.size()));
    EXPECT_EQ(Elements(), (std::vector<double>{1, 2, 3, 4, 5}));
    ExpectNothingPending();
}

}  // namespace
