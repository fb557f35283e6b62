// Games that reach the asset lookup and the asset tags through the runner's
// real start-up: a builder-made game with assets of every kind that exists
// and a TAGS chunk, queried and changed by asset_get_* and the tag built-ins;
// a TAGS chunk of an unknown version (no tags) and ones with lying counts and
// offsets (refused).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/runner_process.h"
#include "support/script_asm.h"
#include "support/test_env.h"

namespace {

std::string Fixture(const std::string& name) { return std::string(WF_FIXTURE_DIR) + "/" + name; }

// Object 0 and sprite 0 share the name "a"; sprite 1 carries three tags,
// object 1 one of them, the tile set one of its own.
std::string Assets() {
    return "object a\nobject obj_hero\nsprite a\nsprite spr_hero\nbgnd bg_sky\ntimeline tl_intro\n"
           "room rm_start\nfont fnt_main\n"
           "shader sh_plain \"attribute vec4 in_Position;\\nvoid main(){gl_Position=in_Position;}\" "
           "\"void main(){gl_FragColor=vec4(1.0);}\" in_Position\n"
           "sound snd_boom.wav\naudio file=\"" + Fixture("audio/sound/pcm16_mono.wav") + "\"\n" +
           Script_Code("code wfl_Script_scr_go", "exit\n") + "script scr_go wfl_Script_scr_go\n"
           "tags 1 1 hero blue red\ntags 0 1 hero\ntags 9 0 sky\n";
}

std::string Describe(const std::string& init, const std::string& more = "") {
    return "header name=\"Assets\"\nvariables globals=1 instances=0 max_locals=0\nvariable v\n" + Assets() + more +
           Script_Code("code wfl_GlobalScript_init", init + "exit\n") + "global_init wfl_GlobalScript_init\n";
}

class AssetProcess : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = Test_MakeTempDir("asset_process");
        setenv("WF_SAVE_AREA", (m_dir + "/save").c_str(), 1);
    }
    void TearDown() override { unsetenv("WF_SAVE_AREA"); }
    RunnerProcessResult Play(const std::string& name, const std::string& description) {
        const std::string path = RunnerProcess_WriteDescribedGame(m_dir, name, description);
        if (path.empty()) return {};
        return RunnerProcess_Run("-frames 1 " + RunnerProcess_GameArg(path));
    }
    std::string m_dir;
};

Expr Index(const std::string& name) { return Call("asset_get_index", {Str(name)}); }
Expr Ids(int type) { return Call("asset_get_ids", {Num(type)}); }
Expr List(const std::string& commaSeparated) { return Call("string_split", {Str(commaSeparated), Str(",")}); }

TEST_F(AssetProcess, LookupFollowsTheKindOrderAndListsEachKind) {
    const std::string init =
        // The object wins over the sprite of the same name.
        Print(Index("a")) + Print(Call("asset_get_type", {Str("a")})) + Print(Index("spr_hero")) +
        Print(Index("bg_sky")) + Print(Index("scr_go")) + Print(Index("tl_intro")) + Print(Index("rm_start")) +
        Print(Index("fnt_main")) + Print(Index("sh_plain")) + Print(Index("snd_boom")) + Print(Index("nothing")) +
        Print(Ids(0)) + Print(Ids(4)) + Print(Ids(9)) + Print(Ids(6)) + Print(Ids(1)) + Print(Ids(2)) +
        Print(Ids(14)) + Print(Ids(-1)) + Print(Ids(5)) +
        // Types of references and names.
        Print(Call("asset_get_type", {Index("bg_sky")})) + Print(Call("asset_get_type", {Str("scr_go")})) +
        Print(Call("asset_get_type", {Call("ds_list_create")})) + Print(Call("asset_get_type", {Str("nothing")})) +
        Print(Call("asset_get_type", {Num(1)}));
    const RunnerProcessResult run = Play("lookup", Describe(init));
    EXPECT_EQ(run.status, 0) << run.output;
    RunnerProcess_ExpectLines(run, {"ref object 0", "0", "ref sprite 1", "ref tiles 0", "ref script 100000",
                                    "ref timeline 0", "ref room 0", "ref font 0", "ref shader 0", "ref sound 0",
                                    "-1", "[ ref object 0,ref object 1 ]", "[ ref background 0 ]",
                                    "[ ref tiles 0 ]", "[ ref script 100000 ]", "[ ref sprite 0,ref sprite 1 ]",
                                    "[ ref sound 0 ]", "[  ]", "[  ]", "[  ]", "9", "6", "-1", "-1", "-1"});
}

