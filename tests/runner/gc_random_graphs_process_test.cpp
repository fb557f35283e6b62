// Random games of object graphs (tests/support/gc_random_game.h) played in
// the collector's stress mode: every seed's game prints what its holders
// hold, and the lines must be the ones the generator worked out. In the
// verification build every sweep is also checked against a full mark, which
// stops the game with a report when it would free something reachable.
// WF_GC_RANDOM_SEEDS=FIRST-LAST (scripts/gc_stress.sh) plays those seeds in
// place of the suite's own; WF_GC_RANDOM_KEEP=DIR keeps their games.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/gc_random_game.h"
#include "support/runner_process.h"
#include "support/test_env.h"

namespace {

// A forced collection every 16 new objects: short runs, many cycles each.
constexpr const char* kStressEnvironment = "WF_GC_STRESS=16";

std::vector<uint32_t> SeedsOr(const std::vector<uint32_t>& suite) {
    const char* text = std::getenv("WF_GC_RANDOM_SEEDS");
    if (!text || !*text) return suite;
    char* end = nullptr;
    const unsigned long first = std::strtoul(text, &end, 10);
    const unsigned long last = *end == '-' ? std::strtoul(end + 1, nullptr, 10) : first;
    std::vector<uint32_t> seeds;
    for (unsigned long s = first; s <= last && seeds.size() < 100000; ++s) seeds.push_back(static_cast<uint32_t>(s));
    return seeds;
}

// WF_GC_RANDOM_KEEP=DIR: each game's file and its expected lines are copied
// there, to be played again by hand (WF_GC_STRESS=16 runner -game ...).
void KeepGame(const std::string& keep, const std::string& name, const std::string& path, const GCRandomGame& game) {
    std::filesystem::create_directories(keep);
    std::filesystem::copy_file(path, keep + "/" + name + ".ios", std::filesystem::copy_options::overwrite_existing);
    std::ofstream expected(keep + "/" + name + ".expected");
    for (const std::string& line : game.expected) expected << line << "\n";
    std::ofstream description(keep + "/" + name + ".game");
    description << game.description;
}

// Plays each seed's game in the stress mode (a few at a time) and compares
// what it printed with what the generator expects.
void PlaySeeds(const std::string& dirName, const std::vector<uint32_t>& seeds, const GCRandomGameOptions& options) {
    const std::string dir = Test_MakeTempDir(dirName.c_str());
    constexpr size_t kTogether = 4;
    for (size_t from = 0; from < seeds.size(); from += kTogether) {
        std::vector<GCRandomGame> games;
        std::vector<std::string> args, environments;
        for (size_t i = from; i < seeds.size() && i < from + kTogether; ++i) {
            games.push_back(GCRandomGame_Make(seeds[i], options));
            const std::string name = "seed" + std::to_string(seeds[i]);
            const std::string path = RunnerProcess_WriteDescribedGame(dir, name, games.back().description);
            args.push_back(RunnerProcess_GameArg(path));
            if (const char* keep = std::getenv("WF_GC_RANDOM_KEEP")) KeepGame(keep, name, path, games.back());
            environments.push_back(kStressEnvironment);
        }
        const std::vector<RunnerProcessResult> runs = RunnerProcess_RunAll(args, true, environments);
        for (size_t i = 0; i < runs.size(); ++i) {
            const uint32_t seed = seeds[from + i];
            SCOPED_TRACE("seed " + std::to_string(seed) + (games[i].copyOnWrite ? ", copy-on-write" : ""));
            EXPECT_EQ(runs[i].status, 0) << runs[i].output;
            const std::vector<std::string> got = GCRandomGame_Results(runs[i].output);
            const std::vector<std::string>& want = games[i].expected;
            size_t same = 0;
            while (same < got.size() && same < want.size() && got[same] == want[same]) ++same;
            EXPECT_TRUE(same == got.size() && same == want.size())
                << "line " << same << " of " << want.size() << ": got \"" << (same < got.size() ? got[same] : "(none)")
                << "\", expected \"" << (same < want.size() ? want[same] : "(none)") << "\"\n"
                << runs[i].output;
        }
    }
}

// Seeds whose games hold instances, structs, methods and ds lists across
// destruction and room changes, with arrays resized across their inline
// size, caught errors and gc_collect, copy-on-write on and off.
TEST(GCRandomGraphs, GamesPrintWhatTheirObjectGraphsHoldUnderForcedCollections) {
    GCRandomGameOptions options;
    options.elementThroughCalls = false;
    PlaySeeds("gc_random_graphs", SeedsOr({1, 2, 3, 4, 5, 6, 7, 8}), options);
}

// Seeds whose games store a new array into an instance that a cycle has
// promoted past it, then destroy the instance while a holder keeps it.
TEST(GCRandomGraphs, DestroyedInstancesKeepTheYoungArraysTheyHold) {
    GCRandomGameOptions options;
    options.elementThroughCalls = false;
    PlaySeeds("gc_random_graphs_destroyed", SeedsOr({10, 24, 33, 51}), options);
}

// The same with element writes through a reference held across a call that
// resizes the array (nest[i][f()] = v).
TEST(GCRandomGraphs, ElementWritesThroughReferencesHeldAcrossResizingCalls) {
    PlaySeeds("gc_random_graphs_refs", SeedsOr({11, 12, 13, 14}), GCRandomGameOptions{});
}

}  // namespace
