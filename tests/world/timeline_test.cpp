/*
 * Plays timelines through TimeLine_Step and compares the moments that ran, step by step, with
 * expected lists. MakeTimeline builds moments whose native code writes to m_log, Runner puts an
 * instance on a timeline, and Steps turns the log into one entry per step. Going forward, a step
 * runs the moments from the old position up to but not including the new one, and a position set
 * by a moment wins over the advance. Timelines are found by table index, so the order of
 * MakeTimeline calls matters. Two tests run no steps and work on the moment list and the timeline
 * table directly.
 */
#include "world/world_fixture.h"

namespace {

class Timelines : public WorldTest {
protected:
    // Timeline 0 with moments at the times; each logs "t<time>" (with the
    // event context) and runs `then` when given.
    CTimeLine* MakeTimeline(std::vector<int32_t> times, std::function<void(int32_t time, ScriptObject*)> then = {}) {
        const int32_t index = TimeLine_Add();
        CTimeLine* timeline = TimeLine_Get(index);
        for (int32_t time : times) {
            auto* event = new CEvent();
            // `then` and `time` are captured by copy because the code runs in a later
            // TimeLine_Step, after this method has returned. Without `then` the entry gets an
            // empty Code and only logs.
            event->code = NativeCode("t" + std::to_string(time), then ? Code([then, time](ScriptObject* self, ScriptObject*) {
                                                                       then(time, self);
                                                                   })
                                                                 : Code());
            timeline->AppendMoment(time, event);
        }
        return timeline;
    }
    // Makes object 0 itself, so a test calls it once. The timeline fields sit in the path state,
    // which the tests reach afterwards through pPath.
    Instance* Runner(int32_t timeline, float position, float speed, bool loop = false) {
        AddObject(0);
        Link();
        Instance* inst = Spawn(0);
        InstancePathState* state = inst->PathState();
        state->i_timelineindex = timeline;
        state->i_timelineposition = position;
        state->i_timelinespeed = speed;
        inst->m_Instflags |= INSTFLAG_TIMELINE_RUNNING | (loop ? INSTFLAG_TIMELINE_LOOPING : 0);
        return inst;
    }
    // What each of n steps ran, "-" for nothing.
    std::vector<std::string> Steps(int n) {
        std::vector<std::string> steps;
        for (int i = 0; i < n; ++i) {
            m_log.clear();
            TimeLine_Step();
            std::string ran;
            // Each log line is "<label> <context>"; only the label is kept. Two moments in one
            // step would give "t0 t5".
            for (const std::string& line : m_log) ran += (ran.empty() ? "" : " ") + line.substr(0, line.find(' '));
            steps.push_back(ran.empty() ? "-" : ran);
        }
        return steps;
    }
    using V = std::vector<std::string>;
};

TEST_F(Timelines, StepsRunTheMomentsPassedAtEachSpeed) {
    MakeTimeline({0, 5, 10});
    Instance* inst = Runner(0, 0, 1);
    EXPECT_EQ(Steps(11), (V{"t0", "-", "-", "-", "-", "t5", "-", "-", "-", "-", "t10"}));

    inst->pPath->i_timelineposition = 0;
    inst->pPath->i_timelinespeed = 5;
    EXPECT_EQ(Steps(4), (V{"t0", "t5", "t10", "-"}));

    // Going back from 10 the position is 5, 0, -5 and then -10. The third step starts at 0, yet t0
    // is not expected there. Without looping nothing stops the position below 0.
    inst->pPath->i_timelineposition = 10;
    inst->pPath->i_timelinespeed = -5;
    EXPECT_EQ(Steps(4), (V{"t10", "t5", "-", "-"}));
    EXPECT_FLOAT_EQ(inst->pPath->i_timelineposition, -10);
    EXPECT_FLOAT_EQ(inst->pPath->i_timelineprevposition, -5);

    m_log.clear();
    TimeLine_Step();
    ASSERT_TRUE(m_log.empty());
    // Position 0 with speed 1 ran t0 at the top of this test, so the cleared flag alone accounts
    // for the silence.
    inst->m_Instflags &= ~INSTFLAG_TIMELINE_RUNNING;
    inst->pPath->i_timelineposition = 0;
    inst->pPath->i_timelinespeed = 1;
    EXPECT_EQ(Steps(1), V{"-"}) << "not running";
}

TEST_F(Timelines, MomentsRunWithTheTimelineAsTheEventContext) {
    // An empty timeline takes index 0, so the 1 in the logged context can only be the index of the
    // timeline that runs.
    MakeTimeline({});
    MakeTimeline({3});
    Runner(1, 3, 1);
    TimeLine_Step();
    EXPECT_EQ(m_log, V{"t3 1/100000/3"});
    EXPECT_EQ(Context(), "-1/0/0");
}

// The third step runs t2, which sets the position to 0. Were the speed still added, the fourth
// step would start at 1 and miss t0.
TEST_F(Timelines, AMomentThatSetsThePositionKeepsIt) {
    MakeTimeline({0, 2, 4}, [](int32_t time, ScriptObject* self) {
        if (time == 2) static_cast<Instance*>(self)->pPath->i_timelineposition = 0;
    });
    Runner(0, 0, 1);
    EXPECT_EQ(Steps(5), (V{"t0", "-", "t2", "t0", "-"}));
}

TEST_F(Timelines, ALoopingTimelineRestartsInTheSameStep) {
    MakeTimeline({0, 2});
    Instance* inst = Runner(0, 0, 1, true);
    // The third step goes from 2 to 3, past the last moment, and is put back to 0 at once, so the
    // fourth runs t0.
    EXPECT_EQ(Steps(5), (V{"t0", "-", "t2", "t0", "-"}));
    // Going back: 1 to 0, then 0 to -1, which wraps to 2.
    inst->pPath->i_timelineposition = 1;
    inst->pPath->i_timelinespeed = -1;
    Steps(2);
    EXPECT_FLOAT_EQ(inst->pPath->i_timelineposition, 2) << "below 0 it goes on from the last moment";
}

TEST_F(Timelines, InstancesSkippedByThePass) {
    MakeTimeline({0});
    Instance* inst = Runner(0, 0, 1);
    // Each cause is undone before the next is set, so every "-" has one reason.
    inst->m_PassStamp = g_EventPassCounter + 1;  // made during this pass
    EXPECT_EQ(Steps(1), V{"-"});
    inst->m_PassStamp = 0;
    inst->m_Instflags |= INSTFLAG_DEACTIVATED;
    EXPECT_EQ(Steps(1), V{"-"});
    inst->m_Instflags &= ~INSTFLAG_DEACTIVATED;
    inst->pPath->i_timelineindex = 4;
    EXPECT_EQ(Steps(1), V{"-"});
    inst->pPath->i_timelineindex = 0;
    g_PendingRoom = 1;
    EXPECT_EQ(Steps(1), V{"-"}) << "moments do not run while a room change is pending";
}

TEST_F(Timelines, MomentOperations) {
    CTimeLine* timeline = MakeTimeline({0, 5, 10});
    timeline->ClearMoment(10);
    ASSERT_EQ(timeline->GetMomentCount(), 2);
    EXPECT_EQ(timeline->GetMomentTime(1), 5);
    timeline->ClearMoment(7);  // no moment there
    EXPECT_EQ(timeline->GetMomentCount(), 2);

    // InsertMomentScript keeps the list sorted by time and leaves a taken time alone, whereas
    // SetMomentScript below overwrites it.
    timeline->InsertMomentScript(3, 100004);
    timeline->InsertMomentScript(-2, 100001);
    timeline->InsertMomentScript(9, 100002);
    timeline->InsertMomentScript(3, 100009);  // a moment is there: nothing
    ASSERT_EQ(timeline->GetMomentCount(), 5);
    const int32_t times[] = {-2, 0, 3, 5, 9};
    for (int32_t i = 0; i < 5; ++i) EXPECT_EQ(timeline->GetMomentTime(i), times[i]);
    EXPECT_EQ(timeline->GetMoment(2)->script, 100004);

    // A script added at the time of a moment with code replaces the code.
    timeline->SetMomentScript(5, 100007);
    EXPECT_TRUE(timeline->GetMoment(3)->isScript);
    EXPECT_EQ(timeline->GetMoment(3)->event, nullptr);
    EXPECT_EQ(timeline->GetMoment(3)->script, 100007);

    // Times are now -2, 0, 3, 5, 9. 4.5 falls before 5, at index 3; past the end FindMoment gives
    // the count, and with nothing at or before the time FindMomentAtOrBefore gives -1.
    EXPECT_EQ(timeline->FindMoment(4.5), 3);
    EXPECT_EQ(timeline->FindMoment(100), 5);
    EXPECT_EQ(timeline->FindMomentAtOrBefore(-3), -1);
    EXPECT_EQ(timeline->FindMomentAtOrBefore(3), 2);
    EXPECT_EQ(timeline->FindMomentExact(9), 4);
    EXPECT_EQ(timeline->GetMomentTime(7), 0);
    timeline->Clear();
    EXPECT_EQ(timeline->GetMomentCount(), 0);
    EXPECT_EQ(timeline->FindMoment(1), 0);
}

// A moment may clear itself, or its whole timeline: its code stays alive
// until it has finished.
TEST_F(Timelines, AMomentClearingItsOwnTimelineFinishesSafely) {
    MakeTimeline({0, 1}, [](int32_t, ScriptObject*) { TimeLine_Get(0)->Clear(); });
    // Speed 5 covers both moments in the first step, so a missing t1 shows that the pass stops
    // once the list is emptied.
    Runner(0, 0, 5);
    EXPECT_EQ(Steps(2), (V{"t0", "-"}));
    EXPECT_EQ(TimeLine_Get(0)->GetMomentCount(), 0);
}

TEST_F(Timelines, DeletingMovesLaterTimelinesDown) {
    // Timeline i has its single moment at time i, which identifies it after it has moved.
    for (int i = 0; i < 5; ++i) MakeTimeline({i});
    EXPECT_STREQ(TimeLine_GetName(3), "__newtimeline3");
    EXPECT_TRUE(TimeLine_Delete(2));
    // The table keeps its length: old 3 and 4 move to 2 and 3, and slot 4 is left empty. Hence the
    // size of 5 with a count of 4, and the gap in the ids below.
    EXPECT_EQ(TimeLine_TableSize(), 5);
    EXPECT_EQ(TimeLine_Count(), 4);
    EXPECT_STREQ(TimeLine_GetName(2), "__newtimeline3");
    EXPECT_EQ(TimeLine_Get(2)->GetMomentTime(0), 3);
    EXPECT_FALSE(TimeLine_Exists(4));
    EXPECT_STREQ(TimeLine_GetName(4), "<undefined>");
    EXPECT_FALSE(TimeLine_Delete(4));
    EXPECT_EQ(TimeLine_FindByName("__newtimeline4"), 3);
    EXPECT_EQ(TimeLine_FindByName("__newtimeline2"), -1);
    EXPECT_EQ(TimeLine_Add(), 5) << "new timelines go after the table's end";
    std::vector<int32_t> ids;
    TimeLine_ListIds(&ids);
    EXPECT_EQ(ids, (std::vector<int32_t>{0, 1, 2, 3, 5}));
}

}  // namespace
