// The interpreter on programs written the way a compiler writes them, away
// from the exact instruction shapes of the other VM benchmarks: loops tested
// at the top (`bf` out, `b` back), whole-number constants pushed as 16-bit
// immediates (`pushi`) or int32 operands and mixed into variable arithmetic
// (`add.i.v`), arguments read through the `argument0` and `argument[i]`
// built-in variables, struct members read and written through the
// stack-top instance form (the -9 pushed, or in the instruction) with
// compound assignment (`dup.v`, swap), methods a constructor binds, array
// elements indexed by a converted local. The work of most is that of a
// program of bench_vm_loop, bench_vm_calls or bench_vm_script_work, whose Lua
// 5.4 yardstick it shares; the struct literal, member constants, constructor
// method and spread ds_map rows have their own (bench/yardsticks/vm_general.sh).
#include <benchmark/benchmark.h>

#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "data/builtin_support.h"
#include "data/ds_builtins.h"
#include "data/math_builtins.h"
#include "value/code_table.h"
#include "value/runtime_error.h"
#include "value/shared_array.h"
#include "value/rvalue.h"
#include "value/shared_string.h"
#include "value/variable_names.h"
#include "vm/builtin_variables.h"
#include "vm/interpreter.h"
#include "vm/scripts.h"
#include "vm/variable_access.h"

#include "vm_bench_setup.h"

// The test assembler is one file of test code; the benchmark builds it in.
#include "support/assembler.cpp"

