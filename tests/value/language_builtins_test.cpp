// The hidden built-ins called through the registry (literals, constructors
// with static structs, new, instanceof, typeof, delete, accessors, the special
// values, the print and failure hooks), the shared prototypes and plain
// structs, struct text, Error objects and the ReferenceError exception, static
// structs by script, and the id-path keys.
#include <gtest/gtest.h>

#include "language_fixture.h"
#include "support/capture_console.h"
#include "value/instance.h"
#include "value/instance_map.h"
#include "value/object_container.h"
#include "value/shared_string.h"
#include "value/var_map.h"
#include "value/weak_ref.h"

namespace {

// Both readers turn a missing member into a marker value, so a lost member fails one comparison
// with a readable message and never dereferences a null cell.
class LanguageBuiltins : public LanguageTest {
protected:
    static RValue Num(double d) { return RValue_MakeReal(d); }
    // None of the numbers expected through this reader is -1, so the marker cannot pass for a real
    // member.
    static double NumberMember(ScriptObject* obj, const char* name) {
        RValue* cell = ScriptObject_FindMemberByName(obj, name);
        return cell ? JS_NumericValue(cell) : -1;
    }
    // The marker keeps a missing member apart from one that holds an empty string, which the Error
    // test below relies on.
    static std::string TextMember(ScriptObject* obj, const char* name) {
        RValue* cell = ScriptObject_FindMemberByName(obj, name);
        return cell ? Text(*cell) : "<none>";
    }
};

}  // namespace

TEST_F(LanguageBuiltins, RegisteredInTheirOrder) {
    // The position in this list is the registry index. The fixture empties the function table
    // before registering, so the first name sits at index 0.
    const char* names[] = {"@@NewWFLObject@@", "@@NewWFLArray@@", "@@This@@", "@@Global@@", "@@try_hook@@",
                           "@@try_unhook@@", "@@throw@@", "@@finish_catch@@", "@@finish_finally@@", "$PRINT",
                           "$FAIL", "$ERROR", "ERROR", "testFailed", "@@typeof@@", "@@new@@", "@@delete@@",
                           "exception_unhandled_handler", "@@instanceof@@", "@@Null@@", "@@NullObject@@",
                           "@@Other@@", "@@GetInstance@@", "@@GlobalScope@@", "@@NewObject@@", "@@NewProperty@@",
                           "@@CopyStatic@@"};
    // Parallel to names: index 4, "@@try_hook@@", has 2 and index 18, "@@instanceof@@", has 2. The
    // number is only what is recorded at registration, not a limit on a call: "@@NewObject@@" has
    // 0 here and takes six arguments in the next test.
    const int32_t counts[] = {0, 0, 0, 0, 2, 0, 1, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 0, 0, 0, 1, 0, 0, 0, 1};
    // A hard stop, because the loop dereferences each entry up to index 26.
    ASSERT_EQ(Function_Count(), 27);
    for (int32_t i = 0; i < 27; ++i) {
        EXPECT_STREQ(Function_Get(i)->name, names[i]);
        EXPECT_EQ(Function_Get(i)->argCount, counts[i]) << names[i];
    }
}

