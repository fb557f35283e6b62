// Arrays through variables: growth on write, bad indices, copy-on-write by
// owner, immutability, accessors, and the weak references and container that
// sit beside them.
#include <gtest/gtest.h>

#include "core/memory_manager.h"
#include "object_fixture.h"
#include "value/object_set.h"
#include "value/weak_ref.h"

namespace {

// Element writes go through Variable_IndexArray, Value_PointedVariable and Variable_Assign, so
// growth and copy-on-write act as they do for a variable. Only setup and inspection touch the
// slots directly. Each test frees the values it builds.
class Arrays : public ObjectTest {
protected:
    // Builds an array value by hand: the length is set first so that every slot exists, then the
    // slots are filled directly, without the copy-on-write check. The caller holds the array's one
    // reference and releases it with RValue_Free.
    static RValue NewArrayValue(std::initializer_list<double> items) {
        RValue v = g_undefinedRV;
        v.kind = RVK_ARRAY;
        v.array = Array_Create();
        Array_SetLength(v.array, static_cast<int32_t>(items.size()));
        int32_t i = 0;
        for (double d : items) *SharedArray_GetElement(v.array, i++) = RValue_MakeReal(d);
        return v;
    }
    // Takes the real field without looking at the kind, so it has a meaning only for an index in
    // range whose element is a number.
    static double At(const RValue& v, int32_t i) { return SharedArray_GetElement(v.array, i)->real; }
    // Writes through a variable the way the write instructions do.
    static bool WriteThrough(RValue* variable, int32_t index, double value) {
        // dest receives a reference to the element, not its value. When the index is refused the
        // function returns before anything is resolved or assigned.
        RValue dest = g_undefinedRV;
        if (!Variable_IndexArray(&dest, variable, nullptr, index, true, true)) return false;
        RValue* element = Value_PointedVariable(&dest);
        // The cast binds the temporary to a const reference so that its address can be taken; it
        // lives until the end of this statement, which covers the call.
        Variable_Assign(element, &(const RValue&)RValue_MakeReal(value), nullptr, kArrayIndexNone);
        return true;
    }
    // Asks for the element with the write flag off, so a bad index fails instead of growing the
    // array. ok carries the outcome, and on failure the returned value is a plain zero.
    static RValue Read(RValue* variable, int32_t index, bool* ok) {
        RValue dest = g_undefinedRV;
        *ok = Variable_IndexArray(&dest, variable, nullptr, index, false, false);
        return dest;
    }
};

// An accessor that records what it was handed.
RValue s_stored = g_undefinedRV;
// The accessors have no context parameter of their own, so they leave what they received here for
// the test to inspect.
int64_t s_setIndex = 0, s_getIndex = 0;
// A getter finds the index in args[0]. The fixed 11 is stored nowhere else, so reading it proves
// that the getter ran.
void Getter(ScriptObject*, ScriptObject*, RValue* result, int32_t, RValue** args) {
    s_getIndex = args[0]->i64;
    *result = RValue_MakeReal(11);
}
// A setter gets the new value first and the index second, unlike the getter, whose index comes
// first.
void Setter(ScriptObject*, ScriptObject*, RValue*, int32_t, RValue** args) {
    s_stored = *args[0];
    s_setIndex = args[1]->i64;
}

}  // namespace

// A write to an undefined variable creates the array, and the length becomes the index plus one:
// index 5 gives 6 elements.
TEST_F(Arrays, WritingPastTheEndGrowsWithZeros) {
    RValue v = g_undefinedRV;
    ASSERT_TRUE(WriteThrough(&v, 5, 8));
    ASSERT_EQ(RValue_Kind(&v), RVK_ARRAY);
    EXPECT_EQ(SharedArray_GetLength(v.array), 6);
    // The five skipped slots must be numbers holding 0, not undefined values.
    for (int32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(RValue_Kind(SharedArray_GetElement(v.array, i)), RVK_NUMBER);
        EXPECT_EQ(At(v, i), 0);
    }
    EXPECT_EQ(At(v, 5), 8);
    EXPECT_EQ(g_LastWrittenArray, v.array->object);
    RValue_Free(&v);
}