namespace {

std::string Num(int64_t n) { return std::to_string(n); }

// A variable reference with its instance in the instruction's low half.
std::string Ref(int32_t instance, int32_t id, bool indexed = false) {
    uint32_t word = static_cast<uint32_t>(id) | VMREF_INSTANCE_IN_WORD | (indexed ? 0 : VMREF_NO_INDEX);
    return Num(word) + " lo=" + Num(instance & 0xFFFF);
}
std::string Push(int32_t slot) { return "push.v " + Ref(VM_INSTANCE_LOCAL, slot) + "\n"; }
std::string Store(int32_t slot) { return "pop.v.v 0 " + Ref(VM_INSTANCE_LOCAL, slot) + "\n"; }
// A whole number stored into a local as the compiler does: pushi, pop.v.i.
std::string StoreInt(int32_t slot, int32_t n) { return "pushi " + Num(n) + "\npop.v.i 0 " + Ref(VM_INSTANCE_LOCAL, slot) + "\n"; }
// local[slot] += 1
std::string Increment(int32_t slot) { return Push(slot) + "pushi 1\nadd.i.v\n" + Store(slot); }
// A member of the struct on top of the stack, read in its place; a store
// into one, the value below the struct.
std::string Member(int32_t id) { return "pushi -9\npush.v " + Num(static_cast<uint32_t>(id) | VMREF_NO_INDEX) + "\n"; }
std::string StoreMember(int32_t id, char type = 'v') {
    return "pushi -9\npop.v." + std::string(1, type) + " 0 " + Num(static_cast<uint32_t>(id) | VMREF_NO_INDEX) + "\n";
}
// The same with the stack-top scope in the instruction's low half: the
// struct value alone on the stack.
std::string WordMember(int32_t id) { return "push.v " + Ref(VM_INSTANCE_STACK_VALUE, id) + "\n"; }
std::string WordStoreMember(int32_t id, char type = 'v') {
    return "pop.v." + std::string(1, type) + " 0 " + Ref(VM_INSTANCE_STACK_VALUE, id) + "\n";
}
// A member of self (inside a with-block over a struct).
std::string SelfMember(int32_t id) { return "push.v " + Ref(VM_INSTANCE_SELF, id) + "\n"; }
std::string SelfStoreMember(int32_t id, char type = 'v') {
    return "pop.v." + std::string(1, type) + " 0 " + Ref(VM_INSTANCE_SELF, id) + "\n";
}

// How a row reads and writes the members of a struct held in a local.
enum MemberForm : int64_t { kWordScope, kPushedScope, kWithSelf };
struct MemberAccess {
    MemberForm form;
    int32_t local;
    // The struct pushed for an access (nothing inside the with-block).
    std::string Target() const { return form == kWithSelf ? "" : Push(local); }
    std::string Read(int32_t id) const {
        return Target() + (form == kWordScope ? WordMember(id) : form == kPushedScope ? Member(id) : SelfMember(id));
    }
    // The value's type: 'v' a variable, 'i' an int32, 'd' a double (a constant stored as it was pushed).
    std::string Write(int32_t id, char type = 'v') const {
        return Target() + (form == kWordScope       ? WordStoreMember(id, type)
                           : form == kPushedScope ? StoreMember(id, type)
                                                  : SelfStoreMember(id, type));
    }
    // s.id += <the code of `add`, which pushes the right input>: the struct
    // kept under the sum and swapped above it for the store.
    std::string AddTo(int32_t id, const std::string& add, const std::string& op) const {
        if (form == kWithSelf) return SelfMember(id) + add + op + SelfStoreMember(id);
        const std::string read = form == kWordScope ? WordMember(id) : Member(id);
        const std::string write = form == kWordScope ? WordStoreMember(id) : StoreMember(id);
        return Push(local) + "dup.v 0\n" + read + add + op + "dup.v swap 1 1\n" + write;
    }
    // The body run with the members in reach: inside `with (local)` for the self form.
    std::string Around(const std::string& body) const {
        if (form != kWithSelf) return body;
        static int32_t withs = 0;
        const std::string n = Num(++withs);
        return Push(local) + "pushenv struct wend" + n + "\nwbody" + n + ":\n" + body + "wend" + n + ":\npopenv wbody" + n + "\n";
    }
};

// for (local[slot] = 0; local[slot] < n; local[slot] += 1) body, tested at
// the top; a limit that fits 16 bits is a pushi, else an int32 operand.
std::string For(int32_t slot, int32_t n, const std::string& body) {
    static int32_t loops = 0;
    const std::string top = "top" + Num(++loops), end = "end" + Num(loops);
    const std::string limit = n < 32768 ? "pushi " + Num(n) + "\n" : "push.i " + Num(n) + "\n";
    return StoreInt(slot, 0) + top + ":\n" + Push(slot) + limit + "cmp.i.v lt\nbf " + end + "\n" + body +
           Increment(slot) + "b " + top + "\n" + end + ":\n";
}

int32_t Builtin(const char* name) {
    int32_t id = -1;
    if (!Function_Lookup(name, &id)) throw std::runtime_error(std::string("no built-in ") + name);
    return id;
}
int32_t BuiltinVariable(const char* name) {
    int32_t id = Variable_BuiltIn_Find(name);
    if (id < 0) throw std::runtime_error(std::string("no built-in variable ") + name);
    return id;
}

// The interpreter, the built-ins these programs call and the two scripts:
// fib (100000), reading its argument through argument0 and argument[0], and
// step (100001), a method adding 1 to self.count.
void Setup() {
    static const bool made = [] {
        VmBench_SetUp();
        Builtins_RegisterFamily(MathBuiltins_Table);
        Ds_InitFunctions();
        // The argument built-in variables are read through their getters.
        Variable_BuiltIn_Init();
        const std::string arg0 = "push.v " + Ref(VM_INSTANCE_BUILTIN, BuiltinVariable("argument0")) + "\n";
        const std::string argIndexed = "pushi 0\npush.v " + Ref(VM_INSTANCE_BUILTIN, BuiltinVariable("argument"), true) + "\n";
        const std::string fib = arg0 + "pushi 2\ncmp.i.v lt\nbf rec\n" + arg0 + "ret.v\nrec:\n" + argIndexed +
                                "pushi 1\nsub.i.v\ncall.i 100000 1\n" + arg0 + "pushi 2\nsub.i.v\ncall.i 100000 1\nadd.v.v\nret.v\n";
        const int32_t count = Variable_FindOrAdd(0, "count");
        const std::string self = Ref(VM_INSTANCE_SELF, count);
        const std::string step = "push.v " + self + "\npushi 1\nadd.i.v\npop.v.v 0 " + self + "\nexit\n";
        // fib (100002) reading its argument as argument0 alone.
        const std::string fib0 = arg0 + "pushi 2\ncmp.i.v lt\nbf rec\n" + arg0 + "ret.v\nrec:\n" + arg0 +
                                 "pushi 1\nsub.i.v\ncall.i 100002 1\n" + arg0 + "pushi 2\nsub.i.v\ncall.i 100002 1\nadd.v.v\nret.v\n";
        // counter (100003), a constructor: count = 0; step = function () { count += 1 } (step, bound to the new struct).
        const std::string counter = "pushi 0\nconv.i.v\npop.v.v 0 " + self + "\npush.d 100001\nconv.d.v\ncall.i " +
                                    Num(Builtin("@@This@@")) + " 0\ncall.i " + Num(Builtin("method")) + " 2\npop.v.v 0 " +
                                    Ref(VM_INSTANCE_SELF, Variable_FindOrAdd(0, "step")) + "\nexit\n";
        static std::vector<uint8_t> file;
        if (!Asm_LoadScripts({{"fib", fib, 1}, {"step", step, 0}, {"fib0", fib0, 1}, {"counter", counter, 0, CODEFLAG_CONSTRUCTOR}},
                             &file))
            throw std::runtime_error("the script chunk was refused");
        return true;
    }();
    (void)made;
}

void Run(benchmark::State& state, const std::string& text, int32_t locals,
         const std::function<bool(const RValue&)>& right, std::vector<RValue> args = {}) {
    Setup();
    auto code = Asm_MakeCode(text, {"general"});
    code->localsCount = locals;
    for (auto _ : state) {
        RValue result = g_undefinedRV;
        try {
            VM_ExecScript(code.get(), nullptr, nullptr, &result, nullptr, static_cast<int32_t>(args.size()),
                          args.data());
        } catch (const QBWFLException& e) {
            state.SkipWithError(e.message.c_str());
            break;
        }
        if (!right(result)) state.SkipWithError("wrong result");
        RValue_Free(&result);
    }
}

void Run(benchmark::State& state, const std::string& text, int32_t locals, double expected) {
    Run(state, text, locals, [expected](const RValue& r) { return RValue_ToReal(&r) == expected; });
}

// s = 0; for (i = 0; i < 10^7; i++) s += i * i mod 7; return s
void BM_GeneralLoop(benchmark::State& state) {
    const std::string body = Push(0) + Push(1) + Push(1) + "mul.v.v\npushi 7\nmod.i.v\nadd.v.v\n" + Store(0);
    Run(state, StoreInt(0, 0) + For(1, 10000000, body) + Push(0) + "ret.v", 2, 19999999);
}
BENCHMARK(BM_GeneralLoop)->Unit(benchmark::kMillisecond);

// fib(30), the argument read as argument0 and argument[0]
void BM_GeneralFib30(benchmark::State& state) {
    Setup();
    Run(state, "pushi 30\nconv.i.v\ncall.i 100000 1\nret.v", 0, 832040);
}
BENCHMARK(BM_GeneralFib30)->Unit(benchmark::kMillisecond);

// s = {count: 0, step: method(undefined, step)}; 2*10^7 times s.step(); return s.count
void BM_GeneralMethodCalls(benchmark::State& state) {
    Setup();
    const std::string make = "push.d 100001\nconv.d.v\ncall.i " + Num(Builtin("@@NullObject@@")) + " 0\ncall.i " +
                             Num(Builtin("method")) + " 2\npush.s \"step\"\nconv.s.v\npushi 0\nconv.i.v\n" +
                             "push.s \"count\"\nconv.s.v\ncall.i " + Num(Builtin("@@NewObject@@")) + " 4\n" + Store(0);
    const std::string call = Push(0) + "dup.v 0\n" + Member(Variable_FindOrAdd(0, "step")) + "call.v 0\npopnull.v\n";
    Run(state, make + For(1, 20000000, call) + Push(0) + Member(Variable_FindOrAdd(0, "count")) + "ret.v", 2, 20000000);
}
BENCHMARK(BM_GeneralMethodCalls)->Unit(benchmark::kMillisecond);

// fib(30), the argument read as argument0 alone
void BM_GeneralFibArgument0(benchmark::State& state) {
    Setup();
    Run(state, "pushi 30\nconv.i.v\ncall.i 100002 1\nret.v", 0, 832040);
}
BENCHMARK(BM_GeneralFibArgument0)->Unit(benchmark::kMillisecond);

// c = new counter(); 2*10^7 times c.step(); return c.count: a method the
// constructor bound to the struct, read through the stack-top scope in the
// instruction (0) or pushed before it (1).
void BM_GeneralConstructorMethodCalls(benchmark::State& state) {
    Setup();
    const auto form = static_cast<MemberForm>(state.range(0));
    const int32_t step = Variable_FindOrAdd(0, "step"), count = Variable_FindOrAdd(0, "count");
    const std::string make = "push.d 100003\nconv.d.v\ncall.i " + Num(Builtin("@@NewWFLObject@@")) + " 1\n" + Store(0);
    const std::string call =
        Push(0) + "dup.v 0\n" + (form == kWordScope ? WordMember(step) : Member(step)) + "call.v 0\npopnull.v\n";
    Run(state, make + For(1, 20000000, call) + Push(0) + Member(count) + "ret.v", 2, 20000000);
}
BENCHMARK(BM_GeneralConstructorMethodCalls)->Arg(kWordScope)->Arg(kPushedScope)->Unit(benchmark::kMillisecond);

// for (i = 0; i < 10^6; i++) a[i] = i; s = 0; for (i ...) s += a[i]; return s
void BM_GeneralArrayFillSum(benchmark::State& state) {
    const std::string index = Push(1) + "conv.v.i\n";
    const std::string fill = Push(1) + index + "pop.v.v 0 " + Ref(VM_INSTANCE_LOCAL, 0, true) + "\n";
    const std::string sum = Push(2) + index + "push.v " + Ref(VM_INSTANCE_LOCAL, 0, true) + "\nadd.v.v\n" + Store(2);
    Run(state, For(1, 1000000, fill) + StoreInt(2, 0) + For(1, 1000000, sum) + Push(2) + "ret.v", 3, 499999500000.0);
}
BENCHMARK(BM_GeneralArrayFillSum)->Unit(benchmark::kMillisecond);

// s = {x: 0, y: 0, z: 0}; 10^7 times: s.x += 1; s.y = s.y + s.x; s.z = s.y - s.x; return s.z
void BM_GeneralStructMembers(benchmark::State& state) {
    Setup();
    const int32_t x = Variable_FindOrAdd(0, "x"), y = Variable_FindOrAdd(0, "y"), z = Variable_FindOrAdd(0, "z");
    std::string make;
    for (const char* name : {"z", "y", "x"}) make += "pushi 0\nconv.i.v\npush.s \"" + std::string(name) + "\"\nconv.s.v\n";
    make += "call.i " + Num(Builtin("@@NewObject@@")) + " 6\n" + Store(0);
    // s.x += 1: the struct kept under the sum, then swapped above it for the store.
    const std::string body = Push(0) + "dup.v 0\n" + Member(x) + "pushi 1\nadd.i.v\ndup.v swap 1 1\n" + StoreMember(x) +
                             Push(0) + Member(y) + Push(0) + Member(x) + "add.v.v\n" + Push(0) + StoreMember(y) +
                             Push(0) + Member(y) + Push(0) + Member(x) + "sub.v.v\n" + Push(0) + StoreMember(z);
    const double n = 10000000;
    Run(state, make + For(1, 10000000, body) + Push(0) + Member(z) + "ret.v", 2, n * (n + 1) / 2 - n);
}
BENCHMARK(BM_GeneralStructMembers)->Unit(benchmark::kMillisecond);

// local 0 = {a: 0, b: 0, c: 0}: the struct literal's call with its six arguments.
std::string StructLiteralIntoLocal0() {
    std::string make;
    for (const char* name : {"c", "b", "a"}) make += "pushi 0\nconv.i.v\npush.s \"" + std::string(name) + "\"\nconv.s.v\n";
    return make + "call.i " + Num(Builtin("@@NewObject@@")) + " 6\n" + Store(0);
}

// p = {a: 0, b: 0, c: 0} (the struct literal's six arguments); 10^7 times:
// p.a += 1; p.b += p.a; p.c = p.b - p.c; return p.c. The members read and
// written through the stack-top scope in the instruction (0), through a -9
// pushed before it (1), or as self's inside with (p) (2).
void BM_GeneralStructLiteral(benchmark::State& state) {
    Setup();
    const MemberAccess m{static_cast<MemberForm>(state.range(0)), 0};
    const int32_t a = Variable_FindOrAdd(0, "a"), b = Variable_FindOrAdd(0, "b"), c = Variable_FindOrAdd(0, "c");
    const std::string body = m.AddTo(a, "pushi 1\n", "add.i.v\n") + m.AddTo(b, m.Read(a), "add.v.v\n") + m.Read(b) +
                             m.Read(c) + "sub.v.v\n" + m.Write(c);
    const double half = 10000000 / 2;  // c after an even count n of rounds: (n/2)(n/2 + 1)
    Run(state, StructLiteralIntoLocal0() + m.Around(For(1, 10000000, body)) + Push(0) + Member(c) + "ret.v", 2,
        half * (half + 1));
}
BENCHMARK(BM_GeneralStructLiteral)->Arg(kWordScope)->Arg(kPushedScope)->Arg(kWithSelf)->Unit(benchmark::kMillisecond);

// The struct literal {a: 0, b: 0, c: 0} in a local, then 10^7 rounds of
// p.a = 7; p.b = 2.5; p.c += p.a: constants stored into members as a
// compiler writes them (`pushi 7` then `pop.v.i`, `push.d 2.5` then
// `pop.v.d`), in the three member forms.
void BM_GeneralMemberConstants(benchmark::State& state) {
    Setup();
    const MemberAccess m{static_cast<MemberForm>(state.range(0)), 0};
    const int32_t a = Variable_FindOrAdd(0, "a"), b = Variable_FindOrAdd(0, "b"), c = Variable_FindOrAdd(0, "c");
    const std::string body = "pushi 7\n" + m.Write(a, 'i') + "push.d 2.5\n" + m.Write(b, 'd') + m.AddTo(c, m.Read(a), "add.v.v\n");
    Run(state, StructLiteralIntoLocal0() + m.Around(For(1, 10000000, body)) + Push(0) + Member(c) + "ret.v", 2,
        7.0 * 10000000);
}
BENCHMARK(BM_GeneralMemberConstants)->Arg(kWordScope)->Arg(kPushedScope)->Arg(kWithSelf)->Unit(benchmark::kMillisecond);

// a = 1,000 structs made alike, {a, b, c, d, e, x: 0}, each inheriting speed (1)
// from one prototype; 10^4 rounds of: for each s in a, s.x = s.x + s.speed;
// return a[999].x. One instruction meets every struct, and speed is found
// along the chain.
void BM_GeneralStructArrayMembers(benchmark::State& state) {
    Setup();
    constexpr int32_t kStructs = 1000;
    const int32_t x = Variable_FindOrAdd(0, "x"), speed = Variable_FindOrAdd(0, "speed");
    auto member = [](ScriptObject* obj, const char* name, double v) {
        RValue value = RValue_MakeReal(v);
        Variable_SetValue(obj, Variable_FindOrAdd(0, name), INT32_MIN, &value);
    };
    RValue protoValue = g_undefinedRV;
    ScriptObject* proto = JS_NewObject(&protoValue);
    member(proto, "speed", 1);
    RValue structs = g_undefinedRV;
    structs.kind = RVK_ARRAY;
    structs.array = Array_Create();
    Array_SetLength(structs.array, kStructs);
    for (int32_t i = 0; i < kStructs; ++i) {
        RValue* element = SharedArray_GetElement(structs.array, i);
        ScriptObject* s = JS_NewObject(element);
        for (const char* name : {"a", "b", "c", "d", "e", "x"}) member(s, name, 0);
        s->m_pPrototype = proto;
    }
    const std::string arg0 = "push.v " + Ref(VM_INSTANCE_BUILTIN, BuiltinVariable("argument0")) + "\n";
    const std::string body = Push(2) + "conv.v.i\npush.v " + Ref(VM_INSTANCE_LOCAL, 0, true) + "\n" + Store(3) +
                             Push(3) + Member(x) + Push(3) + Member(speed) + "add.v.v\n" + Push(3) + StoreMember(x);
    Run(
        state, arg0 + Store(0) + For(1, 10000, For(2, kStructs, body)) + Push(3) + Member(x) + "ret.v", 4,
        [](const RValue& r) { return RValue_ToReal(&r) > 0 && std::fmod(RValue_ToReal(&r), 10000) == 0; }, {structs});
    RValue_Free(&structs);
}
BENCHMARK(BM_GeneralStructArrayMembers)->Unit(benchmark::kMillisecond);

// s = ""; 2*10^4 times s += "ab"; return s
void BM_GeneralStringBuild(benchmark::State& state) {
    const std::string body = Push(0) + "push.s \"ab\"\nadd.s.v\n" + Store(0);
    Run(state, "push.s \"\"\nconv.s.v\n" + Store(0) + For(1, 20000, body) + Push(0) + "ret.v", 2,
        [](const RValue& r) { return RValue_Kind(&r) == RVK_STRING && SharedString_ByteLength(r.str) == 40000; });
}
BENCHMARK(BM_GeneralStringBuild)->Unit(benchmark::kMillisecond);

// s = 0; for (i = 0; i < 10^6; i++) s += abs(i - 5) + max(i, 3); return s
void BM_GeneralBuiltinCalls(benchmark::State& state) {
    Setup();
    const std::string body = Push(0) + Push(1) + "pushi 5\nsub.i.v\ncall.i " + Num(Builtin("abs")) + " 1\nadd.v.v\n" +
                             "pushi 3\nconv.i.v\n" + Push(1) + "call.i " + Num(Builtin("max")) + " 2\nadd.v.v\n" + Store(0);
    const double n = 1000000;
    const double expected = 15 + (n - 6) * (n - 5) / 2 + 9 + (n - 1) * n / 2 - 3;
    Run(state, StoreInt(0, 0) + For(1, 1000000, body) + Push(0) + "ret.v", 2, expected);
}
BENCHMARK(BM_GeneralBuiltinCalls)->Unit(benchmark::kMillisecond);

// m = ds_map_create(); ds_map_set(m, i, i) for i below 10^5; 10 rounds of
// s += ds_map_find_value(m, i); ds_map_destroy(m); return s
void BM_GeneralDsMap(benchmark::State& state) {
    Setup();
    const int32_t keys = 100000;
    const std::string set = Push(1) + Push(1) + Push(0) + "call.i " + Num(Builtin("ds_map_set")) + " 3\npopnull.v\n";
    const std::string find = Push(2) + Push(1) + Push(0) + "call.i " + Num(Builtin("ds_map_find_value")) +
                             " 2\nadd.v.v\n" + Store(2);
    Run(state,
        "call.i " + Num(Builtin("ds_map_create")) + " 0\n" + Store(0) + For(1, keys, set) + StoreInt(2, 0) +
            For(3, 10, For(1, keys, find)) + Push(0) + "call.i " + Num(Builtin("ds_map_destroy")) +
            " 1\npopnull.v\n" + Push(2) + "ret.v",
        4, 10.0 * keys * (keys - 1) / 2);
}
BENCHMARK(BM_GeneralDsMap)->Unit(benchmark::kMillisecond);

// m = ds_map_create(); 60 rounds r of: ds_map_set(m, 7 * i, i + r) for i
// below 10^5, then s += ds_map_find_value(m, 7 * i) for each; return s.
// The keys, whole numbers seven apart, made by an int32 constant times a
// local (0), a double constant times it (1), or held in a local stepped by
// 7 (2).
void BM_GeneralDsMapSpread(benchmark::State& state) {
    Setup();
    const int32_t keys = 100000, rounds = 60;
    const int64_t form = state.range(0);
    const std::string key = form == 0 ? Push(1) + "pushi 7\nmul.i.v\n" : form == 1 ? Push(1) + "push.d 7\nmul.d.v\n" : Push(4);
    const std::string step = form == 2 ? Push(4) + "pushi 7\nadd.i.v\n" + Store(4) : "";
    const std::string reset = form == 2 ? StoreInt(4, 0) : "";
    const std::string set = Push(1) + Push(3) + "add.v.v\n" + key + Push(0) + "call.i " + Num(Builtin("ds_map_set")) +
                            " 3\npopnull.v\n" + step;
    const std::string find = Push(2) + key + Push(0) + "call.i " + Num(Builtin("ds_map_find_value")) + " 2\nadd.v.v\n" +
                             Store(2) + step;
    const double n = keys;
    Run(state,
        "call.i " + Num(Builtin("ds_map_create")) + " 0\n" + Store(0) + StoreInt(2, 0) +
            For(3, rounds, reset + For(1, keys, set) + reset + For(1, keys, find)) + Push(0) + "call.i " +
            Num(Builtin("ds_map_destroy")) + " 1\npopnull.v\n" + Push(2) + "ret.v",
        5, rounds * n * (n - 1) / 2 + n * rounds * (rounds - 1) / 2);
}
BENCHMARK(BM_GeneralDsMapSpread)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace
