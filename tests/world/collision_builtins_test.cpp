// The collision built-ins called as scripts call them: numbers, typed
// references, arrays, tile-map references (no element yet: no hit), wrong
// reference types with their messages, list forms with ordered fills, and
// the place and position built-ins.
#include <string>

#include "collision_fixture.h"
#include "data/ds_list.h"
#include "data/ds_tables.h"
#include "support/value_args.h"
#include "value/instance_map.h"
#include "value/shared_array.h"
#include "world/collision_builtins.h"

namespace {

// The tests call the collision built-ins by name through the table that registers them and check
// their answers against instances with 16 x 16 box sprites in a real room. Arguments go in as
// script values; Call runs the function, and Answer turns the result into short text to compare.
// Most expectations rest on coordinates chosen so that a shape touches just certain boxes. The
// list forms write into ds lists made during the test, which ListIds reads back as instance ids.
// These constants are the object indices, which the tests also pass as targets.
constexpr int32_t kBox = 0, kChild = 1, kNobody = 2, kOther = 3;

// Keeps the call results and ds lists a test makes until TearDown, so test bodies can use both
// without releasing anything themselves.
class CollisionBuiltins : public CollisionRoomTest {
protected:
    void SetUp() override {
        CollisionRoomTest::SetUp();
        AddSpriteObject(kBox, kSpriteBox);
        // With kBox as its parent, an instance of kChild also answers a query for kBox; several
        // expected hits and counts depend on this.
        AddSpriteObject(kChild, kSpriteBox, kBox);
        AddSpriteObject(kNobody, kSpriteBox);
        // The one solid object: place_free is blocked by its instances, while place_empty and
        // place_meeting also react to objects that are not solid.
        AddSpriteObject(kOther, kSpriteBox, -1, true);
        // Comes last because it links the parents and builds the object lists from the objects
        // added above.
        StartRoom();
    }
    void TearDown() override {
        // Results and lists are released while the room and its services are still up; the base
        // TearDown clears those.
        for (RValue& v : m_results) RValue_Free(&v);
        m_results.clear();
        for (int32_t list : m_lists) DsList_DestroyByIndex(list);
        CollisionRoomTest::TearDown();
    }

    // Searches the built-in table linearly, comparing names as text. An unknown name is recorded
    // as a test failure that shows the name.
    static BuiltinFn Fn(const char* name) {
        int32_t count = 0;
        const BuiltinFunction* table = CollisionBuiltins_Table(&count);
        for (int32_t i = 0; i < count; ++i)
            if (std::string(table[i].name) == name) return table[i].function;
        ADD_FAILURE() << "no built-in " << name;
        return nullptr;
    }
    // The returned value is a plain copy of the one stored in m_results, so a caller must not free
    // it. When the built-in throws, nothing is stored and the exception reaches the caller, which
    // is what the message tests catch.
    RValue Call(const char* name, std::initializer_list<RValue> values, ScriptObject* self = nullptr,
                ScriptObject* other = nullptr) {
        ValueArgs args(values);
        // No test here expects -999, so a built-in that leaves its result unwritten shows up as a
        // mismatch.
        RValue result = RValue_MakeReal(-999);
        Fn(name)(&result, self, other, args.size(), args.data());
        m_results.push_back(result);
        return result;
    }
    // "id 100003", "-4", or the reference's type and index.
    std::string Answer(const char* name, std::initializer_list<RValue> values, ScriptObject* self = nullptr) {
        RValue v = Call(name, values, self);
        // Numbers are printed as integers, so the "nothing found" answer reads "-4" and the yes or
        // no answers read "1" and "0".
        if (RValue_Kind(&v) == RVK_NUMBER) return std::to_string(static_cast<int64_t>(v.real));
        if (RValue_Kind(&v) != RVK_REF) return "<kind " + std::to_string(RValue_Kind(&v)) + ">";
        // Must give the same text as Id(), since expected and actual answers are compared as
        // strings.
        if (Ref_PayloadType(v.i64) == REFID_INSTANCE) return "id " + std::to_string(Ref_PayloadIndex(v.i64));
        return "ref " + std::to_string(Ref_PayloadType(v.i64)) + ":" + std::to_string(Ref_PayloadIndex(v.i64));
    }
    static RValue N(double v) { return RValue_MakeReal(v); }
    static RValue Ref(uint32_t type, int32_t index) { return RValue_MakeRef(type, index); }
    // Items are stored by plain assignment, without taking a further reference; the tests pass
    // just numbers and typed references.
    static RValue Array(std::initializer_list<RValue> items) {
        RValue a = Test_Array(static_cast<int32_t>(items.size()));
        int32_t i = 0;
        for (const RValue& v : items) *SharedArray_GetElement(a.array, i++) = v;
        return a;
    }
    // The index is remembered so that TearDown destroys the list, even when an expectation fails
    // midway.
    int32_t NewList() {
        const int32_t index = g_DsLists.Add(new CDS_List);
        m_lists.push_back(index);
        return index;
    }
    // Keeps the list's own order, which the ordered tests compare. The index must name an existing
    // list, and its entries must be references, as just their payload is read.
    static std::vector<int32_t> ListIds(int32_t index) {
        std::vector<int32_t> ids;
        CDS_List* list = DsList_Get(index);
        for (int32_t i = 0; i < list->Size(); ++i) ids.push_back(Ref_PayloadIndex(list->GetItem(i)->i64));
        return ids;
    }
    static std::string Id(const Instance* inst) { return "id " + std::to_string(inst->m_ID); }

