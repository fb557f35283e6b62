// The type tests, typeof and instanceof, method values (method,
// method_get_index, method_get_self, method_call) and weak references, with
// a stand-in script table and C++ stand-in callees.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "builtin_variables_fixture.h"
#include "support/value_args.h"
#include "value/code_table.h"
#include "value/language_builtins.h"
#include "value/script_method.h"
#include "value/shared_array.h"
#include "value/weak_ref.h"
#include "vm/type_builtins.h"

namespace {

// The stand-in script records. The type built-ins only store and compare a
// record's address, so the engine's CScript pointers point at these.
struct StandInScript {
    // Set from string literals in SetUp, so nothing here frees it. Two tests also reuse these
    // names as class or object names, to check matching by name.
    const char* name;
    // Owned by the fixture through this raw pointer: allocated in SetUp and deleted in TearDown.
    CodeEntry* code;
    // Starts null. ScriptAt gives out the address of this field, so a built-in can create the
    // struct and store it here.
    ScriptObject* statics;
};

// Position i answers to script number 100000 + i and to code index 5000 + i, so 100007 and
// "scr_seven" both mean element 7. Element addresses serve as record identities, so the table must
// not grow once a method has been made from it, since a reallocation would change them.
std::vector<StandInScript> s_scripts;

CScript* AsRecord(StandInScript* s) { return reinterpret_cast<CScript*>(s); }

// Bounds are checked before the element is touched, and on failure `out` is left as it was. With
// eight records, index 7 succeeds and index 50 returns false.
bool ScriptAt(int32_t index, ScriptRecordView* out) {
    if (index < 0 || index >= int32_t(s_scripts.size())) return false;
    StandInScript& s = s_scripts[size_t(index)];
    *out = ScriptRecordView{};
    out->record = AsRecord(&s);
    out->name = s.name;
    out->code = s.code;
    // A pointer to the slot rather than the struct itself: the slot is still null on the first
    // request, and what is written through it shows up in `s_scripts`.
    out->staticStruct = &s.statics;
    out->codeIndex = uint32_t(s.code->codeIndex);
    return true;
}

// The arguments the stand-in callee saw, by value.
std::vector<double> s_seen;
// The self passed to the last Callee call. It is borrowed and used for comparing addresses, never
// followed.
ScriptObject* s_seenSelf = nullptr;

// Reads the `real` payload of each argument without looking at its kind, so tests that check
// `s_seen` pass plain numbers. The argument count comes back as the result, which shows that the
// callee's own result reaches the caller.
void Callee(RValue* result, ScriptObject* self, ScriptObject*, int32_t argc, RValue* args) {
    // Cleared on entry, so a call with no arguments leaves an empty list instead of the values of
    // an earlier call.
    s_seen.clear();
    s_seenSelf = self;
    for (int32_t i = 0; i < argc; ++i) s_seen.push_back(args[i].real);
    *result = RValue_MakeReal(argc);
}

class TypeBuiltins : public VariableTest {
protected:
    // The base fixture goes first because the services copied below are taken from the state at
    // that point.
    void SetUp() override {
        VariableTest::SetUp();
        s_scripts.clear();
        for (const char* name : {"scr_a", "scr_b", "Vec", "scr_d", "scr_e", "scr_f", "scr_g", "scr_seven"}) {
            // The code index is 5000 plus the position, well away from the script numbers, so a
            // lookup by code index cannot be mistaken for one by script number.
            auto* code = new CodeEntry(int32_t(s_scripts.size()) + 5000, false);
            s_scripts.push_back({name, code, nullptr});
        }
        // Works on a copy of the current services and replaces two entries, so the rest of the
        // table stays as it was.
        VariableVMServices vm = g_VarVM;
        vm.scriptCount = [] { return int32_t(s_scripts.size()); };
        vm.scriptAt = ScriptAt;
        Variables_SetVMServices(vm);
        s_seen.clear();
    }
    void TearDown() override {
        // The code entries must be deleted before the vector is cleared, as the records hold the
        // sole pointers to them here.
        for (StandInScript& s : s_scripts) delete s.code;
        s_scripts.clear();
        VariableTest::TearDown();
    }
    RValue StructValue(ScriptObject* obj) { return Test_Struct(obj); }
    RValue NativeMethod(BuiltinFn fn) { return Test_Struct(JS_NewNativeFunction(fn, 0, false)); }
    // Checks the kind as well as the value, so a built-in answering with the real number 1 instead
    // of a bool fails the test. The truth value is read from the `real` payload.
    bool Bool(const char* name, RValue v) {
        RValue& r = CallBuiltin(name, {v});
        EXPECT_EQ(RValue_Kind(&r), uint32_t(RVK_BOOL)) << name;
        return r.real != 0;
    }
    // A value of another kind, or a string without text, becomes a placeholder. Building a
    // std::string from a null pointer would be undefined behaviour, while the placeholder simply
    // fails the comparison.
    std::string Text(const RValue& v) {
        const char* t = RValue_Kind(&v) == RVK_STRING ? SharedString_Text(v.str) : nullptr;
        return t ? t : "<not a string>";
    }
    RValue Array(std::vector<RValue> values) {
        RValue a = Hold(Test_Array(int32_t(values.size())));
        for (size_t i = 0; i < values.size(); ++i) RValue_Assign(&a.array->elements[i], &values[i]);
        return a;
    }
};

// ---- type tests -------------------------------------------------------------------------------------

TEST_F(TypeBuiltins, KindTests) {
    RValue method = NativeMethod(Callee);
    RValue plain = StructValue(NewStruct());
    RValue instance = StructValue(AddInstance(0));
    RValue ref = RValue_MakeRef(REFID_SPRITE, 1);
    // For `is_callable` the number has to resolve: 100002 is position 2 of the table, while 100099
    // would be position 99 of eight. A reference is judged by its type too, so sprite reference 0
    // fails where the plain number 0 passes. An instance is an object value but does not count as
    // a struct.
    struct Case {
        const char* test;
        RValue value;
        bool expected;
    } cases[] = {
        {"is_real", Num(1), true},          {"is_real", RValue_MakeInt32(1), false},
        {"is_numeric", RValue_MakeBool(true), true}, {"is_numeric", ref, true},
        {"is_numeric", RValue_MakeInt64(5), true},   {"is_numeric", g_undefinedRV, false},
        {"is_bool", RValue_MakeBool(false), true},   {"is_bool", Num(0), false},
        {"is_int32", RValue_MakeInt32(1), true},     {"is_int64", RValue_MakeInt64(1), true},
        {"is_ptr", RValue_MakePtr(nullptr), true},   {"is_undefined", g_undefinedRV, true},
        {"is_handle", ref, true},                    {"is_handle", Num(1), false},
        {"is_struct", plain, true},                  {"is_struct", method, true},
        {"is_struct", instance, false},              {"is_method", method, true},
        {"is_method", plain, false},                 {"is_callable", method, true},
        {"is_callable", Num(0), true},               {"is_callable", Num(100002), true},
        {"is_callable", Num(100099), false},         {"is_callable", RValue_MakeRef(REFID_SCRIPT, 100001), true},
        {"is_callable", RValue_MakeRef(REFID_SPRITE, 0), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.test) + " of " + RValue_KindName(&c.value));
        EXPECT_EQ(Bool(c.test, c.value), c.expected);
    }
}

TEST_F(TypeBuiltins, NotANumberAndInfinity) {
    RValue twelve = Hold(Test_String("12"));
    RValue letters = Hold(Test_String("abc"));
    RValue empty = Hold(Test_String(nullptr));
    RValue inf = Num(std::numeric_limits<double>::infinity());
    // `is_nan` asks whether the value can be read as a number: "12" can, while letters, a string
    // without text, an empty array and undefined cannot. `is_infinity` accepts either sign and is
    // false for undefined.
    struct Case {
        const char* test;
        RValue value;
        bool expected;
    } cases[] = {
        {"is_nan", twelve, false},   {"is_nan", letters, true},  {"is_nan", empty, true},
        {"is_nan", Test_Array(0), true}, {"is_nan", g_undefinedRV, true}, {"is_nan", Num(NAN), true},
        {"is_nan", Num(1), false},   {"is_nan", RValue_MakeInt32(3), false},
        {"is_infinity", inf, true},  {"is_infinity", Num(-inf.real), true}, {"is_infinity", twelve, false},
        {"is_infinity", g_undefinedRV, false},
    };
    // The index must follow the table: row 3 is the one whose array is created inline, and a row
    // inserted above it would make this hold the wrong value.
    Hold(cases[3].value);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.test) + " of " + RValue_KindName(&c.value));
        EXPECT_EQ(Bool(c.test, c.value), c.expected);
    }
}