// Counts how often the element storage changes address. Growth by a factor keeps this low:
// doubling passes 100000 in about 17 moves and a factor of 1.5 in about 29, while growth by a
// small fixed step would take thousands.
TEST_F(Arrays, AppendingOneAtATimeMovesTheElementsRarelyAndSpareRoomReadsAsZero) {
    RValue v = g_undefinedRV;
    int32_t moves = 0;
    // Starting from null makes the first allocation count as a move too.
    const RValue* storage = nullptr;
    for (int32_t i = 0; i < 100000; ++i) {
        ASSERT_TRUE(WriteThrough(&v, i, i));
        if (v.array->elements != storage) ++moves, storage = v.array->elements;
    }
    EXPECT_LT(moves, 40);
    EXPECT_EQ(SharedArray_GetLength(v.array), 100000);
    EXPECT_EQ(At(v, 99999), 99999);

    // Cut short, the released tail is not seen again when the array grows back.
    RValue text = g_undefinedRV;
    RValue_CreateString(&text, "gone");
    // The element takes its own reference to the string, so text can be freed at once. Index 99998
    // lies in the part that is cut off next.
    RValue_Assign(SharedArray_GetElement(v.array, 99998), &text);
    RValue_Free(&text);
    Array_SetLength(v.array, 90000);
    Array_SetLength(v.array, 100000);
    // Without clearing on release or regrowth, this slot would still show the string "gone".
    EXPECT_EQ(RValue_Kind(SharedArray_GetElement(v.array, 99998)), RVK_NUMBER);
    EXPECT_EQ(At(v, 99998), 0);
    // Index 89999 is the last one kept by the cut to 90000, so its value must survive both length
    // changes.
    EXPECT_EQ(At(v, 89999), 89999);
    Array_SetLength(v.array, 3);  // most of the room goes back
    ASSERT_TRUE(WriteThrough(&v, 3, 7));
    EXPECT_EQ(At(v, 2), 2);
    EXPECT_EQ(At(v, 3), 7);
    RValue_Free(&v);
}