    std::vector<RValue> m_results;
    std::vector<int32_t> m_lists;
};

TEST_F(CollisionBuiltins, SingleFormsTakeNumbersReferencesAndArrays) {
    Instance* a = Make(kBox, 0, 0);
    // Stands at x = 100, out of reach of the shapes in the loop below, so the kChild row finds
    // nothing while kBox finds the instance at the origin.
    Instance* c = Make(kChild, 100, 0);
    const std::string tilemapRef = "ref " + std::to_string(REFID_BACKGROUND) + ":7";
    struct Case {
        const char* what;
        RValue target;
        std::string expected;
    };
    const Case cases[] = {
        {"an object index", N(kBox), Id(a)},
        {"an object reference", Ref(REFID_OBJECT, kBox), Id(a)},
        {"an instance reference", Ref(REFID_INSTANCE, a->m_ID), Id(a)},
        {"an id", N(a->m_ID), Id(a)},
        {"all", N(-3), Id(a)},
        {"an object that has none there", N(kChild), "-4"},
        {"an object without instances", N(kNobody), "-4"},
        {"noone", N(-4), "-4"},
        {"a tile map without an element", Ref(REFID_BACKGROUND, 7), "-4"},
    };
    // Each target goes through all five shapes. Every shape overlaps the box at the origin, so the
    // answer depends on the target alone; the line, for example, runs from x = -5 to x = 5 and
    // crosses the left edge at 0.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(Answer("collision_point", {N(5), N(5), k.target, N(1), N(0)}), k.expected);
        EXPECT_EQ(Answer("collision_rectangle", {N(2), N(2), N(6), N(6), k.target, N(1), N(0)}), k.expected);
        EXPECT_EQ(Answer("collision_circle", {N(5), N(5), N(2), k.target, N(1), N(0)}), k.expected);
        EXPECT_EQ(Answer("collision_ellipse", {N(2), N(2), N(8), N(8), k.target, N(1), N(0)}), k.expected);
        EXPECT_EQ(Answer("collision_line", {N(-5), N(5), N(5), N(5), k.target, N(1), N(0)}), k.expected);
    }
    // An array: the first element that hits, in array order.
    EXPECT_EQ(Answer("collision_point", {N(105), N(5), Array({Ref(REFID_BACKGROUND, 1), N(kNobody), N(kChild), N(kBox)}),
                                         N(0), N(0)}),
              Id(c));
    // notme counts for an instance self only.
    EXPECT_EQ(Answer("collision_point", {N(5), N(5), N(kBox), N(0), N(1)}, a), "-4");
    ScriptObject* structSelf = ScriptObject_Alloc(0, kDefaultKindUnset, OBJKIND_STRUCT, false);
    EXPECT_EQ(Answer("collision_point", {N(5), N(5), N(kBox), N(0), N(1)}, structSelf), Id(a));
    // collision_circle is the ellipse of the square around the centre: the
    // corner of the square lies outside the circle.
    EXPECT_EQ(Answer("collision_circle", {N(-3), N(-3), N(4), N(kBox), N(0), N(0)}), "-4");
    // The same square, from -3 - 4 = -7 to -3 + 4 = 1, covers the box's corner at (0, 0). The
    // circle misses it because that corner is about 4.24 from the centre, more than the radius 4.
    EXPECT_EQ(Answer("collision_rectangle", {N(-7), N(-7), N(1), N(1), N(kBox), N(0), N(0)}), Id(a));
}

