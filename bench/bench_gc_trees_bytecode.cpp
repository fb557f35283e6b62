// The binary trees of bench_gc_trees (depth 16, the shape of
// bench/lua/binary_trees.lua) as a program in assembled bytecode: script
// make(d) builds a node as a struct literal {left, right} of two subtrees
// (a leaf is an empty struct literal), script check(t) walks a tree, and a
// main program runs the stretch tree, the long-lived tree (a local) and the
// short-lived trees with its loops in bytecode. The collector steps as a
// frame would: each leaf calls a benchmark built-in that, every 128 leaves
// (about 256 allocations, as bench_gc_trees), takes a collection step once a
// frame period of mutator time has passed. Counters as bench_gc_trees;
// yardstick: bench/yardsticks/gc_trees.sh.
#include "gc_frame_driver.h"
#include "vm_bench_setup.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "value/builtin_registry.h"
#include "value/language_builtins.h"
#include "value/runtime_error.h"
#include "value/rvalue.h"
#include "value/variable_names.h"
#include "vm/builtin_variables.h"
#include "vm/interpreter.h"
#include "vm/scripts.h"
#include "vm/type_builtins.h"
#include "vm/variable_access.h"
#include "vm/variable_builtins.h"
#include "vm/vm_services.h"

// The test assembler is one file of test code; the benchmark builds it in.
#include "support/assembler.cpp"

namespace {

constexpr int32_t kMake = 100000;
constexpr int32_t kCheck = 100001;

std::string Num(int64_t n) { return std::to_string(n); }

int32_t Builtin(const char* name) {
    int32_t id = -1;
    if (!Function_Lookup(name, &id)) throw std::runtime_error(std::string("no built-in ") + name);
    return id;
}

std::string Call(int32_t function, int32_t argc) { return "call.i " + Num(function) + " " + Num(argc) + "\n"; }
// A variable reference with its instance in the word ("push.v" operand).
std::string InWord(int32_t instance, int32_t id) {
    return Num(static_cast<uint32_t>(id) | VMREF_NO_INDEX | VMREF_INSTANCE_IN_WORD) + " lo=" + Num(instance & 0xFFFF);
}
std::string Argument0() { return "push.v " + InWord(VM_INSTANCE_ARGUMENTS, g_BuiltinInstanceCount + 2) + "\n"; }
std::string Local(int32_t slot) { return "push.v " + InWord(VM_INSTANCE_LOCAL, slot) + "\n"; }
std::string StoreLocal(int32_t slot) { return "pop.v.v 0 " + InWord(VM_INSTANCE_LOCAL, slot) + "\n"; }
// A member of the struct value on top of the stack, in its place.
std::string Member(const char* name) {
    return "pushi -9\npush.v " + Num(static_cast<uint32_t>(Variable_FindOrAdd(0, name)) | VMREF_NO_INDEX) + "\n";
}
std::string Number(int32_t n) { return "push.d " + Num(n) + "\nconv.d.v\n"; }
std::string Text(const char* s) { return std::string("push.s \"") + s + "\"\nconv.s.v\n"; }

// The frame loop of the running program (the frame built-in's target).
GcFrameDriver* g_frames = nullptr;
int64_t g_leaves = 0;

void F_BenchFrame(RValue*, ScriptObject*, ScriptObject*, int32_t, RValue*) {
    if (++g_leaves % 128 == 0 && g_frames) g_frames->MaybeFrame();
}

// The main program: locals 0 (the check sum) and 1 (the long-lived tree).
std::string MainProgram() {
    auto checkOf = [](int32_t depth) { return Number(depth) + Call(kMake, 1) + Call(kCheck, 1); };
    std::string text = checkOf(kTreesMaxDepth + 1) + StoreLocal(0) + Number(kTreesMaxDepth) + Call(kMake, 1) + StoreLocal(1);
    for (int32_t depth = kTreesMinDepth; depth <= kTreesMaxDepth; depth += 2) {
        const std::string top = "depth" + Num(depth);
        const int32_t iterations = 1 << (kTreesMaxDepth - depth + kTreesMinDepth);
        text += "push.i 0\n" + top + ":\n" + Local(0) + checkOf(depth) + "add.v.v\n" + StoreLocal(0) +
                "push.i 1\nadd.i.i\ndup.i 0\npush.i " + Num(iterations) + "\ncmp.i.i lt\nbt " + top + "\npopnull.i\n";
    }
    return text + Local(0) + Local(1) + Call(kCheck, 1) + "add.v.v\nret.v";
}

// The interpreter, the language's built-ins, the frame built-in, the two
// scripts and the main program, made once.
class World {
public:
    World(const World&) = delete;
    World& operator=(const World&) = delete;
    World() {
        VmBench_SetUp();
        VariableBuiltins_Register();
        Function_Register("bench_frame", F_BenchFrame, 0);
        const std::string d = Argument0();
        // make(d): d < 1 ? {} : {left: make(d - 1), right: make(d - 1)}; the
        // literal's arguments are pushed last first.
        const std::string make = d + "push.d 1\ncmp.d.v lt\nbf node\n" + Call(Builtin("bench_frame"), 0) +
                                 "popnull.v\n" + Call(Builtin("@@NewObject@@"), 0) + "ret.v\nnode:\n" + d +
                                 "push.d 1\nsub.d.v\n" + Call(kMake, 1) + Text("right") + d + "push.d 1\nsub.d.v\n" +
                                 Call(kMake, 1) + Text("left") + Call(Builtin("@@NewObject@@"), 4) + "ret.v";
        // check(t): variable_struct_exists(t, "left") ? 1 + check(t.left) +
        // check(t.right) : 1 (a missing member may not be read).
        const std::string t = Argument0();
        const std::string check = Text("left") + t + Call(Builtin("variable_struct_exists"), 2) + "conv.v.b\nbf leaf\n" +
                                  Number(1) + t + Member("left") + Call(kCheck, 1) + "add.v.v\n" + t +
                                  Member("right") + Call(kCheck, 1) + "add.v.v\nret.v\nleaf:\n" + Number(1) + "ret.v";
        if (!Asm_LoadScripts({{"make", make, 1}, {"check", check, 1}}, &m_file))
            throw std::runtime_error("the script chunk was refused");
        m_main = Asm_MakeCode(MainProgram(), {"trees_main"});
        m_main->localsCount = 2;
    }

