// Games that make garbage every frame keep their heap bounded: the collector
// keeps pace with any rate of garbage, whatever the machine's speed, and a
// game that changes room every frame collects too. The figures are the
// collector's own object counts at chosen frames, never times, so that they
// hold under the sanitizers and on a loaded machine.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/garbage_games.h"
#include "support/runner_process.h"
#include "support/test_env.h"

namespace {

// The generation counts a game printed at a frame.
std::vector<long> GarbageCountsAt(const RunnerProcessResult& run, int frame) {
    return GarbageGame_CountsAt(run.output, frame);
}

long GarbageYoung(const std::vector<long>& counts) { return counts.size() == 5 ? counts[0] + counts[1] : -1; }

long GarbageTotal(const std::vector<long>& counts) {
    long total = 0;
    for (long c : counts) total += c;
    return counts.size() == 5 ? total : -1;
}

std::string GarbageWrite(const std::string& dir, const std::string& name, const std::string& description) {
    return RunnerProcess_GameArg(RunnerProcess_WriteDescribedGame(dir, name, description));
}

// 1,000 structs holding an array a frame into one variable: at every frame
// printed, generation 0 holds at most 20 frames' objects and the table no
// more than that and what the game loaded; the last printing (after frames
// of the same garbage) holds no more than the first.
TEST(GCGarbageProcess, AGameThatMakesStructsEveryFrameKeepsItsHeapBounded) {
    const std::string dir = Test_MakeTempDir("gc_garbage_structs");
    constexpr int kPerFrame = 1000;
    constexpr long kFrameObjects = 2 * kPerFrame;
    const std::vector<int> frames = {100, 200, 300, 400};
    const RunnerProcessResult run = RunnerProcess_Run(GarbageWrite(dir, "structs", GarbageGame_Structs(kPerFrame, 400, frames)));
    ASSERT_EQ(run.status, 0) << run.output;
    long first = -1;
    for (int frame : frames) {
        const std::vector<long> counts = GarbageCountsAt(run, frame);
        ASSERT_EQ(counts.size(), 5u) << frame << "\n" << run.output;
        EXPECT_LE(counts[0], 20 * kFrameObjects) << "frame " << frame;
        EXPECT_LE(GarbageTotal(counts), 20 * kFrameObjects + 1000) << "frame " << frame;
        if (first < 0) first = GarbageTotal(counts);
    }
    EXPECT_LE(GarbageTotal(GarbageCountsAt(run, frames.back())), first + 10 * kFrameObjects);
}

// Once the game stops making structs (at frame 200), the table is back to
// what the game keeps within 60 frames.
TEST(GCGarbageProcess, TheHeapReturnsToTheLiveSetSoonAfterTheAllocationStops) {
    const std::string dir = Test_MakeTempDir("gc_garbage_stop");
    const RunnerProcessResult run =
        RunnerProcess_Run(GarbageWrite(dir, "stops", GarbageGame_Structs(1000, 260, {199, 260}, 200)));
    ASSERT_EQ(run.status, 0) << run.output;
    const std::vector<long> busy = GarbageCountsAt(run, 199), after = GarbageCountsAt(run, 260);
    ASSERT_EQ(busy.size(), 5u) << run.output;
    ASSERT_EQ(after.size(), 5u) << run.output;
    EXPECT_GT(GarbageTotal(busy), 2000) << "the garbage must be there while it is made";
    // What the game loaded and keeps: far below a frame's 2,000 objects.
    EXPECT_LE(after[0], 200) << run.output;
    EXPECT_LE(GarbageTotal(after), GarbageTotal(busy) - 1800) << run.output;
}

// Instances made and destroyed every frame (with a map, a list, a buffer, a
// surface, a string and an array made and dropped beside them): generations
// 0 and 1, where the destroyed instances wait for the sweep, hold no more
// than about 40 frames' instances however long the game runs (the sweep
// frees instances as fast as they die: it had fallen to the pace of the
// table's growth, 20,000 objects and more), deep cycles promoting some of
// them included. The bound follows from counts, not from how fast either
// thread runs: an instance alive when a young cycle marks it is promoted to
// generation 1, which is collected next once more than 1,024 objects were
// promoted into it (it holds few live ones), so generation 1 holds at most
// those and a cycle's promotions, and generation 0 what the cycles in
// progress have not swept: each frame step frees at least as many dead
// instances as objects were made since the last one, whatever its time
// limit says. Under the thread sanitizer, where freeing an instance takes
// tens of microseconds, the time limit once cut that work short and
// generation 0 grew to 3,000-4,700 objects by frame 500. The game's sweeps are
// small, so they stay on the game thread: the extras game runs a third time
// with the collector thread sleeping 10 ms after each piece of its work, and
// the bound holds the same (handed to the thread, the sweeps waited for it
// frames at a time: 2,000-2,400 young objects on a loaded machine, 6,000 with
// the thread slowed so).
TEST(GCGarbageProcess, InstancesMadeAndDestroyedEveryFrameAreCollectedFromEveryGeneration) {
    const std::string dir = Test_MakeTempDir("gc_garbage_churn");
    const std::vector<int> frames = {500, 3000};
    const std::string extras = GarbageWrite(dir, "extras", GarbageGame_Churn(true, 3000, frames));
    const std::vector<RunnerProcessResult> runs =
        RunnerProcess_RunAll({GarbageWrite(dir, "plain", GarbageGame_Churn(false, 3000, frames)), extras, extras},
                             false, {"", "", "WF_GC_THREAD_PIECE_SLEEP_US=10000"});
    for (const RunnerProcessResult& run : runs) {
        ASSERT_EQ(run.status, 0) << run.output;
        for (int frame : frames) EXPECT_LE(GarbageYoung(GarbageCountsAt(run, frame)), 2000) << "frame " << frame << "\n" << run.output;
        // 150,000 instances were made by the end: the heap holds a few
        // thousand objects, not what the game made.
        EXPECT_LE(GarbageTotal(GarbageCountsAt(run, 3000)), 3000) << run.output;
    }
}

// A persistent controller that changes room every frame (room_goto between
// two rooms, each with an instance that ends with it, or room_restart): every
// frame collects, so the objects of the rooms left and the instances that
// ended with them do not pile up.
TEST(GCGarbageProcess, AGameThatChangesRoomEveryFrameStillCollects) {
    const std::string dir = Test_MakeTempDir("gc_garbage_rooms");
    const std::vector<int> frames = {200, 2000};
    const std::vector<RunnerProcessResult> runs =
        RunnerProcess_RunAll({GarbageWrite(dir, "goto", GarbageGame_Rooms(false, 2000, frames)),
                              GarbageWrite(dir, "restart", GarbageGame_Rooms(true, 2000, frames))});
    for (const RunnerProcessResult& run : runs) {
        ASSERT_EQ(run.status, 0) << run.output;
        const std::vector<long> early = GarbageCountsAt(run, 200), late = GarbageCountsAt(run, 2000);
        ASSERT_EQ(late.size(), 5u) << run.output;
        // Without collection, generation 0 gains an object for each change
        // and each instance that ended with its room: 4,000 by frame 2,000.
        EXPECT_LE(GarbageYoung(late), 1000) << run.output;
        EXPECT_LE(GarbageTotal(late), GarbageTotal(early) + 500) << run.output;
    }
}

// gc_collect in a Step that also changes room: the struct dropped in that
// Step is collected by that frame's collection (the next frame, which
// changes room too, finds the weak reference dead).
TEST(GCGarbageProcess, GcCollectInAFrameThatChangesRoomCollects) {
    const std::string dir = Test_MakeTempDir("gc_garbage_collect");
    const std::string body =
        GarbageGame_AtFrame(10, SetGlobal("w", Call("weak_ref_create", {Call("@@NewObject@@")})) +
                                    Drop(Call("gc_collect")) + Print(Call("weak_ref_alive", {Global("w")}))) +
        GarbageGame_AtFrame(11, Print(Call("weak_ref_alive", {Global("w")})));
    for (bool restart : {false, true}) {
        SCOPED_TRACE(restart ? "room_restart" : "room_goto");
        const RunnerProcessResult run =
            RunnerProcess_Run(GarbageWrite(dir, restart ? "restart" : "goto", GarbageGame_Rooms(restart, 12, {}, body)));
        ASSERT_EQ(run.status, 0) << run.output;
        // The frame counter n is counted after the body: frame 10's body runs
        // in the 11th Step.
        RunnerProcess_ExpectLines(run, {"1", "0"});
    }
}

}  // namespace
