// OBJT and TMLN read from builder-made game files through the loader's passes.
#include <gtest/gtest.h>

#include "runner/game_file_fixture.h"
#include "value/code_table.h"
#include "world/event_dispatch.h"
#include "world/object_table.h"
#include "world/timeline.h"
#include "world/world_game_fixture.h"

namespace {

// Builds small game files in memory, loads them through the fixture, and reads the resulting
// object and timeline tables back. The first tests check what a good file gives, including gaps,
// inherited events and a physics block that depends on the format version. The later ones feed the
// loader bad input: a ring of parents loads with one link dropped, while wrong counts, wrong
// offsets or repeated entries make Load return false with the refused chunk's table emptied. The
// positions of the words to change come from the builder's layout, so Build has to run before they
// are looked up.
constexpr uint32_t kExit = 0x1D020000;

class WorldLoad : public WorldGameTest {
protected:
    // Parent P, child C, grandchild G; events with and without code; two timelines and a gap.
    static GameBuilder MakeWorldGame() {
        std::string error;
        GameBuilder game;
        // Order in the text sets the indices: obj_parent 0, obj_child 1, the gap 2, obj_grandchild
        // 3; tl_walk 0, its gap 1, tl_empty 2. The tests use these numbers directly, so a line
        // inserted among them shifts what they expect.
        const bool parsed = GameBuilder_ParseText(R"(
code ev_step
words 0x1D020000
code ev_moment
words 0x1D020000
object obj_parent sprite=0x80000005 depth=-10 solid=1 persistent=1 physics=1 points=1,2,3,4
object obj_child parent=obj_parent sprite=0xFFFFFFFF mask=3 visible=0
object_gap
object obj_grandchild parent=obj_child managed=1
event obj_parent step 0 ev_step
event obj_parent alarm 3
event obj_parent collision obj_child ev_step
event obj_grandchild keypress 200 ev_step
timeline tl_walk
moment tl_walk 0 ev_moment
moment tl_walk 30
timeline_gap
timeline tl_empty
)",
                                                  &game, &error);
        EXPECT_TRUE(parsed) << error;
        return game;
    }
};

TEST_F(WorldLoad, ObjectsLoadWithTheirFieldsEventsAndLinks) {
    GameBuilder game = MakeWorldGame();
    ASSERT_TRUE(Load(game)) << DebugLog();
    // Four slots come from the file, the gap included; the fifth is the internal object at index
    // 4.
    EXPECT_EQ(g_ObjectCount, 5);
    EXPECT_STREQ(Object_GetName(4), "__QBInternalObject__4");
    EXPECT_FALSE(Object_Exists(2));
    const CObject* p = Object_Get(0);
    const CObject* c = Object_Get(1);
    const CObject* g = Object_Get(3);
    ASSERT_TRUE(p && c && g);
    EXPECT_STREQ(p->name, "obj_parent");
    EXPECT_EQ(p->spriteIndex, 5) << "bit 31 alone marks the index";
    EXPECT_EQ(c->spriteIndex, -1);
    EXPECT_EQ(p->depth, -10);
    EXPECT_EQ(p->flags & 0xFF, OBJECT_SOLID | OBJECT_VISIBLE | OBJECT_PERSISTENT | OBJECT_DEFAULT_BIT |
                                    OBJECT_COLLISIONS_PROPAGATED);
    EXPECT_EQ(c->flags & OBJECT_VISIBLE, 0u);
    EXPECT_EQ(c->maskIndex, 3);
    EXPECT_TRUE(g->flags & OBJECT_MANAGED);
    EXPECT_TRUE(g_SomeObjectManaged);
    EXPECT_TRUE(p->usesPhysics);
    EXPECT_FLOAT_EQ(p->friction, 0.3f);
    EXPECT_TRUE(p->awake);
    // The four numbers after points= are two x, y pairs, so the count is 2 while the flat array is
    // indexed up to 3.
    ASSERT_EQ(p->physicsPointCount, 2);
    EXPECT_FLOAT_EQ(p->physicsPoints[3], 4);
    EXPECT_EQ(g->parent, c);
    EXPECT_EQ(c->parent, p);
    EXPECT_TRUE(Object_InheritsFrom(g, 0));

    const CEvent* step = Object_GetEvent(p, EV_STEP, 0);
    ASSERT_NE(step, nullptr);
    ASSERT_NE(step->code, nullptr);
    EXPECT_EQ(step->code->codeIndex, game.CodeIndex("ev_step"));
    EXPECT_EQ(step->objectIndex, 0);
    EXPECT_EQ(Object_GetEvent(g, EV_STEP, 0), step) << "inherited from the grandparent";
    ASSERT_NE(Object_GetEvent(p, EV_ALARM, 3), nullptr);
    // An event without code still has an entry, which keeps it distinct from an event that is
    // absent.
    EXPECT_EQ(Object_GetEvent(p, EV_ALARM, 3)->code, nullptr);
    EXPECT_NE(Object_GetEvent(g, EV_KEYPRESS, 200), nullptr);
    // The file names only obj_child (1) as the partner. obj_grandchild (3) inherits from it, so a
    // lookup for 3 must give the same event.
    EXPECT_EQ(Object_GetEvent(p, EV_COLLISION, 3), Object_GetEvent(p, EV_COLLISION, 1)) << "carried to the grandchild";
}