    CodeEntry* Main() const { return m_main.get(); }

private:
    std::vector<uint8_t> m_file;
    std::unique_ptr<CodeEntry> m_main;
};

void BM_GcBinaryTreesBytecode(benchmark::State& state) {
    static const World* world = new World();
    GcStepCounters counters;
    for (auto _ : state) {
        auto frames = std::make_unique<GcFrameDriver>(state.range(0));
        g_frames = frames.get();
        int64_t registered = g_GC.totalRegistered;
        RValue result = g_undefinedRV;
        std::string error;
        try {
            VM_ExecScript(world->Main(), nullptr, nullptr, &result, nullptr, 0, nullptr);
        } catch (const QBWFLException& e) {
            error = e.message;
        }
        state.PauseTiming();  // the final collection at game end is not part of the program
        if (error.empty() && RValue_ToReal(&result) != static_cast<double>(Trees_ExpectedChecks()))
            error = "wrong check sum";
        RValue_Free(&result);
        counters.Add(*frames, g_GC.totalRegistered - registered);
        g_frames = nullptr;
        frames.reset();
        state.ResumeTiming();
        if (!error.empty()) {
            state.SkipWithError(error.c_str());
            break;
        }
    }
    counters.Report(state);
}
// Frame periods in microseconds: a 1 ms frame and a 60 Hz frame.
BENCHMARK(BM_GcBinaryTreesBytecode)->Arg(1000)->Arg(16667)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
