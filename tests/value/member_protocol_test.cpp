// The member protocol: reads along the prototype chain through hooks,
// accessors, puts with their flags, definitions, deletions, "Arguments" and
// "Array" objects, instanceof, method calls (scripts through the stand-in
// interpreter) and the member listing of the JSON writer.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "language_fixture.h"
#include "value/arg_readers.h"
#include "value/shared_string.h"
#include "value/variable_slots.h"

namespace {

// Fixture for these tests. The helpers build accessor values and array-like objects and read
// members back through the same hooks that scripts use, so a test sees what a script would see
// rather than the raw slots.
class MemberProtocol : public LanguageTest {
protected:
    // An accessor value (getter, setter: method objects or null) as
    // "@@NewProperty@@" makes it.
    RValue Accessor(ScriptObject* getter, ScriptObject* setter) {
        // The built-in takes the setter first, the reverse of this helper's parameters. A null
        // half is passed as undefined, which the accessor treats as missing: reading one without a
        // getter gives undefined, and putting to one without a setter is refused.
        return Call("@@NewProperty@@", {setter ? StructValue(setter) : g_undefinedRV,
                                        getter ? StructValue(getter) : g_undefinedRV});
    }
    // Starts from unset so that a miss can be told from a member holding undefined: a failed
    // lookup leaves the kind at RVK_UNSET. The caller frees the result when it may hold a counted
    // reference, such as a string.
    static RValue Member(ScriptObject* obj, const char* name) {
        RValue v = Value_MakeUnset();
        JS_GetPropertyValue(obj, &v, name);
        return v;
    }
    static double NumberMember(ScriptObject* obj, const char* name) {
        RValue v = Member(obj, name);
        double d = JS_NumericValue(&v);
        RValue_Free(&v);
        return d;
    }
    // Looks at the object's own member, so a test can tell what a put or define did to this object
    // without the prototype's flags mixing in.
    static uint32_t FlagsOf(ScriptObject* obj, const char* name) {
        RValue v;
        JS_Object_GetOwnProperty(obj, &v, name);
        return v.flags;
    }
    // An "Array" object over a holder with the given number of slots.
    static ScriptObject* ArrayObjectOf(int32_t slots) {
        // The class name and the struct in slot cell 1 together make the object act as an array:
        // the elements live in that holder's slots, not in members of the object. Slot i holds i *
        // 10, so a read of element 1 must give 10.
        ScriptObject* array = NewObject();
        array->m_pClassName = "Array";
        ScriptObject* holder = ScriptObject_Alloc(static_cast<uint32_t>(slots), kDefaultKindUndefined, OBJKIND_STRUCT, true);
        for (int32_t i = 0; i < slots; ++i) holder->m_pSlots[i] = RValue_MakeReal(i * 10);
        *ScriptObject_SlotCell(array, 1) = StructValue(holder);
        return array;
    }
    // Reads cell 1 without a check, so it may be called just for "Array" and "Arguments" objects,
    // which keep their elements there.
    static ScriptObject* HolderOf(ScriptObject* obj) { return ScriptObject_SlotCell(obj, 1)->obj; }
};

// A native setter that keeps what it was given.
double s_setterGot = 0;
// These two statics outlive a test, so a check on them means something only straight after a put
// that uses a value or object different from the last one.
ScriptObject* s_setterSelf = nullptr;
void NativeSetter(RValue*, ScriptObject* self, ScriptObject*, int32_t argc, RValue* args) {
    s_setterSelf = self;
    // -1 marks a call that came without a value, which none of the tests expects.
    s_setterGot = argc > 0 ? JS_NumericValue(&args[0]) : -1;
}
void NativeGetter(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue*) { *result = RValue_MakeReal(77); }
// One function serves both directions, and the kind of the incoming value tells them apart:
// undefined asks for a read, anything else is a write. The write takes the real field directly, so
// the value put must be a real number.
void CppTarget(ScriptObject*, int32_t, RValue* value) {
    if (RValue_Kind(value) == RVK_UNDEFINED) *value = RValue_MakeReal(55);  // a read
    else s_setterGot = value->real;                                          // a write
}

}  // namespace