TEST_F(LanguageBuiltins, StructLiteralsAndTheirText) {
    // The arguments are name and value pairs in turn, here a=1, b="x", a=3.
    RValue s = Call("@@NewObject@@", {Str("a"), Num(1), Str("b"), Str("x"), Str("a"), Num(3)});
    ScriptObject* obj = s.obj;
    ASSERT_EQ(RValue_Kind(&s), RVK_STRUCT);
    EXPECT_STREQ(obj->m_pClassName, "Object");
    // The second call must hand back the prototype the literal already uses, not build another.
    EXPECT_EQ(obj->m_pPrototype, JS_InitObjectPrototypes());
    EXPECT_EQ(NumberMember(obj, "a"), 3);  // the later value of a repeated name
    EXPECT_EQ(ScriptObject_FindMemberByName(obj, "b")->flags, kMemberFlagsLiteral);
    // The repeated name shows up once. Strings are quoted inside a struct's text and numbers are
    // not.
    EXPECT_EQ(::TextOf(&s), "{ a : 3, b : \"x\" }");

    // The "Object" prototype and its "toString" Function object.
    ScriptObject* proto = JS_InitObjectPrototypes();
    EXPECT_EQ(proto->m_Kind, OBJKIND_PROTOTYPE);
    EXPECT_EQ(proto->m_pPrototype, nullptr);
    RValue* toString = ScriptObject_FindMemberByName(proto, "toString");
    ASSERT_TRUE(JS_IsCallable(toString));
    EXPECT_EQ(toString->flags, kMemberFlagsHidden);
    EXPECT_STREQ(toString->obj->m_pClassName, "Function");
    EXPECT_EQ(NumberMember(toString->obj, "length"), 0);
    // This hook is what "@@instanceof@@" needs on its constructor; a method that lacks it is
    // refused with an error.
    EXPECT_EQ(static_cast<ScriptMethod*>(toString->obj)->m_HasInstance, JS_Object_HasInstance);

    // Text: an empty struct, a struct holding itself, undefined and hidden members.
    RValue empty = Call("@@NewObject@@", {});
    EXPECT_EQ(::TextOf(&empty), "{  }");
    // The inner occurrence is replaced by a quoted warning, which is what ends the recursion when
    // a struct contains itself.
    ScriptObject* self = PlainStruct();
    ScriptObject_AddMemberObject(self, "me", self, kMemberFlagsLiteral);
    RValue selfValue = StructValue(self);
    EXPECT_EQ(::TextOf(&selfValue), "{ me : \"Warning: recursive struct found\" }");
    // Five kinds of member are mixed here so that one text shows which are listed: the undefined
    // one is, while the "@@" name, the static-initialised marker and the unset cell are left out.
    ScriptObject* mixed = NewStruct();
    ScriptObject_AddMemberValue(mixed, "u", &g_undefinedRV, 0);
    ScriptObject_AddMemberReal(mixed, "@@hidden@@", 1, 0);
    *ScriptObject_FindOrAllocVar(mixed, kStaticInitialisedId) = RValue_MakeBool(true);
    ScriptObject_GetMemberByName(mixed, "unsetMember");  // an unset cell
    ScriptObject* nativeProto = NewStruct();
    // The getter writes 12 itself, so seeing 12 in the text proves that the getter was run. The
    // unary plus turns the lambda into a plain function pointer.
    ScriptObject_AddNativeProperty(nativeProto, "field", true, +[](ScriptObject*, ScriptObject*, RValue* r, int32_t, RValue**) {
        *r = RValue_MakeInt32(12);
    }, nullptr, 0);
    // An ordinary value on the prototype must stay out of the text, unlike the native property
    // beside it.
    ScriptObject_AddMemberReal(nativeProto, "plainOnPrototype", 2, 0);
    mixed->m_pPrototype = nativeProto;
    RValue text = g_undefinedRV;
    // Called directly, not through TextOf, so the result is a string value that this test has to
    // release.
    JS_Object_ToString(&text, mixed);
    EXPECT_EQ(Text(text), "{ u : undefined, field : 12 }");
    RValue_Free(&text);
}

