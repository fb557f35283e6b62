// The Draw phase's timing: the overlay's "Draw" section closes before the
// legacy backgrounds scroll under a "Scroll" section of their own, and a
// frame whose Update asked for a room change opens neither.
#include "world/world_fixture.h"

#include "runner/frame_loop.h"
#include "runner/run_globals.h"
#include "runner/runner_plugins.h"
#include "world/draw_phase.h"
#include "world/room.h"

namespace {

std::vector<std::string> s_events;
CRoom* s_room = nullptr;

std::string BackgroundX() { return " x=" + std::to_string(int(s_room->fields.backgrounds[0].x)); }
void Begin(uint32_t, const char* name) { s_events.push_back(std::string(name) + BackgroundX()); }
void End() { s_events.push_back("end" + BackgroundX()); }

class DrawPhaseTiming : public WorldTest {
protected:
    void SetUp() override {
        WorldTest::SetUp();
        m_saved = Runner_GetServices();
        RunnerServices services = m_saved;
        services.debug.timingBegin = Begin;
        services.debug.timingEnd = End;
        Runner_SetServices(services);
        m_savedDraw = Run_GetDrawServices();
        DrawPhaseServices draw = m_savedDraw;
        draw.drawViews = [] { s_events.push_back("views"); };
        draw.updateTextureLoader = nullptr;
        Run_SetDrawServices(draw);
        s_events.clear();
        s_room = &m_room;
        m_room.fields.backgrounds[0].hspeed = 2;
        g_RunRoom = &m_room;
        g_DrawEnabled = true;
    }
    void TearDown() override {
        g_RunRoom = nullptr;
        Run_SetDrawServices(m_savedDraw);
        Runner_SetServices(m_saved);
        m_room.Clear();
        WorldTest::TearDown();
    }
    RunnerServices m_saved{};
    DrawPhaseServices m_savedDraw{};
    CRoom m_room;
};

TEST_F(DrawPhaseTiming, ScrollingIsTimedApartAfterTheDrawSection) {
    const int32_t frames = g_DrawFrameCounter;
    Run_Draw();
    EXPECT_EQ(s_events, (std::vector<std::string>{"Draw x=0", "views", "end x=0", "Scroll x=0", "end x=2"}));
    EXPECT_EQ(g_DrawFrameCounter, frames + 1);

    // Drawing disabled: both sections still open, the backgrounds still move.
    s_events.clear();
    g_DrawEnabled = false;
    Run_Draw();
    EXPECT_EQ(s_events, (std::vector<std::string>{"Draw x=2", "end x=2", "Scroll x=2", "end x=4"}));

    // A pending room change: no section, no scrolling, no count.
    s_events.clear();
    g_PendingRoom = 3;
    Run_Draw();
    EXPECT_TRUE(s_events.empty());
    EXPECT_EQ(g_DrawFrameCounter, frames + 2);
    g_PendingRoom = -1;
}

}  // namespace