TEST_F(MemberProtocol, ReadsWalkThePrototypeChainThroughHooks) {
    ScriptObject* base = PlainStruct();
    ScriptObject_AddMemberReal(base, "inherited", 1, kMemberFlagsLiteral);
    ScriptObject* child = NewStruct();  // no hook of its own: the prototype's hook serves it
    child->m_pPrototype = base;
    ScriptObject_AddMemberReal(child, "own", 2, kMemberFlagsLiteral);
    EXPECT_EQ(NumberMember(child, "own"), 2);
    EXPECT_EQ(NumberMember(child, "inherited"), 1);
    EXPECT_TRUE(JS_HasProperty(child, "inherited"));
    EXPECT_FALSE(JS_HasProperty(child, "missing"));
    // The failed read leaves the caller's value unset instead of turning it into undefined.
    RValue v = Member(child, "missing");
    EXPECT_EQ(RValue_Kind(&v), RVK_UNSET);

    ScriptObject* bare = NewStruct();  // no hook anywhere: nothing answers
    ScriptObject_AddMemberReal(bare, "x", 3, kMemberFlagsLiteral);
    EXPECT_FALSE(JS_HasProperty(bare, "x"));

    // A chain that closes on itself ends.
    ScriptObject* a = PlainStruct();
    // b leads to a and a leads back to b, so a walk that waited for a null prototype would never
    // finish. The lookup must give up with "not found", and the put check must still allow the new
    // name, as no member on the way forbids it.
    ScriptObject* b = NewStruct();
    a->m_pPrototype = b;
    b->m_pPrototype = a;
    EXPECT_FALSE(JS_HasProperty(b, "nowhere"));
    EXPECT_TRUE(JS_Object_CanPut(b, "nowhere", false));
    // The answer has more than two states: an unset value, which is no object, gives 0, while the
    // struct b gives 2 even though a is its direct prototype.
    RValue instance = Value_MakeUnset();
    ScriptObject* method = JS_NewNativeFunction(nullptr, 0, false);
    ScriptObject_AddMemberObject(method, "prototype", a, 0);  // not slot 0: no struct prototype
    EXPECT_EQ(JS_Object_HasInstance(method, &instance), 0);
    RValue bv = StructValue(b);
    EXPECT_EQ(JS_Object_HasInstance(method, &bv), 2);
}

TEST_F(MemberProtocol, AccessorsRunTheirGetterAndSetter) {
    ScriptObject* getter = JS_NewNativeFunction(NativeGetter, 0, false);
    ScriptObject* setter = JS_NewNativeFunction(NativeSetter, 1, false);
    ScriptObject* obj = PlainStruct();
    RValue both = Accessor(getter, setter), onlySetter = Accessor(nullptr, setter), onlyGetter = Accessor(getter, nullptr);
    ScriptObject_AddMemberValue(obj, "both", &both, kMemberFlagsLiteral);
    ScriptObject_AddMemberValue(obj, "writeOnly", &onlySetter, kMemberFlagsLiteral);
    ScriptObject_AddMemberValue(obj, "readOnly", &onlyGetter, kMemberFlagsLiteral);
    EXPECT_EQ(NumberMember(obj, "both"), 77);
    // The member exists but has no getter, so the read answers undefined, not unset as for a
    // missing name.
    RValue w = Member(obj, "writeOnly");
    EXPECT_EQ(RValue_Kind(&w), RVK_UNDEFINED);

    RValue nine = RValue_MakeReal(9);
    EXPECT_EQ(JS_Object_Put(obj, &nine, "both", true), 1);
    EXPECT_EQ(s_setterGot, 9);
    EXPECT_EQ(s_setterSelf, obj);
    // Without a setter the member cannot be put to. The last argument of JS_Object_Put is the
    // strict flag, which turns the refusal into a throw.
    EXPECT_FALSE(JS_Object_CanPut(obj, "readOnly", false));
    EXPECT_EQ(ThrownMessage([&] { JS_Object_Put(obj, &nine, "readOnly", true); }), "NoMessage");

    // An accessor on the prototype runs its setter for the object.
    ScriptObject* child = NewStruct();
    child->m_pPrototype = obj;
    RValue four = RValue_MakeReal(4);
    // The setter is found on the prototype but must run with child as self. The null from
    // FindOwnVar proves that the put went to the setter and did not also create an own member on
    // child.
    JS_Object_Put(child, &four, "both", false);
    EXPECT_EQ(s_setterGot, 4);
    EXPECT_EQ(s_setterSelf, child);
    EXPECT_EQ(ScriptObject_FindOwnVar(child, Id("both")), nullptr);

    // A script getter runs on the interpreter with self and other the object.
    ScriptObject* seenSelf = nullptr;
    TestScript& script = AddScript("get_x", [&](ScriptCall& call) {
        seenSelf = call.self;
        EXPECT_EQ(call.other, call.self);
        EXPECT_EQ(call.argc, 0);
        *call.result = RValue_MakeReal(123);
    });
    RValue scripted = Accessor(ScriptMethodOf(script), nullptr);
    // The accessor need not be a member of any object: the value is passed directly, and child is
    // just the self that the getter runs with.
    EXPECT_EQ(JS_GetAccessorValue(child, &w, &scripted), kConvertDone);
    EXPECT_EQ(w.real, 123);
    EXPECT_EQ(seenSelf, child);

    // A method object with a "[[Call_Cpp_Builtin]]" ptr member.
    RValue holder;
    ScriptObject* cpp = RValue_NewStruct(&holder);
    // The function travels as a bare pointer and is called through a cast, so nothing checks its
    // signature. It must keep the parameters of CppTarget.
    ScriptObject_AddMemberPtr(cpp, "[[Call_Cpp_Builtin]]", reinterpret_cast<void*>(CppTarget), 0);
    RValue native = Accessor(cpp, cpp);
    // w still holds 123 from the script getter. CppTarget answers 55 only when it is handed
    // undefined, so this result also shows that the old content of w is not passed on to the
    // getter.
    JS_GetAccessorValue(obj, &w, &native);
    EXPECT_EQ(w.real, 55);
    RValue six = RValue_MakeReal(6);
    JS_CallAccessorSetter(obj, &six, &native);
    EXPECT_EQ(s_setterGot, 6);
}