// A literal's map is sized for its members (a small block for two or
// fewer); members added later grow it, and every member reads back.
TEST_F(LanguageBuiltins, StructLiteralsOfEachSizeKeepTheirMembersAsTheyGrow) {
    // Runs from no members to ten, crossing the step between two and three where the first block
    // gets larger.
    for (int32_t members = 0; members <= 10; ++members) {
        SCOPED_TRACE(members);
        std::vector<RValue> args;
        for (int32_t i = 0; i < members; ++i) {
            args.push_back(Str(("m" + std::to_string(i)).c_str()));
            args.push_back(Num(i));
        }
        RValue s = Call("@@NewObject@@", args);
        ScriptObject* obj = s.obj;
        ASSERT_EQ(RValue_Kind(&s), RVK_STRUCT);
        // An empty literal allocates no map at all, so there is no block to measure and the map
        // checks below would dereference null.
        if (members == 0) {
            EXPECT_EQ(obj->m_pMembers, nullptr);
            continue;
        }
        ASSERT_NE(obj->m_pMembers, nullptr);
        EXPECT_EQ(obj->m_pMembers->BlockBytes(), members <= 2 ? 128u : 256u);
        // Six additions bring the two-member literal to 8 members and the ten-member one to 16,
        // all after the map was sized for the literal alone.
        for (int32_t i = 0; i < 6; ++i) ScriptObject_AddMemberReal(obj, ("later" + std::to_string(i)).c_str(), 100 + i, 0);
        EXPECT_EQ(obj->m_pMembers->count, members + 6);
        for (int32_t i = 0; i < members; ++i) {
            EXPECT_EQ(NumberMember(obj, ("m" + std::to_string(i)).c_str()), i) << i;
            // Flags have to move with the values when the map grows, so they are checked again
            // after the additions.
            EXPECT_EQ(ScriptObject_FindMemberByName(obj, ("m" + std::to_string(i)).c_str())->flags, kMemberFlagsLiteral);
        }
        for (int32_t i = 0; i < 6; ++i) EXPECT_EQ(NumberMember(obj, ("later" + std::to_string(i)).c_str()), 100 + i) << i;
    }
}

TEST_F(LanguageBuiltins, ArrayLiterals) {
    // A nonzero current owner makes the owner check meaningful: an array that took the current
    // owner would hold 7, not 0.
    g_CurrentArrayOwner = 7;
    RValue a = Call("@@NewWFLArray@@", {Num(1), Str("two"), Num(3)});
    ASSERT_EQ(RValue_Kind(&a), RVK_ARRAY);
    EXPECT_EQ(a.array->length, 3);
    EXPECT_EQ(a.array->elements[0].real, 1);
    EXPECT_EQ(Text(a.array->elements[1]), "two");
    EXPECT_EQ(a.array->elements[2].real, 3);
    EXPECT_EQ(a.array->owner, 0);  // no owner until it is stored
    EXPECT_EQ(g_CurrentArrayOwner, 7);
    RValue none = Call("@@NewWFLArray@@", {});
    EXPECT_EQ(none.array->length, 0);
    RValue_Free(&a);
    RValue_Free(&none);
}

