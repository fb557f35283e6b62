// The session library with a fake game in place of the engine: a state of a
// frame number, a running total of the inputs and a counter. The fake counts
// the callbacks it receives; a variant draws an extra number on every re-run,
// which the sync test must catch.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "rollback/rollback_platform.h"
#include "rollback/rollback_session.h"

namespace {

// Drives the session through a small game whose whole state is a FakeState, copied byte for byte
// when saved and loaded. Frame lets the session idle, hands in local input and simulates; Simulate
// fetches the synchronised input, changes the state and tells the session that the frame is done.
// In a sync test the session then loads an earlier state and calls back into AdvanceFrame, which
// simulates the frame again. The game's session pointer must be set before frames run. Counters
// kept outside the saved state show which callbacks came, and later tests check the ring, the log
// and the platform helpers directly.
struct FakeState {
    int64_t frame;
    int32_t total;
    int32_t draws;
};

// Plays the engine's part in the callbacks. It does not own the session, and `players` and
// `inputSize` must match what the session was started with, because Simulate sizes its input
// buffer from them.
class FakeGame : public RollbackCallbacks {
public:
    explicit FakeGame(int32_t players = 1, int32_t inputSize = 1, bool drawOnRerun = false)
        : players(players), inputSize(inputSize), drawOnRerun(drawOnRerun) {}

    int32_t SaveState(uint8_t** state, int32_t* stateSize, uint8_t** ids, int32_t* idsSize) override {
        // Kept outside `game`, like the other counters, so a load does not turn it back.
        ++saves;
        *state = AllocBuffer(sizeof(FakeState));
        memcpy(*state, &game, sizeof game);
        *stateSize = sizeof game;
        *ids = AllocBuffer(4);
        // An id list with the count 0, since this game has no instances.
        memset(*ids, 0, 4);
        *idsSize = 4;
        return 1;
    }
    // Returns 0 and leaves the outputs alone; the fake has no packed form of its state.
    int32_t CompressState(const uint8_t*, int32_t, uint8_t**, int32_t*) override { return 0; }
    int32_t LoadState(const uint8_t* state, int32_t size, const uint8_t*, int32_t) override {
        ++loads;
        EXPECT_EQ(size, int32_t(sizeof game));
        // The whole state is replaced, so frame, total and draws all go back together.
        memcpy(&game, state, sizeof game);
        return 1;
    }
    int32_t DecompressState(const uint8_t*, int32_t, uint8_t**, int32_t*) override { return 0; }
    int32_t LogState(const char* name, const uint8_t*, int32_t) override {
        // Only the name is kept, which is enough to check which dumps were asked for and in what
        // order.
        logged.push_back(name);
        return 0;
    }
    int32_t DiffStates(const uint8_t*, int32_t, const uint8_t*, int32_t) override {
        ++diffs;
        return 0;
    }
    uint8_t* AllocBuffer(int32_t size) override {
        // Counts buffers handed out and not yet returned. It must be back at 0 once the session is
        // gone.
        ++live;
        return new uint8_t[size_t(size)];
    }
    void FreeBuffer(uint8_t* buffer) override {
        --live;
        delete[] buffer;
    }
    // One simulated frame: the synchronised input joins the total.
    int32_t AdvanceFrame() override {
        ++reruns;
        // A re-run takes the same path as a first run, so any difference in the result comes from
        // the input, the loaded state or the extra draw.
        Simulate(true);
        return 0;
    }
    int32_t OnEvent(const RollbackEvent& event) override {
        events.push_back(event);
        return 1;
    }
    // The fake is ready at once, so a start never waits for the game.
    bool ReadyCheck() override { return true; }