TEST_F(MemberProtocol, PutsFollowTheFlags) {
    ScriptObject* obj = PlainStruct();
    ScriptObject_AddMemberReal(obj, "fixed", 1, kMemberFlagsFixed);
    ScriptObject_AddMemberReal(obj, "hidden", 2, kMemberFlagsHidden);
    RValue five = RValue_MakeReal(5);
    // The same refused put answers 0 quietly without the strict flag and throws with it; in both
    // cases the value stays 1.
    EXPECT_EQ(JS_Object_Put(obj, &five, "fixed", false), 0);
    EXPECT_EQ(NumberMember(obj, "fixed"), 1);
    EXPECT_EQ(ThrownMessage([&] { JS_Object_Put(obj, &five, "fixed", true); }), "NoMessage");

    EXPECT_EQ(JS_Object_Put(obj, &five, "hidden", false), 1);
    EXPECT_EQ(NumberMember(obj, "hidden"), 5);
    EXPECT_EQ(FlagsOf(obj, "hidden"), kMemberFlagsHidden);  // the member keeps its flags

    EXPECT_EQ(JS_Object_Put(obj, &five, "fresh", false), 1);
    // A member created by a put gets the flags of a literal's member, unlike "hidden" above, which
    // already existed.
    EXPECT_EQ(FlagsOf(obj, "fresh"), kMemberFlagsLiteral);

    // A data member of the prototype is shadowed by a new own member.
    ScriptObject* child = PlainStruct();
    child->m_pPrototype = obj;
    RValue seven = RValue_MakeReal(7);
    // Data members differ from accessors here: the put makes an own member on child and leaves the
    // prototype's 5 alone.
    JS_Object_Put(child, &seven, "hidden", false);
    EXPECT_EQ(NumberMember(child, "hidden"), 7);
    EXPECT_EQ(NumberMember(obj, "hidden"), 5);
    EXPECT_FALSE(JS_Object_CanPut(child, "fixed", false));  // read-only on the prototype

    // A struct that is not extensible takes no new members.
    child->m_Flags &= ~OBJFLAG_EXTENSIBLE;
    // Clearing the flag blocks new names but not writes to members that exist, so "another" is
    // refused while "hidden" can still be put to.
    EXPECT_FALSE(JS_Object_CanPut(child, "another", false));
    EXPECT_EQ(JS_Object_Put(child, &seven, "another", false), 0);
    EXPECT_FALSE(JS_HasProperty(child, "another"));
    EXPECT_TRUE(JS_Object_CanPut(child, "hidden", false));  // its own writable member
}

