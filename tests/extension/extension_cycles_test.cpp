// One hundred start-ups and teardowns of a game whose extension class is
// loaded each time (under the sanitizers: nothing leaks or is used after it
// goes), with its init and final functions served by the class every time.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "platform/platform_paths.h"
#include "runner/run_globals.h"
#include "runner/runner_startup.h"
#include "runner/runner_teardown.h"
#include "shell/extension_bridge.h"
#include "value/runtime_error.h"
#include "world/world_install.h"
#include "support/capture_console.h"
#include "support/runner_process.h"
#include "support/test_env.h"

namespace {

// Starts and shuts down the same described game a hundred times in one process, then counts the
// lines the native class printed. Config stands in for the options file and names one class, which
// is copied into the folder set as the platform bundle. The bridge and the world are installed
// once before the loop and removed after it, so the cycles share them, while the run's globals are
// reset by hand between cycles.
bool Config(const char* key, std::string* value) {
    if (strcmp(key, "QBNumExtensionClasses") == 0) *value = "1";
    else if (strcmp(key, "QBExtensionClass0") == 0) *value = "ExtTest";
    else return false;
    return true;
}

size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    // The search resumes one character after each match, so overlapping matches count too.
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST(ExtensionCycles, AHundredStartsAndTeardownsWithTheClassLoaded) {
    const std::string folder = Test_MakeTempDir("ext_cycles");
    std::filesystem::copy_file(WF_EXT_CLASS_SO, folder + "/ExtTest.so");
    chmod((folder + "/ExtTest.so").c_str(), 0755);
    const std::string game = RunnerProcess_WriteDescribedGame(
        folder, "game",
        "header name=Cycles speed=60\n"
        "extension f Tools 1 ExtTest\n"
        "extension_file tools.ext tools_init tools_final\n"
        "extension_function tools_init 1 gameInit 2\n"
        "extension_function tools_final 2 gameFinal 2\n"
        "extension_function add 3 add:to: 2 2 2\n"
        "code wfl_GlobalScript_init\nasm exit.i\nglobal_init wfl_GlobalScript_init\n");
    ASSERT_FALSE(game.empty());
    const std::string saved = Platform_Bundle();
    Platform_SetBundle(folder);
    ExtensionBridge_Install(Config);
    World_Install();  // the game's start and end run the init and final functions
    CaptureConsole console;
    testing::internal::CaptureStdout();
    constexpr int kCycles = 100;
    for (int i = 0; i < kCycles; ++i) {
        g_FirstStart = true;
        Runner_SetCommandLine(("-game \"" + game + "\"").c_str());
        ASSERT_TRUE(InitRunner()) << "cycle " << i;
        // Checked in every cycle, so classes may neither pile up nor go missing across restarts.
        ASSERT_EQ(ExtensionBridge_Count(), 1);
        Runner_Shutdown();
        // These globals would otherwise carry this cycle's ending into the next start.
        g_GameEnding = false;
        g_PendingRoom = -1;
        Runner_ForgetDirectories();
    }
    // Stopped while stdout is still captured, or the onStop line would be missing from the text
    // counted below.
    ExtensionBridge_Stop();
    const std::string out = testing::internal::GetCapturedStdout();
    Runner_ProcessEnd();
    Platform_SetBundle(saved);
    ExtensionBridge_Install(nullptr);
    World_Uninstall();
    g_FirstStart = true;
    EXPECT_EQ(Count(out, "ext: game init"), static_cast<size_t>(kCycles));
    EXPECT_EQ(Count(out, "ext: game final"), static_cast<size_t>(kCycles));
    // One stop follows the whole loop, so onStop prints once where the init and final functions
    // print once per cycle.
    EXPECT_EQ(Count(out, "ext: onStop"), 1u);
}

}  // namespace
