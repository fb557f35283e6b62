// Scripts from builder-made games: the SCPT table with its checks and
// lookups, the global initialisation code at start, Script_Perform, and the
// lookup caches across a freed table.
#include <cstring>
#include <string>
#include <vector>

#include "runner/game_file_fixture.h"
#include "runner/run_globals.h"
#include "runner/script_chunk.h"
#include "value/code_table.h"
#include "value/rvalue.h"
#include "value/shared_string.h"
#include "value/variable_slots.h"
#include "vm/interpreter.h"
#include "vm/script_prepare.h"
#include "vm/scripts.h"
#include "vm/vm_buffer.h"
#include "vm/vm_services.h"

namespace {

using ScriptsW = GameBuilder;

// Shared by all tests here because a native function cannot reach the fixture; SetUp empties it.
std::vector<std::string> s_notes;

void F_Note(RValue*, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    s_notes.push_back(RValue_Kind(&args[0]) == RVK_STRING ? SharedString_Text(args[0].str) : "?");
}
void F_EndGame(RValue*, ScriptObject*, ScriptObject*, int32_t, RValue*) { g_PendingRoom = -100; }
// Reads g_pArgs, the arguments of the script that calls it, and not its own parameter list.
// Without arguments the result is left as it was.
void F_ScriptsArg0(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue*) {
    if (g_ArgCount > 0) RValue_Assign(result, &g_pArgs[0]);
}

// Whole instruction words. Note and CallOf return pieces without an ending, so each code entry has
// to be closed with kExit or kRet.
constexpr uint32_t kPopNull = 0x1E050000, kExit = 0x1D020000, kRet = 0x1C050000;

class Scripts : public GameFileTest {
protected:
    // Everything a game file refers to is in place before a test calls Load: the native functions
    // that code calls by name, and the handler that reads the SCPT chunk.
    void SetUp() override {
        GameFileTest::SetUp();
        VM_Init();
        VM_InstallServices();
        Function_Register("note", F_Note, 1);
        Function_Register("end_game", F_EndGame, 0);
        Function_Register("arg0", F_ScriptsArg0, 0);
        Script_InstallChunkHandler();
        s_notes.clear();
    }
    // g_PendingRoom is put back because end_game changes it; left as it was, the next test would
    // start with a game that is already ending.
    void TearDown() override {
        Script_Free();
        VM_RemoveServices();
        g_PendingRoom = -1;
        GameFileTest::TearDown();
    }

    // note("text") as code words.
    static std::vector<ScriptsW::Word> Note(GameBuilder& game, const std::string& text) {
        // The low bits of the call word give the argument count, 1 here and 0 in CallOf. The
        // result is popped at the end, so the piece leaves the stack as it found it and can be
        // joined to others.
        return {ScriptsW::Raw(0xC0060000), ScriptsW::Str(game.AddString(text)), ScriptsW::Raw(0x07560000),
                ScriptsW::Raw(0x59020001), ScriptsW::Call("note"), ScriptsW::Raw(kPopNull)};
    }
    // The first list is taken by value, so the caller's own copy is not extended.
    static std::vector<ScriptsW::Word> Then(std::vector<ScriptsW::Word> a, const std::vector<ScriptsW::Word>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    }
    static std::vector<ScriptsW::Word> CallOf(const std::string& name) {
        return {ScriptsW::Raw(0x59020000), ScriptsW::Call(name), ScriptsW::Raw(kPopNull)};
    }

    // Two scripts named "scr_a", one stored with the name prefix, and two
    // pieces of global code: the first notes and calls scr_a.
    static GameBuilder SampleScripts() {
        GameBuilder game = MakeSampleGame();
        // The sample game's own entries are dropped so that the script indices used by the tests
        // start at 0.
        game.scripts.clear();
        game.globalInit.clear();
        game.gameEnd.clear();
        game.AddCode("wfl_Script_a1", Then(Note(game, "a1"), {ScriptsW::Raw(kExit)}));
        game.AddCode("wfl_Script_b", Then(Note(game, "b"), {ScriptsW::Raw(kExit)}));
        game.AddCode("wfl_Script_a2", Then(Note(game, "a2"), {ScriptsW::Raw(kExit)}));
        game.AddCode("wfl_Script_arg", {ScriptsW::Raw(0x59020000), ScriptsW::Call("arg0"), ScriptsW::Raw(kRet)});
        game.AddCode("init1", Then(Then(Note(game, "first"), CallOf("scr_a")), {ScriptsW::Raw(kExit)}));
        game.AddCode("init2", Then(Note(game, "second"), {ScriptsW::Raw(kExit)}));
        game.scripts = {{"scr_a", "wfl_Script_a1"}, {"wfl_Script_b", "wfl_Script_b"}, {"scr_a", "wfl_Script_a2"},
                        {"scr_arg", "wfl_Script_arg"}};
        game.globalInit = {"init1", "init2"};
        return game;
    }