TEST_F(CollisionBuiltins, WrongReferenceTypesRaiseEachBuiltinsMessage) {
    Make(kBox, 0, 0);
    const RValue list = Ref(REFID_DS_LIST, 0);
    // The part the messages share. What precedes it is not always the built-in's own name: the
    // circle, the ellipse list and place_meeting say "Collision test".
    const std::string tail = " being called with handle that isn't a tilemap, instance or object 33554433\n";
    auto message = [&](const char* name, std::initializer_list<RValue> args) {
        return ThrownMessage([&] { Call(name, args); });
    };
    auto has = [](const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; };
    EXPECT_TRUE(has(message("collision_point", {N(0), N(0), list, N(0), N(0)}), "collision_point" + tail));
    EXPECT_TRUE(has(message("collision_rectangle", {N(0), N(0), N(1), N(1), list, N(0), N(0)}), "collision_rectangle" + tail));
    EXPECT_TRUE(has(message("collision_line", {N(0), N(0), N(1), N(1), list, N(0), N(0)}), "collision_line" + tail));
    EXPECT_TRUE(has(message("collision_circle", {N(0), N(0), N(1), list, N(0), N(0)}), "Collision test" + tail));
    EXPECT_TRUE(has(message("collision_ellipse_list", {N(0), N(0), N(1), N(1), list, N(0), N(0), N(NewList()), N(0)}),
                    "Collision test" + tail));
    EXPECT_TRUE(has(message("collision_point_list", {N(0), N(0), list, N(0), N(0), N(NewList()), N(0)}),
                    "collision_point_list" + tail));
    EXPECT_TRUE(has(message("instance_position", {N(0), N(0), list}), "instance_position" + tail));
    EXPECT_TRUE(has(message("instance_position_list", {N(0), N(0), list, N(NewList()), N(0)}),
                    "instance_position_list" + tail));
    EXPECT_TRUE(has(message("position_meeting", {N(0), N(0), list}), "position_meeting" + tail));
    // The place built-ins need an instance as self, which the message helper does not pass, so
    // these two calls are written out.
    Instance* self = Make(kNobody, 50, 50);
    EXPECT_TRUE(has(ThrownMessage([&] { Call("place_meeting", {N(0), N(0), list}, self); }), "Collision test" + tail));
    EXPECT_TRUE(has(ThrownMessage([&] { Call("instance_place_list", {N(0), N(0), list, N(NewList()), N(0)}, self); }),
                    "instance_place_list" + tail));
}

TEST_F(CollisionBuiltins, ListFormsCountHitsAndFillTheListOrderedOrNot) {
    // Created in the order 40, 4, 20, so neither creation order nor id order can pass for the
    // order by distance.
    Instance* far = Make(kBox, 40, 0);
    Instance* near = Make(kChild, 4, 0);
    Instance* middle = Make(kBox, 20, 0);
    const int32_t plain = NewList(), sorted = NewList();
    RValue n = Call("collision_rectangle_list", {N(0), N(0), N(60), N(10), N(kBox), N(0), N(0), N(plain), N(0)});
    EXPECT_EQ(n.real, 3);
    // Without ordering the sequence is not part of the expectation, so the ids are compared as a
    // set.
    const std::vector<int32_t> plainIds = ListIds(plain);
    EXPECT_EQ(std::set<int32_t>(plainIds.begin(), plainIds.end()),
              (std::set<int32_t>{far->m_ID, near->m_ID, middle->m_ID}));
    // Ordered from the reference point: the start of the line.
    n = Call("collision_line_list", {N(-10), N(5), N(70), N(5), N(-3), N(0), N(0), N(sorted), N(1)});
    EXPECT_EQ(n.real, 3);
    // Measured from x = -10, the boxes at 4, 20 and 40 come in that order.
    EXPECT_EQ(ListIds(sorted), (std::vector<int32_t>{near->m_ID, middle->m_ID, far->m_ID}));
    // Ordered from the point, an array target collecting from each element.
    const int32_t fromPoint = NewList();
    // The point (45, 5) lies in the box at 40 only: the kChild element adds nothing and the kBox
    // element adds one.
    n = Call("instance_position_list", {N(45), N(5), Array({N(kChild), N(kBox)}), N(fromPoint), N(1)});
    EXPECT_EQ(n.real, 1);
    EXPECT_EQ(ListIds(fromPoint), (std::vector<int32_t>{far->m_ID}));
    // A list that does not exist: the lookup's error, no result.
    EXPECT_NE(ThrownMessage([&] {
                  Call("collision_point_list", {N(0), N(0), N(kBox), N(0), N(0), N(999), N(0)});
              }).find("does not exist"),
              std::string::npos);
}

