// The session events a backend between machines would send, handed to the
// engine's handler directly (no backend here produces them), and the frame
// callback's wait time and random states, with the world's Update and Draw
// replaced by recorders; and inputs packed into their bits and decoded back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/random.h"
#include "core/timing.h"
#include "data/math_builtins.h"
#include "input/gamepad.h"
#include "input/input_file.h"
#include "input/input_services.h"
#include "input/input_state.h"
#include "rollback/rollback_input.h"
#include "rollback/rollback_game.h"
#include "runner/run_globals.h"
#include "runner/runner_plugins.h"
#include "support/capture_console.h"
#include "value/arg_readers.h"
#include "value/value_semantics.h"
#include "value/object_fixture.h"

namespace {

// Two fixtures test the rollback layer inside the process, without a network. RollbackEvents swaps
// the runner's event, update and draw services for lambdas that note what reached them, feeds
// events in through Post or calls the frame callback, and then compares the notes with the
// rollback state and the console text. RollbackDecode sets the local devices, packs them, copies
// the bytes to where a session would deliver them and decodes player 0's struct. The lambdas
// capture nothing, so their notes go into function-level statics that SetUp clears before each
// test.
struct Delivered {
    int32_t subtype;
    int64_t id;
    std::string member;  // the parameter's "player_id" or "message"
};
std::vector<Delivered>& DeliveredEvents() {
    static std::vector<Delivered> events;
    return events;
}

// The two lock flags start as the opposite of what the test expects, so a recorder that never ran
// can't pass for one that saw the right state.
struct Phases {
    int updates = 0, draws = 0;
    bool lockedInUpdate = false, lockedInDraw = true;
    uint32_t updateDraw = 0, drawDraw = 0;
};
Phases& Seen() {
    static Phases phases;
    return phases;
}

class RollbackEvents : public ObjectTest {
protected:
    void SetUp() override {
        ObjectTest::SetUp();
        m_saved = Runner_GetServices();
        // A copy of the current services, so the ones not replaced below keep working; m_saved
        // stays untouched for TearDown.
        RunnerServices services = m_saved;
        services.performEventAll = [](int32_t, int32_t subtype) {
            // The parameter is read while the event runs and its text copied, since the record is
            // looked at only after the handler has returned.
            const RValue& param = Rollback_State().eventParam;
            std::string member;
            if (RValue_Kind(&param) == RVK_STRUCT) {
                RValue* id = ScriptObject_FindMemberByName(param.obj, "player_id");
                RValue* message = ScriptObject_FindMemberByName(param.obj, "message");
                // A message wins over a player id, so chat events are recorded by their text. The
                // id goes through int because to_string of the real 1 would give "1.000000". An
                // event with neither, such as 1008, leaves the string empty.
                if (message && RValue_Kind(message) == RVK_STRING) member = Arg_ReadString(message, 0);
                else if (id && RValue_Kind(id) == RVK_NUMBER) member = std::to_string(int(id->real));
            }
            DeliveredEvents().push_back({subtype, Rollback_State().eventId, member});
        };
        services.world.update = [] {
            ++Seen().updates;
            Seen().lockedInUpdate = Random_IsSeedReadOnly();
            // Takes a number from whichever generator is active at this moment; the draw recorder
            // does the same, which lets the test tell the two states apart.
            Seen().updateDraw = Random_Next();
        };
        services.world.draw = [] {
            ++Seen().draws;
            Seen().lockedInDraw = Random_IsSeedReadOnly();
            Seen().drawDraw = Random_Next();
        };
        Runner_SetServices(services);
        DeliveredEvents().clear();
        Seen() = Phases{};
        RollbackGameState& st = Rollback_State();
        st.session = std::make_unique<RollbackSession>();
        st.session->StartSinglePlayer(Rollback_GetCallbacks(), true, false);  // manual start: never starts
        st.sessionType = kRollbackTypeSingle;
        st.playerCount = 2;
        // Player 1 starts as joined, so each state the events write can be told from the starting
        // one.
        st.players[1].state = "JOINED";
        g_PendingRoom = kPendingNone;
    }
    void TearDown() override {
        // The game is ended while the recorders are still installed, so anything it calls through
        // the services goes to them and not to the saved ones.
        Rollback_EndGame();
        Runner_SetServices(m_saved);
        ObjectTest::TearDown();
    }
    // Builds one event and hands it to the engine's handler, which must answer 1 for each code
    // posted here, the unknown 4242 included. The text is cut to 127 characters and a closing
    // zero.
    static void Post(int32_t code, int32_t first = 0, int32_t second = 0, const char* text = nullptr) {
        RollbackEvent event;
        event.code = code;
        event.payload.first = first;
        event.payload.second = second;
        if (text) snprintf(reinterpret_cast<char*>(event.payload.bytes), 128, "%s", text);
        EXPECT_EQ(Rollback_OnEvent(event), 1);
    }
    RunnerServices m_saved{};
};

TEST_F(RollbackEvents, EventsArePrintedAppliedAndRunAsOther78) {
    CaptureConsole console;
    RollbackGameState& st = Rollback_State();
    Post(1000, 1);
    // Connecting makes an entry that holds -1, no object yet; at() would throw if the entry were
    // missing.
    EXPECT_EQ(st.playerObjects.at(1), -1);
    Post(1006, 1, 500);
    EXPECT_EQ(st.players.at(1).state, "INTERRUPTED");
    Post(1007, 1);
    EXPECT_EQ(st.players.at(1).state, "RESUMED");
    Post(1004, 1);
    // Disconnecting removes the object entry altogether, while the player's own record stays and
    // takes the new state.
    EXPECT_EQ(st.playerObjects.count(1), 0u);
    EXPECT_EQ(st.players.at(1).state, "DISCONNECTED");
    // The second number is the receiver: -1 prints as "everyone", another value as that player's
    // number.
    Post(1013, 0, -1, "hello");
    Post(1013, 0, 1, "hi");
    Post(1008);
    EXPECT_TRUE(st.leaveRequested);
    EXPECT_FALSE(st.gameStarted);
    Post(4242);  // unknown: nothing

    const std::vector<std::pair<int64_t, std::string>> expected = {
        {1000, "1"}, {1006, "1"}, {1007, "1"}, {1004, "1"}, {1013, "hello"}, {1013, "hi"}, {1008, ""}};
    // Seven records are expected from eight posts, which proves that 4242 ran no event. The check
    // also keeps the indexing below in range.
    ASSERT_EQ(DeliveredEvents().size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        // The subtype is the same for each session event; what tells them apart is the code,
        // stored as the event id.
        EXPECT_EQ(DeliveredEvents()[i].subtype, kRollbackOtherEvent);
        EXPECT_EQ(DeliveredEvents()[i].id, expected[i].first) << i;
        EXPECT_EQ(DeliveredEvents()[i].member, expected[i].second) << i;
    }
    for (const char* line : {"Connected to player 1.\n", "Connection to player 1 interrupted, timeout: 500\n",
                             "Connection to player 1 resumed.\n", "Disconnected from player 1.\n",
                             "Received chat message from player 0 to everyone: \"hello\".\n",
                             "Received chat message from player 0 to 1: \"hi\".\n", "Game is full!\n"})
        EXPECT_TRUE(console.Contains(line)) << line << console.Text();
}

// While the wait time lies ahead, frames neither simulate nor draw; the
// simulation runs with the seed locked and its own generator state, the draw
// with the ordinary one.
TEST_F(RollbackEvents, TheWaitTimeHoldsTheSimulationAndTheRandomStatesStaySeparate) {
    CaptureConsole console;
    RollbackGameState& st = Rollback_State();
    // Set before the post, because the wait is given in frames: 600 frames at 60 per second are
    // 10000000 microseconds.
    g_GameTimer.SetFPS(60);
    Post(1005, 600);  // ten seconds of frames
    EXPECT_TRUE(DeliveredEvents().empty());
    // The clock is read again after the post, so the limit is 9 seconds and not 10, leaving one
    // second for the time in between.
    EXPECT_GT(st.waitUntil, Timing_Time() + 9000000);
    Rollback_FrameCallback(nullptr);
    EXPECT_EQ(Seen().updates, 0);
    EXPECT_EQ(Seen().draws, 0);

    // A time other than 0 that has already gone by; the callback sets it back to 0 when it finds
    // the wait over, and then runs the frame.
    st.waitUntil = 1;  // long past
    Random_Seed(99);
    RandomState ordinary;
    // Taken before the callback, so the number the draw should get can be produced again from the
    // same point.
    Random_SaveState(&ordinary);
    Rollback_FrameCallback(nullptr);
    EXPECT_EQ(st.waitUntil, 0);
    EXPECT_EQ(Seen().updates, 1);  // before the start: Update under the guard
    EXPECT_EQ(Seen().draws, 1);
    EXPECT_TRUE(Seen().lockedInUpdate);
    EXPECT_FALSE(Seen().lockedInDraw);
    EXPECT_FALSE(Random_IsSeedReadOnly());
    // The draw took the ordinary generator's next number; the simulation's
    // number came from the session's state, which the callback parked again.
    Random_RestoreState(&ordinary);
    // If the update had used the ordinary generator, the draw would have received its second
    // number and this would fail.
    EXPECT_EQ(Seen().drawDraw, Random_Next());
    RandomState session = st.sessionRandom;
    EXPECT_NE(memcmp(&session, &ordinary, sizeof session), 0);
    EXPECT_EQ(g_ManagedGuardDepth, 0);
    // The draw is the last phase to set the guard's message, and the text stays after the depth
    // has gone back to 0.
    EXPECT_STREQ(g_ManagedGuardMessage, "Managed object can't be changed during the draw event");
}

}  // namespace