// Paths are found by name, typed and listed like the other kinds.
TEST_F(AssetProcess, PathsAreFoundByName) {
    const std::string init = Print(Index("pth_walk")) + Print(Call("asset_get_type", {Str("pth_walk")})) +
                             Print(Ids(5)) + Print(Call("asset_get_type", {Index("pth_walk")}));
    const RunnerProcessResult run =
        Play("paths", Describe(init, "path pth_other points=0,0,100,10,0,100\npath pth_walk points=0,0,100\n"));
    EXPECT_EQ(run.status, 0) << run.output;
    RunnerProcess_ExpectLines(run, {"ref path 1", "5", "[ ref path 0,ref path 1 ]", "5"});
}

TEST_F(AssetProcess, TagsFromTheChunkAreQueriedAndChanged) {
    const Expr hero = Str("spr_hero");
    const std::string init =
        Print(Call("asset_get_tags", {hero})) + Print(Call("tag_get_asset_ids", {Str("hero"), Num(1)})) +
        Print(Call("array_length", {Call("tag_get_asset_ids", {Str("hero"), Num(-1)})})) +
        Print(Call("tag_get_asset_ids", {Str("sky"), Num(-1)})) + Print(Call("tag_get_assets", {Str("blue")})) +
        // Removing the first of three moves the last into its place.
        Print(Call("asset_remove_tags", {hero, Str("hero")})) + Print(Call("asset_get_tags", {hero})) +
        Print(Call("asset_remove_tags", {hero, Str("hero")})) +
        // A new name is added and then known everywhere; twice is once; "" adds nothing.
        Print(Call("asset_add_tags", {hero, Str("fresh")})) + Print(Call("asset_has_tags", {hero, Str("fresh")})) +
        Print(Call("tag_get_assets", {Str("fresh")})) + Print(Call("asset_add_tags", {hero, Str("fresh")})) +
        Print(Call("asset_add_tags", {hero, Str("")})) + Print(Call("asset_get_tags", {hero})) +
        // An unknown name fails "all" and is ignored by "any"; names are case-sensitive.
        Print(Call("asset_has_tags", {hero, List("red,unknown")})) +
        Print(Call("asset_has_any_tag", {hero, List("red,unknown")})) +
        Print(Call("asset_has_tags", {hero, Str("RED")})) +
        // Elements that are not strings are skipped.
        SetGlobal("v", Call("array_create", {Num(1), Num(5)})) + Drop(Call("array_push", {Global("v"), Str("red")})) +
        Print(Call("asset_has_tags", {hero, Global("v")})) +
        // An index needs its type; with it (or by name) the same list.
        TryPrintingCatch(Print(Call("asset_get_tags", {Num(1)}))) + Print(Call("asset_get_tags", {Num(1), Num(1)})) +
        Print(Call("asset_add_tags", {Num(0), Str("solo"), Num(0)})) + Print(Call("asset_get_tags", {Str("a")})) +
        // Cleared: an empty list that still answers an empty query; an asset that never had one does not.
        Print(Call("asset_clear_tags", {hero})) + Print(Call("asset_get_tags", {hero})) +
        Print(Call("asset_has_tags", {hero, Call("array_create", {Num(0)})})) +
        Print(Call("asset_has_any_tag", {hero, Call("array_create", {Num(0)})})) +
        Print(Call("asset_has_tags", {Str("rm_start"), Call("array_create", {Num(0)})})) +
        Print(Call("asset_clear_tags", {Str("rm_start")})) + Print(Call("asset_add_tags", {Str("nothing"), Str("x")}));
    const RunnerProcessResult run = Play("tags", Describe(init));
    EXPECT_EQ(run.status, 0) << run.output;
    RunnerProcess_ExpectLines(run, {"[ \"hero\",\"blue\",\"red\" ]", "[ ref sprite 1 ]", "2", "[ ref tiles 0 ]",
                                    "[ \"spr_hero\" ]", "1", "[ \"red\",\"blue\" ]", "0", "1", "1",
                                    "[ \"spr_hero\" ]", "0", "0", "[ \"red\",\"blue\",\"fresh\" ]", "0", "1", "0", "1",
                                    "asset_get_tags() - asset type argument is required",
                                    "[ \"red\",\"blue\",\"fresh\" ]", "1", "[ \"solo\" ]", "1", "[  ]", "1", "0",
                                    "0", "0", "0"});
}

