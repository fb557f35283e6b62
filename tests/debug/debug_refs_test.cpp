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

using dbgtest::Call;
using dbgtest::Num;
using dbgtest::Str;
constexpr auto StructOf = dbgtest::StructValue;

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
        DebugOverlay_OpenWord() = 0;
        inst = InstanceMap_Find(100001);
        ASSERT_NE(inst, nullptr);
        hp = Variable_FindOrAdd(0, "hp");
        list = Variable_FindOrAdd(0, "list");
        i = Variable_FindOrAdd(0, "i");
        x = Variable_FindOrAdd(0, "x");
    }
    void TearDown() override {
        DebugViews_DeleteAll();
        DebugOverlay_OpenWord() = 0;
        WorldGameTest::TearDown();
    }

    static ScriptObject* NewStruct() {
        ScriptObject* obj = dbgtest::PlainStruct();
        ObjectContainer_Add(obj);  // alive for the test
        return obj;
    }
    static RValue ArrayOf(std::initializer_list<double> values) {
        RValue v = g_undefinedRV;
        v.kind = RVK_ARRAY;
        v.array = Array_Create();
        Array_SetLength(v.array, int32_t(values.size()));
        int32_t k = 0;
        for (double d : values) v.array->elements[k++] = RValue_MakeReal(d);
        return v;
    }
    static void Set(ScriptObject* obj, int32_t id, RValue v) {
        ASSERT_TRUE(Variable_SetValue(obj, id, kArrayIndexNone, &v));
        RValue_Free(&v);
    }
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

    Instance* inst = nullptr;
    int32_t hp = -1, list = -1, i = -1, x = -1;
};

TEST_F(DebugRefsTest, NamesFollowTheVariableTheIndexAndTheParent) {
    ScriptObject* st = NewStruct();
    Set(st, list, ArrayOf({1, 2, 3}));
    Set(st, i, Num(0));
    const RValue instanceId = Num(100001);
    const RValue hpRef = Call("ref_create", {instanceId, Str("hp")});
    const RValue hp3 = Call("ref_create", {instanceId, Str("hp"), Num(3)});
    const RValue listRef = Call("ref_create", {StructOf(st), Str("list")});
    const RValue iRef = Call("ref_create", {StructOf(st), Str("i")});
    const RValue byNumber = Call("ref_create", {instanceId, Num(hp)});
    EXPECT_EQ(NameOf(hpRef), "hp");
    EXPECT_EQ(NameOf(hp3), "hp@3");
    EXPECT_EQ(NameOf(byNumber), "hp") << "a variable id is named by the name tables";
    EXPECT_EQ(NameOf(Call("ref_create", {listRef, Num(2)})), "list@2");
    EXPECT_EQ(NameOf(Call("ref_create", {listRef})), "list");
    EXPECT_EQ(NameOf(Call("ref_create", {listRef, iRef})), "list@i");
    EXPECT_EQ(NameOf(Call("ref_create", {StructOf(st), Str("list"), iRef})), "list@i");
    // A dbgref and two numbers: only the third indexes (negative: none).
    EXPECT_EQ(NameOf(Call("ref_create", {listRef, Num(7), Num(1)})), "list@1");
    EXPECT_EQ(NameOf(Call("ref_create", {listRef, Num(7), Num(-1)})), "list");
}

TEST_F(DebugRefsTest, ReadsAndWritesReachInstancesStructsArraysChildrenAndIndexReferences) {
    ScriptObject* st = NewStruct();
    ScriptObject* inner = NewStruct();
    Set(st, list, ArrayOf({10, 20, 30}));
    Set(st, i, Num(0));
    Set(inner, x, Num(4));
    Set(st, hp, StructOf(inner));
    Set(inst, hp, Num(5));

    const RValue hpRef = Call("ref_create", {Num(100001), Str("hp")});
    EXPECT_EQ(Read(hpRef), 5);
    EXPECT_TRUE(Write(hpRef, 7));
    EXPECT_EQ(Get(inst, hp), 7);

    const RValue element = Call("ref_create", {StructOf(st), Str("list"), Num(1)});
    EXPECT_EQ(Read(element), 20);
    EXPECT_TRUE(Write(element, 21));
    EXPECT_EQ(Get(st, list, 1), 21);

    const RValue listRef = Call("ref_create", {StructOf(st), Str("list")});
    const RValue child = Call("ref_create", {listRef, Num(2)});
    EXPECT_EQ(Read(child), 30);
    EXPECT_TRUE(Write(child, 31));
    EXPECT_EQ(Get(st, list, 2), 31);

    // The index comes from another reference at every read and write.
    const RValue iRef = Call("ref_create", {StructOf(st), Str("i")});
    const RValue indexed = Call("ref_create", {listRef, iRef});
    const RValue targetIndexed = Call("ref_create", {StructOf(st), Str("list"), iRef});
    EXPECT_EQ(Read(indexed), 10);
    Set(st, i, Num(2));
    EXPECT_EQ(Read(indexed), 31);
    EXPECT_EQ(Read(targetIndexed), 31);
    EXPECT_TRUE(Write(indexed, 32));
    EXPECT_EQ(Get(st, list, 2), 32);

    // A member of the struct another reference reads.
    const RValue innerRef = Call("ref_create", {StructOf(st), Str("hp")});
    const RValue xRef = Call("ref_create", {innerRef, Str("x")});
    EXPECT_EQ(Read(xRef), 4);
    EXPECT_TRUE(Write(xRef, 6));
    EXPECT_EQ(Get(inner, x), 6);

    // What cannot be reached fails and changes nothing.
    bool ok = true;
    Read(Call("ref_create", {listRef, Num(9)}), &ok);
    EXPECT_FALSE(ok) << "past the array's end";
    Read(Call("ref_create", {hpRef, Str("x")}), &ok);
    EXPECT_FALSE(ok) << "a member of a number";
    Set(st, i, Str("two"));
    Read(indexed, &ok);
    EXPECT_FALSE(ok) << "an index that is no number";
}

