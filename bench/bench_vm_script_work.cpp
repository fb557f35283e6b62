// The interpreter on script work written in the general instruction forms a
// compiler emits: locals read and written through Push and Pop of a
// variable, arrays indexed through them, a struct's members read and
// written in place, a string built by appending, built-in functions called
// in a loop and a ds_map written and read from script. Their yardsticks are
// the same programs in Lua 5.4 (bench/yardsticks/vm_script_work.sh).
#include <benchmark/benchmark.h>

#include <functional>
#include <string>

#include "data/builtin_support.h"
#include "data/ds_builtins.h"
#include "data/math_builtins.h"
#include "value/language_builtins.h"
#include "value/shared_string.h"
#include "value/rvalue.h"
#include "value/variable_names.h"
#include "vm/builtin_variables.h"
#include "vm/interpreter.h"
#include "vm/type_builtins.h"
#include "vm/variable_access.h"
#include "vm/vm_services.h"

#include "vm_bench_setup.h"

// The test assembler is one file of test code; the benchmark builds it in.
#include "support/assembler.cpp"

namespace {

std::string Num(int64_t n) { return std::to_string(n); }

// A local slot named in the word, without an index (read or write) or with
// one popped from the stack.
std::string Local(int32_t slot) {
    return Num(static_cast<uint32_t>(slot) | VMREF_NO_INDEX | VMREF_INSTANCE_IN_WORD) + " lo=" +
           Num(VM_INSTANCE_LOCAL & 0xFFFF);
}
std::string LocalIndexed(int32_t slot) {
    return Num(static_cast<uint32_t>(slot) | VMREF_INSTANCE_IN_WORD) + " lo=" + Num(VM_INSTANCE_LOCAL & 0xFFFF);
}
std::string Push(int32_t slot) { return "push.v " + Local(slot) + "\n"; }
std::string Store(int32_t slot) { return "pop.v.v 0 " + Local(slot) + "\n"; }
// local[slot][index] with the index (an int32) on top of the stack.
std::string PushElement(int32_t slot) { return "push.v " + LocalIndexed(slot) + "\n"; }
std::string StoreElement(int32_t slot) { return "pop.v.v 0 " + LocalIndexed(slot) + "\n"; }
// A member of the struct value on the stack: read in its place, or written
// with the value below the struct.
std::string Member(int32_t id) { return "pushi -9\npush.v " + Num(static_cast<uint32_t>(id) | VMREF_NO_INDEX) + "\n"; }
std::string StoreMember(int32_t id) { return "pushi -9\npop.v.v 0 " + Num(static_cast<uint32_t>(id) | VMREF_NO_INDEX) + "\n"; }
std::string Number(double d) { return "push.d " + std::to_string(d) + "\nconv.d.v\n"; }

void Setup() {
    static const bool made = [] {
        VmBench_SetUp();
        Builtins_RegisterFamily(MathBuiltins_Table);
        Ds_InitFunctions();
        return true;
    }();
    (void)made;
}

int32_t Builtin(const char* name) {
    int32_t id = -1;
    if (!Function_Lookup(name, &id)) throw std::runtime_error(std::string("no built-in ") + name);
    return id;
}

void Run(benchmark::State& state, const std::string& text, int32_t locals,
         const std::function<bool(const RValue&)>& right) {
    Setup();
    auto code = Asm_MakeCode(text, {"script_work"});
    code->localsCount = locals;
    for (auto _ : state) {
        RValue result = g_undefinedRV;
        VM_ExecScript(code.get(), nullptr, nullptr, &result, nullptr, 0, nullptr);
        if (!right(result)) state.SkipWithError("wrong result");
        RValue_Free(&result);
    }
}

void Run(benchmark::State& state, const std::string& text, int32_t locals, double expected) {
    Run(state, text, locals, [expected](const RValue& r) { return RValue_ToReal(&r) == expected; });
}

// while (local[slot] < n) { body; local[slot] = local[slot] + 1 }, the
// counter set to 0 first.
std::string CountedLoop(int32_t slot, double n, const std::string& body) {
    static int32_t loops = 0;
    const std::string top = "loop" + Num(++loops);
    return Number(0) + Store(slot) + top + ":\n" + body + Push(slot) + "push.d 1\nadd.d.v\n" + Store(slot) +
           Push(slot) + "push.d " + std::to_string(n) + "\ncmp.d.v lt\nbt " + top + "\n";
}

// s = 0; i = 0; while (i < 10^7) { s = s + i * i mod 7; i = i + 1 } return s
void BM_VmLoopGeneral(benchmark::State& state) {
    Run(state,
        Number(0) + Store(0) + Number(0) + Store(1) + "top:\n" + Push(0) + Push(1) + Push(1) +
            "mul.v.v\npush.d 7\nmod.d.v\nadd.v.v\n" + Store(0) + Push(1) + "push.d 1\nadd.d.v\n" + Store(1) + Push(1) +
            "push.d 10000000\ncmp.d.v lt\nbt top\n" + Push(0) + "ret.v",
        2, 19999999);
}
BENCHMARK(BM_VmLoopGeneral)->Unit(benchmark::kMillisecond);

// a[i] = i for i below 10^6, then s = the sum of a[i]; return s
void BM_VmArrayFillSum(benchmark::State& state) {
    const std::string n = "push.d 1000000\ncmp.d.v lt\n";
    Run(state,
        Number(0) + Store(1) + "fill:\n" + Push(1) + Push(1) + "conv.v.i\n" + StoreElement(0) + Push(1) +
            "push.d 1\nadd.d.v\n" + Store(1) + Push(1) + n + "bt fill\n" + Number(0) + Store(2) + Number(0) + Store(1) +
            "sum:\n" + Push(2) + Push(1) + "conv.v.i\n" + PushElement(0) + "add.v.v\n" + Store(2) + Push(1) +
            "push.d 1\nadd.d.v\n" + Store(1) + Push(1) + n + "bt sum\n" + Push(2) + "ret.v",
        3, 499999500000.0);
}
BENCHMARK(BM_VmArrayFillSum)->Unit(benchmark::kMillisecond);

// s = {x: 0, y: 0, z: 0}; 10^7 times: s.x = s.x + 1; s.y = s.y + s.x; s.z = s.y - s.x; return s.z
void BM_VmStructMembers(benchmark::State& state) {
    Setup();
    const int32_t x = Variable_FindOrAdd(0, "x"), y = Variable_FindOrAdd(0, "y"), z = Variable_FindOrAdd(0, "z");
    const std::string make = Number(0) + "push.s \"z\"\nconv.s.v\n" + Number(0) + "push.s \"y\"\nconv.s.v\n" +
                             Number(0) + "push.s \"x\"\nconv.s.v\ncall.i " + Num(Builtin("@@NewObject@@")) + " 6\n";
    // Each store: the value, then the struct, then -9.
    const std::string body = Push(0) + Member(x) + "push.d 1\nadd.d.v\n" + Push(0) + StoreMember(x) +  //
                             Push(0) + Member(y) + Push(0) + Member(x) + "add.v.v\n" + Push(0) + StoreMember(y) +
                             Push(0) + Member(y) + Push(0) + Member(x) + "sub.v.v\n" + Push(0) + StoreMember(z);
    const double n = 10000000;
    Run(state,
        make + Store(0) + Number(0) + Store(1) + "top:\n" + body + Push(1) + "push.d 1\nadd.d.v\n" + Store(1) + Push(1) +
            "push.d " + std::to_string(n) + "\ncmp.d.v lt\nbt top\n" + Push(0) + Member(z) + "ret.v",
        2, n * (n + 1) / 2 - n);
}
BENCHMARK(BM_VmStructMembers)->Unit(benchmark::kMillisecond);

// s = ""; 2*10^4 times: s = s + "ab"; return s
void BM_VmStringBuild(benchmark::State& state) {
    Run(state,
        "push.s \"\"\nconv.s.v\n" + Store(0) +
            CountedLoop(1, 20000, Push(0) + "push.s \"ab\"\nconv.s.v\nadd.v.v\n" + Store(0)) + Push(0) + "ret.v",
        2, [](const RValue& r) { return RValue_Kind(&r) == RVK_STRING && SharedString_ByteLength(r.str) == 40000; });
}
BENCHMARK(BM_VmStringBuild)->Unit(benchmark::kMillisecond);

// s = 0; for i below 10^6: s = s + abs(i - 5) + max(i, 3); return s
void BM_VmBuiltinCalls(benchmark::State& state) {
    Setup();
    const std::string body = Push(0) + Push(1) + "push.d 5\nsub.d.v\ncall.i " + Num(Builtin("abs")) + " 1\nadd.v.v\n" +
                             Number(3) + Push(1) + "call.i " + Num(Builtin("max")) + " 2\nadd.v.v\n" + Store(0);
    const double n = 1000000;
    // abs: 15 for i < 5, then the sum of 0 .. n - 6; max: 9 for i < 3, then the sum of 3 .. n - 1.
    const double expected = 15 + (n - 6) * (n - 5) / 2 + 9 + (n - 1) * n / 2 - 3;
    Run(state, Number(0) + Store(0) + CountedLoop(1, n, body) + Push(0) + "ret.v", 2, expected);
}
BENCHMARK(BM_VmBuiltinCalls)->Unit(benchmark::kMillisecond);

// m = ds_map_create(); ds_map_set(m, i, i) for i below 10^5; then 10 rounds
// of s = s + ds_map_find_value(m, i) over every key; ds_map_destroy(m); return s
void BM_VmDsMap(benchmark::State& state) {
    Setup();
    const double keys = 100000;
    const std::string set = Push(1) + Push(1) + Push(0) + "call.i " + Num(Builtin("ds_map_set")) + " 3\npopnull.v\n";
    const std::string find = Push(2) + Push(1) + Push(0) + "call.i " + Num(Builtin("ds_map_find_value")) +
                             " 2\nadd.v.v\n" + Store(2);
    Run(state,
        "call.i " + Num(Builtin("ds_map_create")) + " 0\n" + Store(0) + CountedLoop(1, keys, set) + Number(0) +
            Store(2) + CountedLoop(3, 10, CountedLoop(1, keys, find)) + Push(0) + "call.i " +
            Num(Builtin("ds_map_destroy")) + " 1\npopnull.v\n" + Push(2) + "ret.v",
        4, 10 * keys * (keys - 1) / 2);
}
BENCHMARK(BM_VmDsMap)->Unit(benchmark::kMillisecond);

}  // namespace
