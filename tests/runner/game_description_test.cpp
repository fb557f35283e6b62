// The text form of game descriptions, and the demo game kept in the repository.
#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "game_file_fixture.h"
#include "runner/language_tables.h"
#include "support/assembler.h"

namespace {

// This fixture adds no members. It gives the tests their own suite name over the loading fixture,
// whose SetUp registers the built-ins and scripts that loaded code calls and whose TearDown frees
// the file and tables again.
class GameDescriptionTest : public GameFileTest {};

// The same game is made twice, from text and by filling the builder's fields, and the two built
// files are compared byte for byte. A directive that lands in the wrong field therefore shows up
// as a difference, without a getter for each field.
TEST_F(GameDescriptionTest, TextAndBuilderMakeTheSameFile) {
    const std::string text = R"(# a comment
header version=16 name="Two Words" project=p id=9 width=320 height=200 flags=0x10 rooms=1,0 speed=50
options flags=0x200000 colour=0x112233
constant "@@SleepMargin" 3
language_entries hi
language English GB "Hi there"
variables globals=1 instances=2 max_locals=3
variable lives kind=-5 id=1
code main locals=3 args=1
words 0x45550000 var:lives:0xA0000000 0xD9020001 call:scr_move   # trailing comment
words 0xC0060000 "str:quoted \"text\""
code inner shares=main entry=8
locals main a b
script scr_move main
global_init main
game_end inner
feature physics
texture width=128 height=64 group=2 mips=1 data=0A0B
tpag 0
chunk ROOM
chunk ABCD hex=01020304
chunk DAFL empty
ini iOS OrientPortrait True
)";
    GameBuilder parsed;
    std::string error;
    ASSERT_TRUE(GameBuilder_ParseText(text, &parsed, &error)) << error;

    using W = GameBuilder;
    GameBuilder built;
    built.header.version = 16;
    built.header.name = "Two Words";
    built.header.project = "p";
    built.header.gameId = 9;
    built.header.width = 320;
    built.header.height = 200;
    built.header.flags = 0x10;
    built.header.roomOrder = {1, 0};
    built.header.speed = 50;
    built.options.flags = 0x200000;
    built.options.windowColour = 0x112233;
    built.options.constants = {{"@@SleepMargin", "3"}};
    built.languageEntries = {"hi"};
    built.languages = {{"English", "GB", {"Hi there"}}};
    built.globalCount = 1;
    built.instanceCount = 2;
    built.maxLocals = 3;
    built.variables = {{"lives", -5, 1}};
    // The reference is used up before "inner" is pushed onto codes further down, because growing
    // that list can move its elements.
    GameBuilder::Code& main = built.AddCode("main", {W::Raw(0x45550000), W::Var("lives", 0xA0000000), W::Raw(0xD9020001),
                                                     W::Call("scr_move"), W::Raw(0xC0060000)});
    main.locals = 3;
    main.arguments = 1;
    // The string operand is the sixth and last word of the text's two "words" lines, so it is
    // appended after the five words given above. W::Str takes the index that AddString returns.
    main.words.push_back(W::Str(built.AddString("quoted \"text\"")));
    // The empty word list goes with "shares=main": inner brings no words of its own, and 8 is the
    // text's "entry=8".
    built.codes.push_back({"inner", {}, 0, 0, 8, "main"});
    built.localNames["main"] = {"a", "b"};
    built.scripts = {{"scr_move", "main", false}};
    built.globalInit = {"main"};
    built.gameEnd = {"inner"};
    built.features = {"physics"};
    // The text gives no value for the first field, so 0 stands for what the parser leaves there.
    // "data=0A0B" is read as hex pairs, two bytes.
    built.texturePages = {{0, 1, 128, 64, 2, {0x0A, 0x0B}}};
    built.texturePageEntries = {0};
    // These are the three forms of the chunk directive: a bare tag gives four zero bytes, "hex="
    // gives exactly the bytes written, and "empty" gives a chunk of size zero.
    built.extraChunks = {{"ROOM", {0, 0, 0, 0}}, {"ABCD", {1, 2, 3, 4}}, {"DAFL", {}}};
    built.ini = {{"iOS", "OrientPortrait", "True"}};

    const std::vector<uint8_t> bytes = parsed.Build();
    EXPECT_EQ(bytes, built.Build());
    EXPECT_EQ(parsed.IniText(), "[iOS]\nOrientPortrait=True\n");

    // It loads, apart from the unknown chunk.
    EXPECT_FALSE(Load(bytes));
    EXPECT_NE(DebugLog().find("unknown Chunk ABCD"), std::string::npos);
    EXPECT_EQ(g_SleepMargin, 3);
    // The load set this global from the "@@SleepMargin" constant, and the fixture's TearDown does
    // not name it, so the test puts 10 back for the tests that follow.
    g_SleepMargin = 10;
}

TEST_F(GameDescriptionTest, ErrorsNameTheLine) {
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"header version=x", "line 1: not a number: \"x\""},
        {"\n\nbogus 1", "line 3: unknown directive \"bogus\""},
        {"words 1", "line 1: \"words\" before any \"code\""},
        {"header name=\"open", "line 1: unterminated quote"},
        {"chunk TOOLONG", "line 1: chunk tags have four characters"},
        {"script only", "line 1: \"script\" needs more values"},
    };
    // A fresh builder for each case keeps one failed parse from touching the next; "words" before
    // any "code" is an error only while the builder has no code yet.
    for (const auto& c : cases) {
        GameBuilder game;
        std::string error;
        EXPECT_FALSE(GameBuilder_ParseText(c.text, &game, &error)) << c.text;
        EXPECT_EQ(error, c.error);
    }
}

