// Whether there is a current room, asked of the room access either by its
// function or by the room pointer it names: the dispatch rules and a pass
// that loses its room part-way give the same answers both ways.
#include "world/world_fixture.h"

#include "world/room.h"

namespace {

class RoomPresence : public WorldTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        WorldTest::SetUp();
        if (GetParam()) {
            // The fixture's access with the room named by pointer instead.
            s_named = this;
            World_SetRoomAccess({[] { return false; },  // not asked while the pointer is given
                                 [] { return s_named->m_room.persistent; }, [] { return (Instance*)nullptr; },
                                 [](Instance*) { return (Instance*)nullptr; }, &s_namedRoom});
        }
        SetPresent(true);
    }
    void TearDown() override {
        s_namedRoom = nullptr;
        s_named = nullptr;
        WorldTest::TearDown();
    }

    void SetPresent(bool present) {
        m_room.present = present;
        s_namedRoom = present ? &m_roomRecord : nullptr;
    }

    // The labels of the events of `types` that ran on inst, each dispatched alone.
    std::string Ran(Instance* inst, const std::vector<int32_t>& types) {
        m_log.clear();
        for (int32_t type : types) Event_Perform(inst, inst, type, 0);
        std::string out;
        for (const std::string& line : m_log) out += line.substr(0, line.find(' ')) + ",";
        return out;
    }

    inline static RoomPresence* s_named = nullptr;
    inline static CRoom* s_namedRoom = nullptr;
    CRoom m_roomRecord;
};

TEST_P(RoomPresence, DispatchRulesAnswerAlikeEitherWay) {
    CObject* o = AddObject(0);
    const std::vector<int32_t> types = {EV_CREATE, EV_DESTROY, EV_STEP, EV_DRAW, EV_CLEANUP, EV_PRECREATE};
    for (int32_t type : types) AddEvent(o, type, 0, std::to_string(type));
    Link();
    Instance* plain = Spawn(0);
    Instance* persistent = Spawn(0);
    persistent->m_Instflags |= INSTFLAG_PERSISTENT;

    EXPECT_EQ(Ran(plain, types), "0,1,3,8,12,14,");
    g_PendingRoom = 3;
    EXPECT_EQ(Ran(plain, types), "12,");
    EXPECT_EQ(Ran(persistent, types), "0,1,12,14,");
    g_PendingRoom = -1;
    SetPresent(false);
    EXPECT_EQ(Ran(plain, types), "");
    EXPECT_EQ(Ran(persistent, types), "");
    SetPresent(true);
    EXPECT_EQ(Ran(plain, {EV_STEP}), "3,");
}

TEST_P(RoomPresence, APassStopsAtTheInstanceAfterItsRoomWent) {
    CObject* o = AddObject(0);
    int32_t steps = 0;
    AddEvent(o, EV_STEP, 0, "S", [&](ScriptObject*, ScriptObject*) {
        if (++steps == 2) SetPresent(false);
    });
    Link();
    std::vector<Instance*> made;
    for (int i = 0; i < 4; ++i) made.push_back(Spawn(0));
    EventPass pass(EV_STEP, 0);
    for (Instance* inst : made) pass.Perform(inst);
    EXPECT_EQ(steps, 2) << "the instances after the one whose event ended the room run nothing";

    SetPresent(true);
    EventPass again(EV_STEP, 0);
    for (Instance* inst : made) again.Perform(inst);
    EXPECT_EQ(steps, 6);
}

INSTANTIATE_TEST_SUITE_P(ByCallAndByPointer, RoomPresence, ::testing::Bool());

}  // namespace