TEST_F(TypeBuiltins, TypeofNamesTheKind) {
    EXPECT_EQ(Text(CallBuiltin("typeof", {NativeMethod(Callee)})), "method");
    EXPECT_EQ(Text(CallBuiltin("typeof", {StructValue(NewStruct())})), "struct");
    EXPECT_EQ(Text(CallBuiltin("typeof", {RValue_MakeInt64(1)})), "int64");
    EXPECT_EQ(ThrownMessage([&] { CallBuiltin("typeof", {Value_MakeUnset()}); }), "typeof : argument is unset");
}

TEST_F(TypeBuiltins, InstanceofNamesTheClass) {
    ScriptObject* proto = NewStruct();
    // The expected answer is "Vec": the name is found on the prototype, and the script prefix is
    // dropped from it.
    proto->m_pClassName = "wfl_Script_Vec";
    ScriptObject* vec = NewStruct();
    vec->m_pPrototype = proto;
    ScriptObject* anonymous = NewStruct();
    // Names of this form carry a number for each literal, yet the answer is the plain word
    // "struct".
    anonymous->m_pClassName = "___struct___3";
    anonymous->m_pPrototype = nullptr;
    ScriptObject* nameless = NewStruct();
    nameless->m_pClassName = nullptr;
    nameless->m_pPrototype = nullptr;
    // Must be assigned before the table below is built, because the table copies the pointer. The
    // object has the ordinary struct kind, so what sets it apart is being the global object.
    g_GlobalObject = ScriptObject_Alloc(0, kDefaultKindUnset, OBJKIND_STRUCT, false);
    struct Case {
        RValue value;
        const char* expected;
    } cases[] = {
        {StructValue(vec), "Vec"},
        {StructValue(anonymous), "struct"},
        {StructValue(nameless), "<unknown>"},
        {StructValue(g_GlobalObject), "global"},
        {StructValue(AddInstance(0)), "instance"},
        {NativeMethod(Callee), "function"},
    };
    for (const Case& c : cases) EXPECT_EQ(Text(CallBuiltin("instanceof", {c.value})), c.expected);
    // A value that is no object gives undefined rather than an error; a surplus argument does
    // raise one.
    RValue& number = CallBuiltin("instanceof", {Num(1)});
    EXPECT_EQ(RValue_Kind(&number), uint32_t(RVK_UNDEFINED));
    EXPECT_EQ(ThrownMessage([&] { CallBuiltin("instanceof", {Num(1), Num(2)}); }), "too many arguments to instanceof");
}

// The chain is s, then "scr_d", then "Vec". Script 100003 matches after one step and 100002 after
// two, while 100000 ("scr_a") is nowhere on it. The structs were not built by those scripts, so
// the match can rest on names alone.
TEST_F(TypeBuiltins, IsInstanceofWalksThePrototypeChainByName) {
    ScriptObject* base = NewStruct();
    base->m_pClassName = "Vec";
    ScriptObject* middle = NewStruct();
    middle->m_pClassName = "scr_d";
    middle->m_pPrototype = base;
    ScriptObject* s = NewStruct();
    s->m_pPrototype = middle;
    EXPECT_TRUE(CallBuiltin("is_instanceof", {StructValue(s), Num(100002)}).real);
    EXPECT_TRUE(CallBuiltin("is_instanceof", {StructValue(s), Num(100003)}).real);
    EXPECT_FALSE(CallBuiltin("is_instanceof", {StructValue(s), Num(100000)}).real);
    // The class may also be given as a method value instead of a script number.
    RValue vec = CallBuiltin("method", {g_undefinedRV, Num(100002)});
    EXPECT_TRUE(CallBuiltin("is_instanceof", {StructValue(s), vec}).real);
    // An instance answers with its object's name.
    AddObject(8, "scr_b");
    EXPECT_TRUE(CallBuiltin("is_instanceof", {StructValue(AddInstance(8)), Num(100001)}).real);
}

// ---- method --------------------------------------------------------------------------------------------