TEST_F(MemberProtocol, DefineOwnPropertyRules) {
    // Copying an RValue takes no reference, so the cases below merely borrow this string. The
    // ScopedValue has to keep it alive until the loop is done.
    ScopedValue text(Str("t"));
    RValue accessor = Accessor(JS_NewNativeFunction(NativeGetter, 0, false), nullptr);
    struct Case {
        const char* what;
        RValue current;
        uint32_t currentFlags;
        RValue descriptor;
        uint32_t descriptorFlags;
        // 1 means the define was accepted and 0 that it was refused. In the table a member with no
        // flags accepts an identical descriptor and nothing else, unless its value is undefined.
        int plain;  // the answer without the strict flag (with it, 0 becomes 2)
        bool holdsDescriptor;  // afterwards the member has the descriptor's value and flags
    } cases[] = {
        {"same value and flags", RValue_MakeReal(1), 0, RValue_MakeReal(1), 0, 1, true},
        {"fixed, other value", RValue_MakeReal(1), 0, RValue_MakeReal(2), 0, 0, false},
        {"fixed, made writable", RValue_MakeReal(1), 0, RValue_MakeReal(1), RVF_WRITABLE, 0, false},
        {"fixed, made configurable", RValue_MakeReal(1), 0, RValue_MakeReal(1), RVF_CONFIGURABLE, 0, false},
        {"fixed, made enumerable", RValue_MakeReal(1), 0, RValue_MakeReal(1), RVF_ENUMERABLE, 0, false},
        {"writable, other value", RValue_MakeReal(1), RVF_WRITABLE, RValue_MakeReal(2), RVF_WRITABLE, 1, true},
        {"configurable, anything", RValue_MakeReal(1), 6, text.v, 7, 1, true},
        {"fixed data to accessor", RValue_MakeReal(1), 0, accessor, 0, 0, false},
        {"configurable data to accessor", RValue_MakeReal(1), 3, accessor, 1, 1, true},
        {"undefined counts as absent", g_undefinedRV, 0, RValue_MakeReal(3), 0, 1, true},
    };
    // Each case runs once plain and once strict, on a new struct each time, because an accepted
    // define changes the member and would spoil the second round.
    for (const Case& c : cases) {
        for (bool strict : {false, true}) {
            ScriptObject* obj = PlainStruct();
            RValue current = c.current;
            current.flags = c.currentFlags;
            ScriptObject_AddMemberValue(obj, "m", &current, c.currentFlags);
            RValue descriptor = c.descriptor;
            descriptor.flags = c.descriptorFlags;
            // Strict changes the refusals alone. "fixed, other value" gives 0 and then 2, while an
            // accepted case gives 1 both times.
            int expected = c.plain == 0 && strict ? 2 : c.plain;
            EXPECT_EQ(JS_Object_DefineOwnProperty(obj, "m", &descriptor, strict), expected) << c.what;
            RValue now;
            JS_Object_GetOwnProperty(obj, &now, "m");
            // Value and flags must both match the descriptor. A refused define therefore fails
            // this comparison, since each refused case differs from the current member in its
            // value, its kind or its flags.
            EXPECT_EQ(JS_SameValue(&now, &descriptor) && now.flags == descriptor.flags, c.holdsDescriptor) << c.what;
        }
    }
    // Turning a configurable, enumerable data member into an accessor keeps
    // in bits 0 and 1 only what both have.
    ScriptObject* obj = PlainStruct();
    ScriptObject_AddMemberReal(obj, "m", 1, RVF_CONFIGURABLE | RVF_ENUMERABLE);
    RValue descriptor = accessor;
    // Both sides are configurable, so that flag stays. Enumerable is set on the old member alone
    // and is dropped, and writable comes from the descriptor.
    descriptor.flags = RVF_CONFIGURABLE | RVF_WRITABLE;
    JS_Object_DefineOwnProperty(obj, "m", &descriptor, false);
    EXPECT_EQ(FlagsOf(obj, "m"), RVF_CONFIGURABLE | RVF_WRITABLE);
    // Two accessors are reported.
    RValue other = Accessor(JS_NewNativeFunction(NativeGetter, 0, false), nullptr);
    other.flags = 7;
    // "m" became an accessor in the step above, so this step depends on that one. The call throws
    // even with the strict flag off, where an ordinary refusal would just answer 0.
    EXPECT_EQ(ThrownMessage([&] { JS_Object_DefineOwnProperty(obj, "m", &other, false); }),
              "these are both accessors i guess??");
    // A struct that is not extensible refuses a new member.
    obj->m_Flags &= ~OBJFLAG_EXTENSIBLE;
    RValue one = RValue_MakeReal(1);
    // With the strict flag the refusal is reported as the answer 2, not as a throw, and no member
    // is left behind.
    EXPECT_EQ(JS_Object_DefineOwnProperty(obj, "brand_new", &one, true), 2);
    EXPECT_FALSE(JS_HasProperty(obj, "brand_new"));
}

