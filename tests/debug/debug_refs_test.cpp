// Debug references on a loaded game with a room: their names, reads and
// writes through instances, structs, arrays, children and index references,
// a destroyed target, ref_create's errors, and the dbg built-ins that build
// the tree of views, sections and controls.
#include <gtest/gtest.h>

#include <string>

#include "debug/debug_overlay.h"
#include "debug/debug_refs.h"
#include "debug/debug_view_builtins.h"
#include "debug/debug_views.h"
#include "debug_view_support.h"
#include "value/arg_readers.h"
#include "value/instance.h"
#include "value/instance_map.h"
#include "value/shared_string.h"
#include "value/variable_slots.h"
#include "value/shared_array.h"
#include "vm/builtin_variables.h"
#include "world/instance_lifecycle.h"
#include "world/room.h"
#include "world/world_game_fixture.h"

namespace {

using dbgtest::ValueCall;
using dbgtest::RealValue;
using dbgtest::StringValue;
constexpr auto StructOf = dbgtest::StructValue;

// Gives each test a running room with one instance, 100001, and the ids of four variable names.
// The static helpers turn results of ref_create into records, names and numbers, while Set and Get
// go to the variable slots directly, so that a reference can be checked against what its target
// really holds.
class DebugRefsTest : public WorldGameTest {
protected:
    void SetUp() override {
        WorldGameTest::SetUp();
        StartRoomZero(R"(
header rooms=0 last_instance=100100
object obj_a depth=0
room rm
instance rm obj_a 0 0 100001
)");
        DebugViewBuiltins_Register();
        // Cleared before each test, so that bits found in the word later come from the test's own
        // calls.
        DebugOverlay_OpenWord() = 0;
        inst = InstanceMap_Find(100001);
        // A fatal failure in SetUp keeps the test body from running, so tests use inst without
        // checking it.
        ASSERT_NE(inst, nullptr);
        hp = Variable_FindOrAdd(0, "hp");
        list = Variable_FindOrAdd(0, "list");
        i = Variable_FindOrAdd(0, "i");
        x = Variable_FindOrAdd(0, "x");
    }
    void TearDown() override {
        // Views live outside the fixture, so they are deleted here, or the next test would count
        // them too.
        DebugViews_DeleteAll();
        DebugOverlay_OpenWord() = 0;
        WorldGameTest::TearDown();
    }

    static ScriptObject* NewStruct() {
        ScriptObject* obj = dbgtest::PlainStruct();
        ObjectContainer_Add(obj);  // alive for the test
        return obj;
    }
    // The length is set first because the values are written straight into the element storage.
    // The caller owns the returned array; Set releases it.
    static RValue ArrayOf(std::initializer_list<double> values) {
        RValue v = g_undefinedRV;
        v.kind = RVK_ARRAY;
        v.array = Array_Create();
        Array_SetLength(v.array, int32_t(values.size()));
        int32_t k = 0;
        for (double d : values) v.array->elements[k++] = RValue_MakeReal(d);
        return v;
    }
    // Takes over v: it is released once stored, so callers pass a temporary and must not use it
    // again.
    static void Set(ScriptObject* obj, int32_t id, RValue v) {
        ASSERT_TRUE(Variable_SetValue(obj, id, kArrayIndexNone, &v));
        RValue_Free(&v);
    }
    // An int64 keeps its number in another field than a real, so the kind decides which one is
    // read. Meant for numbers alone.
    static double Get(ScriptObject* obj, int32_t id, int32_t index = kArrayIndexNone) {
        RValue v = g_undefinedRV;
        EXPECT_TRUE(Variable_GetValue(obj, id, index, &v, false, false));
        const double d = RValue_Kind(&v) == RVK_INT64 ? double(v.i64) : v.real;
        RValue_Free(&v);
        return d;
    }
    static DbgRef* RefOf(const RValue& v) {
        EXPECT_EQ(RValue_Kind(&v), RVK_REF);
        EXPECT_EQ(Ref_PayloadType(v.i64), REFID_DBGREF);
        return DbgRef_Get(Ref_PayloadIndex(v.i64));
    }
    static std::string NameOf(const RValue& v) {
        DbgRef* ref = RefOf(v);
        return ref ? ref->name : "<none>";
    }
    // The returned number means something only when the read succeeded, so tests that expect a
    // failure pass ok and ignore the result.
    static double Read(const RValue& v, bool* ok = nullptr) {
        RValue out;
        const bool read = DbgRef_Read(RefOf(v), &out);
        if (ok) *ok = read;
        const double d = RValue_Kind(&out) == RVK_INT64 ? double(out.i64) : out.real;
        RValue_Free(&out);
        return d;
    }
    static bool Write(const RValue& v, double d) {
        RValue value = RValue_MakeReal(d);
        return DbgRef_Write(RefOf(v), &value);
    }