TEST_F(TypeBuiltins, UnboundMethodsOfANumberAreMadeOnce) {
    RValue a = CallBuiltin("method", {g_undefinedRV, Num(100007)});
    RValue b = CallBuiltin("method", {g_undefinedRV, Num(100007)});
    ASSERT_EQ(RValue_Kind(&a), uint32_t(RVK_STRUCT));
    // The same object, not merely an equal one: the unbound method is kept and handed out again.
    EXPECT_EQ(a.obj, b.obj);
    auto* m = static_cast<ScriptMethod*>(a.obj);
    EXPECT_EQ(m->m_pScript, AsRecord(&s_scripts[7]));
    EXPECT_STREQ(m->m_pName, "scr_seven");
    EXPECT_EQ(m->m_pPrototype, ScriptMethod_GetPrototype());
    // Making the method also created the script's static struct. The record, its code entry and
    // the method must share that one struct, otherwise statics written through one would not be
    // seen through another.
    ASSERT_NE(s_scripts[7].statics, nullptr);
    EXPECT_EQ(m->m_pStaticStruct, s_scripts[7].statics);
    EXPECT_EQ(s_scripts[7].code->staticStruct, s_scripts[7].statics);
    EXPECT_STREQ(s_scripts[7].statics->m_pClassName, "scr_seven");

    // The index comes back as a reference that packs a type and an index into one 64-bit payload,
    // so the two halves are checked separately. The index half is the number the method was made
    // from.
    RValue index = CallBuiltin("method_get_index", {a});
    EXPECT_EQ(RValue_Kind(&index), uint32_t(RVK_REF));
    EXPECT_EQ(Ref_PayloadType(index.i64), 0x01000006u);
    EXPECT_EQ(Ref_PayloadIndex(index.i64), 100007);

    // With a struct target: a new bound method each time.
    RValue target = StructValue(NewStruct());
    RValue c = CallBuiltin("method", {target, Num(100007)});
    // Here the source is a method instead of a number. Binding makes a new object and leaves `a`
    // alone, which the last check confirms: `a` still has no self.
    RValue d = CallBuiltin("method", {target, a});
    EXPECT_NE(c.obj, d.obj);
    EXPECT_NE(c.obj, a.obj);
    RValue self = CallBuiltin("method_get_self", {d});
    EXPECT_EQ(self.obj, target.obj);
    RValue unbound = CallBuiltin("method_get_self", {a});
    EXPECT_EQ(RValue_Kind(&unbound), uint32_t(RVK_UNDEFINED));
}

TEST_F(TypeBuiltins, MethodsOfBuiltinsAndTheirIndices) {
    int32_t id = -1;
    CallBuiltin("is_real", {Num(0)});  // makes sure the family is registered
    ASSERT_TRUE(Function_Lookup("typeof", &id));
    RValue m = CallBuiltin("method", {g_undefinedRV, Num(id)});
    ASSERT_EQ(RValue_Kind(&m), uint32_t(RVK_STRUCT));
    EXPECT_EQ(static_cast<ScriptMethod*>(m.obj)->m_pNativeFunction, Function_Get(id)->function);
    // The way back from method to number: a built-in's method yields the function id it was made
    // from.
    EXPECT_EQ(Method_GetIndex(m.obj), id);
    // Numbers with the asset bit, and scripts that do not exist.
    RValue asset = CallBuiltin("method", {g_undefinedRV, Num(0x1000000 + 100000)});
    EXPECT_EQ(RValue_Kind(&asset), uint32_t(RVK_UNDEFINED));
    RValue missing = CallBuiltin("method", {g_undefinedRV, Num(100050)});
    // The two failures differ. A number with the asset bit gives undefined, but a script that does
    // not exist gives a struct value whose object is null, so a test of the kind alone does not
    // prove that there is a method to use.
    EXPECT_EQ(RValue_Kind(&missing), uint32_t(RVK_STRUCT));
    EXPECT_EQ(missing.obj, nullptr);
    // By code index below 100000.
    RValue byCode = CallBuiltin("method", {g_undefinedRV, Num(5002)});
    EXPECT_EQ(static_cast<ScriptMethod*>(byCode.obj)->m_pScript, AsRecord(&s_scripts[2]));
}