TEST_F(MemberProtocol, Deletion) {
    ScriptObject* base = PlainStruct();
    ScriptObject_AddMemberReal(base, "m", 1, kMemberFlagsLiteral);
    ScriptObject* obj = PlainStruct();
    obj->m_pPrototype = base;
    ScopedValue text(Str("own"));
    ScriptObject_AddMemberValue(obj, "m", &text.v, kMemberFlagsLiteral);
    ScriptObject_AddMemberReal(obj, "fixed", 2, kMemberFlagsFixed);
    RValue out;
    JS_Object_DeleteHook(obj, &out, "m", true);
    EXPECT_EQ(out.real, 1);
    // The remaining reference is the one held by the ScopedValue. A higher count here would mean
    // that the deleted member leaked its string.
    EXPECT_EQ(text.v.str->refCount, 1);  // the member's reference was dropped
    EXPECT_EQ(NumberMember(obj, "m"), 1);  // the prototype's member shows again
    // Deleting a name that does not exist counts as success, even in strict mode.
    JS_Object_DeleteHook(obj, &out, "never_heard_of", true);
    EXPECT_EQ(out.real, 1);
    JS_Object_DeleteHook(obj, &out, "fixed", false);
    EXPECT_EQ(out.real, 0);
    // Strict mode turns the quiet 0 into a throw, and the member must survive both attempts.
    EXPECT_EQ(ThrownMessage([&] { JS_Object_DeleteHook(obj, &out, "fixed", true); }),
              "Trying to delete a non-configurable variable in a strict mode script.");
    EXPECT_EQ(NumberMember(obj, "fixed"), 2);

    ScriptObject* array = ArrayObjectOf(3);
    // Deleting an element empties its slot but does not move the later ones down. Index 5 lies
    // past the three slots and answers 0, unlike an unknown name on a plain struct, which answers
    // 1.
    JS_Object_DeleteHook(array, &out, "1", true);
    EXPECT_EQ(out.real, 1);
    EXPECT_EQ(RValue_Kind(&HolderOf(array)->m_pSlots[1]), RVK_UNDEFINED);
    JS_Object_DeleteHook(array, &out, "5", true);
    EXPECT_EQ(out.real, 0);
}

TEST_F(MemberProtocol, ArgumentsObjects) {
    ScriptObject* method = ScriptMethodOf(AddScript("f", nullptr), 4);
    ScopedValue text(Str("b"));
    RValue values[] = {RValue_MakeReal(1), text.v};
    RValue argumentsValue;
    // The method declares 4 arguments and the call passes 2. "length" reports the 2 passed, while
    // the holder gets 4 slots with the last two undefined.
    ScriptObject* arguments = JS_NewArguments(&argumentsValue, method, 2, values, false);
    EXPECT_STREQ(arguments->m_pClassName, "Arguments");
    EXPECT_EQ(NumberMember(arguments, "length"), 2);
    EXPECT_EQ(FlagsOf(arguments, "length"), kMemberFlagsHidden);
    ScriptObject* holder = HolderOf(arguments);
    // An ASSERT because the next lines index the slots up to 3.
    ASSERT_EQ(holder->m_SlotCount, 4u);
    EXPECT_EQ(holder->m_pSlots[0].real, 1);
    EXPECT_EQ(holder->m_pSlots[1].flags, kMemberFlagsLiteral);
    // One reference belongs to the test and one to the arguments object, which took its own when
    // it copied the value.
    EXPECT_EQ(text.v.str->refCount, 2);
    EXPECT_EQ(RValue_Kind(&holder->m_pSlots[2]), RVK_UNDEFINED);
    EXPECT_EQ(RValue_Kind(&holder->m_pSlots[3]), RVK_UNDEFINED);
    RValue callee = Member(arguments, "callee");
    EXPECT_EQ(callee.obj, method);
    RValue_Free(&callee);

    RValue second = Member(arguments, "1");
    EXPECT_EQ(Text(second), "b");
    RValue_Free(&second);
    RValue nine = RValue_MakeReal(9);
    JS_Object_Put(arguments, &nine, "0", false);  // through the holder
    EXPECT_EQ(NumberMember(arguments, "0"), 9);
    // The holder of an arguments object does not grow. This differs from an array, where a put
    // past the end adds slots.
    JS_Arguments_Put(arguments, &nine, "7");  // past the holder: ignored
    EXPECT_EQ(holder->m_SlotCount, 4u);
    RValue out;
    JS_Object_DeleteHook(arguments, &out, "5", false);
    EXPECT_EQ(out.real, 0);

    RValue bare;
    // The last argument leaves out "callee". The holder still has the 4 declared slots although no
    // value was passed.
    ScriptObject* noCallee = JS_NewArguments(&bare, method, 0, nullptr, true);
    EXPECT_FALSE(JS_HasProperty(noCallee, "callee"));
    EXPECT_EQ(HolderOf(noCallee)->m_SlotCount, 4u);
}

