// The call path of the interpreter on two programs in assembled bytecode:
// recursive fib(30) (a script calling itself, 1.6 million calls) and 2*10^7
// calls of a struct's method through a function value, each also with the
// frame profiler measuring (a marker around every script and method call).
// Their yardsticks are the same programs in Lua 5.4
// (bench/yardsticks/vm_calls.sh).
#include <benchmark/benchmark.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/profiler.h"
#include "value/builtin_registry.h"
#include "value/language_builtins.h"
#include "value/rvalue.h"
#include "value/variable_names.h"
#include "vm/builtin_variables.h"
#include "vm/interpreter.h"
#include "vm/scripts.h"
#include "vm/type_builtins.h"
#include "vm/variable_access.h"
#include "vm/vm_services.h"

#include "vm_bench_setup.h"

// The test assembler is one file of test code; the benchmark builds it in.
#include "support/assembler.cpp"

namespace {

constexpr int32_t kMethodCalls = 20000000;

std::string Num(int64_t n) { return std::to_string(n); }

// A variable reference with its instance in the word ("push.v" operand).
std::string InWord(int32_t instance, int32_t id) {
    return Num(static_cast<uint32_t>(id) | VMREF_NO_INDEX | VMREF_INSTANCE_IN_WORD) + " lo=" + Num(instance & 0xFFFF);
}
// A member of the struct value on the stack: "pushi -9" then this push.
std::string OnStack(int32_t id) { return "pushi -9\npush.v " + Num(static_cast<uint32_t>(id) | VMREF_NO_INDEX) + "\n"; }

int32_t Builtin(const char* name) {
    int32_t id = -1;
    if (!Function_Lookup(name, &id)) throw std::runtime_error(std::string("no built-in ") + name);
    return id;
}

// The interpreter, the language's built-ins and a script table of these
// scripts, made once.
class World {
public:
    World(const World&) = delete;
    World& operator=(const World&) = delete;
    explicit World(const std::vector<AsmScript>& scripts) {
        VmBench_SetUp();
        if (!Asm_LoadScripts(scripts, &m_file)) throw std::runtime_error("the script chunk was refused");
    }

private:
    std::vector<uint8_t> m_file;
};

// The profiler measuring one long frame for as long as it lives.
struct ProfilerOn {
    ProfilerOn() {
        g_Profiler.Init(nullptr, 0);
        g_Profiler.SetEnabled(true);
        g_Profiler.StartFrame();
    }
    ~ProfilerOn() {
        g_Profiler.EndFrame();
        g_Profiler.Shutdown();
    }
};

// Runs a code entry with no self and reports a wrong result.
void RunAndCheck(benchmark::State& state, CodeEntry* code, double expected) {
    for (auto _ : state) {
        RValue result = g_undefinedRV;
        VM_ExecScript(code, nullptr, nullptr, &result, nullptr, 0, nullptr);
        if (RValue_ToReal(&result) != expected) state.SkipWithError("wrong result");
        RValue_Free(&result);
    }
}

// The scripts of both programs, made once: fib (100000) and step (100001).
void TheWorld() {
    static const World* world = [] {
        // fib(n) = n < 2 ? n : fib(n - 1) + fib(n - 2), n read as argument0.
        const std::string n = "push.v " + InWord(VM_INSTANCE_ARGUMENTS, g_BuiltinInstanceCount + 2) + "\n";
        const std::string fib = n + "push.d 2\ncmp.d.v lt\nbf rec\n" + n + "ret.v\n"
                                "rec:\n" + n + "push.d 1\nsub.d.v\ncall.i 100000 1\n" +
                                n + "push.d 2\nsub.d.v\ncall.i 100000 1\nadd.v.v\nret.v";
        const World* made = new World({{"fib", fib, 1}, {"step", "", 0}});
        // step() { count = count + 1 } on self.
        const int32_t count = Variable_FindOrAdd(0, "count");
        delete Script_Get(1)->code;
        Script_Get(1)->code = Asm_MakeCode("push.v " + InWord(VM_INSTANCE_SELF, count) + "\npush.d 1\nadd.d.v\npop.v.v " +
                                               Num(VM_INSTANCE_SELF & 0xFFFF) + " " +
                                               Num(static_cast<uint32_t>(count) | VMREF_NO_INDEX | VMREF_INSTANCE_IN_WORD) +
                                               "\nexit",
                                           {"step"})
                                  .release();
        return made;
    }();
    (void)world;
}

void BM_VmFib30(benchmark::State& state) {
    TheWorld();
    std::optional<ProfilerOn> profiler;
    if (state.range(0)) profiler.emplace();
    auto code = Asm_MakeCode("push.d 30\nconv.d.v\ncall.i 100000 1\nret.v", {"fib_main"});
    RunAndCheck(state, code.get(), 832040);
    state.counters["calls/s"] = benchmark::Counter(2692537, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_VmFib30)->ArgName("profiler")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_VmMethodCalls(benchmark::State& state) {
    TheWorld();
    std::optional<ProfilerOn> profiler;
    if (state.range(0)) profiler.emplace();
    // s = { count: 0, step: method(undefined, step) } in local 0, then
    // s.step() 2*10^7 times; the result is s.count.
    const std::string s = InWord(VM_INSTANCE_LOCAL, 0);
    auto code = Asm_MakeCode(
        "push.d 100001\nconv.d.v\ncall.i " + Num(Builtin("@@NullObject@@")) + " 0\ncall.i " + Num(Builtin("method")) +
            " 2\npush.s \"step\"\nconv.s.v\npush.d 0\nconv.d.v\npush.s \"count\"\nconv.s.v\ncall.i " +
            Num(Builtin("@@NewObject@@")) + " 4\npop.v.v 0 " + s +
            "\npush.i 0\n"
            "top:\n"
            "push.v " + s + "\npush.v " + s + "\n" + OnStack(Variable_FindOrAdd(0, "step")) +
            "call.v 0\npopnull.v\npush.i 1\nadd.i.i\ndup.i 0\npush.i " + Num(kMethodCalls) +
            "\ncmp.i.i lt\nbt top\npopnull.i\npush.v " + s + "\n" + OnStack(Variable_FindOrAdd(0, "count")) + "ret.v",
        {"method_main"});
    code->localsCount = 1;
    RunAndCheck(state, code.get(), kMethodCalls);
    state.counters["calls/s"] = benchmark::Counter(kMethodCalls, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_VmMethodCalls)->ArgName("profiler")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