TEST_F(LanguageBuiltins, ConstructorsWithStaticStructs) {
    ScriptObject* caller = PlainStruct();
    // The first script added has index 0, so scripts call it by the number 100000.
    TestScript& point = AddScript("wfl_Script_Point", [&](ScriptCall& call) {
        // The struct that runs "new" is passed as self to the built-in and reaches the constructor
        // as other; self in there is the new struct.
        EXPECT_EQ(call.other, caller);
        ScriptObject_AddMemberValue(call.self, "x", &call.args[0], kMemberFlagsLiteral);
    }, CODEFLAG_CONSTRUCTOR);
    // The first argument names the constructor and the rest move down one place, so 5 arrives as
    // args[0].
    RValue first = Call("@@NewWFLObject@@", {Num(100000), Num(5)}, caller, nullptr);
    ASSERT_EQ(RValue_Kind(&first), RVK_STRUCT);
    EXPECT_EQ(NumberMember(first.obj, "x"), 5);
    EXPECT_STREQ(first.obj->m_pClassName, "wfl_Script_Point");
    ScriptObject* staticStruct = first.obj->m_pPrototype;
    ASSERT_NE(staticStruct, nullptr);
    EXPECT_STREQ(staticStruct->m_pClassName, "wfl_Script_Point");
    EXPECT_EQ(point.calls, 1);
    // The global's name is the script's name without its "wfl_Script_" prefix.
    RValue* global = ScriptObject_FindMemberByName(m_global, "Point");  // the method is kept in a global
    ASSERT_TRUE(JS_IsCallable(global));

    RValue second = Call("@@NewWFLObject@@", {Num(100000), Num(6)}, caller, nullptr);
    // Still one method after two constructions; a lookup that missed the global would have made a
    // second.
    EXPECT_EQ(m_methodsMade, 1);  // the global is reused
    // Instances of one constructor share its static struct as their prototype, while each has its
    // own members.
    EXPECT_EQ(second.obj->m_pPrototype, staticStruct);
    EXPECT_NE(second.obj, first.obj);
    EXPECT_EQ(NumberMember(second.obj, "x"), 6);

    // A method value is a constructor too; instanceof finds its prototype.
    RValue method = *global;
    *ScriptObject_SlotCell(method.obj, 0) = StructValue(staticStruct);
    // Slot 0 of the method was given the static struct just above, and instanceof compares against
    // that slot, so it has to be filled before the check below.
    RValue third = Call("@@NewWFLObject@@", {method, Num(7)}, caller, nullptr);
    // The constructor comes first and the tested value second, the reverse of how a script writes
    // it.
    RValue is = Call("@@instanceof@@", {method, third});
    EXPECT_EQ(RValue_Kind(&is), RVK_BOOL);
    EXPECT_EQ(is.real, 1);
    // This struct was not made by the constructor, so the static struct is not among its
    // prototypes and the answer is 0.
    RValue plainIs = Call("@@instanceof@@", {method, StructValue(PlainStruct())});
    EXPECT_EQ(plainIs.real, 0);

    // Refusals.
    TestScript& plainFunction = AddScript("wfl_Script_plain", [](ScriptCall&) {});
    // 100001 is the second script, added without the constructor flag. The refusal has to come
    // before its body runs, hence the call count of 0 below.
    EXPECT_EQ(ThrownMessage([&] { Call("@@NewWFLObject@@", {Num(100001)}); }),
              "target function for 'new' must be a constructor");
    EXPECT_EQ(plainFunction.calls, 0);
    EXPECT_EQ(ThrownMessage([&] { Call("@@NewWFLObject@@", {StructValue(PlainStruct())}); }),
              "Trying to construct something that isn't a function");
    EXPECT_EQ(ThrownMessage([&] { Call("@@NewWFLObject@@", {Num(3)}); }),
              "Trying to construct something that isn't a function");

    // An unset constructor raises a ReferenceError through the unwind service. The fixture's
    // unwind only records it and returns, so Call comes back normally and the message is read from
    // the pending exception.
    Call("@@NewWFLObject@@", {Value_MakeUnset()});
    EXPECT_EQ(m_unwinds, 1);
    EXPECT_EQ(PendingMessage(), "Trying to find a constructor which does not exist");
    EXPECT_EQ(TextMember(g_PendingException.obj, "name"), "ReferenceError");
}

TEST_F(LanguageBuiltins, NativeConstruction) {
    // The last argument makes the function a constructor; the table below passes false and is
    // refused. There is no native function behind it, and construction still has to yield a plain
    // Object.
    ScriptObject* constructor = JS_NewNativeFunction(nullptr, 2, true);
    EXPECT_STREQ(constructor->m_pClassName, "Function");
    EXPECT_EQ(ScriptObject_FindMemberByName(constructor, "length")->flags, kMemberFlagsFixed);
    EXPECT_EQ(NumberMember(constructor, "length"), 2);
    RValue made = Call("@@new@@", {StructValue(constructor), Num(1)});
    ASSERT_EQ(RValue_Kind(&made), RVK_STRUCT);
    EXPECT_STREQ(made.obj->m_pClassName, "Object");
    EXPECT_EQ(made.obj->m_pPrototype, JS_InitObjectPrototypes());

    // The cases fail one step later each time: no argument, a value that is no object, an object
    // that cannot be called, and a function that is no constructor.
    struct Case {
        std::vector<RValue> args;
        const char* error;
    } cases[] = {
        {{}, "Trying to construct something which isn't an object"},
        {{Num(1)}, "Trying to construct something which isn't an object"},
        {{StructValue(PlainStruct())}, "Trying to construct something that isn't a function"},
        {{StructValue(JS_NewNativeFunction(nullptr, 0, false))},
         "Trying to construct something that does not have a constructor"},
    };
    for (Case& c : cases) EXPECT_EQ(ThrownMessage([&] { Call("@@new@@", c.args); }), c.error);
    // Unlike the thrown messages above, the unset case goes through the unwind service and leaves
    // a pending exception.
    Call("@@new@@", {Value_MakeUnset()});
    EXPECT_EQ(PendingMessage(), "Trying to find a constructor which does not exist");
}

