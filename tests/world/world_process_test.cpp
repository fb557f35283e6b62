// The runner executable on games with objects, events and timelines. There
// are no rooms yet, so no instance exists: the event built-ins are reached
// from the global code, where self is not an instance.
#include <gtest/gtest.h>

#include <string>

#include "support/runner_process.h"
#include "support/test_env.h"

namespace {

// Writes game files into a temporary directory, runs the runner executable on them, and judges
// each run by its exit status and printed output. One game comes from a description on disk,
// others from text put together here, and the last has one word of its bytes changed. Good games
// must exit with 0, even when a ring of parents has to be cut. A built-in that needs an instance,
// or an object chunk that does not fit, must end the run with status 1 and a message.
class WorldProcess : public ::testing::Test {
protected:
    void SetUp() override { m_dir = Test_MakeTempDir("world_process"); }

    std::string WorldGame() {
        GameBuilder game;
        std::string error;
        EXPECT_TRUE(GameBuilder_ParseFile(std::string(WF_SOURCE_DIR) + "/games/world/world.game", &game, &error))
            << error;
        const std::string path = m_dir + "/world.ios";
        EXPECT_TRUE(game.WriteFiles(path));
        return path;
    }
    // A game whose global code calls one built-in with int arguments (pushed last first).
    std::string CallingGame(const std::string& name, const std::string& builtin, const std::string& pushes, int argc) {
        // obj_b gets index 1, the object that the event_perform_object case passes. The call's
        // result is popped unused, so a test can see only the status and the output.
        const std::string description = "object obj_a\nobject obj_b parent=obj_a\n"
                                        "code wfl_GlobalScript_init\n" +
                                        pushes + "asm call.i call:" + builtin + " " + std::to_string(argc) +
                                        "\nasm popnull.v\nasm exit.i\nglobal_init wfl_GlobalScript_init\n";
        return RunnerProcess_WriteDescribedGame(m_dir, name, description);
    }

    std::string m_dir;
};

TEST_F(WorldProcess, GlobalCodeQueriesObjectsTimelinesAndScripts) {
    RunnerProcessResult run = RunnerProcess_Run(RunnerProcess_GameArg(WorldGame()) + " -debugoutput x -frames 2");
    EXPECT_EQ(run.status, 0) << run.output;
    // object_get_name(1), object_get_parent(3), object_is_ancestor(3, 0), object_get_sprite(0),
    // timeline_get_name(0), timeline_size(0), timeline_max_moment(0), the added timeline's
    // name and last moment, a script and a built-in through script_execute, and
    // script_execute_ext's one argument from offset 1.
    const char* lines[] = {"obj_child\n", "1\n", "1\n", "4\n", "tl_walk\n", "2\n", "30\n", "__newtimeline3\n", "5\n",
                           "greet ran\n", "through script_execute\n", "b\n", "Preparing 5 objects:\n",
                           "CreateColPairs took", "Entering main loop."};
    size_t at = 0;
    for (const char* line : lines) {
        const size_t found = run.output.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << run.output;
        // Resuming one character past the match makes the two "1\n" entries need two separate
        // occurrences. Only the order is fixed; other output may lie between the lines.
        at = found + 1;
    }
}

TEST_F(WorldProcess, EventBuiltinsNeedAnInstance) {
    struct Case {
        const char* builtin;
        const char* pushes;
        int argc;
    };
    // Arguments are pushed last first: 0 then 3 calls event_perform(3, 0), and 0, 3, 1 calls
    // event_perform_object(1, 3, 0). Each integer is converted to a variable value before the
    // call.
    const Case cases[] = {
        {"event_perform", "asm push.i 0\nasm conv.i.v\nasm push.i 3\nasm conv.i.v\n", 2},
        {"event_user", "asm push.i 2\nasm conv.i.v\n", 1},
        {"event_perform_object", "asm push.i 0\nasm conv.i.v\nasm push.i 3\nasm conv.i.v\nasm push.i 1\nasm conv.i.v\n",
         3},
        {"event_inherited", "", 0},  // outside any event: the running object is none
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.builtin);
        RunnerProcessResult run = RunnerProcess_Run(
            RunnerProcess_GameArg(CallingGame(c.builtin, c.builtin, c.pushes, c.argc)) + " -frames 2");
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_TRUE(run.Has("Attempt to dispatch event on non-instance object")) << run.output;
        // The global code runs before the main loop, so an error there must stop the game without
        // a single frame.
        EXPECT_FALSE(run.Has("Entering main loop."));
    }
}

TEST_F(WorldProcess, AParentCycleIsCutAndTheGameRuns) {
    // The indices are obj_a 0, obj_b 1 and obj_c 2. The links 0 to 2 and 1 to 0 are taken first,
    // so obj_c's link to 1 is the one that would close the ring. The pushes then call
    // object_is_ancestor(0, 3).
    const std::string path = RunnerProcess_WriteDescribedGame(m_dir, "cycle",
                                                              "object obj_a parent=2\n"
                                                              "object obj_b parent=obj_a\n"
                                                              "object obj_c parent=obj_b\n"
                                                              "code wfl_GlobalScript_init\n"
                                                              "asm push.i 3\nasm conv.i.v\nasm push.i 0\nasm conv.i.v\n"
                                                              "asm call.i call:object_is_ancestor 2\n"
                                                              "asm call.i call:show_debug_message 1\n"
                                                              "asm popnull.v\nasm exit.i\n"
                                                              "global_init wfl_GlobalScript_init\n");
    RunnerProcessResult run = RunnerProcess_Run(RunnerProcess_GameArg(path) + " -frames 2");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(run.Has("Object obj_c (2): parent 1 would make a cycle of parents; the link is dropped")) << run.output;
    // From object 0 the cut chain goes to 2 and ends without meeting 3, so the answer is 0. The
    // newlines on both sides keep a 0 inside a longer number from matching.
    EXPECT_TRUE(run.Has("\n0\n")) << "the ancestry query ends: " << run.output;
    EXPECT_TRUE(run.Has("Entering main loop."));
}

TEST_F(WorldProcess, AMalformedObjectChunkRefusesTheGame) {
    GameBuilder game;
    std::string error;
    ASSERT_TRUE(GameBuilder_ParseText("object obj_a\ntimeline tl\nmoment tl 4\n", &game, &error)) << error;
    std::vector<uint8_t> bytes = game.Build();
    const uint32_t objt = game.layout.chunkOffsets.at("OBJT") + 8;
    GameBytes_SetU32(&bytes, objt, 0x01000000);  // more entries than the chunk holds
    const std::string path = m_dir + "/bad.ios";
    // The changed word exists only in this byte vector, so the vector is written out directly and
    // not through the builder.
    FILE* out = fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    fwrite(bytes.data(), 1, bytes.size(), out);
    // Closing flushes the buffered bytes, so the runner finds the complete file.
    fclose(out);
    RunnerProcessResult run = RunnerProcess_Run(RunnerProcess_GameArg(path) + " -frames 2");
    EXPECT_EQ(run.status, 1) << run.output;
    // 16777216 is 0x01000000 in decimal, so the message proves that the changed count word is what
    // was refused.
    EXPECT_TRUE(run.Has("Game file refused: OBJT count 16777216 does not fit its chunk")) << run.output;
    EXPECT_TRUE(run.Has("Failed to load the game")) << run.output;
}

}  // namespace