    // The file offset of SCPT entry i in the last build.
    static uint32_t EntryOffset(const GameBuilder& game, const std::vector<uint8_t>& bytes, uint32_t i) {
        // The chunk begins with 8 bytes of header and a 4-byte count, so the offsets start at 12.
        // The layout is filled by Build, which must have run first.
        return GameBytes_U32(bytes, game.layout.chunkOffsets.at("SCPT") + 12 + 4 * i);
    }
};

TEST_F(Scripts, LoadAndRunTheGlobalCodeInOrder) {
    GameBuilder game = SampleScripts();
    ASSERT_TRUE(Load(game)) << DebugLog();
    ASSERT_EQ(Script_Count(), 4);
    // Preparing also runs the global code, so the notes are complete as soon as it returns.
    ASSERT_TRUE(Script_Prepare());
    // The call of scr_a links to the later of the two.
    EXPECT_EQ(s_notes, (std::vector<std::string>{"first", "a2", "second"}));
    EXPECT_EQ(Script_GlobalCodeCount(), 2);

    // Of the two entries named scr_a, 0 and 2, the later one wins, as it does for calls.
    EXPECT_EQ(Script_FindByName("scr_a"), 2);
    // This lookup compares the stored name, which still has its prefix. Script_Find below accepts
    // the short name and returns the index plus 100000.
    EXPECT_EQ(Script_FindByName("b"), -1);
    EXPECT_EQ(Script_Find("scr_a"), 100002);
    EXPECT_EQ(Script_Find("b"), 100001);
    EXPECT_EQ(Script_Find("nothing"), -1);
    EXPECT_STREQ(Script_GetName(100001), "b");
    // A plain index works as well as an id from 100000 on. Index 4 is past the four entries in
    // either form.
    EXPECT_STREQ(Script_GetName(0), "scr_a");
    EXPECT_STREQ(Script_GetName(100004), "<undefined>");
    EXPECT_TRUE(Script_Exists(100003));
    EXPECT_FALSE(Script_Exists(4));
    EXPECT_EQ(Script_FindByCodeIndex(game.CodeIndex("wfl_Script_b")), Script_Get(1));
    EXPECT_EQ(Script_FindByCodeIndex(9999), nullptr);
}

TEST_F(Scripts, PerformRunsAScriptWithItsArguments) {
    GameBuilder game = SampleScripts();
    ASSERT_TRUE(Load(game)) << DebugLog();
    ASSERT_TRUE(Script_Prepare());
    RValue args[1];
    RValue_SetString(&args[0], "given");
    RValue result = g_undefinedRV;
    // Id 100003 is entry 3, scr_arg, which returns its first argument through arg0.
    EXPECT_TRUE(Script_Perform(100003, g_GlobalObject, g_GlobalObject, 1, &result, args));
    ASSERT_EQ(RValue_Kind(&result), RVK_STRING);
    EXPECT_STREQ(SharedString_Text(result.str), "given");
    // The call has used up the arguments, so the test frees only the result.
    EXPECT_EQ(RValue_Kind(&args[0]), RVK_UNDEFINED) << "the arguments are released";
    EXPECT_FALSE(Script_Perform(4, g_GlobalObject, g_GlobalObject, 0, &result, nullptr));
    RValue_Free(&result);
}

TEST_F(Scripts, GlobalCodeStopsOnceTheGameIsEnding) {
    GameBuilder game = SampleScripts();
    game.AddCode("ender", Then(Note(game, "ending"), Then(CallOf("end_game"), {ScriptsW::Raw(kExit)})));
    // The first piece ends the game, so init2 must not add "second". Script_Prepare still returns
    // true.
    game.globalInit = {"ender", "init2"};
    ASSERT_TRUE(Load(game)) << DebugLog();
    ASSERT_TRUE(Script_Prepare());
    EXPECT_EQ(s_notes, std::vector<std::string>{"ending"});
}

TEST_F(Scripts, AnAbsentEntryIsNoScript) {
    GameBuilder game = SampleScripts();
    std::vector<uint8_t> bytes = game.Build();
    // A zero offset marks entry 1 as absent. The count stays 4, so the entries after it keep their
    // indices.
    GameBytes_SetU32(&bytes, game.layout.chunkOffsets.at("SCPT") + 12 + 4 * 1, 0);
    ASSERT_TRUE(Load(bytes)) << DebugLog();
    EXPECT_EQ(Script_Count(), 4);
    EXPECT_FALSE(Script_Exists(1));
    EXPECT_EQ(Script_Get(1), nullptr);
    EXPECT_STREQ(Script_GetName(100001), "<undefined>");
    EXPECT_EQ(Script_Find("b"), -1);
    EXPECT_TRUE(Script_Prepare());
}

TEST_F(Scripts, EntriesOutsideTheFileOrItsCodeAreRefused) {
    GameBuilder game = SampleScripts();
    std::vector<uint8_t> good = game.Build();
    // An entry is two words: the offset of its name, then its code index. The last two cases patch
    // one of these each, the first two the chunk's count and its first offset.
    uint32_t entry = EntryOffset(game, good, 0);
    uint32_t chunk = game.layout.chunkOffsets.at("SCPT");
    struct Case {
        const char* what;
        uint32_t at;
        uint32_t value;
    } cases[] = {
        {"count beyond the chunk", chunk + 8, 1000},
        {"entry outside the file", chunk + 12, static_cast<uint32_t>(good.size()) - 4},
        {"name outside the file", entry, static_cast<uint32_t>(good.size()) + 10},
        {"code index beyond CODE", entry + 4, 5000},
    };
    for (const Case& c : cases) {
        // Each case patches a fresh copy, so only one field is wrong at a time.
        std::vector<uint8_t> bytes = good;
        GameBytes_SetU32(&bytes, c.at, c.value);
        EXPECT_FALSE(Load(bytes)) << c.what;
        EXPECT_NE(DebugLog().find("SCPT: "), std::string::npos) << c.what;
        GameFile_Free();
    }
    // A name without its terminating NUL before the end of the file.
    std::vector<uint8_t> body = {1, 0, 0, 0, 8, 0, 0, 0};
    // The entry at offset 8 points to a name at 16, whose two letters run up to the end of the
    // file.
    const uint8_t file[] = {0, 0, 0, 0, 0, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0, 'a', 'b'};
    EXPECT_FALSE(Script_LoadChunk(body.data(), static_cast<uint32_t>(body.size()), file, sizeof file));
}

TEST_F(Scripts, TheCodeIndexCacheFollowsTheTable) {
    GameBuilder game = SampleScripts();
    ASSERT_TRUE(Load(game)) << DebugLog();
    int32_t index = game.CodeIndex("wfl_Script_b");
    // This miss must not be remembered: the same index has to be found once the code is prepared.
    EXPECT_EQ(Script_FindByCodeIndex(index), nullptr) << "no code entries before they are prepared";
    ASSERT_TRUE(Script_Prepare());
    ASSERT_EQ(Script_FindByCodeIndex(index), Script_Get(1));
    Script_Free();
    // The lookup just before has found this script, so a cache that outlived the table would
    // return a freed entry.
    EXPECT_EQ(Script_FindByCodeIndex(index), nullptr);
}

TEST_F(Scripts, WithoutCodeTheScriptsCannotBePrepared) {
    Code_ClearChunk();
    std::vector<uint8_t> body = {1, 0, 0, 0, 8, 0, 0, 0};
    const uint8_t file[] = {0, 0, 0, 0, 0, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0, 's', 'c', 'r', 0};
    ASSERT_TRUE(Script_LoadChunk(body.data(), static_cast<uint32_t>(body.size()), file, sizeof file));
    bool prepared = true;
    // The failure may arrive as an exception or as a false result with the text in LastError;
    // either way the message must name the script.
    std::string message = ThrownMessage([&] { prepared = Script_Prepare(); });
    if (message == "<no exception>") {
        EXPECT_FALSE(prepared);
        message = LastError();
    }
    EXPECT_NE(message.find("COMPILATION ERROR in Script: scr"), std::string::npos) << message;
}

}  // namespace