TEST_F(GameDescriptionTest, DemoGameLoads) {
    GameBuilder demo;
    std::string error;
    // The description names its assets from the repository root, where
    // scripts/run.sh reads it.
    ASSERT_EQ(chdir(WF_SOURCE_DIR), 0);
    ASSERT_TRUE(GameBuilder_ParseFile(std::string(WF_SOURCE_DIR) + "/games/demo/demo.game", &demo, &error)) << error;
    // The loader here knows only a few built-ins: every other function the
    // demo's code calls (its "call:NAME" operands) is registered by name.
    g_TestScripts.push_back("greet");
    std::ifstream text(std::string(WF_SOURCE_DIR) + "/games/demo/demo.game");
    const std::string description((std::istreambuf_iterator<char>(text)), std::istreambuf_iterator<char>());
    static std::vector<std::string> called;  // the registry keeps the name pointers
    // The 5 is the length of "call:". For "call:draw_text 2" found at 0, the name ends at 14 and
    // substr(5, 9) gives "draw_text". If the name runs to the end of the text, end is npos and
    // substr stops at the end by itself.
    for (size_t at = description.find("call:"); at != std::string::npos; at = description.find("call:", at + 5)) {
        const size_t end = description.find_first_not_of(
            "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_", at + 5);
        called.push_back(description.substr(at + 5, end - at - 5));
    }
    // Registration waits until the list is complete. Growing the vector moves its strings, and the
    // characters of a short string move with it, so pointers handed out during the scan could
    // dangle. The lookup skips names already registered, such as the fixture's own or one called
    // twice.
    for (const std::string& name : called) {
        int32_t id = -1;
        if (!Function_Lookup(name.c_str(), &id)) Function_Register(name.c_str(), nullptr, -1);
    }
    ASSERT_TRUE(Load(demo)) << DebugLog();
    EXPECT_STREQ(g_GameHeader.displayName, "Wrenforge Demo");
    EXPECT_EQ(g_GameFileTables.codeCount, 15u) << "every code the description gives";
    EXPECT_EQ(GameFile_GlobalInitCode(0), 0);
    EXPECT_STREQ(g_Languages.languages[0].texts[0], "Hello from the demo");
    // The loader has replaced the operand at the first call site with the function's id, and
    // "show_debug_message" is at position 0 of the fixture's list.
    EXPECT_EQ(FileWord(demo.layout.functionSites["show_debug_message"][0]), 0u);
    const uint32_t greet = demo.layout.codeOffsets["wfl_Script_greet"];
    EXPECT_EQ(FileWord(greet), Asm_Assemble("push.v 0 lo=-6").words[0]) << "greet reads the built-in argument0";
}

// Instructions written as text may take the builder's var:, call: and str: operands. The label
// makes no word, so the count is 2 + 2 + 2 for the instructions with operands, 1 for the branch
// and 1 for the raw word: 8.
TEST_F(GameDescriptionTest, AssemblyWithBuilderOperands) {
    const std::string text =
        "code c\n"
        "asm top:\n"
        "asm pop.v.v -1 var:hp:0xA0000000   ; store\n"
        "asm call.i call:scr_move 2\n"
        "asm push.s str:\"two words\"\n"
        "asm b top\n"
        "words 0x12345678\n";
    GameBuilder game;
    std::string error;
    ASSERT_TRUE(GameBuilder_ParseText(text, &game, &error)) << error;
    // The same source with plain numbers for operands gives the expected instruction words. They
    // sit at the even places, and the branch at 6 matches only if the builder operands take up as
    // much room as the numbers do.
    const std::vector<uint32_t> plain = Asm_Assemble("top:\npop.v.v -1 0\ncall.i 0 2\npush.s #0\nb top").words;
    const std::vector<GameBuilder::Word>& w = game.codes[0].words;
    ASSERT_EQ(w.size(), 8u);
    for (size_t i : {0u, 2u, 4u, 6u}) EXPECT_EQ(w[i].value, plain[i]) << i;
    EXPECT_EQ(w[1].kind, GameBuilder::Word::kVariable);
    EXPECT_EQ(w[1].name, "hp");
    EXPECT_EQ(w[1].value, 0xA0000000u);
    EXPECT_EQ(w[3].kind, GameBuilder::Word::kFunction);
    EXPECT_EQ(w[3].name, "scr_move");
    EXPECT_EQ(w[5].kind, GameBuilder::Word::kString);
    EXPECT_EQ(game.strings[w[5].value], "two words");
    EXPECT_EQ(w[7].value, 0x12345678u);

    GameBuilder bad;
    // Only the start of the message is compared, since the rest is the assembler's own text; "asm"
    // is on the second line.
    EXPECT_FALSE(GameBuilder_ParseText("code c\nasm frob.i\n", &bad, &error));
    EXPECT_EQ(error.rfind("line 2: ", 0), 0u) << error;
}

// The fuzz target's seeds are builder-made files that load whole.
TEST_F(GameDescriptionTest, FuzzSeedsLoad) {
    g_TestScripts.push_back("greet");  // the demo seed's global code calls it
    int seeds = 0;
    for (const auto& entry :
         std::filesystem::directory_iterator(std::string(WF_SOURCE_DIR) + "/tests/fuzz/corpus/fuzz_game_loader")) {
        SCOPED_TRACE(entry.path().string());
        std::ifstream in(entry.path(), std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_TRUE(Load(bytes)) << DebugLog();
        ++seeds;
    }
    // A lower bound on the count keeps the test from passing on a folder with no seeds in it.
    EXPECT_GE(seeds, 4);
}

}  // namespace