// A read past the end fails, and a negative index fails for reads and writes alike. A write past
// the end is not among the cases because it grows the array.
TEST_F(Arrays, BadIndicesRaiseTheIndexErrorState) {
    RValue v = NewArrayValue({1, 2, 3});
    bool ok = true;
    struct Case { int32_t index; bool write; };
    for (const Case& c : {Case{5, false}, Case{-1, false}, Case{-1, true}}) {
        // Reset for each case, so that raised and the recorded numbers belong to this access and
        // not to the one before.
        g_ArrayIndexError = {0, 0, 0, 0, -1};
        // dest starts as a string to show that a failed access overwrites it with the number 0
        // instead of leaving the old value.
        RValue dest = Str("old");
        ok = Variable_IndexArray(&dest, &v, nullptr, c.index, c.write, true);
        EXPECT_FALSE(ok) << c.index;
        EXPECT_EQ(g_ArrayIndexError.raised, 1);
        EXPECT_EQ(g_ArrayIndexError.index, c.index);
        EXPECT_EQ(g_ArrayIndexError.length, 3);
        EXPECT_EQ(g_ArrayIndexError.length2, -1);
        EXPECT_EQ(RValue_Kind(&dest), RVK_NUMBER);
        EXPECT_EQ(dest.real, 0);
    }
    // The refused write at -1 has not changed the length either.
    EXPECT_EQ(SharedArray_GetLength(v.array), 3);
    RValue r = Read(&v, 2, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(r.real, 3);
    RValue_Free(&v);
}

// Growth has an upper limit: an index of 1000000000 would need over a billion elements, so the
// write is refused and the array stays at length 1.
TEST_F(Arrays, AHugeIndexFailsInsteadOfAllocating) {
    RValue v = NewArrayValue({1});
    g_ArrayIndexError = {0, 0, 0, 0, -1};
    EXPECT_FALSE(WriteThrough(&v, 1000000000, 1));
    EXPECT_EQ(g_ArrayIndexError.raised, 1);
    EXPECT_EQ(SharedArray_GetLength(v.array), 1);
    // Array_SetElement is a separate way in and must keep the same limit; the unchanged length is
    // the evidence here.
    Array_SetElement(&v, &(const RValue&)RValue_MakeReal(2), nullptr, 1000000000);
    EXPECT_EQ(SharedArray_GetLength(v.array), 1);
    RValue_Free(&v);
}

// A write replaces a non-array value with a fresh array: 7 is dropped and index 0 gives length 1.
// A read must not convert, so the same number throws when it is only read.
TEST_F(Arrays, ANumberWrittenAtAnIndexBecomesAnArray) {
    RValue v = RValue_MakeReal(7);
    RValue value = RValue_MakeReal(4);
    Variable_AssignIndexed(&v, &value, nullptr, 0);
    ASSERT_EQ(RValue_Kind(&v), RVK_ARRAY);
    EXPECT_EQ(SharedArray_GetLength(v.array), 1);
    EXPECT_EQ(At(v, 0), 4);
    RValue number = RValue_MakeReal(7);
    bool ok = false;
    EXPECT_EQ(ThrownMessage([&] { Read(&number, 0, &ok); }), "trying to index a variable which is not an array");
    RValue_Free(&v);
}

// Each array carries an owner, and a write compares it with g_CurrentArrayOwner. A match writes in
// place however many variables share the array; a mismatch makes a copy stamped with the current
// owner.
TEST_F(Arrays, CopyOnWriteSplitsByOwner) {
    g_CurrentArrayOwner = 1;
    RValue a = NewArrayValue({1, 2, 3});
    RValue b = g_undefinedRV;
    Variable_Assign(&b, &a, nullptr, kArrayIndexNone);  // a second variable shares it
    EXPECT_EQ(a.array, b.array);
    EXPECT_EQ(SharedArray_RefCount(a.array), 2);
    EXPECT_EQ(a.array->owner, 1);

    // The same scope writes in place.
    ASSERT_TRUE(WriteThrough(&b, 0, 10));
    // The reference count is 2, yet owner 1 is writing an array of owner 1, so nothing is split
    // and the change shows through both variables.
    EXPECT_EQ(a.array, b.array);
    EXPECT_EQ(At(a, 0), 10);

    // Another scope gets a private copy; the source keeps its contents.
    g_CurrentArrayOwner = 2;
    // Kept so that the checks can tell which variable moved to a new array.
    SharedArray* shared = a.array;
    ASSERT_TRUE(WriteThrough(&b, 1, 20));
    EXPECT_NE(b.array, shared);
    EXPECT_EQ(a.array, shared);
    EXPECT_EQ(At(a, 1), 2);
    EXPECT_EQ(At(b, 1), 20);
    // The copy is taken from the contents at that moment, so it includes the 10 written in place
    // before.
    EXPECT_EQ(At(b, 0), 10);
    EXPECT_EQ(b.array->owner, 2);
    EXPECT_EQ(SharedArray_RefCount(b.array), 1);
    // b gave up its reference when it took the copy, bringing the count from 2 to 1.
    EXPECT_EQ(SharedArray_RefCount(shared), 1);

    // The split depends on the owner alone: even the only reference is copied.
    g_CurrentArrayOwner = 3;
    // This array has a count of 1 and owner 2, and the writer is owner 3.
    SharedArray* mine = b.array;
    ASSERT_TRUE(WriteThrough(&b, 2, 30));
    EXPECT_NE(b.array, mine);
    RValue_Free(&a);
    RValue_Free(&b);
}

// Variable_AssignIndexed needs two conditions for a copy: a different owner and more than one
// reference. The first write meets both; the second has a different owner but a count of 1, so it
// stays in place.
TEST_F(Arrays, AssignIndexedSplitsOnlySharedArraysOfOtherScopes) {
    g_CurrentArrayOwner = 1;
    RValue a = NewArrayValue({1, 2});
    RValue b = g_undefinedRV;
    Variable_Assign(&b, &a, nullptr, kArrayIndexNone);
    g_CurrentArrayOwner = 2;
    RValue value = RValue_MakeReal(9);
    Variable_AssignIndexed(&b, &value, nullptr, 0);
    EXPECT_NE(a.array, b.array);
    EXPECT_EQ(At(a, 0), 1);
    EXPECT_EQ(At(b, 0), 9);
    // b's copy is its only reference: a third scope writes it in place.
    g_CurrentArrayOwner = 3;
    SharedArray* copy = b.array;
    Variable_AssignIndexed(&b, &value, nullptr, 1);
    EXPECT_EQ(b.array, copy);
    RValue_Free(&a);
    RValue_Free(&b);
}

// With the switch off, a write by another owner goes straight into the shared array, so a sees the
// 5 written through b.
TEST_F(Arrays, WithCopyOnWriteOffWritesChangeTheOneArray) {
    g_ArrayCopyOnWrite = false;
    g_CurrentArrayOwner = 1;
    RValue a = NewArrayValue({1, 2});
    RValue b = g_undefinedRV;
    Variable_Assign(&b, &a, nullptr, kArrayIndexNone);
    g_CurrentArrayOwner = 2;
    ASSERT_TRUE(WriteThrough(&b, 0, 5));
    EXPECT_EQ(a.array, b.array);
    EXPECT_EQ(At(a, 0), 5);
    // No owner is stamped either: the field is 0 although the current owner was 1 and then 2.
    EXPECT_EQ(a.array->owner, 0);
    RValue_Free(&a);
    RValue_Free(&b);
    // The switch is a global, so it goes back on for the tests that follow.
    g_ArrayCopyOnWrite = true;
}

// The flag is checked before the element is touched, so the exception leaves the old 1 in place.
TEST_F(Arrays, ImmutableArraysRefuseWrites) {
    RValue v = NewArrayValue({1});
    v.array->flags |= SHARED_ARRAY_IMMUTABLE;
    RValue value = RValue_MakeReal(2);
    EXPECT_EQ(ThrownMessage([&] { Array_SetElement(&v, &value, nullptr, 0); }), "Unable to write to immutable array");
    EXPECT_EQ(At(v, 0), 1);
    RValue_Free(&v);
}

// A short array keeps its elements in its object's own block; past that
// room they move to a block of their own, and cut short again they come
// back, each element (and its string's count) intact at every move.
TEST_F(Arrays, ShortArraysKeepTheirElementsInTheirObjectAcrossGrowthAndShrinking) {
    RValue v = g_undefinedRV;
    v.kind = RVK_ARRAY;
    v.array = Array_Create();
    // Taken once and asked at every step: the elements move, while the object that holds them
    // stays the same.
    ArrayObject* object = v.array->object;
    RValue text = g_undefinedRV;
    RValue_CreateString(&text, "kept");
    struct Step {
        int32_t length;
        bool inlined;
    };
    // Five elements still fit in the object and the sixth forces them out. The steps cross that
    // border in both directions and also pass through an empty array.
    for (const Step step : {Step{2, true}, Step{5, true}, Step{6, false}, Step{40, false}, Step{9, false},
                            Step{1, true}, Step{0, true}, Step{3, true}}) {
        const int32_t before = SharedArray_GetLength(v.array);
        Array_SetLength(v.array, step.length);
        // Fills just the slots that growth added; when a step shrinks the array, before exceeds
        // the new length and the loop does nothing.
        for (int32_t i = before; i < step.length; ++i) RValue_Assign(SharedArray_GetElement(v.array, i), &text);
        EXPECT_EQ(object->ElementsInline(), step.inlined) << step.length;
        // One count belongs to text and one to each element. Going from 40 to 9 must drop the
        // count from 41 to 10, so a cut has to release what it removes and a move must neither add
        // nor lose any.
        EXPECT_EQ(text.str->refCount, 1 + step.length) << step.length;
        for (int32_t i = 0; i < step.length; ++i) EXPECT_STREQ(TextOf(SharedArray_GetElement(v.array, i)), "kept");
    }
    SharedArray* shortClone = Array_Clone(v.array, 0, 0, 0x7FFFFFFF);
    EXPECT_TRUE(shortClone->object->ElementsInline());
    // The array held 3 strings, so the four added slots are zeros and take no reference to the
    // string.
    Array_SetLength(v.array, 7);
    SharedArray* longClone = Array_Clone(v.array, 0, 0, 0x7FFFFFFF);
    EXPECT_FALSE(longClone->object->ElementsInline());
    EXPECT_EQ(SharedArray_GetLength(longClone), 7);
    // text holds one count, and the array and its two clones hold three each, 10 in all.
    EXPECT_EQ(text.str->refCount, 1 + 3 + 3 + 3);
    RValue_Free(&text);
    RValue_Free(&v);
}

// The reference a write takes for a second index names the element by its
// array and index: whatever moved the elements between its taking and its
// use (a cut into the object's own block, a growth into a new block), the
// element is found where it stands then, grown back and made an array again
// when the cut took it.
TEST_F(Arrays, AWritesElementReferenceFindsItsElementAfterTheArrayMoved) {
    RValue v = NewArrayValue({1, 2, 3, 4, 5, 6, 7, 8});
    RValue ref = g_undefinedRV;
    ASSERT_TRUE(Variable_IndexArray(&ref, &v, nullptr, 6, true, true));
    EXPECT_TRUE(ElementRef_Is(&ref));
    EXPECT_EQ(ElementRef_Array(&ref), v.array->object);
    EXPECT_EQ(ElementRef_Index(&ref), 6);
    // The reference does not own what it points to, so it is of use only as long as v keeps the
    // array alive.
    EXPECT_EQ(ref.flags & RVF_OWNS_PTR, 0u);
    EXPECT_EQ(RValue_Kind(SharedArray_GetElement(v.array, 6)), RVK_ARRAY);  // ready for the second index

    Array_SetLength(v.array, 1);  // into the object's own block; the heap block is freed
    ASSERT_TRUE(v.array->object->ElementsInline());
    RValue* cell = Value_PointedVariable(&ref);
    ASSERT_NE(cell, nullptr);
    // Resolving the reference did the growing: index 6 needs length 7 again after the cut to 1.
    EXPECT_EQ(SharedArray_GetLength(v.array), 7);
    EXPECT_EQ(cell, SharedArray_GetElement(v.array, 6));
    ASSERT_EQ(RValue_Kind(cell), RVK_ARRAY);
    Variable_AssignIndexed(cell, &(const RValue&)RValue_MakeReal(77), nullptr, 0);

    Array_SetLength(v.array, 300);  // out of the block again
    // The element pointer has to be fetched again, since the change to 300 moved the storage and
    // the earlier cell may point into the old block.
    cell = Value_PointedVariable(&ref);
    EXPECT_EQ(cell, SharedArray_GetElement(v.array, 6));
    EXPECT_EQ(SharedArray_GetElement(cell->array, 0)->real, 77);
    EXPECT_EQ(At(v, 0), 1);
    EXPECT_EQ(At(v, 1), 0);  // cut off, grown back as a zero
    // A reference can also be made directly from an array and an index, without a write taking it.
    RValue first = ElementRef_Make(v.array, 0);
    EXPECT_EQ(Value_PointedVariable(&first), SharedArray_GetElement(v.array, 0));
    RValue_Free(&v);
}

// The source value lies inside the storage that growing to 101 elements replaces, so its contents
// must be secured before the old block goes. Afterwards elements 0 and 100 share the string, hence
// the count of 2.
TEST_F(Arrays, SettingAnElementFromItsOwnStorageSurvivesGrowth) {
    RValue v = g_undefinedRV;
    v.kind = RVK_ARRAY;
    v.array = Array_Create();
    Array_SetLength(v.array, 1);
    RValue_CreateString(SharedArray_GetElement(v.array, 0), "self");
    Array_SetElement(&v, SharedArray_GetElement(v.array, 0), nullptr, 100);
    EXPECT_STREQ(TextOf(SharedArray_GetElement(v.array, 100)), "self");
    EXPECT_EQ(SharedArray_GetElement(v.array, 0)->str->refCount, 2);
    RValue_Free(&v);
}

// The pointer lookup never grows the array: with length 2, index 2 gives null just as -1 does. A
// value that is no array also gives null, but an unset one throws.
TEST_F(Arrays, ElementPointersAndUnsetArguments) {
    RValue v = NewArrayValue({1, 2});
    EXPECT_EQ(Array_ElementPtr(&v, 1), SharedArray_GetElement(v.array, 1));
    EXPECT_EQ(Array_ElementPtr(&v, 2), nullptr);
    EXPECT_EQ(Array_ElementPtr(&v, -1), nullptr);
    RValue number = RValue_MakeReal(1);
    EXPECT_EQ(Array_ElementPtr(&number, 0), nullptr);
    RValue unset = g_undefinedRV;
    unset.kind = RVK_UNSET;
    EXPECT_EQ(ThrownMessage([&] { Array_ElementPtr(&unset, 0); }), "ARRAY argument is unset");
    RValue_Free(&v);
}

// The arguments after the source are the new owner, the first index and a limit on the number of
// elements. Starting at 1 in an array of 3 leaves 2, and the huge limit is cut to what is there.
TEST_F(Arrays, ClonesCopyARangeWithReferences) {
    RValue v = g_undefinedRV;
    v.kind = RVK_ARRAY;
    v.array = Array_Create();
    Array_SetLength(v.array, 3);
    for (int32_t i = 0; i < 3; ++i) RValue_CreateString(SharedArray_GetElement(v.array, i), "e");
    SharedArray* clone = Array_Clone(v.array, 42, 1, 0x7FFFFFFF);
    EXPECT_EQ(SharedArray_GetLength(clone), 2);
    EXPECT_EQ(clone->owner, 42);
    // Strings are shared with the source, not duplicated, which raises their count to 2.
    EXPECT_EQ(SharedArray_GetElement(clone, 0)->str, SharedArray_GetElement(v.array, 1)->str);
    EXPECT_EQ(SharedArray_GetElement(v.array, 1)->str->refCount, 2);
    // Starting at 2 leaves one element, whatever the limit of 50 allows.
    EXPECT_EQ(SharedArray_GetLength(Array_Clone(v.array, 0, 2, 50)), 1);
    EXPECT_EQ(Array_Clone(nullptr, 0, 0, 1), nullptr);
    RValue_Free(&v);
}

TEST_F(Arrays, AccessorsRunTheirGetterAndSetter) {
    RValue slot = StructOf(Property_Create(nullptr, Getter, Setter));
    ScriptObject* self = NewStruct();
    RValue value = RValue_MakeReal(5);
    Variable_Assign(&slot, &value, self, kArrayIndexNone);
    EXPECT_EQ(s_stored.real, 5);
    // An assignment without an index hands the setter the no-index marker as a positive 64-bit
    // number, not sign-extended to a negative one.
    EXPECT_EQ(s_setIndex, 0x80000000LL);
    EXPECT_TRUE(Value_IsNativeProperty(&slot));  // the accessor stays in place
    RValue out = g_undefinedRV;
    Variable_Read(&out, &slot, self, 3);
    EXPECT_EQ(out.real, 11);
    EXPECT_EQ(s_getIndex, 3);

    // A missing setter or getter turns the matching access into an exception; the other direction
    // is not affected by it.
    RValue readOnly = StructOf(Property_Create(nullptr, Getter, nullptr));
    EXPECT_EQ(ThrownMessage([&] { Variable_Assign(&readOnly, &value, self, kArrayIndexNone); }), "Unable to set property");
    RValue writeOnly = StructOf(Property_Create(nullptr, nullptr, Setter));
    EXPECT_EQ(ThrownMessage([&] { Variable_Read(&out, &writeOnly, self, kArrayIndexNone); }), "Unable to get property");
    // This slot has a getter, so the null self alone is what stops the read.
    EXPECT_EQ(ThrownMessage([&] { Variable_Read(&out, &slot, nullptr, kArrayIndexNone); }),
              "Dynamically bound property called with NULL self");
}

// ---- weak references and the container --------------------------------------------------

TEST_F(Arrays, WeakReferencesFollowTheirTarget) {
    ScriptObject* target = NewStruct();
    auto* weak = new WeakRef;
    // Linking takes two calls: SetTarget records the object in the weak reference, and
    // ScriptObject_AddWeakRef enters the weak reference in the object's list, through which it is
    // cleared later.
    weak->SetTarget(target);
    ScriptObject_AddWeakRef(target, weak);
    EXPECT_STREQ(weak->m_pClassName, "WeakRef");
    RValue* ref = weak->LookupVar(Id("ref"));
    ASSERT_EQ(RValue_Kind(ref), RVK_STRUCT);
    EXPECT_EQ(ref->obj, target);

    // Retargeting leaves the old target's list.
    ScriptObject* second = NewStruct();
    weak->SetTarget(second);
    ScriptObject_AddWeakRef(second, weak);
    EXPECT_EQ(target->m_WeakRefCount, 0u);
    EXPECT_EQ(weak->LookupVar(Id("ref"))->obj, second);

    // Once the target is freed, "ref" reads undefined.
    ScriptObject_Free(second, false);
    EXPECT_EQ(weak->m_pTarget, nullptr);
    EXPECT_EQ(RValue_Kind(weak->LookupVar(Id("ref"))), RVK_UNDEFINED);

    // The variable is read with index 0, and "ref" accepts no index, so the read throws instead of
    // giving a value.
    RValue* member = ScriptObject_FindOwnVar(weak, Id("ref"));
    RValue dest = g_undefinedRV;
    EXPECT_EQ(ThrownMessage([&] { Variable_Read(&dest, member, weak, 0); }),
              "trying to index a property which is not an array");
}

TEST_F(Arrays, AFreedWeakReferenceLeavesItsTarget) {
    ScriptObject* target = NewStruct();
    auto* a = new WeakRef;
    auto* b = new WeakRef;
    for (WeakRef* w : {a, b}) {
        w->SetTarget(target);
        ScriptObject_AddWeakRef(target, w);
    }
    // Freeing the first of two entries must close the gap, so b moves to position 0 and the count
    // falls to 1.
    ScriptObject_Free(a, false);
    ASSERT_EQ(target->m_WeakRefCount, 1u);
    EXPECT_EQ(target->m_pWeakRefs[0], b);
}

// The set's capacity follows the recent peak and not the current count, which spares a shrink and
// regrowth in each frame.
TEST_F(Arrays, TheContainerKeepsObjectsAndKeepsRoomForItsRecentPeak) {
    ScriptObject* early = NewStruct();
    ObjectContainer_Add(early);  // before the container exists: nothing
    ScriptObject* global = NewStruct();
    ObjectContainer* container = ObjectContainer_Create(global, 0);
    // The container hangs on the global object under this member name.
    EXPECT_EQ(ScriptObject_FindMemberByName(global, "@@ObjectContainer@@")->obj, container);
    EXPECT_FALSE(ObjectContainer_Contains(early));
    std::vector<ScriptObject*> objs;
    for (int i = 0; i < 20; ++i) objs.push_back(NewStruct());
    // Frames that add and remove the same objects keep the set's room.
    for (int frame = 0; frame < 4; ++frame) {
        SCOPED_TRACE(frame);
        for (ScriptObject* obj : objs) ObjectContainer_Add(obj);
        // From the second frame on, this also shows that emptying the set did not cost it its
        // room.
        EXPECT_EQ(container->m_pSet->capacity, 32);
        for (int i = 0; i < 15; ++i) ObjectContainer_Remove(objs[i]);
        EXPECT_EQ(container->m_pSet->count, 5);
        EXPECT_EQ(container->m_pSet->capacity, 32) << "no shrink before the next frame's regrowth";
        for (int i = 15; i < 20; ++i) EXPECT_TRUE(ObjectContainer_Contains(objs[i]));
        EXPECT_FALSE(ObjectContainer_Contains(objs[0]));
        for (int i = 15; i < 20; ++i) ObjectContainer_Remove(objs[i]);
        // Marks the frame boundary by which recent use is judged.
        MemoryManager::NextFrame();
    }
    // After the burst the frames hold a few: the room goes back within a few frames.
    int frames = 0;
    // The limit of 10 ends the loop if the set never shrinks; the checks after it then fail
    // instead of the test hanging.
    for (; container->m_pSet->capacity > 8 && frames < 10; ++frames) {
        for (int i = 0; i < 3; ++i) ObjectContainer_Add(objs[i]);
        for (int i = 0; i < 3; ++i) ObjectContainer_Remove(objs[i]);
        MemoryManager::NextFrame();
    }
    EXPECT_EQ(container->m_pSet->capacity, 8);
    EXPECT_LE(frames, 3);
}
