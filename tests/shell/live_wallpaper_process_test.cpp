// The runner with and without "-wallpaper": the wallpaper built-ins and
// variables print that they are not supported either way; only with the
// switch does the client start a connect to the loopback host's port. With
// the Python wallpaper host of tools/net_peer.py on that port and the frame
// clock fixed, the runner handles the host's message and pings it once each
// 10 s of game time.
#include <gtest/gtest.h>

#include <string>

#include "support/peer_process.h"
#include "support/runner_process.h"
#include "support/test_env.h"
#include "support/wait_until.h"

namespace {

std::string LiveWallpaperPrintVariable(const std::string& name) {
    return "asm push.v var:" + name + ":0xA0000000 lo=0xFFFA\nasm call.i call:show_debug_message 1\nasm popnull.v\n";
}

size_t LiveWallpaperCount(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The runner's wallpaper client always connects to port 38183: a test's
// runner would reach another test's host there (and ping it) if they ran at once.
constexpr const char* kPortLock = "wallpaper_port_38183";

TEST(LiveWallpaperProcess, BuiltinsSayNotSupportedAndOnlyTheSwitchConnects) {
    Test_MachineLock port(kPortLock);
    const std::string dir = Test_MakeTempDir("wallpaper_process");
    const std::string description =
        "header name=\"Wallpaper\" width=64 height=64 rooms=0\n"
        "variables globals=0 instances=0 max_locals=0\n"
        "code rm_code\n" +
        RunnerProcess_CallLines("wallpaper_set_config", {1}, true) +
        RunnerProcess_CallLines("wallpaper_set_subscriptions", {1}) + LiveWallpaperPrintVariable("wallpaper_config") +
        LiveWallpaperPrintVariable("wallpaper_subscription_data") + "asm exit.i\n"
        "room rm_main width=64 height=64 code=rm_code\n";
    const std::string game = RunnerProcess_WriteDescribedGame(dir, "wallpaper", description);
    ASSERT_FALSE(game.empty());
    const struct {
        const char* switches;
        bool connects;
    } cases[] = {{"", false}, {" -wallpaper", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.switches);
        const RunnerProcessResult run = RunnerProcess_Run(RunnerProcess_GameArg(game) + " -frames 2" + c.switches);
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(LiveWallpaperCount(run.output, "LiveWallpaper is not supported on the current platform!"), 4u)
            << run.output;
        EXPECT_TRUE(run.Has("undefined")) << "wallpaper_set_config gives no result\n" << run.output;
        EXPECT_EQ(run.Has("Connecting to 127.0.0.1:38183..."), c.connects) << run.output;
    }
}

size_t Pings(PeerProcess& host) {
    size_t n = 0;
    for (const std::string& line : host.Lines()) n += line == "GOT {\"type\": \"ping\"}";
    return n;
}

TEST(LiveWallpaperProcess, PingsAPythonHostEachTenSecondsOfTheFixedClock) {
    Test_MachineLock port(kPortLock);
    PeerProcess host;
    const std::string message = "{\"type\": \"config_update\", \"value\": {\"speed\": 2}}";
    // The client's port is fixed: the host waits for it to be free.
    ASSERT_EQ(host.Start({"wallpaper", "--message", message}), 38183);
    const std::string dir = Test_MakeTempDir("wallpaper_host");
    const std::string game = RunnerProcess_WriteDescribedGame(
        dir, "wallpaper_host",
        "header name=\"WallpaperHost\" width=32 height=32 rooms=0\n"
        "variables globals=0 instances=0 max_locals=0\n"
        "room rm_main width=32 height=32\n");
    ASSERT_FALSE(game.empty());
    // 60 frames a second from 1 s: the pings fall at frames 540 and 1140
    // (10 and 20 s), none at the connect.
    const RunnerProcessResult run =
        RunnerProcess_Run(RunnerProcess_GameArg(game) + " -wallpaper -fixedclock -frames 1200");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(run.Has("Connecting to 127.0.0.1:38183...")) << run.output;
    EXPECT_TRUE(run.Has("processing message of " + std::to_string(message.size()) + " bytes: " + message))
        << run.output;
    EXPECT_FALSE(run.Has("dropping the connection")) << run.output;
    // The runner has gone: what it sent is all in the host's hands.
    EXPECT_TRUE(WaitUntil([&] { return Pings(host) >= 2; })) << run.output;
    ASSERT_TRUE(host.WaitFor("EOF"));
    EXPECT_EQ(Pings(host), 2u);
}

}  // namespace