TEST_F(WorldLoad, TimelinesLoadWithTheirMomentsAndNames) {
    GameBuilder game = MakeWorldGame();
    ASSERT_TRUE(Load(game)) << DebugLog();
    // The gap takes a table slot but is not counted: 3 slots, 2 timelines.
    EXPECT_EQ(TimeLine_TableSize(), 3);
    EXPECT_EQ(TimeLine_Count(), 2);
    EXPECT_STREQ(TimeLine_GetName(0), "tl_walk");
    EXPECT_STREQ(TimeLine_GetName(1), "<undefined>");
    EXPECT_EQ(TimeLine_FindByName("tl_empty"), 2);
    const CTimeLine* walk = TimeLine_Get(0);
    ASSERT_EQ(walk->GetMomentCount(), 2);
    EXPECT_EQ(walk->GetMomentTime(1), 30);
    ASSERT_NE(walk->GetMoment(0)->event->code, nullptr);
    EXPECT_EQ(walk->GetMoment(0)->event->code->codeIndex, game.CodeIndex("ev_moment"));
    EXPECT_EQ(walk->GetMoment(1)->event->code, nullptr);
}

TEST_F(WorldLoad, PhysicsBlockByFormatVersion) {
    // One version on each side of 6, the first whose physics block is expected. The object is
    // described the same way both times; under version 5 its physics fields must stay false and
    // zero.
    for (int version : {5, 7}) {
        SCOPED_TRACE(version);
        GameBuilder game;
        game.header.version = version;
        game.objects.push_back({});
        game.objects[0].name = "o";
        game.objects[0].physics = true;
        game.objects[0].points = {{1, 2}};
        game.objects[0].events = {{EV_STEP, 0, ""}};
        ASSERT_TRUE(Load(game)) << DebugLog();
        const CObject* o = Object_Get(0);
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(o->usesPhysics, version >= 6);
        EXPECT_FLOAT_EQ(o->friction, version >= 6 ? 0.2f : 0.0f);
        EXPECT_EQ(o->awake, version >= 6);
        EXPECT_EQ(o->physicsPointCount, version >= 6 ? 1 : 0);
        EXPECT_TRUE(Object_HasEvent(o, EV_STEP, 0)) << "the event block follows the physics block";
        GameFile_Free();
    }
}

TEST_F(WorldLoad, AParentCycleLoadsCutWithAConsoleLine) {
    VM_MemoryConsole release;
    Console* saved = g_ReleaseConsole;
    g_ReleaseConsole = &release;
    GameBuilder game;
    for (int i = 0; i < 3; ++i) {
        game.objects.push_back({});
        game.objects[i].name = "o" + std::to_string(i);
        // Makes the ring 0 to 1 to 2 to 0. The first two links stand; the one from 2 back to 0
        // would close the ring, so object 2 ends with parentIndex -1.
        game.objects[i].parent = (i + 1) % 3;
    }
    const bool loaded = Load(game);
    // Restored before an assertion can return early, because release is a local and the global
    // must not keep its address.
    g_ReleaseConsole = saved;
    ASSERT_TRUE(loaded) << DebugLog();
    EXPECT_NE(std::string(release.m_text).find("would make a cycle of parents"), std::string::npos) << release.m_text;
    // No object 7 exists, so each query has to follow the parents to the end of the chain, which
    // is reached only if the ring was cut.
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(Object_InheritsFrom(Object_Get(i), 7));
    EXPECT_EQ(Object_Get(2)->parentIndex, -1);
}

