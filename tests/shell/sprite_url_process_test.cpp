// Sprites fetched by URL in a game run by the runner executable against the
// Python peer on 127.0.0.1 (tools/http_test_peer.py): sprite_add and
// sprite_replace end in Image Loaded with status 0 once the strip decoded and
// -1 for an empty or undecodable body; sprite_add_ext's requests end with 0,
// or -4 when the fetch brought nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include "http_peer.h"
#include "print_call.h"
#include "support/runner_process.h"
#include "support/test_env.h"

namespace {

TEST(SpriteUrlProcess, FetchedSpritesEndInImageLoadedEvents) {
    TestPeer peer;
    ASSERT_TRUE(peer.StartHttp());
    const std::string dir = Test_MakeTempDir("sprite_url_game");
    const std::string strip = peer.Url("/sprite.png"), empty = peer.Url("/empty"), text = peer.Url("/text");
    const std::string calls = PrintCall("sprite_add", {strip, "#4", "#0", "#0", "#0", "#0"}) +      // 0
                              PrintCall("sprite_add", {empty, "#1", "#0", "#0", "#0", "#0"}) +      // 1
                              PrintCall("sprite_add", {text, "#1", "#0", "#0", "#0", "#0"}) +       // 2
                              PrintCall("sprite_replace", {"#1", strip, "#2", "#0", "#0", "#0", "#0"}) +
                              PrintCall("sprite_add_ext", {strip, "#4", "#0", "#0", "#1"}) +       // 3
                              PrintCall("sprite_add_ext", {empty, "#1", "#0", "#0", "#0"});        // 4
    const std::string description = "header name=\"SpriteUrl\" id=9 speed=60 rooms=0\n" +
                                    RunnerProcess_AsyncPrinter({60}, 6) + "code wfl_GlobalScript_init\n" + calls +
                                    "asm exit.i\nglobal_init wfl_GlobalScript_init\n";
    const std::string game = RunnerProcess_WriteDescribedGame(dir, "game", description);
    ASSERT_FALSE(game.empty());
    RunnerProcessResult run = RunnerProcess_RunUntilEnd(RunnerProcess_GameArg(game));
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(run.Has("ref sprite 0\nref sprite 1\nref sprite 2\n0\nref sprite 3\nref sprite 4\n")) << run.output;
    // The event of a sprite from a URL: its status.
    auto status = [&](int id, std::string url) {
        for (size_t at = url.find('/'); at != std::string::npos; at = url.find('/', at + 2)) url.insert(at, "\\");
        std::istringstream lines(run.output);
        std::string line, found;
        while (std::getline(lines, line))
            if (line.rfind("async event 60 {", 0) == 0 && line.find("\"id\":" + std::to_string(id) + ".0") != std::string::npos &&
                line.find("\"filename\":\"" + url + "\"") != std::string::npos)
                found += line.substr(line.find("\"status\":")) + ";";
        return found;
    };
    EXPECT_EQ(status(0, strip), "\"status\":0.0};") << run.output;
    EXPECT_EQ(status(1, empty), "\"status\":-1.0};") << run.output;
    EXPECT_EQ(status(1, strip), "\"status\":0.0};") << run.output;
    EXPECT_EQ(status(2, text), "\"status\":-1.0};") << run.output;
    EXPECT_EQ(status(3, strip), "\"status\":0.0};") << run.output;
    EXPECT_EQ(status(4, empty), "\"status\":-4.0};") << run.output;
    EXPECT_TRUE(run.Has("Failed to decode data in Sprite_Add " + text)) << run.output;
}

}  // namespace
