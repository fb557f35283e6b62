// The interpreter's hot loop on a numeric loop: the sum of i*i mod 7 for i
// below 10^7, in assembled bytecode over typed 64-bit stack words. Its
// yardstick is the same loop in Lua 5.4 (bench/yardsticks/vm_loop.sh).
#include <benchmark/benchmark.h>

#include "value/rvalue.h"
#include "vm/interpreter.h"

// The test assembler is one file of test code; the benchmark builds it in.
#include "support/assembler.cpp"

namespace {

const char* const kLoop = R"(
        push.l 0             ; sum
        push.l 0             ; i, above it
    top:
        dup.l 0              ; i i sum
        dup.l 0              ; i i i sum
        mul.l.l              ; i*i i sum
        pushi 7
        mod.i.l              ; m i sum
        dup.i swap 4 2       ; sum m i
        add.l.l              ; sum+m i
        dup.i swap 2 2       ; i sum
        pushi 1
        add.i.l              ; i+1 sum
        dup.l 0
        push.i 10000000
        cmp.i.l lt           ; i < 10^7
        bt top
        popnull.l
        conv.l.v
        ret.v
)";

void BM_VmNumericLoop(benchmark::State& state) {
    auto code = Asm_MakeCode(kLoop, {"vm_loop"});
    for (auto _ : state) {
        RValue result = g_undefinedRV;
        VM_ExecScript(code.get(), nullptr, nullptr, &result, nullptr, 0, nullptr);
        if (RValue_Kind(&result) != RVK_INT64 || result.i64 != 19999999) state.SkipWithError("wrong sum");
        benchmark::DoNotOptimize(result);
    }
    state.counters["instructions/s"] = benchmark::Counter(14.0 * 1e7, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_VmNumericLoop)->Unit(benchmark::kMillisecond);

}  // namespace