    void Simulate(bool rerun) {
        std::vector<uint8_t> inputs(size_t(players * inputSize));
        session->SyncInput(inputs.data(), int32_t(inputs.size()), nullptr);
        // Each byte is weighted by its place, so inputs given to the wrong player show. Bytes 3
        // and 5 add 3 + 10 = 13, and swapped they add 5 + 6 = 11.
        for (size_t i = 0; i < inputs.size(); ++i) game.total += inputs[i] * int32_t(i + 1);
        ++game.frame;
        if (rerun && drawOnRerun) ++game.draws;  // a number drawn outside the saved state's control
        // Comes last, when the frame's changes are complete, because the session may save or load
        // `game` during this call.
        session->AdvanceFrame();
    }
    // A frame as the engine runs it: idle, local input, simulation.
    void Frame(uint8_t local) {
        // Idle comes first because it starts the session; before that, local input is refused with
        // kRollbackNotStarted.
        session->Idle();
        // When the input is refused, nothing is simulated and the frame counter stays where it is.
        if (session->AddLocalInput(0, &local, 1) == kRollbackOk) Simulate(false);
    }

    RollbackSession* session = nullptr;
    int32_t players, inputSize;
    bool drawOnRerun;
    FakeState game{};
    int saves = 0, loads = 0, diffs = 0, reruns = 0, live = 0;
    std::vector<std::string> logged;
    std::vector<RollbackEvent> events;
};

// Counts the places where `word` begins, moving on one character after each hit.
int Count(const std::string& text, const std::string& word) {
    int n = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
    return n;
}

TEST(RollbackChecksum, KnownVectors) {
    struct Case {
        std::vector<uint8_t> bytes;
        uint32_t expected;
    } cases[] = {
        {{}, 0xFFFFFFFFu},
        {{'a', 'b', 'c'}, 0xC52562C4u},
        {{0x01}, 0x00000001u},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Rollback_Checksum(c.bytes.data(), int32_t(c.bytes.size())), c.expected) << c.bytes.size();
}

// Python's model of the checksum over seeded random blocks (sizes across the
// 360-word folds, odd and even, bytes that read as negative words).
TEST(RollbackChecksum, MatchesPythonModelOverRandomBlocks) {
    // The tool's last argument is the number of blocks, which the count at the end of the test
    // must match.
    const std::string command = "/usr/bin/python3 " WF_SOURCE_DIR "/tools/rollback_checksum.py 7 40";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string text;
    char chunk[4096];
    while (size_t n = fread(chunk, 1, sizeof chunk, pipe)) text.append(chunk, n);
    // A script that fails must fail the test here, not pass on the lines it managed to print.
    ASSERT_EQ(pclose(pipe), 0);
    std::istringstream lines(text);
    std::string hex, expected;
    int blocks = 0;
    while (lines >> hex >> expected) {
        std::vector<uint8_t> bytes;
        // Two hex digits make one byte. The model prints "-" for an empty block, since reading by
        // words could not see an empty one, and a single character yields no pair.
        for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
        if (hex == "-") bytes.clear();
        EXPECT_EQ(Rollback_Checksum(bytes.data(), int32_t(bytes.size())), uint32_t(std::stoul(expected, nullptr, 16)))
            << bytes.size() << " bytes";
        ++blocks;
    }
    // Without this, output that cannot be split into pairs would leave the loop early and the test
    // would pass unchecked.
    EXPECT_EQ(blocks, 40);
}

TEST(RollbackSinglePlayer, FramesInputsAndStart) {
    FakeGame game;
    RollbackSession session;
    game.session = &session;
    // The frame is -1 without a backend and also after the start, until the first advance, so -1
    // alone does not tell the two apart.
    EXPECT_EQ(session.CurrentFrame(), -1);  // no backend
    EXPECT_EQ(session.Idle(), kRollbackNoSession);
    ASSERT_EQ(session.StartSinglePlayer(&game, false, false), kRollbackOk);
    EXPECT_EQ(session.CurrentFrame(), -1);
    int32_t handle = -1;
    // A single-player session takes only player number 1. Handles count from 0, so number 1
    // becomes handle 0.
    EXPECT_EQ(session.AddPlayer({0, 2}, &handle), kRollbackPlayerOutOfRange);
    EXPECT_EQ(session.AddPlayer({0, 1}, &handle), kRollbackOk);
    EXPECT_EQ(handle, 0);
    const uint8_t bits[2] = {0x01, 0x80};
    EXPECT_EQ(session.AddLocalInput(0, bits, 2), kRollbackNotStarted);
    // Filled with 0xFF so that a zero proves SyncInput wrote it.
    uint8_t out[2] = {0xFF, 0xFF};
    session.SyncInput(out, 2, nullptr);
    EXPECT_EQ(out[0], 0);  // the refused input left nothing

    // The session starts in Idle, not in StartSinglePlayer, which is why the input above was still
    // refused.
    session.Idle();
    ASSERT_EQ(game.events.size(), 1u);
    EXPECT_EQ(game.events[0].code, kRollbackEventRunning);
    const uint8_t more[2] = {0x02, 0x00};
    EXPECT_EQ(session.AddLocalInput(0, bits, 2), kRollbackOk);
    // Two inputs within one frame are combined bit by bit: 0x01 with 0x02 gives 0x03, and 0x80
    // with 0x00 stays 0x80.
    EXPECT_EQ(session.AddLocalInput(0, more, 2), kRollbackOk);
    int32_t flags = -1;
    session.SyncInput(out, 2, &flags);
    EXPECT_EQ(out[0], 0x03);
    EXPECT_EQ(out[1], 0x80);
    EXPECT_EQ(flags, 0);
    EXPECT_EQ(session.AdvanceFrame(), kRollbackOk);
    // The first advance takes the frame from -1 to 0.
    EXPECT_EQ(session.CurrentFrame(), 0);
    session.SyncInput(out, 2, nullptr);
    EXPECT_EQ(out[0], 0);  // the advance cleared the input
    // Calls that have no meaning for one player report that they are unsupported, while
    // SyncOnFrame is accepted.
    EXPECT_EQ(session.SetFrameDelay(2), kRollbackUnsupported);
    EXPECT_EQ(session.SetRandomInput(true), kRollbackUnsupported);
    EXPECT_EQ(session.SetPlayerPrefsFor(bits, 1, 1), kRollbackUnsupported);
    EXPECT_EQ(session.SyncOnFrame(1), kRollbackOk);
    session.Idle();
    EXPECT_EQ(game.events.size(), 1u);  // started once
}

TEST(RollbackBackends, ManualStartAndPreferences) {
    for (bool syncTest : {false, true}) {
        SCOPED_TRACE(syncTest ? "sync test" : "single player");
        FakeGame game;
        RollbackSession session;
        game.session = &session;
        // Starts the chosen backend afresh on the same session. The events are cleared first, so
        // each part of the test counts only its own.
        auto start = [&](bool manual, bool prefs) {
            game.events.clear();
            if (syncTest) session.StartSyncTest(&game, "game", 2, 1, manual, prefs);
            else session.StartSinglePlayer(&game, manual, prefs);
        };
        start(true, false);
        // With a manual start, idling alone must not start the game, however often it happens.
        for (int i = 0; i < 3; ++i) session.Idle();
        EXPECT_TRUE(game.events.empty());
        // StartGame only allows the start; the event comes from the next Idle, and once.
        EXPECT_EQ(session.StartGame(), kRollbackOk);
        session.Idle();
        session.Idle();
        ASSERT_EQ(game.events.size(), 1u);
        EXPECT_EQ(game.events[0].code, kRollbackEventRunning);

        start(false, true);
        const std::vector<uint8_t> prefs(801, 7);
        // With preferences in use, StartGame is refused until they have been set.
        EXPECT_EQ(session.StartGame(), kRollbackNotAllowed);
        // The limit is 800 bytes: 801 is refused and exactly 800 is accepted.
        EXPECT_EQ(session.SetPlayerPrefs(prefs.data(), 801), kRollbackPayloadTooLarge);
        EXPECT_EQ(session.SetPlayerPrefs(prefs.data(), 800), kRollbackOk);
        ASSERT_EQ(game.events.size(), 1u);
        EXPECT_EQ(game.events[0].code, kRollbackEventPrefs);
        EXPECT_EQ(game.events[0].payload.first, 0);
        // For a preferences event, `first` is the player's handle and `second` the size in bytes.
        EXPECT_EQ(game.events[0].payload.second, 800);
        EXPECT_EQ(game.events[0].payload.bytes[799], 7);
        session.Idle();
        EXPECT_EQ(game.events.size(), 1u);  // use-preferences waits for StartGame
        EXPECT_EQ(session.StartGame(), kRollbackOk);
        session.Idle();
        EXPECT_EQ(game.events.back().code, kRollbackEventRunning);
        // Once the game runs, its preferences can no longer be changed.
        EXPECT_EQ(session.SetPlayerPrefs(prefs.data(), 10), kRollbackNotAllowed);

        start(false, false);
        EXPECT_EQ(session.SetPlayerPrefs(prefs.data(), 10), kRollbackNotAllowed);  // preferences not in use
        // Chat: cut to 127 bytes and a terminator.
        const std::string longText(200, 'x');
        // The -1 passed here comes back as the event's `second`. Of the 200 characters 127 remain,
        // because the terminator takes the last byte of 128.
        EXPECT_EQ(session.Backend()->SendChat(longText.c_str(), -1), kRollbackOk);
        ASSERT_EQ(game.events.back().code, kRollbackEventChat);
        EXPECT_EQ(game.events.back().payload.second, -1);
        EXPECT_EQ(strlen(reinterpret_cast<const char*>(game.events.back().payload.bytes)), 127u);
    }
}

TEST(RollbackSyncTest, PlayersAndInputBounds) {
    FakeGame game(4, 2);
    RollbackSession session;
    game.session = &session;
    session.StartSyncTest(&game, "game", 4, 2, false, false);
    // Random input is switched off so that the bytes of players without input stay 0 and can be
    // checked.
    session.SetRandomInput(false);
    // Numbers 1 to 4 become handles 0 to 3, and both neighbours of that range, 0 and 5, are
    // refused below.
    for (int number : {1, 2, 3, 4}) {
        int32_t handle = -1;
        EXPECT_EQ(session.AddPlayer({number == 1 ? 0 : 1, number}, &handle), kRollbackOk);
        EXPECT_EQ(handle, number - 1);
    }
    for (int number : {0, 5}) EXPECT_EQ(session.AddPlayer({1, number}, nullptr), kRollbackPlayerOutOfRange);
    const uint8_t bits[2] = {0x11, 0x22};
    EXPECT_EQ(session.AddLocalInput(2, bits, 2), kRollbackNotStarted);
    session.Idle();
    // Handle 2 with 2 bytes for each player owns bytes 4 and 5 of the synchronised input.
    EXPECT_EQ(session.AddLocalInput(2, bits, 2), kRollbackOk);
    EXPECT_EQ(session.AddLocalInput(9, bits, 2), kRollbackPlayerOutOfRange);
    // A short buffer gets only what fits: players 0 and 1 and half of 2.
    uint8_t out[8];
    memset(out, 0xEE, sizeof out);
    session.SyncInput(out, 5, nullptr);
    EXPECT_EQ(out[4], 0x11);
    // The byte just past the given size keeps its 0xEE, so the copy stopped in the middle of a
    // player.
    EXPECT_EQ(out[5], 0xEE);
    session.SyncInput(out, 8, nullptr);
    EXPECT_EQ(out[4], 0x11);
    EXPECT_EQ(out[5], 0x22);
    EXPECT_EQ(out[0], 0);
}

// A deterministic game: 1,000 frames, each re-simulated once, no mismatch.
TEST(RollbackSyncTest, DeterministicGameRunsWithoutMismatch) {
    // A fixed seed makes player 2's random input the same from run to run.
    RollbackPlatform_SeedRandom(1234);
    FakeGame game(2, 1);
    {
        // The session lives in an inner scope, so it is gone before the buffers are counted, while
        // the game it calls back into is still there.
        RollbackSession session;
        game.session = &session;
        session.StartSyncTest(&game, "game", 2, 1, false, false);
        testing::internal::CaptureStderr();
        // The input wraps at 256, for example frame 37 gives 259, stored as 3, so the values vary
        // over the run.
        for (int frame = 0; frame < 1000; ++frame) game.Frame(uint8_t(frame * 7));
        const std::string errors = testing::internal::GetCapturedStderr();
        EXPECT_EQ(errors, "");
        // A re-run adds a frame as well, so 1000 here means that each one was preceded by a load
        // that took a frame away.
        EXPECT_EQ(game.game.frame, 1000);  // re-runs come back from the loaded state
        EXPECT_EQ(game.reruns, 999);       // the advance from frame 0 is not checked
        EXPECT_EQ(game.loads, 999);
        EXPECT_EQ(game.diffs, 0);
        EXPECT_EQ(session.CurrentFrame(), 999);
        // Guards against a run in which no input arrived and there was nothing that could differ.
        EXPECT_NE(game.game.total, 0);  // the random input of player 2 took part
    }
    EXPECT_EQ(game.live, 0);  // the ring's buffers all went back
}

TEST(RollbackSyncTest, ExtraDrawOnRerunIsReportedEveryFrame) {
    FakeGame game(1, 1, true);
    RollbackSession session;
    game.session = &session;
    session.StartSyncTest(&game, "game", 1, 1, false, false);
    testing::internal::CaptureStderr();
    // Five frames make four checked advances. A re-run leaves draws one higher than the loaded
    // state had, so its checksum differs from the one saved.
    for (int frame = 0; frame < 5; ++frame) game.Frame(1);
    const std::string errors = testing::internal::GetCapturedStderr();
    // Frames 2 to 5 are checked; the first advance is exempt.
    EXPECT_EQ(Count(errors, "Checksum for frame "), 4) << errors;
    EXPECT_NE(errors.find("Checksum for frame 2 does not match saved ("), std::string::npos) << errors;
    // The frame count itself agrees after a re-run; only the contents differ.
    EXPECT_EQ(errors.find("Frame number"), std::string::npos);
    // Each mismatch logs two states, the original before the re-run, and asks for one diff: 4
    // checks give 8 logs and 4 diffs.
    ASSERT_EQ(game.logged.size(), 8u);
    EXPECT_EQ(game.logged[0], "state-original.log");
    EXPECT_EQ(game.logged[1], "state-rollback.log");
    EXPECT_EQ(game.diffs, 4);
}

TEST(RollbackSyncTest, SyncOnFrameSparesTwoAdvances) {
    FakeGame game(1, 1, true);
    RollbackSession session;
    game.session = &session;
    session.StartSyncTest(&game, "game", 1, 1, false, false);
    testing::internal::CaptureStderr();
    for (int frame = 0; frame < 3; ++frame) game.Frame(1);  // frame count 3
    // The checks made so far are taken as the base, so only loads after SyncOnFrame count.
    const int loadsBefore = game.loads;
    session.SyncOnFrame(1);
    game.Frame(1);  // the advance from 3: spared
    game.Frame(1);  // from 4: spared
    EXPECT_EQ(game.loads, loadsBefore);
    game.Frame(1);  // from 5: checked again
    EXPECT_EQ(game.loads, loadsBefore + 1);
    // Captured and dropped: this game mismatches on purpose, and only the number of loads matters
    // here.
    testing::internal::GetCapturedStderr();
}

using RollbackSyncDeathTest = testing::Test;
TEST_F(RollbackSyncDeathTest, LoadingAFrameTheRingNoLongerHoldsEndsTheProcess) {
    // The block runs in a child process, so the exit with code 1 ends that child and the other
    // tests go on.
    EXPECT_EXIT(
        {
            FakeGame game;
            RollbackSync sync;
            sync.Init({&game, 8, 0, 0});
            for (int i = 0; i < 22; ++i) sync.IncrementFrame();  // frame 22 overwrites frame 0's entry
            sync.LoadFrame(21);
            sync.LoadFrame(0);
        },
        testing::ExitedWithCode(1), "Assertion: state->frame == frame @ .*rollback_sync.cpp:[0-9]+ \\(pid:[0-9]+\\)");
    // An entry that was never filled is caught by its own assertion, before its frame number is
    // compared.
    EXPECT_EXIT(
        {
            FakeGame game;
            RollbackSync sync;
            sync.Init({&game, 8, 0, 0});
            sync.LoadFrame(0);  // never saved
        },
        testing::ExitedWithCode(1), "Assertion: state->state && state->state_size");
    // The message is matched as a regular expression, so the asterisks are escaped. Size 31 is
    // refused as over the limit and size 0 as empty.
    EXPECT_EXIT({ GameInput().Init(31); }, testing::ExitedWithCode(1),
                "Assertion: new_size <= GAMEINPUT_MAX_BYTES \\* GAMEINPUT_MAX_PLAYERS");
    EXPECT_EXIT({ GameInput().Init(0); }, testing::ExitedWithCode(1), "Assertion: new_size @");
}

// The log: off without "ggpo_log"; on standard output with the time prefix;
// into log-<pid>.log with "ggpo_log_file".
TEST(RollbackLog, EnvironmentSwitches) {
    unsetenv("ggpo_log");
    unsetenv("ggpo_log_file");
    // The reset makes the log read its switches again; a changed environment variable is followed
    // by one throughout this test.
    Rollback_LogReset();
    testing::internal::CaptureStdout();
    Rollback_Log("hidden %d\n", 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    setenv("ggpo_log", "TRUE", 1);
    Rollback_LogReset();
    testing::internal::CaptureStdout();
    Rollback_Log("shown %d\n", 2);
    const std::string shown = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(shown.size() > 6 && shown.find(" : shown 2\n") != std::string::npos) << shown;
    // In a prefix such as "12.345 : " the point is at 2 and the separator at 6, four apart: the
    // point and three digits.
    EXPECT_EQ(shown.find('.'), shown.find(" : ") - 4) << shown;  // seconds '.' three digits

    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // mkdtemp replaces the six X in place, so `folder` holds the real name afterwards.
    std::string folder = (std::filesystem::temp_directory_path() / "rollback_log_XXXXXX").string();
    ASSERT_NE(mkdtemp(folder.data()), nullptr);
    // The log file is made in the current directory, so the test moves into a folder of its own.
    ASSERT_EQ(chdir(folder.c_str()), 0);
    setenv("ggpo_log_file", "true", 1);
    Rollback_LogReset();
    testing::internal::CaptureStdout();
    Rollback_Log("to file\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // Read before the reset closes the log, so a line must have reached the file by the time the
    // log call returns.
    std::ifstream file(folder + "/log-" + std::to_string(getpid()) + ".log");
    std::string line;
    std::getline(file, line);
    EXPECT_NE(line.find(" : to file"), std::string::npos) << line;
    // The old directory is restored before the folder is removed, or the process would be left in
    // a directory that is gone.
    ASSERT_EQ(chdir(cwd), 0);
    Rollback_LogReset();  // closes the log file
    std::error_code error;
    std::filesystem::remove_all(folder, error);
    unsetenv("ggpo_log");
    unsetenv("ggpo_log_file");
    Rollback_LogReset();
}

TEST(RollbackPlatform, ConfigSwitchAndClock) {
    setenv("rollback_test_switch", "tRuE", 1);
    EXPECT_TRUE(RollbackPlatform_GetConfigBool("rollback_test_switch"));
    // Only the word "true" in any case switches on; "1" does not, and neither does a variable that
    // is not set.
    setenv("rollback_test_switch", "1", 1);
    EXPECT_FALSE(RollbackPlatform_GetConfigBool("rollback_test_switch"));
    unsetenv("rollback_test_switch");
    EXPECT_FALSE(RollbackPlatform_GetConfigBool("rollback_test_switch"));
    EXPECT_GE(RollbackPlatform_GetCurrentTimeMS(), 0);
    EXPECT_EQ(RollbackPlatform_GetProcessID(), int32_t(getpid()));
    RollbackPlatform_DebugBreak();  // untraced: the process goes on
}

}  // namespace