    // Looked up anew in SetUp for each test. After a test destroys the instance, it should go on
    // through references instead of this pointer.
    Instance* inst = nullptr;
    int32_t hp = -1, list = -1, i = -1, x = -1;
};

TEST_F(DebugRefsTest, NamesFollowTheVariableTheIndexAndTheParent) {
    ScriptObject* st = NewStruct();
    Set(st, list, ArrayOf({1, 2, 3}));
    Set(st, i, RealValue(0));
    const RValue instanceId = RealValue(100001);
    const RValue hpRef = ValueCall("ref_create", {instanceId, StringValue("hp")});
    // This test never sets hp on the instance, so the expected names do not depend on a stored
    // value or on hp being an array.
    const RValue hp3 = ValueCall("ref_create", {instanceId, StringValue("hp"), RealValue(3)});
    const RValue listRef = ValueCall("ref_create", {StructOf(st), StringValue("list")});
    const RValue iRef = ValueCall("ref_create", {StructOf(st), StringValue("i")});
    const RValue byNumber = ValueCall("ref_create", {instanceId, RealValue(hp)});
    EXPECT_EQ(NameOf(hpRef), "hp");
    EXPECT_EQ(NameOf(hp3), "hp@3");
    EXPECT_EQ(NameOf(byNumber), "hp") << "a variable id is named by the name tables";
    // With a reference as the first argument, a number in second place is the index into what that
    // reference reads.
    EXPECT_EQ(NameOf(ValueCall("ref_create", {listRef, RealValue(2)})), "list@2");
    EXPECT_EQ(NameOf(ValueCall("ref_create", {listRef})), "list");
    // The index part shows the other reference's name, not the 0 it holds now, since that value
    // may change later.
    EXPECT_EQ(NameOf(ValueCall("ref_create", {listRef, iRef})), "list@i");
    EXPECT_EQ(NameOf(ValueCall("ref_create", {StructOf(st), StringValue("list"), iRef})), "list@i");
    // A dbgref and two numbers: only the third indexes (negative: none).
    EXPECT_EQ(NameOf(ValueCall("ref_create", {listRef, RealValue(7), RealValue(1)})), "list@1");
    EXPECT_EQ(NameOf(ValueCall("ref_create", {listRef, RealValue(7), RealValue(-1)})), "list");
}

TEST_F(DebugRefsTest, ReadsAndWritesReachInstancesStructsArraysChildrenAndIndexReferences) {
    ScriptObject* st = NewStruct();
    ScriptObject* inner = NewStruct();
    Set(st, list, ArrayOf({10, 20, 30}));
    Set(st, i, RealValue(0));
    Set(inner, x, RealValue(4));
    Set(st, hp, StructOf(inner));
    // The same variable id serves two owners: hp is the number 5 on the instance and the inner
    // struct on st.
    Set(inst, hp, RealValue(5));

    const RValue hpRef = ValueCall("ref_create", {RealValue(100001), StringValue("hp")});
    EXPECT_EQ(Read(hpRef), 5);
    EXPECT_TRUE(Write(hpRef, 7));
    // Reads the variable slot itself, so a write that stayed inside the reference would not pass.
    EXPECT_EQ(Get(inst, hp), 7);

    const RValue element = ValueCall("ref_create", {StructOf(st), StringValue("list"), RealValue(1)});
    EXPECT_EQ(Read(element), 20);
    EXPECT_TRUE(Write(element, 21));
    EXPECT_EQ(Get(st, list, 1), 21);

    const RValue listRef = ValueCall("ref_create", {StructOf(st), StringValue("list")});
    // Here the index belongs to a child of listRef, while the reference above was given its
    // target, name and index in one call.
    const RValue child = ValueCall("ref_create", {listRef, RealValue(2)});
    EXPECT_EQ(Read(child), 30);
    EXPECT_TRUE(Write(child, 31));
    EXPECT_EQ(Get(st, list, 2), 31);

    // The index comes from another reference at every read and write.
    const RValue iRef = ValueCall("ref_create", {StructOf(st), StringValue("i")});
    // Two ways to reach list[i]: through a parent reference, or through the target and the name.
    // Both must follow i.
    const RValue indexed = ValueCall("ref_create", {listRef, iRef});
    const RValue targetIndexed = ValueCall("ref_create", {StructOf(st), StringValue("list"), iRef});
    EXPECT_EQ(Read(indexed), 10);
    Set(st, i, RealValue(2));
    // i went from 0 to 2 after the reference was made, so it now reaches list[2], which the child
    // reference set to 31, instead of list[0] with its 10.
    EXPECT_EQ(Read(indexed), 31);
    EXPECT_EQ(Read(targetIndexed), 31);
    EXPECT_TRUE(Write(indexed, 32));
    EXPECT_EQ(Get(st, list, 2), 32);

    // A member of the struct another reference reads.
    const RValue innerRef = ValueCall("ref_create", {StructOf(st), StringValue("hp")});
    // Resolved in two steps: innerRef reads the struct held in st's hp, then x is looked up in it.
    // The write must therefore land in inner.
    const RValue xRef = ValueCall("ref_create", {innerRef, StringValue("x")});
    EXPECT_EQ(Read(xRef), 4);
    EXPECT_TRUE(Write(xRef, 6));
    EXPECT_EQ(Get(inner, x), 6);

    // What cannot be reached fails and changes nothing.
    bool ok = true;
    // The list has three elements, so index 9 is out of range. Making the reference succeeds all
    // the same; the failure comes at the read.
    Read(ValueCall("ref_create", {listRef, RealValue(9)}), &ok);
    EXPECT_FALSE(ok) << "past the array's end";
    Read(ValueCall("ref_create", {hpRef, StringValue("x")}), &ok);
    EXPECT_FALSE(ok) << "a member of a number";
    // indexed worked until now, so the failure below comes from the new value of i alone.
    Set(st, i, StringValue("two"));
    Read(indexed, &ok);
    EXPECT_FALSE(ok) << "an index that is no number";
}

TEST_F(DebugRefsTest, ADestroyedInstanceFailsReadsAndWrites) {
    Set(inst, hp, RealValue(5));
    const RValue hpRef = ValueCall("ref_create", {RealValue(100001), StringValue("hp")});
    EXPECT_EQ(Read(hpRef), 5);
    // The reference is tried in two stages: right after the destroy call, and again once the room
    // has processed its destroyed instances. It has to fail in both.
    Instance_DestroyOne(inst, false, false);
    bool ok = true;
    Read(hpRef, &ok);
    EXPECT_FALSE(ok);
    EXPECT_FALSE(Write(hpRef, 1));
    Room_ProcessDestroyed(g_RunRoom, false);
    Read(hpRef, &ok);
    EXPECT_FALSE(ok);
}

TEST_F(DebugRefsTest, RefCreateErrors) {
    ScriptObject* st = NewStruct();
    const RValue listRef = ValueCall("ref_create", {StructOf(st), StringValue("list")});
    // The first two rows pass handles of the wrong type, in first and second place. The last two
    // pass numbers that lead to no target. Messages are compared whole.
    const struct {
        std::vector<RValue> args;
        const char* message;
    } cases[] = {
        {{RValue_MakeRef(REFID_BUFFER, 0), StringValue("hp")},
         "argument 0 invalid handle, expecting dbgref got buffer"},
        {{listRef, RValue_MakeRef(REFID_SPRITE, 0)}, "argument 1 invalid handle, expecting dbgref got sprite"},
        {{RealValue(-4), StringValue("hp")}, "Unable to create a ref"},      // noone
        {{RealValue(100099), StringValue("hp")}, "Unable to create a ref"},  // no such instance
    };
    for (const auto& c : cases) {
        std::vector<RValue> args = c.args;
        EXPECT_EQ(ThrownMessage([&] { ValueCall("ref_create", args); }), c.message);
    }
    const int32_t count = DbgRef_Count();
    // This message counts arguments from 1, while those of ref_create above count from 0: the
    // sprite is the first argument here.
    EXPECT_EQ(ThrownMessage([&] { ValueCall("dbg_watch", {RValue_MakeRef(REFID_SPRITE, 0)}); }),
              "dbg_watch argument 1 incorrect type (sprite) expecting a dbgref");
    // A refused control must not leave a new reference record behind.
    EXPECT_EQ(DbgRef_Count(), count);
}

TEST_F(DebugRefsTest, ControlsGoIntoDefaultsAndEveryElementShowsTheViews) {
    Set(inst, hp, RealValue(5));
    const RValue hpRef = ValueCall("ref_create", {RealValue(100001), StringValue("hp")});
    ValueCall("dbg_watch", {hpRef});
    // Stops the test if no view was made, since the next lines go through the pointer.
    ASSERT_EQ(DebugViews_Count(), 1);
    DebugView* view = DebugViews_First();
    EXPECT_STREQ(view->label, "Default");
    EXPECT_TRUE(view->visible);
    // No call gave a place or a size, so these are the values a view made on demand starts with.
    EXPECT_EQ(view->x, -1);
    EXPECT_EQ(view->width, 500);
    ASSERT_NE(view->first, nullptr);
    EXPECT_STREQ(view->first->label, "Default");
    EXPECT_TRUE(view->first->open);
    ASSERT_NE(view->first->first, nullptr);
    EXPECT_STREQ(view->first->first->label, "hp") << "the label defaults to the reference's name";
    EXPECT_EQ(DebugOverlay_OpenWord(), kOverlayVisible | kOverlayDebugViews);

    // A new view takes the next section; the next control goes to its last one.
    const RValue second = ValueCall(
        "dbg_view", {StringValue("Mine"), RealValue(1), RealValue(10), RealValue(20), RealValue(300), RealValue(200)});
    ASSERT_EQ(RValue_Kind(&second), RVK_PTR);
    // Goes into the view made last, "Mine". The 0 makes it start closed, unlike the default
    // section checked above.
    const RValue section = ValueCall("dbg_section", {StringValue("Stats"), RealValue(0)});
    ValueCall("dbg_checkbox", {hpRef, StringValue("alive")});
    ValueCall("dbg_same_line", {});
    ValueCall("dbg_text", {StringValue("plain")});
    // The built-in returns the view's own address, so this pointer holds until dbg_view_delete
    // below.
    auto* mine = static_cast<DebugView*>(second.ptr);
    ASSERT_EQ(DebugViews_Last(), mine);
    EXPECT_EQ(mine->x, 10);
    EXPECT_EQ(mine->height, 200);
    ASSERT_EQ(static_cast<void*>(mine->first), section.ptr);
    EXPECT_FALSE(mine->first->open);
    int32_t controls = 0;
    for (DebugViewElement* c = mine->first->first; c; c = c->next) ++controls;
    // The checkbox, the same-line mark and the text: dbg_same_line takes a place in the list like
    // a control.
    EXPECT_EQ(controls, 3);
    EXPECT_STREQ(mine->first->first->label, "alive");
    EXPECT_LT(view->id, mine->id) << "ids count up";

    // A reference index past the table's records makes nothing.
    const RValue unmade = RValue_MakeRef(REFID_DBGREF, DbgRef_Count());
    // Records are numbered from 0, so the count is the first index without one. With a full table
    // that index would lie outside the table, and the check is left out.
    if (DbgRef_Count() < DbgRef_Capacity()) {
        ValueCall("dbg_slider", {unmade});
        // The last control is still the text, so the slider was not added. std::string makes this
        // compare characters instead of addresses.
        EXPECT_EQ(mine->first->last->label, std::string("plain"));
    }

    // Deleting: a section, then views; twice, or something else, does nothing.
    ValueCall("dbg_section_delete", {section});
    EXPECT_EQ(mine->first, nullptr);
    // The value still holds the address of the deleted section, so the built-in has to notice that
    // it no longer names one. The same goes for the second view deletion below.
    ValueCall("dbg_section_delete", {section});
    ValueCall("dbg_view_delete", {second});
    EXPECT_EQ(DebugViews_Count(), 1);
    ValueCall("dbg_view_delete", {second});
    ValueCall("dbg_view_delete", {RealValue(3)});
    // The view left is "Default"; neither the stale address nor the plain number 3 may remove it.
    EXPECT_EQ(DebugViews_Count(), 1);
}

TEST_F(DebugRefsTest, ButtonsKeepTheirFunctionInAHiddenGlobal) {
    // Any registered function will do. Its id is what a script passes as the button's function,
    // and what the hidden global must hold.
    int32_t script = -1;
    ASSERT_TRUE(Function_Lookup("show_debug_message", &script));
    ValueCall("dbg_button", {StringValue("Go"), RealValue(script)});
    // The test makes no view or section, so the button creates the defaults. The chain takes the
    // last view, its last section and that section's last control.
    DebugViewElement* button = DebugViews_Last()->last->last;
    ASSERT_NE(button, nullptr);
    EXPECT_STREQ(button->label, "Go");
    const int32_t hidden = Variable_FindId("@@DbgRef0@@");
    // A negative id would mean that the button made no such variable, and it must not reach Get as
    // a slot.
    ASSERT_GE(hidden, 0);
    EXPECT_EQ(Get(g_GlobalObject, hidden), script);
    // A number that names no function raises an error, while the string below is passed over
    // without one. In both cases the first button stays the last control.
    EXPECT_EQ(ThrownMessage([&] {
                  ValueCall("dbg_button", {StringValue("No"), RealValue(-7)});
              }),
              "argument 1 needs to be function");
    ValueCall("dbg_button", {StringValue("Ignored"), StringValue("text")});
    EXPECT_EQ(DebugViews_Last()->last->last, button) << "neither made a button";
}

}  // namespace