TEST_F(MemberProtocol, ArrayObjectsAndElements) {
    ScriptObject* array = ArrayObjectOf(2);
    RValue v = StructValue(array), out = Value_MakeUnset();
    RValue key = RValue_MakeReal(1.9);
    // A fractional key is cut down to its whole part, so 1.9 reads slot 1 and gives 10.
    EXPECT_EQ(JS_GetElement(&v, &key, &out), 1);
    EXPECT_EQ(out.real, 10);
    // 2 is one past the last slot. For an array, a key out of range or not a number still counts
    // as answered (1) and yields undefined, whereas a missing name on a plain struct answers 0.
    for (RValue k : {RValue_MakeReal(2), RValue_MakeReal(-1), g_undefinedRV}) {
        EXPECT_EQ(JS_GetElement(&v, &k, &out), 1);
        EXPECT_EQ(RValue_Kind(&out), RVK_UNDEFINED);
    }
    RValue seven = RValue_MakeReal(7);
    // The holder had 2 slots. Writing index 4 raises the count to 5, and slots 2 and 3, which
    // nobody wrote, must read as undefined.
    JS_Array_Put(array, &seven, "4");  // grows the holder, gaps become undefined
    ScriptObject* holder = HolderOf(array);
    ASSERT_EQ(holder->m_SlotCount, 5u);
    EXPECT_EQ(RValue_Kind(&holder->m_pSlots[3]), RVK_UNDEFINED);
    EXPECT_EQ(holder->m_pSlots[4].real, 7);
    EXPECT_EQ(holder->m_pSlots[4].flags, kMemberFlagsHidden);
    key = RValue_MakeInt32(4);
    JS_GetElement(&v, &key, &out);
    EXPECT_EQ(out.real, 7);
    JS_Array_Put(array, &seven, "99999999999");  // too large an index: an ordinary member
    EXPECT_EQ(holder->m_SlotCount, 5u);
    // JS_Object_SetSlot answers 0 for success and 1 for refusal, the opposite sense to
    // JS_Object_Put.
    EXPECT_EQ(JS_Object_SetSlot(holder, 1 << 27, &seven), 1);  // refused rather than allocating gigabytes

    ScriptObject* plain = PlainStruct();
    ScriptObject_AddMemberReal(plain, "k", 3, kMemberFlagsLiteral);
    RValue pv = StructValue(plain);
    ScopedValue name(Str("k")), missing(Str("nope"));
    EXPECT_EQ(JS_GetElement(&pv, &name.v, &out), 1);
    EXPECT_EQ(out.real, 3);
    EXPECT_EQ(JS_GetElement(&pv, &missing.v, &out), 0);
    RValue number = RValue_MakeReal(3);
    // A plain number has no elements, so the lookup answers 0 instead of raising an error.
    EXPECT_EQ(JS_GetElement(&number, &name.v, &out), 0);
}

TEST_F(MemberProtocol, SlotsGrowByHalf) {
    ScriptObject* obj = ScriptObject_Alloc(4, kDefaultKindUnset, OBJKIND_STRUCT, true);
    for (uint32_t i = 0; i < 4; ++i) obj->m_pSlots[i] = RValue_MakeReal(i);
    ScopedValue text(Str("s"));
    // Index 4 needs 5 slots. The capacity of 4 grows by half, 4 + 2 = 6, while the count rises
    // just to 5.
    EXPECT_EQ(JS_Object_SetSlot(obj, 4, &text.v), 0);
    EXPECT_EQ(obj->m_SlotCapacity, 6u);
    EXPECT_EQ(obj->m_SlotCount, 5u);
    EXPECT_EQ(text.v.str->refCount, 2);
    // Index 20 needs 21 slots. Half again would give 6 + 3 = 9, which is too few, so the capacity
    // becomes exactly what is needed.
    EXPECT_EQ(JS_Object_SetSlot(obj, 20, &text.v), 0);
    EXPECT_EQ(obj->m_SlotCapacity, 21u);
    // Slots skipped by the growth are filled with undefined, although the struct was created with
    // unset as its default kind.
    EXPECT_EQ(RValue_Kind(&obj->m_pSlots[12]), RVK_UNDEFINED);
    // The string was held by the test, slot 4 and slot 20, which makes 3 references. Replacing
    // slot 4 must give one back.
    JS_Object_SetSlot(obj, 4, &g_undefinedRV);  // overwriting releases
    EXPECT_EQ(text.v.str->refCount, 2);
}