TEST_F(CollisionBuiltins, PlaceBuiltinsAnswerOneOrZero) {
    Instance* self = Make(kBox, 0, 0);
    Instance* wall = Make(kOther, 40, 0);
    Instance* child = Make(kChild, 60, 0);
    EXPECT_EQ(Answer("place_free", {N(0), N(0)}, self), "1");
    // At x = 30 the box reaches past 40, where the solid wall begins.
    EXPECT_EQ(Answer("place_free", {N(30), N(0)}, self), "0");
    EXPECT_EQ(Answer("place_empty", {N(70), N(0)}, self), "0") << "two arguments: every instance";
    // At x = 70 self overlaps the child at 60 but not the wall at 40, so naming the wall's object
    // makes the place empty.
    EXPECT_EQ(Answer("place_empty", {N(70), N(0), N(kOther)}, self), "1");
    EXPECT_EQ(Answer("place_empty", {N(30), N(0), Ref(REFID_OBJECT, kOther)}, self), "0");
    EXPECT_EQ(Answer("place_meeting", {N(70), N(0), N(kBox)}, self), "1");
    EXPECT_EQ(Answer("place_meeting", {N(70), N(0), N(kNobody)}, self), "0");
    EXPECT_EQ(Answer("place_meeting", {N(0), N(0), N(-1)}, self), "0") << "-1 is self's id: never itself";
    RValue args[3] = {N(35), N(0), N(-2)};
    RValue result = N(-999);
    // Called directly because Answer has no parameter for other. At x = 35 self overlaps the wall,
    // which is passed as other.
    Fn("place_meeting")(&result, self, wall, 3, args);
    EXPECT_EQ(result.real, 1) << "-2 is other's id";
    EXPECT_EQ(Answer("instance_place", {N(70), N(0), N(kBox)}, self), Id(child));
    EXPECT_EQ(Answer("instance_place", {N(70), N(0), Array({N(kOther), N(kChild)})}, self), Id(child));
    EXPECT_EQ(Answer("instance_place", {N(200), N(0), N(-3)}, self), "-4");
    const int32_t list = NewList();
    // At x = 52 self overlaps both the wall at 40 and the child at 60. The child is 8 away and the
    // wall 12, hence the order below.
    EXPECT_EQ(Call("instance_place_list", {N(52), N(0), N(-3), N(list), N(1)}, self).real, 2);
    EXPECT_EQ(ListIds(list), (std::vector<int32_t>{child->m_ID, wall->m_ID})) << "nearest to (52, 0) first";
    // Testing other positions must leave self where it stood.
    EXPECT_EQ(self->i_x, 0);
}

TEST_F(CollisionBuiltins, PositionBuiltins) {
    Instance* a = Make(kBox, 0, 0);
    // Overlaps the first box around (10, 10) but does not reach (2, 2), so the two points tell a
    // shared hit from a single one.
    Instance* b = Make(kChild, 8, 8);
    Instance* far = Make(kOther, 100, 100);
    EXPECT_EQ(Answer("position_empty", {N(50), N(50)}), "1");
    EXPECT_EQ(Answer("position_empty", {N(10), N(10)}), "0");
    EXPECT_EQ(Answer("position_meeting", {N(10), N(10), N(kChild)}), "1");
    EXPECT_EQ(Answer("position_meeting", {N(2), N(2), N(kChild)}), "0");
    EXPECT_EQ(Answer("position_meeting", {N(2), N(2), N(-1)}, a), "1") << "-1 is self's id";
    EXPECT_EQ(Answer("instance_position", {N(2), N(2), N(kBox)}), Id(a));
    EXPECT_EQ(Answer("instance_position", {N(2), N(2), Ref(REFID_BACKGROUND, 3)}), "-4");
    // Only the instance at (100, 100) covers this point, so it alone changes object.
    Call("position_change", {N(105), N(105), N(kNobody), N(0)});
    EXPECT_EQ(far->i_objectindex, kNobody);
    EXPECT_NE(ThrownMessage([&] { Call("position_change", {N(0), N(0), N(77), N(0)}); })
                  .find("Asking to change into non-existing object: 77"),
              std::string::npos);
    // Destroys both overlapping instances. They are marked rather than freed at once, so their
    // flags can still be read, and the query at the end no longer counts them.
    Call("position_destroy", {N(10), N(10)});
    EXPECT_TRUE(a->m_Instflags & INSTFLAG_DESTROYED);
    EXPECT_TRUE(b->m_Instflags & INSTFLAG_DESTROYED);
    EXPECT_FALSE(far->m_Instflags & INSTFLAG_DESTROYED);
    EXPECT_EQ(Answer("position_empty", {N(10), N(10)}), "1");
}

}  // namespace