namespace {

// Packed through the bits and decoded back: the pad axis and analogue
// button of slot 0, and the mouse in room and window coordinates.
class RollbackDecode : public ObjectTest {
protected:
    void SetUp() override {
        ObjectTest::SetUp();
        IO_Init(InputFileOptions{});
        RollbackInput_Reset();
        InputServices services{};
        // Room x is made to differ from window x by 25, so a mix-up of the two shows, and a small
        // window x gives a negative room x.
        services.windowToRoom = [](int32_t x, int32_t y, int32_t* rx, int32_t* ry) {
            *rx = x - 25;
            *ry = y;
            return true;
        };
        Input_SetServices(services);
        Gamepad_InitDevices();
    }
    void TearDown() override {
        Gamepad_Release();
        RollbackInput_Reset();
        IO_End();
        Input_SetServices(InputServices{});
        ObjectTest::TearDown();
    }
    // Player 0's input packed from the devices now, as the session hands it back.
    static double Decoded(const char* member) {
        RollbackByteBuffer& local = RollbackInput_GatherLocal();
        RollbackByteBuffer& synced = RollbackInput_GetSynced();
        // The packed bytes go to the start of the synced buffer, which is player 0's place;
        // Distribute then passes them on to where Decode reads them.
        std::copy_n(local.Data(), local.Length(), synced.Data());
        RollbackInput_Distribute();
        RValue out = g_undefinedRV;
        RollbackInput_Decode(0, false, &out);
        // The number is taken out before the struct is freed, because the member belongs to that
        // struct.
        const double value = JS_NumericValue(ScriptObject_FindMemberByName(out.obj, member));
        RValue_Free(&out);
        return value;
    }
};

TEST_F(RollbackDecode, PadAndMouseValuesComeBackFromTheirBits) {
    RValue definition = g_undefinedRV;
    ScriptObject* def = RValue_NewStruct(&definition);
    ScriptObject_AddMemberReal(def, "stick", 0x8011, 0);
    ScriptObject_AddMemberReal(def, "trigger", 0x8007, 0);
    ScriptObject_AddMemberReal(def, "room_x", kRollbackMouseRoomX, 0);
    ScriptObject_AddMemberReal(def, "window_y", kRollbackMouseWindowY, 0);
    CaptureConsole console;
    RollbackInput_Define(def);
    RValue_Free(&definition);
    // The fields add up to 63 bits; adding 7 before dividing rounds up to whole bytes, here 70 / 8
    // = 8.
    EXPECT_EQ(RollbackInput_GetSize(), (9 + 8 + 32 + 14 + 7) / 8);
    // Comes after the definition, which settles how many bytes a player's input takes.
    RollbackInput_Allocate(1);

    g_InputPlatform.windowX[0] = 20;
    g_InputPlatform.windowY[0] = 20000;
    EXPECT_EQ(Decoded("stick"), 0.0) << "a disconnected slot reads 0: the axis at rest";
    EXPECT_EQ(Decoded("room_x"), -5.0);
    // The field is 14 bits wide, so 20000 loses 16384 and comes back as 3616. The room x of 20 -
    // 25 = -5 keeps its sign.
    EXPECT_EQ(Decoded("window_y"), 3616.0);

    GamepadDevice* pad = Gamepad_Get(0);
    pad->SetConnected(true);
    float buttons[8] = {};
    // Checks both ends of the axis and its rest position; a value in between could come back
    // rounded, as the axis is packed into a few bits.
    for (auto [value, decoded] : {std::pair{-1.0f, -1.0}, {0.0f, 0.0}, {1.0f, 1.0}}) {
        const float axes[2] = {value, 0};
        pad->TakeValues(buttons, axes);
        EXPECT_FLOAT_EQ(Decoded("stick"), decoded) << value;
    }
    const int32_t trigger = GamepadMapping_ButtonIndex(0, 0x8007);  // the arcade pad's button 6
    // Stops the test if the mapping differs, since the index is used next to write into the
    // eight-element array.
    ASSERT_EQ(trigger, 6);
    buttons[trigger] = 1;
    const float axes[2] = {0, 0};
    pad->TakeValues(buttons, axes);
    EXPECT_FLOAT_EQ(Decoded("trigger"), 1.0f);
}

}  // namespace