TEST_F(MemberProtocol, CallingMethods) {
    std::vector<std::string> seen;
    ScriptObject* seenSelf = nullptr;
    ScriptObject* seenOther = nullptr;
    TestScript& script = AddScript("three", [&](ScriptCall& call) {
        seenSelf = call.self;
        seenOther = call.other;
        seen.clear();
        for (int32_t i = 0; i < call.argc; ++i) seen.push_back(RValue_KindName(&call.args[i]));
        EXPECT_STREQ(call.locals->m_pClassName, "Locals");
        *call.result = RValue_MakeReal(call.argc);
    });
    // The script declares 3 arguments and gets 1, so the call pads the list with two undefined
    // values. The script then sees argc 3, and that is the result it returns.
    ScriptMethod* method = ScriptMethodOf(script, 3);
    ScriptObject* self = PlainStruct();
    ScriptObject* other = PlainStruct();
    ScopedValue text(Str("a"));
    RValue args[] = {text.v};
    RValue result = g_undefinedRV;
    EXPECT_EQ(JS_CallMethod(self, other, &result, method, 1, args), kConvertDone);
    EXPECT_EQ(seen, (std::vector<std::string>{"string", "undefined", "undefined"}));
    EXPECT_EQ(result.real, 3);
    EXPECT_EQ(seenSelf, self);
    EXPECT_EQ(seenOther, other);
    EXPECT_EQ(text.v.str->refCount, 1);  // the padded copies are released

    // A bound method runs with its bound self.
    ScriptObject* bound = PlainStruct();
    // The bound self wins over the self passed to the call.
    method->m_BoundSelf = StructValue(bound);
    JS_CallMethod(self, other, &result, method, 0, nullptr);
    EXPECT_EQ(seenSelf, bound);
    method->m_BoundSelf = Value_MakeUnset();

    // The code's arguments object, kept with the locals.
    ScriptObject* argumentsSeen = nullptr;
    TestScript& usesArguments = AddScript("args", [&](ScriptCall& call) { argumentsSeen = call.arguments; },
                                          CODEFLAG_USES_ARGUMENTS);
    // One value is passed to a method that declares 2. The length of 2 shows that this arguments
    // object is built from the padded list, not from what the caller gave.
    JS_CallMethod(self, other, &result, ScriptMethodOf(usesArguments, 2), 1, args);
    ASSERT_NE(argumentsSeen, nullptr);
    EXPECT_EQ(NumberMember(argumentsSeen, "length"), 2);

    // The locals link to the captured scope and are freed after the call
    // unless the code keeps them; the scope's "dispose" is not the locals'.
    ScriptObject* scope = PlainStruct();
    // Static because a lambda turned into a function pointer cannot capture a local. It is reset
    // by hand, since it would otherwise keep its count if the test ran again.
    static int s_disposed;
    s_disposed = 0;
    AddMethod(scope, "dispose", JS_NewNativeFunction(+[](RValue*, ScriptObject*, ScriptObject*, int32_t, RValue*) {
        ++s_disposed;
    }, 0, false));
    ScriptObject* locals = nullptr;
    auto keepLocals = [&](ScriptCall& call) {
        locals = call.locals;
        EXPECT_EQ(call.locals->m_pPrototype, scope);
    };
    TestScript& dropping = AddScript("drops", keepLocals);
    TestScript& keeping = AddScript("keeps", keepLocals, CODEFLAG_LOCALS_SURVIVE);
    for (TestScript* s : {&dropping, &keeping}) {
        ScriptMethod* m = ScriptMethodOf(*s);
        m->m_Captured = StructValue(scope);
        JS_CallMethod(self, other, &result, m, 0, nullptr);
        ASSERT_NE(locals, nullptr);
        // A table slot of 0 or more means that the locals are still registered as a live object.
        // That must hold for "keeps" and not for "drops".
        EXPECT_EQ(locals->m_TableSlot >= 0, s == &keeping) << s->name;
    }
    // The scope is the prototype of the locals, so a "dispose" looked up along the chain would be
    // found there and run when the locals are freed. It must not be.
    EXPECT_EQ(s_disposed, 0);

    // Natives and compiled entries; values that are not methods are not called.
    ScriptObject* native = JS_NewNativeFunction(NativeGetter, 0, false);
    RValue nativeValue = StructValue(native);
    EXPECT_EQ(JS_CallValue(self, &result, &nativeValue, 0, nullptr), kConvertDone);
    EXPECT_EQ(result.real, 77);
    // A struct that is not a method and a plain number both answer kConvertFailed; neither raises
    // an error.
    RValue plainValue = StructValue(self), number = RValue_MakeReal(1);
    EXPECT_EQ(JS_CallValue(self, &result, &plainValue, 0, nullptr), kConvertFailed);
    EXPECT_EQ(JS_CallIfMethod(self, self, &result, &number, 0, nullptr), kConvertFailed);
    RValue holder;
    auto* compiled = static_cast<ScriptMethod*>(RValue_NewMethod(&holder));
    // A compiled entry gets its arguments as an array of pointers, not as an array of values. The
    // entry adds argc to the first argument, 1 + 40 = 41, so a mix-up of the two layouts would
    // show.
    compiled->m_pCompiledEntry = reinterpret_cast<void*>(
        +[](ScriptObject*, ScriptObject*, RValue* r, int32_t argc, RValue** a) { *r = RValue_MakeReal(argc + a[0]->i32); });
    RValue forty = RValue_MakeInt32(40);
    EXPECT_EQ(JS_CallMethod(self, self, &result, compiled, 1, &forty), kConvertDone);
    EXPECT_EQ(result.real, 41);
    RValue empty;
    // A method object with no script, native or compiled entry has nothing to run and answers
    // kConvertFailed.
    EXPECT_EQ(JS_CallMethod(self, self, &result, RValue_NewMethod(&empty), 0, nullptr), kConvertFailed);

    // An exception unwinding after the call is reported.
    TestScript& thrower = AddScript("thrower", [](ScriptCall&) {
        RValue v = RValue_MakeReal(1);
        JS_Throw(&v);
    });
    // The throw gives a result of its own, so a caller can tell a script that threw from a value
    // that could not be called.
    EXPECT_EQ(JS_CallMethod(self, self, &result, ScriptMethodOf(thrower), 0, nullptr), kConvertException);
}

