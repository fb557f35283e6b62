// A game that ends while a sweep is under way (cycles run back to back, so
// nearly every end falls in one) with copy-on-write arrays: the arrays the
// collector thread has freed so far stay until the objects of the same sweep
// that hold them are freed and their deferred releases made, however the
// teardown cuts the sweep short. 150 instances a frame hold two arrays each
// and are destroyed the next frame beside 3,000 garbage arrays; the games
// end at a range of frames, each run a few times. The address sanitizer
// reports a read of a deleted array (and the verification build a freed
// reachable object); the run must end cleanly with its last line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/garbage_games.h"
#include "support/runner_process.h"
#include "support/test_env.h"

namespace {

// ctrl (object 0) destroys last frame's holders (object 1), then makes 150
// more: for each, two arrays first (global.ta, global.tb), which the new
// holder's Create event takes as self.a and self.b, so that an array's slot
// tends to lie below its holder's and the collector thread frees it first;
// then 3,000 garbage arrays. Copy-on-write is on (option bit 29).
std::string EndMidSweepGame(int endAt) {
    const std::string holderCreate = Global("ta").code + "pop.v.v -1 var:a:0xA0000000\n" + Global("tb").code +
                                     "pop.v.v -1 var:b:0xA0000000\n";
    const std::string make = SetGlobal("ta", Call("@@NewWFLArray@@", {Global("n"), Num(1)})) +
                             SetGlobal("tb", Call("@@NewWFLArray@@", {Global("n")})) +
                             Drop(Call("instance_create_depth", {Num(0), Num(0), Num(0), Num(1)}));
    const std::string step =
        With(Num(1), Drop(Call("instance_destroy"))) + GarbageGame_RepeatOnStack("made", 150, make) +
        GarbageGame_RepeatOnStack("garbage", 3000, Drop(Call("@@NewWFLArray@@", {Num(7)}))) +
        SetGlobal("n", {Global("n").code + Num(1).code + "add.v.v\n"}) +
        GarbageGame_AtFrame(endAt, Print(Str("ending")) + Drop(Call("game_end")));
    return GarbageGame_Header("End mid sweep") + "options flags=0x20000000\n" +
           Script_Code("code holder_create", holderCreate + "exit\n") +
           Script_Code("code step_code", step + "exit\n") +
           "object ctrl\nevent ctrl step 0 step_code\nobject holder\nevent holder create 0 holder_create\n"
           "room rm speed=60\ninstance rm ctrl 0 0 100001\n";
}

TEST(GCEndMidSweepProcess, AGameEndedDuringASweepFreesEachArrayAfterItsHolders) {
    const std::string dir = Test_MakeTempDir("gc_end_mid_sweep");
    std::vector<std::string> runs;
    std::vector<int> ends;
    for (int endAt = 35; endAt <= 80; endAt += 5) {
        const std::string game =
            RunnerProcess_GameArg(RunnerProcess_WriteDescribedGame(dir, "end" + std::to_string(endAt), EndMidSweepGame(endAt)));
        for (int repeat = 0; repeat < 2; ++repeat) {
            runs.push_back(game);
            ends.push_back(endAt);
        }
    }
    const std::vector<RunnerProcessResult> results = RunnerProcess_RunAll(runs, true);
    for (size_t i = 0; i < results.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "game_end at frame " << ends[i]);
        EXPECT_EQ(results[i].status, 0) << results[i].output;
        EXPECT_TRUE(results[i].Has("ending")) << results[i].output;
        EXPECT_FALSE(results[i].Has("AddressSanitizer")) << results[i].output;
    }
}

}  // namespace