TEST_F(AssetProcess, TagBuiltinsCheckTheirArguments) {
    const Expr hero = Str("spr_hero");
    const std::string init =
        TryPrintingCatch(Print(Call("tag_get_assets"))) +
        TryPrintingCatch(Print(Call("tag_get_asset_ids", {Str("hero")}))) +
        TryPrintingCatch(Print(Call("asset_add_tags", {hero}))) +
        TryPrintingCatch(Print(Call("asset_remove_tags", {hero, Str("a"), Num(1), Num(2)}))) +
        TryPrintingCatch(Print(Call("asset_has_tags", {hero}))) +
        TryPrintingCatch(Print(Call("asset_has_any_tag", {hero}))) +
        TryPrintingCatch(Print(Call("asset_clear_tags"))) +
        TryPrintingCatch(Print(Call("asset_has_tags", {Num(1), Str("hero")}))) +
        TryPrintingCatch(Print(Call("asset_clear_tags", {Num(1)}))) +
        // Tags that are neither a string nor an array: the reader's message, the initial result.
        Print(Call("tag_get_assets", {Num(5)})) + Print(Call("asset_add_tags", {hero, Num(5)}));
    const RunnerProcessResult run = Play("tag_args", Describe(init));
    EXPECT_EQ(run.status, 0) << run.output;
    RunnerProcess_ExpectLines(run, {"tag_get_assets() - wrong number of arguments",
                                    "tag_get_asset_ids() - wrong number of arguments",
                                    "asset_add_tags() - wrong number of arguments",
                                    "asset_remove_tags() - wrong number of arguments",
                                    "asset_has_tag() - wrong number of arguments",
                                    "asset_has_any_tag() - wrong number of arguments",
                                    "asset_clear_tags() - wrong number of arguments",
                                    "asset_has_tag() - asset type argument is required",
                                    "asset_clear_tags() - asset type argument is required",
                                    "tag_get_assets: parameter 1 should be string or array of strings", "[  ]",
                                    "asset_add_tags: parameter 2 should be string or array of strings", "0"});
}

// A chunk of another version is named on the console and gives no tags: the
// game runs and every tag query answers empty.
TEST_F(AssetProcess, AnUnknownTagsVersionRunsWithNoTags) {
    const Expr hero = Str("spr_hero");
    const std::string init = Print(Str("ran")) + Print(Call("tag_get_assets", {Str("hero")})) +
                             Print(Call("tag_get_asset_ids", {Str("hero"), Num(-1)})) +
                             Print(Call("asset_get_tags", {hero})) + Print(Call("asset_has_tags", {hero, Str("hero")})) +
                             Print(Call("asset_has_any_tag", {hero, List("hero,blue")}));
    const RunnerProcessResult run = Play("version", Describe(init, "tags_version 2\n"));
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(run.Has("unknown TAGS_VERSION:2 expected:1\n")) << run.output;
    EXPECT_FALSE(run.Has("Game file refused")) << run.output;
    RunnerProcess_ExpectLines(run, {"ran", "[  ]", "[  ]", "[  ]", "0", "0"});
}

// Chunk bodies whose counts or offsets lie: each is refused with a message
// naming what was wrong, and nothing is read past the file (the runner of
// the test build stops on any such read).
TEST_F(AssetProcess, ATagsChunkThatLiesIsRefused) {
    struct Case {
        const char* hex;
        const char* message;
    };
    const Case cases[] = {
        {"01000000", "the tag list runs past its end"},
        {"01000000ffffff7f", "the tag list runs past its end"},
        {"01000000feffffff00000000", "the tag list runs past its end"},
        {"0100000001000000ffffff7f00000000", "a tag name lies outside the file"},
        {"010000000000000001000000", "the asset list runs past its end"},
        {"01000000000000000100000000000000", "an asset entry lies outside the file"},
        {"010000000000000001000000f0ffffff", "an asset entry lies outside the file"},
    };
    for (const Case& c : cases) {
        const std::string description = "header name=\"Lies\"\n" +
                                        Script_Code("code wfl_GlobalScript_init", Print(Str("ran")) + "exit\n") +
                                        "global_init wfl_GlobalScript_init\nchunk TAGS hex=" + c.hex + "\n";
        const RunnerProcessResult run = Play("lies", description);
        EXPECT_TRUE(run.Has(std::string("TAGS chunk: ") + c.message)) << c.hex << "\n" << run.output;
        EXPECT_FALSE(run.Has("\nran\n")) << c.hex;
        EXPECT_FALSE(run.Has("AddressSanitizer")) << c.hex;
    }
}

}  // namespace
