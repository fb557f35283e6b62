// Start-up and teardown with live particle state: every cycle's types,
// systems (on a named layer and on a managed one), emitters and particles go
// at teardown, and the next start begins from empty tables. The sanitizer
// build reports anything left behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graphics/texture_table.h"
#include "particles/particle_systems.h"
#include "particles/particle_types.h"
#include "platform/platform_paths.h"
#include "runner/run_globals.h"
#include "runner/runner_startup.h"
#include "runner/runner_teardown.h"
#include "support/capture_console.h"
#include "support/runner_process.h"
#include "support/test_env.h"
#include "value/builtin_registry.h"
#include "value/rvalue.h"
#include "world/room.h"
#include "world/world_install.h"

namespace {

double CallBuiltin(const char* name, std::vector<RValue> args) {
    int32_t id = -1;
    EXPECT_TRUE(Function_Lookup(name, &id)) << name;
    if (id < 0) return -1;
    RValue result = g_undefinedRV;
    Function_Get(id)->function(&result, nullptr, nullptr, static_cast<int32_t>(args.size()), args.data());
    const double value = RValue_Kind(&result) == RVK_REF ? static_cast<double>(result.i32) : result.real;
    RValue_Free(&result);
    return value;
}

TEST(ParticleRelease, HundredStartsWithLiveSystemsLeaveNothingBehind) {
    const std::string dir = Test_MakeTempDir("particle_release");
    const std::string game = RunnerProcess_WriteDescribedGame(
        dir, "cycles", "header rooms=0\nroom rm width=64 height=64\nlayer rm Fx 1 10\n");
    ASSERT_FALSE(game.empty());
    World_Install();  // rooms and their events, as the host installs them
    const std::string savedBundle = Platform_Bundle();
    CaptureConsole console;
    for (int cycle = 0; cycle < 100; ++cycle) {
        g_FirstStart = cycle == 0;
        Platform_SetBundle(dir);
        Runner_SetCommandLine(("-game \"" + game + "\"").c_str());
        ASSERT_TRUE(InitRunner()) << cycle;
        Runner_Frame();  // the first room starts
        ASSERT_NE(g_RunRoom, nullptr) << console.Text();
        EXPECT_EQ(ParticleType_TableSize(), 0) << cycle;
        EXPECT_EQ(ParticleSystem_TableSize(), 0) << cycle;
        const double type = CallBuiltin("part_type_create", {});
        const double onLayer = CallBuiltin("part_system_create_layer", {RValue_MakeReal(1)});
        const double kept = CallBuiltin("part_system_create", {});
        EXPECT_EQ(type, 0);
        EXPECT_EQ(onLayer, 0);
        EXPECT_EQ(kept, 1);
        CallBuiltin("part_emitter_create", {RValue_MakeReal(kept)});
        ParticleEmitter* em = ParticleEmitter_Get(1, 0);
        ASSERT_NE(em, nullptr);
        em->particles.push_back(new Particle());
        em->count = 1;
        CallBuiltin("part_system_depth", {RValue_MakeReal(kept), RValue_MakeReal(40)});
        Runner_Frame();
        Runner_Shutdown();
        EXPECT_EQ(ParticleSystem_TableSize(), 0) << cycle;
        EXPECT_EQ(ParticleEmitter_LiveCount(), 0) << cycle;
        console.Clear();
    }
    Platform_SetBundle(savedBundle);
    Runner_ForgetDirectories();
    g_FirstStart = true;
    Runner_ProcessEnd();
    // Without a graphics device no teardown frees the texture table, which
    // holds the last game's application surface.
    GR_Texture_FreeAll();
}

}  // namespace