TEST_F(TypeBuiltins, MethodOfAnInstanceId) {
    Instance* inst = AddInstance(0);
    RValue m = CallBuiltin("method", {Num(inst->m_ID), Num(100001)});
    // The target was given as an instance id, and the self comes back as that number rather than
    // as an object value.
    EXPECT_EQ(CallBuiltin("method_get_self", {m}).real, inst->m_ID);
    EXPECT_EQ(ThrownMessage([&] { CallBuiltin("method", {Num(123456), Num(100001)}); }),
              "Unable to find instance for id 123456");
    // Unlike the unknown id above, this negative number raises nothing and yields a method without
    // a target.
    RValue unbound = CallBuiltin("method", {Num(-16), Num(100001)});
    EXPECT_FALSE(static_cast<ScriptMethod*>(unbound.obj)->IsBound());
}

// ---- method_call ----------------------------------------------------------------------------------------

TEST_F(TypeBuiltins, MethodCallTakesElementsByOffsetAndCount) {
    RValue f = NativeMethod(Callee);
    RValue array = Array({Num(0), Num(1), Num(2), Num(3), Num(4)});
    // The extra arguments are an offset and a count. A negative offset counts from the end: -2 of
    // five elements starts at 3. A negative count walks down, so -2 from there passes 3 and 2.
    // Either walk stops at the array's edge: offset 3 with count 10 passes 3 and 4, and offset 2
    // with count -10 passes 2, 1 and 0.
    struct Case {
        std::vector<RValue> extra;
        std::vector<double> passed;
    } cases[] = {
        {{}, {0, 1, 2, 3, 4}},
        {{Num(-2)}, {3, 4}},
        {{Num(-2), Num(-2)}, {3, 2}},
        {{Num(1), Num(2)}, {1, 2}},
        {{Num(3), Num(10)}, {3, 4}},
        {{Num(2), Num(-10)}, {2, 1, 0}},
        {{Num(5)}, {}},
        {{Num(-10)}, {0, 1, 2, 3, 4}},         // a start before the first element is clamped
        {{Num(9), Num(-2)}, {4, 3}},           // walking down from past the end starts at the last
    };
    for (const Case& c : cases) {
        std::vector<RValue> args = {f, array};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        SCOPED_TRACE(c.extra.size() > 0 ? std::to_string(c.extra[0].real) : "no offset");
        // A marker the callee has to clear. Without it, the case that passes no elements would
        // succeed even if the callee were never called.
        s_seen = {-1};
        RValue& result = CallBuiltin("method_call", args);
        EXPECT_EQ(s_seen, c.passed);
        EXPECT_EQ(result.real, double(c.passed.size()));
    }
    EXPECT_EQ(ThrownMessage([&] { CallBuiltin("method_call", {f, Num(1)}); }),
              "method_call : argument 1 must be an array");
}

// A callee that grows the array it was handed the elements of.
RValue* s_typeBuiltinsArray = nullptr;
// Grows the array first and reads its arguments afterwards. If `args` pointed into the array's own
// storage, the growth could move that storage and leave the reads dangling.
void GrowingCallee(RValue* result, ScriptObject*, ScriptObject*, int32_t argc, RValue* args) {
    Array_SetLength(s_typeBuiltinsArray->array, 4096);
    double sum = 0;
    for (int32_t i = 0; i < argc; ++i) sum += args[i].real;
    *result = RValue_MakeReal(sum);
}

TEST_F(TypeBuiltins, MethodCallPassesCopiesThatSurviveTheCallee) {
    RValue array = Array({Num(1), Num(2), Num(3)});
    // The callee reaches the array through this pointer, so it has to be set before the call. It
    // points at a local of this test and is of no use afterwards.
    s_typeBuiltinsArray = &array;
    // 1 + 2 + 3 = 6, read after the growth; the length check below shows that the growth really
    // took place.
    EXPECT_EQ(CallBuiltin("method_call", {NativeMethod(GrowingCallee), array}).real, 6);
    EXPECT_EQ(array.array->length, 4096);
}