TEST_F(MemberProtocol, FunctionNumbersBecomeMethodsInTheCallableReader) {
    AddScript("scr_first", nullptr);
    // Entries 0 to 2 name a function as a real, a script reference and an int32. 100005 has no
    // script behind it, and the sprite reference is refused for its type even though its index is
    // 0.
    RValue args[] = {RValue_MakeReal(100000), RValue_MakeRef(REFID_SCRIPT, 100000), RValue_MakeInt32(0),
                     RValue_MakeReal(100005), RValue_MakeRef(REFID_SPRITE, 0)};
    BuiltinFunction record{"test_fn", nullptr, -1};
    // The reader takes the function name for its error text from here. The record is a local, so
    // the pointer is cleared before the test ends.
    g_CurrentBuiltin = &record;
    for (int i = 0; i < 3; ++i) {
        RValue* method = Arg_ReadCallable(args, i, nullptr, nullptr);
        ASSERT_NE(method, nullptr) << i;
        EXPECT_TRUE(JS_IsCallable(method));
    }
    // Each accepted argument was not a method yet and went through the method factory once.
    EXPECT_EQ(m_methodsMade, 3);
    EXPECT_EQ(ThrownMessage([&] { Arg_ReadCallable(args, 3, nullptr, nullptr); }),
              "test_fn :: argument 3 is neither a method or a function");
    EXPECT_EQ(ThrownMessage([&] { Arg_ReadCallable(args, 4, nullptr, nullptr); }),
              "test_fn :: argument 4 is neither a method or a function");
    g_CurrentBuiltin = nullptr;
}

TEST_F(MemberProtocol, MemberListingForTheWriter) {
    ScriptObject* base = PlainStruct();
    ScriptObject_AddMemberReal(base, "shared", 1, kMemberFlagsLiteral);
    ScriptObject_AddMemberReal(base, "shadowed", 2, kMemberFlagsLiteral);
    ScriptObject* obj = PlainStruct();
    obj->m_pPrototype = base;
    ScriptObject_AddMemberReal(obj, "shadowed", 3, kMemberFlagsLiteral);
    // Methods are left out of the listing, and so is the marker set under kStaticInitialisedId on
    // the next line. Neither name may turn up in the map.
    AddMethod(obj, "fn", JS_NewNativeFunction(NativeGetter, 0, false));
    *ScriptObject_FindOrAllocVar(obj, kStaticInitialisedId) = RValue_MakeBool(true);
    ScriptObject_AddNativeProperty(obj, "native", false, +[](ScriptObject*, ScriptObject*, RValue* r, int32_t, RValue**) {
        *r = RValue_MakeReal(42);
    }, nullptr, 0);
    std::map<std::string, double> listed;
    // The callback cannot capture, so the map travels through the context pointer. A later visit
    // overwrites an earlier one, so listing the prototype's "shadowed" after the object's own
    // would leave 2 in place of 3.
    JS_VisitPropertyValues(obj, [](void* context, const char* name, const RValue* value) {
        (*static_cast<std::map<std::string, double>*>(context))[name] = JS_NumericValue(value);
    }, &listed);
    // The native property appears with the 42 computed by its getter, and "shared" comes from the
    // prototype.
    EXPECT_EQ(listed, (std::map<std::string, double>{{"native", 42}, {"shadowed", 3}, {"shared", 1}}));
}
