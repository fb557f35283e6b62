// The maths built-ins run light when their arguments are all numbers: from
// the loop's own body, by the full way when an argument is anything else (a
// struct is read through its conversion). Each way must give the same value
// and release what it was handed.
#include <cmath>
#include <string>

#include "data/builtin_support.h"
#include "data/math_builtins.h"
#include "value/builtin_registry.h"
#include "value/language_builtins.h"
#include "vm/vm_services.h"
#include "vm_fixture.h"

namespace {

class MathLightCalls : public VMTest {
protected:
    void SetUp() override {
        VMTest::SetUp();
        VM_InstallServices();
        Function_FreeTable();
        Builtins_RegisterFamily(MathBuiltins_Table);
        JS_RegisterBuiltins();
    }
    void TearDown() override {
        g_VMDebuggerAttached = false;
        VM_RemoveServices();
        Function_FreeTable();
        VMTest::TearDown();
    }

    static uint32_t FlagsOf(const char* name) {
        int32_t id = -1;
        EXPECT_TRUE(Function_Lookup(name, &id)) << name;
        const BuiltinFunction* f = Function_Get(id);
        return f ? f->flags : ~0u;
    }
    static std::string Call(const char* name, int32_t argc) {
        int32_t id = -1;
        EXPECT_TRUE(Function_Lookup(name, &id)) << name;
        return "call.i " + std::to_string(id) + " " + std::to_string(argc) + "\n";
    }
    static std::string Number(double d) { return "push.d " + std::to_string(d) + "\nconv.d.v\n"; }
};

TEST_F(MathLightCalls, RegisteredRecordsKeepTheirFlags) {
    for (const char* name : {"abs", "max", "min", "sign", "floor", "sqrt", "clamp"})
        EXPECT_EQ(FlagsOf(name), BUILTIN_LIGHT_NUMBERS) << name;
    // Its argument is always a string.
    EXPECT_EQ(FlagsOf("handle_parse"), 0u);
}

TEST_F(MathLightCalls, EveryWayGivesTheSameValue) {
    const std::string aStruct = Call("@@NewObject@@", 0);
    struct Row {
        const char* name;
        std::string program;
        uint32_t kind;
        double value;  // NaN: any NaN
    } rows[] = {
        {"abs", Number(-3) + Call("abs", 1), RVK_NUMBER, 3},
        {"max of three", Number(2) + Number(5) + Number(1) + Call("max", 3), RVK_NUMBER, 5},
        {"min copies its int64 argument", "push.l 2\nconv.l.v\n" + Number(4) + Call("min", 2), RVK_INT64, 2},
        {"sign of a bool", "push.b 1\nconv.b.v\n" + Call("sign", 1), RVK_NUMBER, 1},
        {"floor", Number(-2.5) + Call("floor", 1), RVK_NUMBER, -3},
        {"abs of a numeric string", "push.s \"7\"\nconv.s.v\n" + Call("abs", 1), RVK_NUMBER, 7},
        {"abs of a struct without valueOf", aStruct + Call("abs", 1), RVK_NUMBER, NAN},
        {"max keeps the struct it cannot compare", Number(1) + aStruct + Call("max", 2), RVK_STRUCT, 0},
    };
    for (const Row& row : rows) {
        for (int way = 0; way < 3; ++way) {
            // 1: a raw word below leaves the arguments 4-byte aligned; 2: the debugging loop.
            g_VMDebuggerAttached = way == 2;
            RValue r = Run((way == 1 ? "push.i 7\n" : "") + row.program + "ret.v");
            g_VMDebuggerAttached = false;
            EXPECT_EQ(RValue_Kind(&r), row.kind) << row.name << ", way " << way;
            if (row.kind == RVK_NUMBER && std::isnan(row.value)) {
                EXPECT_TRUE(std::isnan(r.real)) << row.name << ", way " << way;
            } else if (row.kind == RVK_NUMBER) {
                EXPECT_EQ(r.real, row.value) << row.name << ", way " << way;
            } else if (row.kind == RVK_INT64) {
                EXPECT_EQ(r.i64, static_cast<int64_t>(row.value)) << row.name << ", way " << way;
            }
            RValue_Free(&r);
        }
    }
}

}  // namespace