TEST_F(TypeBuiltins, ABoundMethodRunsOnItsTarget) {
    int32_t id = -1;
    // Registers the name once: if the test runs again in the same process, the lookup succeeds and
    // the existing entry is used. The second lookup fetches the id in either case.
    if (!Function_Lookup("test_callee", &id)) Function_Register("test_callee", Callee, -1);
    ASSERT_TRUE(Function_Lookup("test_callee", &id));
    RValue target = StructValue(NewStruct());
    RValue bound = CallBuiltin("method", {target, Num(id)});
    // A method that runs no script cannot be rebound: it comes back as it is.
    RValue native = NativeMethod(Callee);
    EXPECT_EQ(CallBuiltin("method", {target, native}).obj, native.obj);
    CallBuiltin("method_call", {bound, Array({Num(5)})});
    // The call names no self, so the target bound into the method is the one that must arrive.
    EXPECT_EQ(s_seenSelf, target.obj);
    EXPECT_EQ(s_seen, std::vector<double>{5});
}

// ---- weak references ---------------------------------------------------------------------------------------

TEST_F(TypeBuiltins, WeakReferencesFollowTheirTarget) {
    ScriptObject* target = NewStruct();
    RValue weak = CallBuiltin("weak_ref_create", {StructValue(target)});
    ASSERT_EQ(RValue_Kind(&weak), uint32_t(RVK_STRUCT));
    EXPECT_EQ(weak.obj->m_Kind, OBJKIND_WEAKREF);
    EXPECT_TRUE(Bool("weak_ref_alive", weak));
    // Frees the target while the weak reference still exists. The reference must notice this by
    // itself, as the next check asks it without touching the target.
    ScriptObject_Free(target, false);
    EXPECT_FALSE(Bool("weak_ref_alive", weak));
    // A value that is not a weak reference gives undefined, which keeps it distinct from the false
    // of a dead one.
    RValue& other = CallBuiltin("weak_ref_alive", {Num(1)});
    EXPECT_EQ(RValue_Kind(&other), uint32_t(RVK_UNDEFINED));
    EXPECT_EQ(ThrownMessage([&] { CallBuiltin("weak_ref_create", {Num(1)}); }),
              "invalid argument passed to weak_ref_create");
    EXPECT_EQ(ThrownMessage([&] { CallBuiltin("weak_ref_create", {}); }),
              "incorrect number of arguments to weak_ref_create");
    EXPECT_EQ(ThrownMessage([&] { CallBuiltin("weak_ref_alive", {weak, weak}); }),
              "incorrect number of arguments to weak_ref_alive");
}

TEST_F(TypeBuiltins, AnyAliveOverARangeOfWeakReferences) {
    ScriptObject* gone = NewStruct();
    RValue dead = CallBuiltin("weak_ref_create", {StructValue(gone)});
    ScriptObject_Free(gone, false);
    RValue live = CallBuiltin("weak_ref_create", {StructValue(NewStruct())});
    // The live reference sits in the middle, so each range below shows by its answer whether
    // element 1 was covered.
    RValue refs = Array({dead, live, dead});
    // The return type is spelled out because a lambda would otherwise deduce a plain RValue and
    // return a copy.
    auto any = [&](std::vector<RValue> args) -> RValue& { return CallBuiltin("weak_ref_any_alive", args); };
    EXPECT_EQ(RValue_Kind(&any({refs})), uint32_t(RVK_BOOL));
    EXPECT_TRUE(any({refs}).real);
    EXPECT_FALSE(any({refs, Num(2)}).real);
    EXPECT_FALSE(any({refs, Num(0), Num(1)}).real);
    // The offset does not count from the end here, unlike in method_call: -1 with length 3 leaves
    // length 2 from element 0, which reaches the live one. With length 1 nothing is left, and the
    // answer is false.
    EXPECT_TRUE(any({refs, Num(-1), Num(3)}).real);   // a negative start shortens the length
    EXPECT_FALSE(any({refs, Num(-1), Num(1)}).real);
    // A start equal to the length is already outside the array and gives undefined, not false.
    RValue& past = any({refs, Num(3)});
    EXPECT_EQ(RValue_Kind(&past), uint32_t(RVK_UNDEFINED));
    // The live reference comes first, yet the answer is undefined: one element of another kind
    // spoils the result even after a live one.
    RValue& mixed = any({Array({live, Num(1)})});
    EXPECT_EQ(RValue_Kind(&mixed), uint32_t(RVK_UNDEFINED));
    EXPECT_EQ(ThrownMessage([&] { any({Num(1)}); }), "first argument to weak_ref_any_alive is not an array");
    EXPECT_EQ(ThrownMessage([&] { any({}); }), "incorrect number of arguments to weak_ref_any_alive");
}

}  // namespace