TEST_F(LanguageBuiltins, Instanceof) {
    ScriptObject* method = JS_NewNativeFunction(nullptr, 0, false);
    // A null object as the constructor answers false before the second argument is judged, so the
    // number 1 there raises nothing.
    RValue none = Call("@@instanceof@@", {StructValue(nullptr), Num(1)});
    EXPECT_EQ(RValue_Kind(&none), RVK_BOOL);
    EXPECT_EQ(none.real, 0);  // no object, no error
    // Nothing was stored in slot 0 of this method, so it has no prototype to look for and the
    // check fails with an error, not with false.
    RValue noPrototype = StructValue(method);
    EXPECT_EQ(ThrownMessage([&] { Call("@@instanceof@@", {noPrototype, StructValue(PlainStruct())}); }),
              "Left-hand side of instanceof is not an object");
    // A bare method has no m_HasInstance hook, which separates message (1) from message (2), given
    // for an object that is no function.
    RValue hookless;
    RValue_NewMethod(&hookless);
    struct Case {
        RValue constructor;
        const char* error;
    } cases[] = {
        {Num(1), "Trying to look for instances of something which isn't an object"},
        {StructValue(PlainStruct()), "Trying to find instances of something which isn't a function (2)"},
        {hookless, "Trying to find instances of something which isn't a function (1)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ThrownMessage([&] { Call("@@instanceof@@", {c.constructor, Num(1)}); }), c.error);
    // The tested value is the second argument, so an unset one there is reported as the lhs. It is
    // noticed before the constructor's empty slot 0, which would have thrown the other message.
    Call("@@instanceof@@", {noPrototype, Value_MakeUnset()});
    EXPECT_EQ(PendingMessage(), "lhs of instanceof does not exist");
    Call("@@instanceof@@", {Value_MakeUnset(), Num(1)});
    EXPECT_EQ(PendingMessage(), "rhs of instanceof does not exist");
}

TEST_F(LanguageBuiltins, TypeofEveryKind) {
    ScriptObject* method = JS_NewNativeFunction(nullptr, 0, false);
    // Resource references count as numbers, an unset value reads as undefined, and a struct value
    // with a null object is still "object". Arrays and pointers have no name of their own.
    struct Case {
        RValue v;
        const char* type;
    } cases[] = {
        {Num(1), "number"}, {RValue_MakeInt32(1), "number"}, {RValue_MakeInt64(1), "number"},
        {RValue_MakeRef(REFID_SPRITE, 1), "number"}, {Str("s"), "string"}, {g_undefinedRV, "undefined"},
        {Value_MakeUnset(), "undefined"}, {StructValue(method), "function"}, {StructValue(PlainStruct()), "object"},
        {StructValue(nullptr), "object"}, {RValue_MakeBool(false), "boolean"}, {Test_Array(0), "[[unknown]]"},
        {RValue_MakePtr(nullptr), "[[unknown]]"},
    };
    for (Case& c : cases) {
        RValue type = Call("@@typeof@@", {c.v});
        EXPECT_EQ(Text(type), c.type);
        RValue_Free(&type);
    }
    // These kinds are made by overwriting the tag of an undefined value, so the payload means
    // nothing and typeof has to decide by the kind alone.
    for (uint32_t kind : {RVK_VEC3, RVK_VEC4, RVK_VEC44, RVK_ACCESSOR, RVK_ITERATOR, RVK_NULL}) {
        RValue v = g_undefinedRV;
        v.kind = kind;
        RValue type = Call("@@typeof@@", {v});
        EXPECT_EQ(Text(type), kind == RVK_NULL ? "object" : "[[unknown]]");
        RValue_Free(&type);
    }
}

TEST_F(LanguageBuiltins, DeleteAndTheSpecialValues) {
    RValue text = Str("held");
    RValue args[] = {g_undefinedRV};
    // Now two values hold the string. Delete must release just the argument's hold, which leaves
    // the count at 1.
    ObjectModel_CopyValueRef(&args[0], &text);
    int32_t id = -1;
    Function_Lookup("@@delete@@", &id);
    // Starts as 5 so that the undefined result can only come from the built-in.
    RValue result = Num(5);
    // Called without the Call helper, because that frees the arguments itself and would hide
    // whether delete did.
    Function_Get(id)->function(&result, nullptr, nullptr, 1, args);
    EXPECT_EQ(RValue_Kind(&result), RVK_UNDEFINED);
    EXPECT_EQ(RValue_Kind(&args[0]), RVK_UNDEFINED);
    EXPECT_EQ(text.str->refCount, 1);
    RValue_Free(&text);

    ScriptObject* self = PlainStruct();
    ScriptObject* other = PlainStruct();
    EXPECT_EQ(Call("@@This@@", {}, self, other).obj, self);
    EXPECT_EQ(Call("@@Other@@", {}, self, other).obj, other);
    EXPECT_EQ(Call("@@Global@@", {}).obj, m_global);
    EXPECT_EQ(Call("@@GlobalScope@@", {}).obj, m_global);
    // Two different nulls: this one has a kind of its own, while "@@NullObject@@" gives a struct
    // value whose object pointer is null.
    RValue null = Call("@@Null@@", {});
    EXPECT_EQ(RValue_Kind(&null), RVK_NULL);
    RValue nullObject = Call("@@NullObject@@", {});
    EXPECT_EQ(RValue_Kind(&nullObject), RVK_STRUCT);
    EXPECT_EQ(nullObject.obj, nullptr);

    auto* instance = new Instance(100777, -1, false, 0, 0);
    InstanceMap_Insert(instance);
    EXPECT_EQ(Call("@@GetInstance@@", {Num(100777)}).obj, instance);
    // The id -1 stands for the calling self, and counts only when that self is an instance.
    EXPECT_EQ(Call("@@GetInstance@@", {Num(-1)}, instance, nullptr).obj, instance);
    EXPECT_EQ(Call("@@GetInstance@@", {Num(-1)}, self, nullptr).obj, nullptr);  // self is no instance
    // A deactivated instance stays in the map but is reported as not found: the result is still a
    // struct value, with a null object.
    instance->m_Instflags |= INSTFLAG_DEACTIVATED;
    RValue gone = Call("@@GetInstance@@", {Num(100777)});
    EXPECT_EQ(RValue_Kind(&gone), RVK_STRUCT);
    EXPECT_EQ(gone.obj, nullptr);
    // Takes the entry out again so the map does not carry it past this test.
    InstanceMap_Remove(100777);
}

TEST_F(LanguageBuiltins, AccessorsAndStaticLinks) {
    ScriptObject* getter = JS_NewNativeFunction(nullptr, 0, false);
    ScriptObject* setter = JS_NewNativeFunction(nullptr, 1, false);
    // The setter is passed first, yet the getter is stored in slot 0 and the setter in slot 1.
    RValue accessor = Call("@@NewProperty@@", {StructValue(setter), StructValue(getter)});
    ASSERT_TRUE(JS_IsAccessorValue(&accessor));
    ASSERT_EQ(accessor.obj->m_SlotCount, 2u);
    EXPECT_EQ(RValue_Kind(&accessor.obj->m_pSlots[0]), RVK_ACCESSOR);
    EXPECT_EQ(accessor.obj->m_pSlots[0].obj, getter);
    EXPECT_EQ(accessor.obj->m_pSlots[1].obj, setter);
    RValue onlyGetter = Call("@@NewProperty@@", {g_undefinedRV, StructValue(getter)});
    // An undefined setter leaves its slot unset, not undefined, so a property without a setter can
    // be told from the slot alone.
    EXPECT_EQ(RValue_Kind(&onlyGetter.obj->m_pSlots[1]), RVK_UNSET);

    TestScript& parent = AddScript("wfl_Script_Parent", nullptr, CODEFLAG_CONSTRUCTOR);
    ScriptObject* parentStatic = NewStruct();
    // Set on the code entry, not on the script, since the link is expected to use the entry's
    // static struct.
    parent.entry->staticStruct = parentStatic;
    ScriptObject* self = PlainStruct();
    ScriptObject* ownStatic = NewStruct();
    self->m_pPrototype = ownStatic;
    // The link is made on self's prototype, not on self, giving the chain self, ownStatic,
    // parentStatic.
    Call("@@CopyStatic@@", {Num(100000)}, self, nullptr);
    EXPECT_EQ(ownStatic->m_pPrototype, parentStatic);
    ScriptObject* noPrototype = NewStruct();
    Call("@@CopyStatic@@", {Num(0)}, noPrototype, nullptr);  // nothing to link
    EXPECT_EQ(noPrototype->m_pPrototype, nullptr);
}

TEST_F(LanguageBuiltins, PrintAndFailureHooksTakePlainText) {
    CaptureConsole console;
    // Percent signs must come out unchanged, which shows that the text is printed as data and not
    // used as a format. The failure hooks below are held to the same rule.
    Call("$PRINT", {Str("100% %s done")});
    EXPECT_EQ(console.Text(), "100% %s done");
    for (const char* name : {"$FAIL", "$ERROR", "ERROR", "testFailed"})
        EXPECT_EQ(ThrownMessage([&] { Call(name, {Str("bad %d %s")}); }), "bad %d %s") << name;
}

TEST_F(LanguageBuiltins, ErrorObjectsAndReferenceErrors) {
    ScriptObject* proto = PlainStruct();
    RValue message = Str("went wrong"), error = g_undefinedRV;
    JS_NewError("TypeError", proto, &error, 1, &message);
    // Released before the error is read, so the error must hold its own reference to the message
    // text.
    RValue_Free(&message);
    ScriptObject* obj = error.obj;
    EXPECT_STREQ(obj->m_pClassName, "Error");
    EXPECT_EQ(obj->m_pPrototype, proto);
    EXPECT_EQ(TextMember(obj, "message"), "went wrong");
    EXPECT_EQ(TextMember(obj, "name"), "TypeError");
    // The text comes from the fixture's callstack service, which reports "stack:1" each time.
    EXPECT_EQ(TextMember(obj, "callstack"), "stack:1");
    // Slot 0 holds the error's own prototype struct, whose hidden "constructor" member points back
    // at the error, so the two form a cycle.
    RValue* slot0 = ScriptObject_SlotCell(obj, 0);
    ASSERT_EQ(RValue_Kind(slot0), RVK_STRUCT);
    EXPECT_EQ(slot0->flags, kMemberFlagsHidden);
    EXPECT_EQ(slot0->obj->m_pPrototype, JS_InitObjectPrototypes());
    RValue* constructor = ScriptObject_FindMemberByName(slot0->obj, "constructor");
    EXPECT_EQ(constructor->obj, obj);
    EXPECT_EQ(constructor->flags, kMemberFlagsHidden);
    RValue noMessage = g_undefinedRV;
    JS_NewError("Error", nullptr, &noMessage, 0, nullptr);
    EXPECT_EQ(TextMember(noMessage.obj, "message"), "");

    // Without an interpreter to unwind to, nothing handles the exception.
    LanguageServices services = Language_GetServices();
    services.unwind = nullptr;
    Language_SetServices(services);
    EXPECT_EQ(ThrownMessage([] { JS_ThrowReferenceError("no such thing"); }),
              "Unable to find a handler for exception no such thing\nstack:1\n");
    // A thrown value that is no Error has no callstack member, so the report ends after its own
    // text.
    EXPECT_EQ(ThrownMessage([] {
                  RValue v = RValue_MakeReal(4);
                  JS_Throw(&v);
              }),
              "Unable to find a handler for exception 4\n");
}

TEST_F(LanguageBuiltins, PlainStructsHangFromTheSharedPrototype) {
    // The container has to exist before the shared prototype is first asked for, since the
    // prototype is expected to be registered in it.
    ObjectContainer_Create(m_global, 0);
    ScriptObject* obj = NewStruct();
    ObjectModel_InitPlainStruct(obj);
    ScriptObject* proto = JS_StructPrototype();
    EXPECT_EQ(obj->m_pPrototype, proto);
    EXPECT_STREQ(obj->m_pClassName, "Object");
    EXPECT_EQ(obj->m_GetHook, JS_Object_GetOwnProperty);
    EXPECT_EQ(obj->m_DeleteHook, JS_Object_DeleteHook);
    EXPECT_EQ(obj->m_DefineHook, JS_Object_DefineOwnProperty);
    EXPECT_STREQ(proto->m_pClassName, "___struct___");
    EXPECT_EQ(proto->m_Kind, OBJKIND_PROTOTYPE);
    EXPECT_TRUE(ObjectContainer_Contains(proto));
    RValue* toString = ScriptObject_FindMemberByName(proto, "toString");
    ASSERT_TRUE(JS_IsCallable(toString));
    EXPECT_EQ(toString->flags, kMemberFlagsHidden);
    // A native class hangs from the same prototype as plain structs but keeps its own class name.
    auto* weak = new WeakRef();
    EXPECT_EQ(weak->m_pPrototype, proto);
    EXPECT_STREQ(weak->m_pClassName, "WeakRef");
}

TEST_F(LanguageBuiltins, StaticStructsByScript) {
    TestScript& first = AddScript("first", nullptr);
    // Numbers below 100000 do not name a script, so 5 gives null even though a script exists.
    EXPECT_EQ(Script_GetStaticStruct(5), nullptr);
    ScriptObject* staticStruct = Script_GetStaticStruct(100000);
    ASSERT_NE(staticStruct, nullptr);
    EXPECT_EQ(staticStruct, first.staticStruct);
    EXPECT_STREQ(staticStruct->m_pClassName, "[[Method]]");
    // The fixture would make a fresh struct if asked again, so getting the same pointer back shows
    // that the answer came from the map.
    first.staticStruct = nullptr;
    EXPECT_EQ(Script_GetStaticStruct(100000), staticStruct);  // from the map
    EXPECT_EQ(Script_GetStaticStruct(100050), nullptr);

    // A code entry with that index serves when no script has it.
    bool hadCode = g_GameHasCode;
    // Switched on just for the add and put back at once, so other tests keep the earlier setting.
    g_GameHasCode = true;
    // The return value is the place in the table, not the code index 60, and CodeTable_Get below
    // takes the place. Script number 100060 is 100000 plus that index.
    int32_t position = CodeTable_Add(60, false);
    g_GameHasCode = hadCode;
    ScriptObject* fromCode = Script_GetStaticStruct(100060);
    ASSERT_NE(fromCode, nullptr);
    EXPECT_EQ(fromCode, CodeTable_Get(position)->staticStruct);
    CodeTable_Free();
}

TEST_F(LanguageBuiltins, IdPathKeysAndTheChangeStamp) {
    const int64_t one[] = {1};
    const int64_t two[] = {1, 2};
    const int64_t wide[] = {(int64_t{1} << 32) | 3};
    EXPECT_EQ(IdArray_Hash({0, nullptr}), 0u);
    // A negative count is treated as empty, so the id behind the pointer has no influence.
    EXPECT_EQ(IdArray_Hash({-3, one}), 0u);
    EXPECT_EQ(IdArray_Hash({1, one}), 0x01000000u);  // s = 7: x << 24 | x >> 7
    // 1 << 24 and 2 << 23 are both 0x01000000 and cancel under xor. This path therefore hashes
    // like the empty one, and only IdArray_Equal can tell them apart.
    EXPECT_EQ(IdArray_Hash({2, two}), 0u);           // s = 8 for the second: 2 << 23 is the same bit
    EXPECT_EQ(IdArray_Hash({1, wide}), 0x03000000u);  // only the low 32 bits count
    EXPECT_TRUE(IdArray_Equal({2, two}, {2, two}));
    // With a count of 0 the pointers do not matter, so null and a real array are equal.
    EXPECT_TRUE(IdArray_Equal({0, nullptr}, {0, two}));
    EXPECT_FALSE(IdArray_Equal({1, two}, {2, two}));
    EXPECT_FALSE(IdArray_Equal({1, one}, {1, wide}));

    uint32_t stamp = ObjectSerial_Get();
    // Next returns the current stamp and then steps it, so the value handed out is the one Get
    // showed before.
    EXPECT_EQ(ObjectSerial_Next(), stamp);
    EXPECT_EQ(ObjectSerial_Get(), stamp + 1);
}