TEST_F(DebugRefsTest, ADestroyedInstanceFailsReadsAndWrites) {
    Set(inst, hp, Num(5));
    const RValue hpRef = Call("ref_create", {Num(100001), Str("hp")});
    EXPECT_EQ(Read(hpRef), 5);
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
    const RValue listRef = Call("ref_create", {StructOf(st), Str("list")});
    const struct {
        std::vector<RValue> args;
        const char* message;
    } cases[] = {
        {{RValue_MakeRef(REFID_BUFFER, 0), Str("hp")}, "argument 0 invalid handle, expecting dbgref got buffer"},
        {{listRef, RValue_MakeRef(REFID_SPRITE, 0)}, "argument 1 invalid handle, expecting dbgref got sprite"},
        {{Num(-4), Str("hp")}, "Unable to create a ref"},     // noone
        {{Num(100099), Str("hp")}, "Unable to create a ref"},  // no such instance
    };
    for (const auto& c : cases) {
        std::vector<RValue> args = c.args;
        EXPECT_EQ(ThrownMessage([&] { Call("ref_create", args); }), c.message);
    }
    const int32_t count = DbgRef_Count();
    EXPECT_EQ(ThrownMessage([&] { Call("dbg_watch", {RValue_MakeRef(REFID_SPRITE, 0)}); }),
              "dbg_watch argument 1 incorrect type (sprite) expecting a dbgref");
    EXPECT_EQ(DbgRef_Count(), count);
}

TEST_F(DebugRefsTest, ControlsGoIntoDefaultsAndEveryElementShowsTheViews) {
    Set(inst, hp, Num(5));
    const RValue hpRef = Call("ref_create", {Num(100001), Str("hp")});
    Call("dbg_watch", {hpRef});
    ASSERT_EQ(DebugViews_Count(), 1);
    DebugView* view = DebugViews_First();
    EXPECT_STREQ(view->label, "Default");
    EXPECT_TRUE(view->visible);
    EXPECT_EQ(view->x, -1);
    EXPECT_EQ(view->width, 500);
    ASSERT_NE(view->first, nullptr);
    EXPECT_STREQ(view->first->label, "Default");
    EXPECT_TRUE(view->first->open);
    ASSERT_NE(view->first->first, nullptr);
    EXPECT_STREQ(view->first->first->label, "hp") << "the label defaults to the reference's name";
    EXPECT_EQ(DebugOverlay_OpenWord(), kOverlayVisible | kOverlayDebugViews);

    // A new view takes the next section; the next control goes to its last one.
    const RValue second = Call("dbg_view", {Str("Mine"), Num(1), Num(10), Num(20), Num(300), Num(200)});
    ASSERT_EQ(RValue_Kind(&second), RVK_PTR);
    const RValue section = Call("dbg_section", {Str("Stats"), Num(0)});
    Call("dbg_checkbox", {hpRef, Str("alive")});
    Call("dbg_same_line", {});
    Call("dbg_text", {Str("plain")});
    auto* mine = static_cast<DebugView*>(second.ptr);
    ASSERT_EQ(DebugViews_Last(), mine);
    EXPECT_EQ(mine->x, 10);
    EXPECT_EQ(mine->height, 200);
    ASSERT_EQ(static_cast<void*>(mine->first), section.ptr);
    EXPECT_FALSE(mine->first->open);
    int32_t controls = 0;
    for (DebugViewElement* c = mine->first->first; c; c = c->next) ++controls;
    EXPECT_EQ(controls, 3);
    EXPECT_STREQ(mine->first->first->label, "alive");
    EXPECT_LT(view->id, mine->id) << "ids count up";

    // A reference index past the table's records makes nothing.
    const RValue unmade = RValue_MakeRef(REFID_DBGREF, DbgRef_Count());
    if (DbgRef_Count() < DbgRef_Capacity()) {
        Call("dbg_slider", {unmade});
        EXPECT_EQ(mine->first->last->label, std::string("plain"));
    }

    // Deleting: a section, then views; twice, or something else, does nothing.
    Call("dbg_section_delete", {section});
    EXPECT_EQ(mine->first, nullptr);
    Call("dbg_section_delete", {section});
    Call("dbg_view_delete", {second});
    EXPECT_EQ(DebugViews_Count(), 1);
    Call("dbg_view_delete", {second});
    Call("dbg_view_delete", {Num(3)});
    EXPECT_EQ(DebugViews_Count(), 1);
}

TEST_F(DebugRefsTest, ButtonsKeepTheirFunctionInAHiddenGlobal) {
    int32_t script = -1;
    ASSERT_TRUE(Function_Lookup("show_debug_message", &script));
    Call("dbg_button", {Str("Go"), Num(script)});
    DebugViewElement* button = DebugViews_Last()->last->last;
    ASSERT_NE(button, nullptr);
    EXPECT_STREQ(button->label, "Go");
    const int32_t hidden = Variable_FindId("@@DbgRef0@@");
    ASSERT_GE(hidden, 0);
    EXPECT_EQ(Get(g_GlobalObject, hidden), script);
    EXPECT_EQ(ThrownMessage([&] { Call("dbg_button", {Str("No"), Num(-7)}); }), "argument 1 needs to be function");
    Call("dbg_button", {Str("Ignored"), Str("text")});
    EXPECT_EQ(DebugViews_Last()->last->last, button) << "neither made a button";
}

}  // namespace
