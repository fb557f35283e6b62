// The variable and struct built-ins: globals by name, members of instances
// and structs, member lists and ids, struct_foreach with a C++ stand-in
// callee, static structs, and variable_clone over shared parts, cycles and
// bound methods.
#include <gtest/gtest.h>

#include <set>

#include "builtin_variables_fixture.h"
#include "core/console.h"
#include "support/capture_console.h"
#include "support/value_args.h"
#include "value/gc_barrier.h"
#include "value/language_builtins.h"
#include "value/script_method.h"
#include "value/shared_array.h"
#include "value/var_map.h"
#include "vm/variable_builtins.h"

namespace {

// Calls go through CallBuiltin by script name, while the checks often look straight at the C++
// objects, so a setter and a getter that are wrong in the same way cannot hide each other.
class VariableBuiltins : public VariableTest {
protected:
    RValue S(const char* text) { return Hold(Test_String(text)); }
    static RValue StructValue(ScriptObject* obj) { return Test_Struct(obj); }
    // Gives a marker instead of reading a null pointer when the value is no string or has no text,
    // so a wrong kind shows up as a plain comparison failure.
    static std::string Text(const RValue& v) {
        const char* t = RValue_Kind(&v) == RVK_STRING ? SharedString_Text(v.str) : nullptr;
        return t ? t : "<not a string>";
    }
    // Null when the object has no such member. Otherwise the pointer leads to the stored value
    // itself, so objects can be compared by identity through it.
    static RValue* Member(ScriptObject* obj, const char* name) { return ScriptObject_FindOwnVar(obj, Id(name)); }
    // Goes through struct_set and so keeps its rules: an empty name, or one that starts with @@,
    // would throw here.
    void SetMember(ScriptObject* obj, const char* name, RValue value) {
        CallBuiltin("struct_set", {StructValue(obj), S(name), value});
    }
    // A nested array is held by pointer, not copied: Array({shared, shared}) has the same array in
    // both elements. The clone tests rely on this when they compare array pointers.
    RValue Array(std::vector<RValue> values) {
        RValue a = Hold(Test_Array(int32_t(values.size())));
        for (size_t i = 0; i < values.size(); ++i) RValue_Assign(&a.array->elements[i], &values[i]);
        return a;
    }
};

// ---- globals --------------------------------------------------------------------------------------------

class GlobalsByName : public VariableBuiltins {
protected:
    // The variable_global built-ins work on g_GlobalObject, so it has to exist before the first
    // call. It starts without members.
    void SetUp() override {
        VariableBuiltins::SetUp();
        g_GlobalObject = ScriptObject_Alloc(4, kDefaultKindUnset, OBJKIND_STRUCT, false);
    }
};

TEST_F(GlobalsByName, UserGlobalsAreSetReadAndFound) {
    EXPECT_FALSE(CallBuiltin("variable_global_exists", {S("lives_left")}).real);
    // Reading a global that was never set gives undefined and does not throw.
    RValue& none = CallBuiltin("variable_global_get", {S("lives_left")});
    EXPECT_EQ(RValue_Kind(&none), uint32_t(RVK_UNDEFINED));
    CallBuiltin("variable_global_set", {S("lives_left"), Num(3)});
    EXPECT_TRUE(CallBuiltin("variable_global_exists", {S("lives_left")}).real);
    EXPECT_EQ(CallBuiltin("variable_global_get", {S("lives_left")}).real, 3);
}

TEST_F(GlobalsByName, BuiltinVariableNamesAreNotGlobals) {
    CallBuiltin("variable_global_set", {S("room_speed"), Num(3)});
    // Checked on the object itself: a null member map shows that the set stored nothing, where a
    // failed read alone could also mean that the value was stored but hidden.
    EXPECT_EQ(g_GlobalObject->m_pMembers, nullptr);
    RValue& v = CallBuiltin("variable_global_get", {S("room_speed")});
    EXPECT_EQ(RValue_Kind(&v), uint32_t(RVK_UNDEFINED));
    EXPECT_FALSE(CallBuiltin("variable_global_exists", {S("room_speed")}).real);
}

// ---- members --------------------------------------------------------------------------------------------

TEST_F(VariableBuiltins, NamesOfAStructInMemberMapOrder) {
    ScriptObject* s = NewStruct();
    SetMember(s, "a", Num(1));
    SetMember(s, "b", Num(2));
    RValue& names = CallBuiltin("variable_struct_get_names", {StructValue(s)});
    ASSERT_EQ(RValue_Kind(&names), uint32_t(RVK_ARRAY));
    ASSERT_EQ(names.array->length, 2);
    std::vector<std::string> expected;
    // The expected order comes from walking the same map, because the map need not keep the order
    // in which a and b were added.
    s->m_pMembers->ForEach([&](int32_t id, RValue*) { expected.push_back(Variable_GetName(0, id)); });
    EXPECT_EQ(Text(names.array->elements[0]), expected[0]);
    EXPECT_EQ(Text(names.array->elements[1]), expected[1]);
    EXPECT_EQ(CallBuiltin("struct_names_count", {StructValue(s)}).real, 2);
    // A number that names no target gives -1, which keeps it apart from the 0 of a struct without
    // members. The names call makes no such difference: it gives an empty array.
    EXPECT_EQ(CallBuiltin("struct_names_count", {Num(199999)}).real, -1);
    EXPECT_EQ(CallBuiltin("struct_names_count", {StructValue(NewStruct())}).real, 0);
    RValue& noTarget = CallBuiltin("struct_get_names", {Num(199999)});
    ASSERT_EQ(RValue_Kind(&noTarget), uint32_t(RVK_ARRAY));
    EXPECT_EQ(noTarget.array->length, 0);
}

TEST_F(VariableBuiltins, MembersOfInstancesByIdOrStruct) {
    // The instance is of object 3 and stands at x 12. The calls below therefore reach it in two
    // ways, by its own id and by the object number 3.
    Instance* inst = AddInstance(3, 12, 0);
    CallBuiltin("variable_instance_set", {Num(inst->m_ID), S("hp"), Num(40)});
    EXPECT_EQ(CallBuiltin("variable_instance_get", {Num(inst->m_ID), S("hp")}).real, 40);
    EXPECT_EQ(CallBuiltin("variable_instance_get", {Num(3), S("x")}).real, 12);
    EXPECT_TRUE(CallBuiltin("variable_instance_exists", {Num(3), S("hp")}).real);
    // x is a built-in variable that was never set as a member, yet it counts as existing on an
    // instance.
    EXPECT_TRUE(CallBuiltin("variable_instance_exists", {Num(inst->m_ID), S("x")}).real);
    EXPECT_FALSE(CallBuiltin("variable_instance_exists", {Num(inst->m_ID), S("mp")}).real);
    EXPECT_FALSE(CallBuiltin("variable_instance_exists", {Num(inst->m_ID), S("never_named_anywhere")}).real);
    // The running instance by -1, and an instance that is going away.
    EXPECT_EQ(CallBuiltin("variable_instance_get", {Num(-1), S("hp")}, inst).real, 40);
    // The flag alone makes the instance count as gone for variable_instance_exists, although the
    // object is still in memory and still has its hp.
    inst->m_Instflags |= INSTFLAG_AWAITING_DESTROY;
    EXPECT_FALSE(CallBuiltin("variable_instance_exists", {Num(inst->m_ID), S("hp")}).real);
    // An id without an instance reads as undefined, with no error.
    RValue& gone = CallBuiltin("variable_instance_get", {Num(123456), S("hp")});
    EXPECT_EQ(RValue_Kind(&gone), uint32_t(RVK_UNDEFINED));
}

TEST_F(VariableBuiltins, SetPreAndSetPostGiveTheNewAndTheOldValue) {
    ScriptObject* s = NewStruct();
    // There is no old value the first time, so the post form gives undefined. The next call
    // replaces 1 by 2 and gives 1; the pre form then stores 3 and gives 3.
    RValue& first = CallBuiltin("variable_struct_set_post", {StructValue(s), S("n"), Num(1)});
    EXPECT_EQ(RValue_Kind(&first), uint32_t(RVK_UNDEFINED));
    EXPECT_EQ(CallBuiltin("variable_struct_set_post", {StructValue(s), S("n"), Num(2)}).real, 1);
    EXPECT_EQ(CallBuiltin("variable_struct_set_pre", {StructValue(s), S("n"), Num(3)}).real, 3);
    EXPECT_EQ(Member(s, "n")->real, 3);
    // A built-in variable of an instance goes through its setter.
    Instance* inst = AddInstance(0, 5, 0);
    // The old value 5 has to be read before the setter runs, since x is kept in the field i_x and
    // is overwritten there.
    EXPECT_EQ(CallBuiltin("variable_struct_set_post", {StructValue(inst), S("x"), Num(9)}).real, 5);
    EXPECT_EQ(inst->i_x, 9);
}

TEST_F(VariableBuiltins, EmptyAndInternalNamesAreRefused) {
    ScriptObject* s = NewStruct();
    // Each row has a built-in, a refused name and the exact text thrown. For an empty name three
    // of the built-ins report as variable_struct_set, whichever was called, while the pre form has
    // no prefix. Internal names give one text for both built-ins tried.
    struct Case {
        const char* builtin;
        const char* name;
        const char* message;
    } cases[] = {
        {"struct_set", "", "variable_struct_set: illegal to use empty names"},
        {"variable_instance_set", "", "variable_struct_set: illegal to use empty names"},
        {"variable_struct_set_post", "", "variable_struct_set: illegal to use empty names"},
        {"variable_struct_set_pre", "", "illegal to use empty names"},
        {"struct_set", "@@secret", "illegal to use internal names (names that start with @@)"},
        {"variable_struct_set_pre", "@@Dispose@@", "illegal to use internal names (names that start with @@)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.builtin) + " '" + c.name + "'");
        EXPECT_EQ(ThrownMessage([&] { CallBuiltin(c.builtin, {StructValue(s), S(c.name), Num(1)}); }), c.message);
    }
    // A refusal must come before anything is stored: after six refused calls the struct still has
    // no member map.
    EXPECT_EQ(s->m_pMembers, nullptr);
}

TEST_F(VariableBuiltins, MemberIdsAreVariableIds) {
    // Asking for the id of a new name registers it, which is why Variable_FindId finds it
    // afterwards. The reference is still read after further calls, so each CallBuiltin result
    // needs storage of its own.
    RValue& id = CallBuiltin("variable_get_hash", {S("a_fresh_member_name")});
    EXPECT_GE(id.real, kFirstUserVariableId);
    EXPECT_EQ(Variable_FindId("a_fresh_member_name"), int32_t(id.real));
    EXPECT_EQ(CallBuiltin("variable_get_hash", {S("a_fresh_member_name")}).real, id.real);
    // An internal name gets -1 and no usable id, while a built-in variable such as y gives the id
    // it already has.
    EXPECT_EQ(CallBuiltin("variable_get_hash", {S("@@Dispose@@")}).real, -1);
    EXPECT_EQ(CallBuiltin("variable_get_hash", {S("y")}).real, Builtin("y"));

    ScriptObject* s = NewStruct();
    CallBuiltin("struct_set_from_hash", {StructValue(s), id, Num(8)});
    EXPECT_EQ(CallBuiltin("struct_get_from_hash", {StructValue(s), id}).real, 8);
    EXPECT_EQ(CallBuiltin("struct_get", {StructValue(s), S("a_fresh_member_name")}).real, 8);
    // An id far past the first user id, which this struct has no member for, reads as undefined
    // just as a missing name does.
    RValue& missing = CallBuiltin("struct_get_from_hash", {StructValue(s), Num(kFirstUserVariableId + 99999)});
    EXPECT_EQ(RValue_Kind(&missing), uint32_t(RVK_UNDEFINED));
}

// ---- static structs ---------------------------------------------------------------------------------------

TEST_F(VariableBuiltins, StaticStructsGiveInheritedMembers) {
    ScriptObject* statics = NewStruct();
    SetMember(statics, "shared", Num(5));
    ScriptObject* child = NewStruct();
    CallBuiltin("static_set", {StructValue(child), StructValue(statics)});
    EXPECT_EQ(child->m_pPrototype, statics);
    EXPECT_EQ(CallBuiltin("static_get", {StructValue(child)}).obj, statics);
    EXPECT_TRUE(CallBuiltin("struct_exists", {StructValue(child), S("shared")}).real);
    EXPECT_EQ(CallBuiltin("struct_get", {StructValue(child), S("shared")}).real, 5);
    // Removing works on the struct's own members. The child only inherits the name, so this call
    // changes nothing and the static struct keeps its member until it is named as the target
    // itself.
    CallBuiltin("struct_remove", {StructValue(child), S("shared")});
    EXPECT_NE(Member(statics, "shared"), nullptr);
    CallBuiltin("struct_remove", {StructValue(statics), S("shared")});
    EXPECT_EQ(Member(statics, "shared"), nullptr);
    EXPECT_FALSE(CallBuiltin("struct_exists", {StructValue(child), S("shared")}).real);
    RValue& none = CallBuiltin("static_get", {Num(12)});
    EXPECT_EQ(RValue_Kind(&none), uint32_t(RVK_UNDEFINED));
}

TEST_F(VariableBuiltins, StaticSetRefusesALoop) {
    ScriptObject* a = NewStruct();
    ScriptObject* b = NewStruct();
    // Kept to show that a refused static_set leaves the old prototype in place, so the check for a
    // loop must come before the assignment.
    ScriptObject* original = a->m_pPrototype;
    // From here b leads to a. Giving a the static b would close the ring a, b, a, and a member
    // lookup along the chain would never end.
    CallBuiltin("static_set", {StructValue(b), StructValue(a)});
    for (ScriptObject* s : {a, b}) {
        SCOPED_TRACE(s == a ? "a in b's chain" : "a struct as its own static");
        EXPECT_EQ(ThrownMessage([&] { CallBuiltin("static_set", {StructValue(a), StructValue(s)}); }),
                  "static_set :: infinite loop detected, unable to set");
        EXPECT_EQ(a->m_pPrototype, original);
    }
}

// ---- struct_foreach --------------------------------------------------------------------------------------

std::vector<std::pair<std::string, double>> s_visits;
// The callees are plain functions that cannot capture anything, so they share these two variables
// with the test. The test sets the struct and clears the visits before each run.
ScriptObject* s_visited = nullptr;

// The callee gets the member's name first and its value second. The name is copied into a
// std::string, so the record outlives the arguments.
void Visitor(RValue* result, ScriptObject*, ScriptObject*, int32_t argc, RValue* args) {
    ASSERT_EQ(argc, 2);
    s_visits.push_back({SharedString_Text(args[0].str), args[1].real});
    *result = RValue_MakeReal(0);
}

// Drops the member it is handed: the value it holds stays readable.
void DroppingVisitor(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    // The removal has to come before the read. args[1] is then still good only if struct_foreach
    // keeps its own hold on the value during the call.
    ScriptObject_RemoveMember(s_visited, Variable_FindOrAdd(0, "text"));
    s_visits.push_back({SharedString_Text(args[1].str), 0});
    *result = g_undefinedRV;
}

TEST_F(VariableBuiltins, ForeachCallsTheFunctionWithEachNameAndValue) {
    ScriptObject* s = NewStruct();
    SetMember(s, "a", Num(1));
    SetMember(s, "b", Num(2));
    s_visited = s;
    s_visits.clear();
    RValue visitor = Hold(Test_Struct(JS_NewNativeFunction(Visitor, 2, false)));
    CallBuiltin("struct_foreach", {StructValue(s), visitor});
    ASSERT_EQ(s_visits.size(), 2u);
    // Sorted into a map because the order of the visits is not part of what is checked; the size
    // check before it rules out a repeated visit.
    std::map<std::string, double> seen(s_visits.begin(), s_visits.end());
    EXPECT_EQ(seen["a"], 1);
    EXPECT_EQ(seen["b"], 2);

    s_visits.clear();
    RValue dropping = Hold(Test_Struct(JS_NewNativeFunction(DroppingVisitor, 2, false)));
    ScriptObject* only = NewStruct();
    s_visited = only;
    // If removing the member released the last hold on this text, the callee would read a freed
    // block.
    SetMember(only, "text", S("a long enough text to live in its own block"));
    CallBuiltin("struct_foreach", {StructValue(only), dropping});
    ASSERT_EQ(s_visits.size(), 1u);
    EXPECT_EQ(s_visits[0].first, "a long enough text to live in its own block");

    EXPECT_EQ(ThrownMessage([&] { CallBuiltin("struct_foreach", {Num(1), visitor}); }),
              "struct_foreach :: argument 0 should be of type struct");
}

// ---- variable_clone ---------------------------------------------------------------------------------------

TEST_F(VariableBuiltins, CloningArraysToADepth) {
    RValue inner = Array({Num(2), Num(3)});
    RValue outer = Array({Num(1), inner});
    // Without a depth argument the copy goes all the way down, so the inner array is new as well.
    RValue& deep = CallBuiltin("variable_clone", {outer});
    ASSERT_EQ(RValue_Kind(&deep), uint32_t(RVK_ARRAY));
    EXPECT_NE(deep.array, outer.array);
    EXPECT_EQ(deep.array->elements[0].real, 1);
    ASSERT_EQ(RValue_Kind(&deep.array->elements[1]), uint32_t(RVK_ARRAY));
    EXPECT_NE(deep.array->elements[1].array, inner.array);
    EXPECT_EQ(deep.array->elements[1].array->elements[1].real, 3);

    // Depth 1 copies the outer array and stops: its element 1 is still the original inner array.
    // At depth 0 or below nothing is copied and the same array comes back.
    RValue& shallowInner = CallBuiltin("variable_clone", {outer, Num(1)});
    EXPECT_NE(shallowInner.array, outer.array);
    EXPECT_EQ(shallowInner.array->elements[1].array, inner.array);
    for (double depth : {0.0, -5.0}) {
        RValue& same = CallBuiltin("variable_clone", {outer, Num(depth)});
        EXPECT_EQ(same.array, outer.array);
    }
    RValue text = S("text");
    // Strings are not duplicated: the result points to the same string object.
    EXPECT_EQ(CallBuiltin("variable_clone", {text}).str, text.str);
    EXPECT_EQ(ThrownMessage([&] { CallBuiltin("variable_clone", {Value_MakeUnset()}); }), "STRING argument is unset");
}

TEST_F(VariableBuiltins, AClonedStructKeepsItsClassAndStatic) {
    ScriptObject* statics = NewStruct();
    ScriptObject* s = NewStruct();
    s->m_pClassName = "Vec";
    s->m_pPrototype = statics;
    SetMember(s, "list", Array({Num(7)}));
    RValue& copy = CallBuiltin("variable_clone", {StructValue(s)});
    ASSERT_EQ(RValue_Kind(&copy), uint32_t(RVK_STRUCT));
    EXPECT_NE(copy.obj, s);
    EXPECT_STREQ(copy.obj->m_pClassName, "Vec");
    // The static struct is shared with the original, not cloned, while the array in the member
    // list is a new one.
    EXPECT_EQ(copy.obj->m_pPrototype, statics);
    RValue* list = Member(copy.obj, "list");
    ASSERT_NE(list, nullptr);
    EXPECT_NE(list->array, Member(s, "list")->array);
    EXPECT_EQ(list->array->elements[0].real, 7);
}

TEST_F(VariableBuiltins, MethodsBoundToAClonedStructAreRebound) {
    int32_t id = -1;
    CallBuiltin("typeof", {Num(0)});
    ASSERT_TRUE(Function_Lookup("typeof", &id));
    ScriptObject* s = NewStruct();
    RValue bound = CallBuiltin("method", {StructValue(s), Num(id)});
    SetMember(s, "describe", bound);
    // With undefined as its self the method is bound to nothing. It has nothing to rebind, so the
    // clone shares the same method object.
    RValue unbound = CallBuiltin("method", {g_undefinedRV, Num(id)});
    SetMember(s, "free", unbound);
    RValue& copy = CallBuiltin("variable_clone", {StructValue(s)});
    auto* method = static_cast<ScriptMethod*>(Member(copy.obj, "describe")->obj);
    EXPECT_NE(method, bound.obj);
    // The bound self was s, the struct being cloned, so the method is copied and its self becomes
    // the copy. Otherwise describe on the copy would still act on s. The original method keeps s.
    EXPECT_EQ(method->m_BoundSelf.obj, copy.obj);
    EXPECT_EQ(method->m_pNativeFunction, static_cast<ScriptMethod*>(bound.obj)->m_pNativeFunction);
    EXPECT_EQ(static_cast<ScriptMethod*>(bound.obj)->m_BoundSelf.obj, s);
    EXPECT_EQ(Member(copy.obj, "free")->obj, unbound.obj);
    // A method cloned on its own stays a method.
    RValue& alone = CallBuiltin("variable_clone", {bound});
    ASSERT_EQ(RValue_Kind(&alone), uint32_t(RVK_STRUCT));
    EXPECT_EQ(alone.obj->m_Kind, OBJKIND_METHOD);
}

TEST_F(VariableBuiltins, SharedPartsAreClonedOnceAndCyclesStayCycles) {
    ScriptObject* s = NewStruct();
    // The struct holds itself. The clone must be known before its members are copied, or the copy
    // would never end; its self member must lead to the clone and not back to s.
    SetMember(s, "self", StructValue(s));
    RValue& copy = CallBuiltin("variable_clone", {StructValue(s)});
    EXPECT_NE(copy.obj, s);
    EXPECT_EQ(Member(copy.obj, "self")->obj, copy.obj);

    RValue shared = Array({Num(1)});
    RValue both = Array({shared, shared});
    RValue& pair = CallBuiltin("variable_clone", {both});
    EXPECT_NE(pair.array->elements[0].array, shared.array);
    // Both elements held one array, so both must hold one clone; two equal but separate copies
    // would break the sharing.
    EXPECT_EQ(pair.array->elements[0].array, pair.array->elements[1].array);
}

TEST_F(VariableBuiltins, ADiamondOfAMillionPathsClonesItsNodesOnce) {
    // Twenty diamonds in a row: 2^20 paths from the top to the bottom node.
    constexpr int kLayers = 20;
    ScriptObject* bottom = NewStruct();
    SetMember(bottom, "value", Num(1));
    ScriptObject* next = bottom;
    // Built from the bottom up: each layer adds left, right and top, and its top becomes the node
    // that the next layer's two sides point to. After the loop next is the topmost node.
    for (int i = 0; i < kLayers; ++i) {
        ScriptObject* left = NewStruct();
        ScriptObject* right = NewStruct();
        SetMember(left, "next", StructValue(next));
        SetMember(right, "next", StructValue(next));
        ScriptObject* top = NewStruct();
        SetMember(top, "left", StructValue(left));
        SetMember(top, "right", StructValue(right));
        next = top;
    }
    // Taken after the graph is built, so the difference counts what the clone call adds.
    int32_t before = GC_ObjectCount();
    RValue& copy = CallBuiltin("variable_clone", {StructValue(next)});
    // The graph has 3 * 20 + 1 = 61 nodes, and 8 more objects are allowed, so the limit is 69.
    // Cloning once per path would make over a million.
    EXPECT_LE(GC_ObjectCount() - before, 3 * kLayers + 1 + 8);
    // Both ways down meet at the same cloned node.
    ScriptObject* top = copy.obj;
    for (int i = 0; i < kLayers; ++i) {
        ScriptObject* viaLeft = Member(Member(top, "left")->obj, "next")->obj;
        ScriptObject* viaRight = Member(Member(top, "right")->obj, "next")->obj;
        ASSERT_EQ(viaLeft, viaRight);
        top = viaLeft;
    }
    // The walk must end at a clone of the bottom node, not at the original.
    EXPECT_NE(top, bottom);
    EXPECT_EQ(Member(top, "value")->real, 1);
}

TEST_F(VariableBuiltins, ALongChainWithAHugeDepthDoesNotExhaustTheStack) {
    // Holds 5000 of the 5001 nodes, as the last one is never inserted. The walk below stops at the
    // first node found here, so kCloneMaxDepth must stay below 5000 for it to stop.
    std::set<ScriptObject*> originals;
    ScriptObject* head = NewStruct();
    ScriptObject* node = head;
    for (int i = 0; i < 5000; ++i) {
        originals.insert(node);
        ScriptObject* next = NewStruct();
        SetMember(node, "next", StructValue(next));
        node = next;
    }
    RValue& copy = CallBuiltin("variable_clone", {StructValue(head), Num(1e9)});
    // The depth is capped: that many nodes are copies, the rest is shared.
    int copied = 0;
    // Counts the copies from the head until the chain runs into an original node.
    for (ScriptObject* walk = copy.obj; !originals.count(walk); walk = Member(walk, "next")->obj) ++copied;
    EXPECT_EQ(copied, kCloneMaxDepth);
}

TEST_F(VariableBuiltins, InstancesAndStaticStructsAreNotCloned) {
    CaptureConsole console;
    Instance* inst = AddInstance(0);
    // An instance is handed back as it is, with a message on the console and no error.
    RValue& same = CallBuiltin("variable_clone", {StructValue(inst)});
    EXPECT_EQ(same.obj, inst);
    EXPECT_TRUE(console.Contains(
        "variable_clone(): Trying to clone unsupported object type - object will only be shallow copied\n"));
    // It is the kind OBJKIND_PROTOTYPE that is refused here. An ordinary struct that merely serves
    // as another's static is not of this kind.
    ScriptObject* statics = ScriptObject_Alloc(0, kDefaultKindUnset, OBJKIND_PROTOTYPE, false);
    EXPECT_EQ(ThrownMessage([&] { CallBuiltin("variable_clone", {StructValue(statics)}); }),
              "variable_clone(): Unable to clone a static structure");
    // The value has the struct kind but no object, which must give its own error before the
    // pointer is used.
    EXPECT_EQ(ThrownMessage([&] { CallBuiltin("variable_clone", {StructValue(nullptr)}); }),
              "variable_clone(): Trying to clone variable of object type but object pointer is null");
}

}  // namespace
