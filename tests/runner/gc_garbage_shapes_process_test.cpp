// Garbage of every shape a game commonly makes (structs holding arrays and
// strings, nested arrays, caught built-in errors; copy-on-write on and off)
// stays bounded whatever the collector thread's speed against the game's:
// the thread is slowed here (WF_GC_THREAD_PIECE_SLEEP_US), so that it frees
// far more slowly than the game makes garbage, and the game must wait for it
// in objects. The figures are the collector's own object counts, never
// times.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/garbage_games.h"
#include "support/runner_process.h"
#include "support/test_env.h"

namespace {

// Each shape with copy-on-write off and on, 1,000 rounds a frame (100
// caught errors) for 300 frames, the thread sleeping 2 ms after each piece
// of its work (1,024 objects freed or 4,096 slots scanned: at most half a
// million objects a second, fewer than the game makes): generations 0 and 1
// hold at most kBound objects at every frame printed, and the last printing
// no more than the first, a few frames' objects and one cycle's garbage
// beyond ThreadBehind's floor (the heap does not climb: a printing may fall
// at the low point of one cycle and the next at the high point of another,
// 20 frames of the struct holding strings being less than that floor). Without the game's wait the deferred releases of these shapes
// and the slow thread let the young generations grow frame after frame.
TEST(GCGarbageShapesProcess, EveryShapeStaysBoundedWhenTheCollectorThreadIsSlow) {
    const std::string dir = Test_MakeTempDir("gc_garbage_shapes");
    constexpr int kFrames = 300;
    const std::vector<int> frames = {100, 200, 300};
    // ThreadBehind's floor (65,536 objects a cycle) a few times over: a
    // cycle's garbage beyond it is a fraction of the last one's.
    constexpr long kBound = 300000;
    constexpr long kThreadBehindFloor = 65536;
    struct Case {
        GarbageShape shape;
        bool copyOnWrite;
    };
    std::vector<Case> cases;
    std::vector<std::string> games, environments;
    for (GarbageShape shape :
         {GarbageShape::Struct, GarbageShape::Nested, GarbageShape::StructStrings, GarbageShape::CaughtError}) {
        for (bool copyOnWrite : {false, true}) {
            cases.push_back({shape, copyOnWrite});
            const int rounds = shape == GarbageShape::CaughtError ? 100 : 1000;
            const std::string name = std::string(GarbageShape_Name(shape)) + (copyOnWrite ? "_cow" : "");
            games.push_back(RunnerProcess_GameArg(RunnerProcess_WriteDescribedGame(
                dir, name, GarbageGame_Shaped(shape, copyOnWrite, rounds, kFrames, frames))));
            environments.push_back("WF_GC_THREAD_PIECE_SLEEP_US=2000");
        }
    }
    const std::vector<RunnerProcessResult> runs = RunnerProcess_RunAll(games, false, environments);
    for (size_t i = 0; i < cases.size(); ++i) {
        const RunnerProcessResult& run = runs[i];
        const std::string what = std::string(GarbageShape_Name(cases[i].shape)) +
                                 (cases[i].copyOnWrite ? " with copy-on-write" : " without copy-on-write");
        EXPECT_EQ(run.status, 0) << what << "\n" << run.output;
        const int rounds = cases[i].shape == GarbageShape::CaughtError ? 100 : 1000;
        const long frameObjects = long(GarbageShape_Objects(cases[i].shape)) * rounds;
        long first = -1;
        for (int frame : frames) {
            const std::vector<long> counts = GarbageGame_CountsAt(run.output, frame);
            ASSERT_EQ(counts.size(), 5u) << what << " frame " << frame << "\n" << run.output;
            EXPECT_LE(counts[0] + counts[1], kBound) << what << " frame " << frame;
            if (first < 0) first = counts[0] + counts[1];
            if (frame == frames.back()) {
                EXPECT_LE(counts[0] + counts[1], first + 20 * frameObjects + kThreadBehindFloor) << what;
            }
        }
    }
}

}  // namespace
