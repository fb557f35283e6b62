// The device, OS and platform built-ins reached by the runner executable: a
// game prints the OS variables, the information map, the language, a
// clipboard round trip, the density, digests of a bundle file, a base64 round
// trip, the timer and the tilt, and opens a URL (which a headless run only logs).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "platform/device_info.h"
#include "print_call.h"
#include "support/runner_process.h"
#include "support/test_env.h"

namespace {

std::string PrintVariable(const std::string& name) {
    return "asm push.v var:" + name + ":0xA0000000 lo=0xFFFA\nasm call.i call:show_debug_message 1\nasm popnull.v\n";
}

// Sets the locale variables for the child process, and puts them back.
class LocaleForChild {
public:
    explicit LocaleForChild(const char* lang) {
        for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
            if (const char* v = getenv(name)) m_saved[name] = v;
            unsetenv(name);
        }
        setenv("LANG", lang, 1);
    }
    ~LocaleForChild() {
        unsetenv("LANG");
        for (const auto& [name, value] : m_saved) setenv(name.c_str(), value.c_str(), 1);
    }

private:
    std::map<std::string, std::string> m_saved;
};

TEST(DeviceProcess, AGameReadsTheDeviceAndThePlatformBuiltins) {
    const std::string folder = Test_MakeTempDir("device_process");
    std::ofstream(folder + "/readme.txt", std::ios::binary) << "shipped with the game\n";
    const std::string code =
        PrintVariable("os_type") + PrintVariable("os_device") + PrintVariable("os_version") +
        PrintVariable("browser_width") + PrintVariable("browser_height") +
        // The information map as JSON, then the language and region.
        "asm call.i call:os_get_info 0\nasm call.i call:json_encode 1\n"
        "asm call.i call:show_debug_message 1\nasm popnull.v\n" +
        PrintCall("os_get_language", {}) + PrintCall("os_get_region", {}) +
        PrintCall("clipboard_set_text", {"copied text"}) + PrintCall("clipboard_has_text", {}) +
        PrintCall("clipboard_get_text", {}) + PrintCall("display_get_dpi_x", {}) +
        PrintCall("md5_file", {"readme.txt"}) + PrintCall("sha1_file", {"readme.txt"}) +
        PrintCall("md5_file", {"absent.txt"}) +
        // base64_decode(base64_encode(...))
        "asm push.s str:\"round trip \xE2\x82\xAC\"\nasm conv.s.v\nasm call.i call:base64_encode 1\n"
        "asm call.i call:base64_decode 1\nasm call.i call:show_debug_message 1\nasm popnull.v\n"
        // get_timer() <= get_timer(), and the first one past the start
        "asm call.i call:get_timer 0\nasm call.i call:get_timer 0\nasm cmp.v.v le\nasm conv.b.v\n"
        "asm call.i call:show_debug_message 1\nasm popnull.v\n" +
        PrintCall("os_is_paused", {}) + PrintCall("device_get_tilt_x", {}) + PrintCall("device_get_tilt_y", {}) +
        PrintCall("device_get_tilt_z", {}) + PrintCall("url_open", {"https://example.com/manual"});
    const std::string description = "header name=\"Device\" id=7 width=32 height=16 speed=60 rooms=0\n"
                                    "code wfl_GlobalScript_init\n" +
                                    code + "asm exit.i\nglobal_init wfl_GlobalScript_init\n";
    const std::string game = RunnerProcess_WriteDescribedGame(folder, "game", description);
    ASSERT_FALSE(game.empty());

    LocaleForChild locale("pt_BR.UTF-8");
    const RunnerProcessResult run = RunnerProcess_Run(RunnerProcess_GameArg(game) + " -frames 2");
    EXPECT_EQ(run.status, 0) << run.output;

    std::istringstream machine(RunnerProcess_RunTool("platform_reference.py", "machine '" + folder + "'"));
    std::map<std::string, std::string> python;
    for (std::string key, value; machine >> key >> value;) python[key] = value;
    const bool desktop = python["machine"] == "x86_64" || python["machine"] == "i386";
    std::istringstream digests(
        RunnerProcess_RunTool("platform_reference.py", "files '" + folder + "/readme.txt'"));
    std::string md5, sha1;
    ASSERT_TRUE(digests >> md5 >> sha1);
    char version[32];
    snprintf(version, sizeof version, "%.0f", OS_PackVersion(OS_VersionText().c_str()));

    // browser_width and browser_height: the window, at the game's size.
    RunnerProcess_ExpectLines(run, {"3", desktop ? "18" : "1", version, "32", "16"});
    for (const char* key : {"\"name\"", "\"systemName\"", "\"systemVersion\"", "\"model\"", "\"localisedModel\"",
                            "\"uiIdiom\"", "\"platform\"", "\"hwModel\"", "\"freeDiskSpace\"", "\"totalDiskSpace\"",
                            "\"cpuFrequency\"", "\"busFrequency\"", "\"cpuCount\"", "\"totalMemory\"",
                            "\"userMemory\"", "\"maxSocketBufferSize\"", "\"GL_VERSION\"", "\"GL_RENDERER\"",
                            "\"GL_MAX_TEXTURE_SIZE\"", "\"udid\"", "\"is64bit\""})
        EXPECT_TRUE(run.Has(key)) << key << "\n" << run.output;
    EXPECT_TRUE(run.Has("\"platform\":\"" + python["machine"] + "\"")) << run.output;
    EXPECT_TRUE(run.Has("\"totalMemory\":" + python["totalMemory"] + ".0")) << run.output;
    RunnerProcess_ExpectLines(run, {"pt", "BR", "0", "1", "copied text", desktop ? "163" : "326", md5, sha1, "",
                                    "round trip \xE2\x82\xAC", "1", "0",
                                    // No accelerometer on this machine: the tilt stays 0.
                                    "0", "0", "0", "0"});
    // Headless: the URL is logged, nothing is opened.
    EXPECT_TRUE(run.Has("url_open: https://example.com/manual")) << run.output;
}

// The window loses the focus before frame 2 (of 0 to 4): the step of that
// frame alone sees the pause.
TEST(DeviceProcess, APauseIsSeenInTheOneFrameAfterAFocusLoss) {
    const std::string folder = Test_MakeTempDir("pause_process");
    const std::string description = "header name=\"Pause\" id=8 width=32 height=16 speed=60 rooms=0\n"
                                    "object obj_watch\nroom rm_main\ninstance rm_main obj_watch 0 0 100001\n"
                                    "code watch_step\n" +
                                    PrintCall("os_is_paused", {}) + "asm exit.i\nevent obj_watch step 0 watch_step\n";
    const std::string game = RunnerProcess_WriteDescribedGame(folder, "game", description);
    ASSERT_FALSE(game.empty());
    const RunnerProcessResult run = RunnerProcess_Run(RunnerProcess_GameArg(game) + " -frames 5 -focuslossat 2");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(run.Has("\n0\n0\nPause event has been registered for this frame\n1\n"
                        "Pause event has been unregistered\n0\n0\n"))
        << run.output;
    // Without the focus loss no frame is paused.
    const RunnerProcessResult calm = RunnerProcess_Run(RunnerProcess_GameArg(game) + " -frames 5");
    EXPECT_EQ(calm.status, 0) << calm.output;
    EXPECT_TRUE(calm.Has("\n0\n0\n0\n0\n0\n")) << calm.output;
    EXPECT_FALSE(calm.Has("Pause event")) << calm.output;
}

}  // namespace