// Every count and offset is checked against the file: a bad one refuses the load.
TEST_F(WorldLoad, BadCountsAndOffsetsRefuseTheLoad) {
    GameBuilder sample = MakeWorldGame();
    const std::vector<uint8_t> good = sample.Build();
    // The 8 bytes skipped are the chunk's name and length, so objt is the entry count and objt + 4
    // the first entry offset.
    const uint32_t objt = sample.layout.chunkOffsets.at("OBJT") + 8;
    const uint32_t tmln = sample.layout.chunkOffsets.at("TMLN") + 8;
    const uint32_t parent = GameBytes_U32(good, objt + 4);                // obj_parent's entry
    // Two points of two 4-byte floats take 16 bytes, which is why the event block starts at points
    // + 16.
    const uint32_t points = parent + 36 + 48;                              // its two points
    const uint32_t events = points + 16;                                   // its event block
    // The event block holds a type count, then one list offset per type, so type 3 sits 4 + 12
    // bytes in. Each list has the same shape: a count, then entry offsets.
    const uint32_t stepList = GameBytes_U32(good, events + 4 + 3 * 4);     // the Step list
    const uint32_t stepEntry = GameBytes_U32(good, stepList + 4);
    const uint32_t action = GameBytes_U32(good, stepEntry + 8);            // the action record
    const uint32_t walk = GameBytes_U32(good, tmln + 4);
    // The positions above are worked out by hand. If the layout moved, a case could change some
    // other word and still be refused for the wrong reason, so two known values are confirmed
    // first.
    ASSERT_EQ(GameBytes_U32(good, points - 16), 2u) << "the point count where expected";
    ASSERT_EQ(GameBytes_U32(good, action + 32), static_cast<uint32_t>(sample.CodeIndex("ev_step")));
    const uint32_t size = static_cast<uint32_t>(good.size());
    const Corruption cases[] = {
        {"OBJT count", objt, 0x40000000},
        {"OBJT entry offset", objt + 4, size + 4},
        {"object name", parent, size + 10},
        {"physics point count", points - 16, 0x10000000},
        {"event type count", events, 0x20000000},
        {"event list offset", events + 4 + 3 * 4, size},
        {"event count", stepList, 0x7FFFFFFF},
        {"event entry offset", stepList + 4, size - 2},
        {"action count", stepEntry + 4, 0x3FFFFFFF},
        {"action record offset", stepEntry + 8, size - 8},
        {"code index", action + 32, 1000},
        {"TMLN count", tmln, 0x40000000},
        {"timeline offset", tmln + 4, size},
        {"moment count", walk + 4, 0x20000000},
        {"moment action list", walk + 12, size + 100},
    };
    // The cases cover both chunks, so the check accepts whichever of the two tables was emptied.
    ExpectEachRefused(good, cases, [] { return g_ObjectCount == 0 || TimeLine_TableSize() == 0; });
}

// Entries that share one event table do not multiply the load's work past
// what the file could hold.
TEST_F(WorldLoad, SharedTablesCannotMultiplyTheWork) {
    GameBuilder game;
    game.objects.resize(64);
    for (size_t i = 0; i < game.objects.size(); ++i) game.objects[i].name = "o" + std::to_string(i);
    for (int32_t k = 0; k < 100; ++k) game.objects[0].events.push_back({EV_ALARM, k, ""});
    ASSERT_TRUE(Load(game)) << DebugLog();
    EXPECT_EQ(Object_Get(0)->events.count, 100);

    std::vector<uint8_t> bytes = game.Build();
    const uint32_t objt = game.layout.chunkOffsets.at("OBJT") + 8;
    const uint32_t first = GameBytes_U32(bytes, objt + 4);
    // Points entries 1 to 63 at entry 0's record. Its 100 alarms would then be read 64 times, 6400
    // events out of a file that stores 100.
    for (uint32_t i = 1; i < 64; ++i) GameBytes_SetU32(&bytes, objt + 4 + 4 * i, first);
    EXPECT_FALSE(Load(bytes));
    EXPECT_EQ(g_ObjectCount, 0);
}

}  // namespace
