/*
 * Builder-made game files are pushed through the header pass and the full pass, and the tests
 * check the logs, the global tables and the patched file words that remain. GameBuilder::Build
 * returns the bytes and fills in the layout, whose offsets the tests then use to find or damage
 * single words, so Build has to come first. Load adopts a copy of the bytes, which leaves the
 * vector free for comparison. The later tests go through RunnerLoadGame, which finds and reads the
 * file from disk and leaves the two passes to its caller, and through the peek that reads the
 * window size straight from disk.
 */
#include <fstream>
#include <functional>
#include <new>

#include "core/file_system.h"
#include "game_file_fixture.h"
#include "platform/platform_paths.h"
#include "runner/language_tables.h"
#include "support/test_env.h"
#include "value/code_table.h"
#include "value/garbage_collector.h"
#include "value/object_set.h"
#include "value/script_object.h"
#include "vm/vm_buffer.h"

namespace {

class GameFileLoadTest : public GameFileTest {
protected:
    // The layout records where a chunk's tag starts; adding 8 skips the four-byte tag and the
    // four-byte size. It works only after Build, and at() throws for a tag the file does not have.
    static uint32_t Body(GameBuilder& game, const char* tag) { return game.layout.chunkOffsets.at(tag) + 8; }
};

// The callbacks below capture nothing and report through these two variables. They outlive a test,
// so each test that uses one resets it first.
int s_registrations = 0;
std::vector<std::string> s_handled;

TEST_F(GameFileLoadTest, SampleGameLoadsThroughBothPassesWithTheChunkLog) {
    s_registrations = 0;
    GameLoadServices services{};
    services.registerBuiltins = [] { ++s_registrations; };
    GameFile_SetServices(services);
    GameBuilder game = MakeSampleGame();
    const std::vector<uint8_t> bytes = game.Build();
    ASSERT_TRUE(HeaderPass(bytes)) << DebugLog();
    const std::string header = StartupLog();
    // The log is taken before LoadGameData runs, which ties these lines to the header pass.
    for (const char* line : {"ID_STRG\n", "VARI_Load()\n", "Code_Load()\n", "Get Header Information\n", "InitWFLFunctions\n"})
        EXPECT_NE(header.find(line), std::string::npos) << line;
    EXPECT_EQ(s_registrations, 1);
    EXPECT_TRUE(g_GameHasCode);
    EXPECT_EQ(g_CodeChunkEntryCount, 2);

    ASSERT_TRUE(LoadGameData()) << DebugLog();
    const std::string log = StartupLog();
    EXPECT_NE(log.find("LoadGameData()\n"), std::string::npos);
    EXPECT_NE(log.find("initialise everything! "), std::string::npos);
    char line[128];
    // Each chunk in the file must have been logged with the size stored four bytes after its tag.
    // The sample's chunks are small enough for the megabytes to round to 0.00.
    for (const auto& [tag, offset] : game.layout.chunkOffsets) {
        snprintf(line, sizeof line, "Process Chunk: %s   %u  (0.00MB)\n", tag.c_str(), GameBytes_U32(bytes, offset + 4));
        EXPECT_NE(log.find(line), std::string::npos) << line;
    }
    EXPECT_EQ(DebugLog(), "");

    // What the passes keep.
    uint32_t length = 0;
    // The string added first by the sample has index 0, and its length of 17 leaves out the
    // terminator. An index equal to the count is the first one outside the table and gives null.
    EXPECT_STREQ(GameFile_GetString(0, &length), "a string constant");
    EXPECT_EQ(length, 17u);
    EXPECT_EQ(GameFile_GetString(static_cast<int32_t>(g_GameFileTables.stringCount), nullptr), nullptr);
    EXPECT_STREQ(Code_GetString(0), "a string constant");  // the interpreter's string table
    EXPECT_EQ(Code_StringCount(), static_cast<int32_t>(g_GameFileTables.stringCount));
    EXPECT_EQ(Code_ChunkCount(), 2);
    // The lists in the file hold code indexes: "wfl_GlobalScript_init" was added second, so entry
    // 0 is 1, while the game end code is the first one, 0. Asking past the end of the list gives
    // -1.
    EXPECT_EQ(GameFile_GlobalInitCode(0), 1);
    EXPECT_EQ(GameFile_GlobalInitCode(1), -1);
    EXPECT_EQ(GameFile_GameEndCode(0), 0);
    ASSERT_EQ(g_GameFileTables.featureCount, 2u);
    EXPECT_STREQ(g_GameFileTables.featureNames[1], "sequences");
    EXPECT_EQ(g_Languages.languageCount, 2);
    EXPECT_EQ(g_GameHeader.gameId, 4242u);
    ASSERT_NE(g_GlobalObject, nullptr);
    ASSERT_NE(g_ObjectContainer, nullptr);
    EXPECT_TRUE(ScriptObject_HasMember(g_GlobalObject, "@@ObjectContainer@@"));
}

// A file may hold more than one header chunk, and the registration callback must still run once
// for the pass. The count is kept per start, not for the whole process, so a second header pass
// raises it to 2.
TEST_F(GameFileLoadTest, RegistrationRunsOncePerStartEvenWithSeveralHeaders) {
    s_registrations = 0;
    GameLoadServices services{};
    services.registerBuiltins = [] { ++s_registrations; };
    GameFile_SetServices(services);
    GameBuilder game;
    GameBuilder second;
    second.hasOptions = false;
    const std::vector<uint8_t> header = second.Build();
    const uint32_t at = second.layout.chunkOffsets["GEN8"];
    // The second header's body is cut out of another built file: it starts 8 bytes after the tag
    // and is as long as the size word at offset 4 says. The builder writes a tag and size of its
    // own around it.
    game.extraChunks.push_back({"GEN8", {header.begin() + at + 8, header.begin() + at + 8 + GameBytes_U32(header, at + 4)}});
    game.codes.clear();
    ASSERT_TRUE(HeaderPass(game.Build()));
    EXPECT_EQ(s_registrations, 1);
    ASSERT_TRUE(HeaderPass(game.Build()));  // the next start registers again
    EXPECT_EQ(s_registrations, 2);
}

TEST_F(GameFileLoadTest, UnknownChunkFailsTheLoadButTheOthersStillLoad) {
    GameBuilder game = MakeSampleGame();
    game.extraChunks.insert(game.extraChunks.begin(), {"ABCD", {1, 2, 3, 4}});
    // The order is fixed by hand so that LANG follows the unknown chunk; otherwise its two
    // languages would not prove that the load went on after the failure.
    game.order = {"GEN8", "ABCD", "OPTN", "LANG", "CODE", "VARI", "FUNC", "STRG"};
    EXPECT_FALSE(Load(game));
    char expected[64];
    snprintf(expected, sizeof expected, "unknown Chunk ABCD:%d\n", static_cast<int32_t>(ChunkTag("ABCD")));
    EXPECT_NE(DebugLog().find(expected), std::string::npos) << DebugLog();
    EXPECT_EQ(g_Languages.languageCount, 2);  // LANG came after it and loaded

    // The same tag with nothing in it is skipped silently.
    GameBuilder quiet = MakeSampleGame();
    quiet.extraChunks.push_back({"ABCD", {}});
    // The console still holds the refusal of the first load, so its text is cut to nothing before
    // the quiet game is checked for the same words.
    m_debug.m_text[0] = '\0';
    EXPECT_TRUE(Load(quiet)) << DebugLog();
    EXPECT_EQ(DebugLog().find("unknown Chunk"), std::string::npos);
}

// The two passes differ in the header tags they accept: the header pass takes the game id from
// GEN7, while the full pass treats that tag like any unknown chunk and fails.
TEST_F(GameFileLoadTest, OtherHeaderTagsAreReadByTheHeaderPassOnly) {
    GameBuilder game;
    game.header.tag = "GEN7";
    game.header.gameId = 77;
    ASSERT_TRUE(HeaderPass(game.Build()));
    EXPECT_EQ(g_GameHeader.gameId, 77u);
    EXPECT_FALSE(LoadGameData());
    EXPECT_NE(DebugLog().find("unknown Chunk GEN7"), std::string::npos);
}

TEST_F(GameFileLoadTest, ChunksOfOtherSubsystemsGoToTheirHandlers) {
    s_handled.clear();
    // A handler gets the body, not the chunk header, so body - base is the file offset of the tag
    // plus 8. The size is 4 because the sample's chunks for other subsystems are four zero bytes.
    GameFile_SetChunkHandler(ChunkTag("SPRT"), [](uint8_t* body, uint32_t size, uint8_t* base) {
        s_handled.push_back("SPRT " + std::to_string(size) + " " + std::to_string(body - base));
        return true;
    });
    GameFile_SetChunkHandler(ChunkTag("ROOM"), [](uint8_t*, uint32_t, uint8_t*) {
        s_handled.push_back("ROOM");
        return false;  // the room loader refuses its chunk
    });
    GameBuilder game = MakeSampleGame();
    EXPECT_FALSE(Load(game));
    // Two entries after both passes mean that each handler ran once, so the header pass did not
    // call them.
    ASSERT_EQ(s_handled.size(), 2u);
    EXPECT_EQ(s_handled[0], "SPRT 4 " + std::to_string(game.layout.chunkOffsets["SPRT"] + 8));
    EXPECT_NE(DebugLog().find("chunk ROOM"), std::string::npos);

    // Setting null takes the handler away, and the same game then loads, which shows that the
    // handler's false was what failed it.
    GameFile_SetChunkHandler(ChunkTag("ROOM"), nullptr);
    EXPECT_TRUE(Load(game));
}

// A block refused half way through the load (here in the room chunk's
// handler) unwinds out of it; the teardown's collections must still reach
// the global object and its object container, which the collection reaches
// only through the oldest generation's set (the verification build's full
// mark found them unmarked, and the end died in its check).
TEST_F(GameFileLoadTest, ALoadEndedByARefusedBlockLeavesTheGlobalObjectARoot) {
    GameFile_SetChunkHandler(ChunkTag("ROOM"), [](uint8_t*, uint32_t, uint8_t*) -> bool { throw std::bad_alloc(); });
    GameBuilder game = MakeSampleGame();
    ASSERT_TRUE(HeaderPass(game.Build()));
    EXPECT_THROW(LoadGameData(), std::bad_alloc);
    GameFile_SetChunkHandler(ChunkTag("ROOM"), nullptr);
    ASSERT_NE(g_GlobalObject, nullptr);
    ASSERT_NE(g_ObjectContainer, nullptr);
    // The last index is the oldest generation. Its set is keyed by address, hence the cast of the
    // pointer to an integer.
    const ObjectSet* roots = g_GCGenerations[kGCGenerations - 1].objectSet;
    EXPECT_TRUE(ObjectSet_Contains(roots, reinterpret_cast<uint64_t>(g_GlobalObject)));
    const RValue* member = ScriptObject_FindMemberByName(g_GlobalObject, "@@ObjectContainer@@");
    ASSERT_NE(member, nullptr);
    EXPECT_EQ(member->obj, g_ObjectContainer);
}

TEST_F(GameFileLoadTest, TexturePagesMapToSlotsAndPageEntriesAreRemapped) {
    GameLoadServices services{};
    // Each page is noted as page:length:width:group:mips:fourth data byte, with "-" for a page
    // without data, whose pointer is null. The slots returned, 10 and 11, differ from the page
    // numbers 0 and 1, so a remapped entry cannot be mistaken for an untouched one.
    services.createTexture = [](int32_t page, const uint8_t* data, uint32_t length, uint32_t, uint32_t width,
                                uint32_t, uint32_t group, uint32_t mips) -> int32_t {
        s_handled.push_back(std::to_string(page) + ":" + std::to_string(length) + ":" + std::to_string(width) + ":" +
                            std::to_string(group) + ":" + std::to_string(mips) + ":" + (data ? std::to_string(data[3]) : "-"));
        return 10 + page;
    };
    GameFile_SetServices(services);
    s_handled.clear();
    GameBuilder game = MakeSampleGame();
    game.texturePageEntries = {1, 0, 2, -1};
    ASSERT_TRUE(Load(game)) << DebugLog();
    EXPECT_EQ(s_handled, (std::vector<std::string>{"0:4:512:0:0:4", "1:0:64:1:2:-"}));
    // The chunk body is a count followed by file offsets of the entries, and an entry's page
    // number is the 16 bits at its offset 20; the cast drops the upper half of the word read
    // there.
    const uint32_t tpag = Body(game, "TPAG");
    std::vector<uint16_t> pages;
    for (uint32_t i = 0; i < 4; ++i) pages.push_back(static_cast<uint16_t>(FileWord(FileWord(tpag + 4 + i * 4) + 20)));
    // Entries 1 and 0 become slots 11 and 10. Page 2 does not exist, since the sample has two
    // pages, and stays 2; -1 stays 0xFFFF.
    EXPECT_EQ(pages, (std::vector<uint16_t>{11, 10, 2, 0xFFFF}));
    EXPECT_NE(DebugLog().find("what!!!!\n"), std::string::npos);
    ASSERT_EQ(g_GameFileTables.texturePageCount, 2u);
    EXPECT_EQ(g_GameFileTables.texturePageMap[1], 11);

    // Texture pages before their page entries: nothing to remap.
    GameBuilder early = MakeSampleGame();
    early.order = {"GEN8", "OPTN", "CODE", "VARI", "FUNC", "STRG", "TXTR", "TPAG"};
    ASSERT_TRUE(Load(early));
    EXPECT_EQ(static_cast<uint16_t>(FileWord(FileWord(Body(early, "TPAG") + 4) + 20)), 1);
}

// Each case damages a valid file in one way; every one is refused without a crash.
struct Damage {
    const char* what;
    // The function gets the built game for its layout and the bytes to change in place. Offsets
    // taken from the layout stay right because the damage is done after Build.
    std::function<void(GameBuilder&, std::vector<uint8_t>&)> apply;
};

// This does the same as the fixture's Body, which is protected and so out of reach for the
// functions in the table below.
uint32_t BodyOf(GameBuilder& g, const char* tag) { return g.layout.chunkOffsets.at(tag) + 8; }
void Set(std::vector<uint8_t>& b, uint32_t at, uint32_t v) { GameBytes_SetU32(&b, at, v); }

// The values are chosen against the sample game, so changing MakeSampleGame can turn a case
// harmless: the positions rely on its three rooms, its one called function and the two uses of
// "hp".
const Damage kDamages[] = {
    {"wrong FORM tag", [](GameBuilder&, std::vector<uint8_t>& b) { b[3] = 'X'; }},
    {"FORM size one too big", [](GameBuilder&, std::vector<uint8_t>& b) { Set(b, 4, GameBytes_U32(b, 4) + 1); }},
    {"truncated in the middle of a chunk",
     [](GameBuilder&, std::vector<uint8_t>& b) {
         b.resize(b.size() / 2);
         // The FORM size is made to agree with the shortened file. Otherwise the size check would
         // refuse it at once and the cut chunk would not be reached.
         Set(b, 4, static_cast<uint32_t>(b.size() - 8));
     }},
    {"truncated inside a chunk header",
     [](GameBuilder&, std::vector<uint8_t>& b) {
         // Twelve bytes are the FORM header and four bytes more, half of a chunk header; the size
         // of 4 agrees with that.
         b.resize(12);
         Set(b, 4, 4);
     }},
    {"chunk size past the end", [](GameBuilder& g, std::vector<uint8_t>& b) { Set(b, g.layout.chunkOffsets["LANG"] + 4, 0x7FFFFFFF); }},
    {"string count past the chunk", [](GameBuilder& g, std::vector<uint8_t>& b) { Set(b, BodyOf(g, "STRG"), 0x40000000); }},
    {"string entry outside the file", [](GameBuilder& g, std::vector<uint8_t>& b) { Set(b, BodyOf(g, "STRG") + 4, 0xFFFFFF00); }},
    {"string length past the file", [](GameBuilder& g, std::vector<uint8_t>& b) {
         Set(b, GameBytes_U32(b, BodyOf(g, "STRG") + 4), 0x10000000); }},
    {"code count past the chunk", [](GameBuilder& g, std::vector<uint8_t>& b) { Set(b, BodyOf(g, "CODE"), 0x10000000); }},
    {"code entry outside the chunk", [](GameBuilder& g, std::vector<uint8_t>& b) { Set(b, BodyOf(g, "CODE") + 4, 8); }},
    {"code length past the chunk", [](GameBuilder& g, std::vector<uint8_t>& b) {
         Set(b, GameBytes_U32(b, BodyOf(g, "CODE") + 4) + 4, 0x00FFFFF0); }},
    {"code bytecode over an entry header", [](GameBuilder& g, std::vector<uint8_t>& b) {
         const uint32_t entry = GameBytes_U32(b, BodyOf(g, "CODE") + 4);
         Set(b, entry + 12, 0); }},
    {"code entry offset past its length", [](GameBuilder& g, std::vector<uint8_t>& b) {
         // The first code has seven words, 28 bytes, so an entry offset of 0x1000 lies far behind
         // its end.
         Set(b, GameBytes_U32(b, BodyOf(g, "CODE") + 4) + 16, 0x1000); }},
    {"variable counts above the entries", [](GameBuilder& g, std::vector<uint8_t>& b) { Set(b, BodyOf(g, "VARI"), 1000); }},
    {"variable name outside the file", [](GameBuilder& g, std::vector<uint8_t>& b) {
         Set(b, BodyOf(g, "VARI") + 12, static_cast<uint32_t>(b.size() + 100)); }},
    {"variable occurrence outside the code", [](GameBuilder& g, std::vector<uint8_t>& b) {
         // File offset 16 is the start of the first chunk's body, which is the header here and not
         // bytecode.
         Set(b, BodyOf(g, "VARI") + 12 + 16, 16); }},
    {"variable chain longer than its places", [](GameBuilder& g, std::vector<uint8_t>& b) {
         // The sample uses "hp" at two places, one in each code, so a count of 3 makes the walk
         // ask for a place that is not there.
         Set(b, BodyOf(g, "VARI") + 12 + 12, 3); }},
    {"variable chain that loops", [](GameBuilder& g, std::vector<uint8_t>& b) {
         const uint32_t site = g.layout.variableSites["hp"][0];
         // An operand keeps its top four bits and holds the distance to the next use in the lower
         // 28, so the chain can be bent without changing the other bits.
         Set(b, site, GameBytes_U32(b, site) & 0xF0000000);  // distance 0: the same place again
     }},
    {"variable chain into the entry table", [](GameBuilder& g, std::vector<uint8_t>& b) {
         const uint32_t site = g.layout.variableSites["hp"][0];
         const uint32_t entry = GameBytes_U32(b, BodyOf(g, "CODE") + 8);
         // The distance is counted from the instruction word, four bytes before the operand. The
         // mask keeps a backward distance within 28 bits, so that it does not spill into the top
         // four.
         Set(b, site, (GameBytes_U32(b, site) & 0xF0000000) | ((entry - (site - 4)) & 0x0FFFFFFF)); }},
    {"function count past the chunk", [](GameBuilder& g, std::vector<uint8_t>& b) { Set(b, BodyOf(g, "FUNC"), 0x20000000); }},
    {"function occurrence outside the code", [](GameBuilder& g, std::vector<uint8_t>& b) {
         Set(b, BodyOf(g, "FUNC") + 4 + 8, static_cast<uint32_t>(b.size() - 4)); }},
    {"function occurrence on a variable place", [](GameBuilder& g, std::vector<uint8_t>& b) {
         // The second use of "hp" is already part of the variable chain, so a function may not
         // claim the same word as its own first use.
         Set(b, BodyOf(g, "FUNC") + 4 + 8, g.layout.variableSites["hp"][1]); }},
    {"local names that do not fit", [](GameBuilder& g, std::vector<uint8_t>& b) {
         // One function entry of 12 bytes follows the count, so this word is the one right after
         // it, where the local names begin.
         Set(b, BodyOf(g, "FUNC") + 4 + 12, 0x7FFFFFFF); }},
    {"language counts past the chunk", [](GameBuilder& g, std::vector<uint8_t>& b) { Set(b, BodyOf(g, "LANG") + 4, 0x7FFFFFFF); }},
    {"language text outside the file", [](GameBuilder& g, std::vector<uint8_t>& b) {
         Set(b, BodyOf(g, "LANG") + 12, 0xFFFFFFF0); }},
    {"option constants past the chunk", [](GameBuilder& g, std::vector<uint8_t>& b) { Set(b, BodyOf(g, "OPTN") + 60, 0x40000000); }},
    {"header room order past the chunk", [](GameBuilder& g, std::vector<uint8_t>& b) { Set(b, BodyOf(g, "GEN8") + 128, 0x40000000); }},
    {"header name outside the file", [](GameBuilder& g, std::vector<uint8_t>& b) { Set(b, BodyOf(g, "GEN8") + 8, 0x7FFFFFFF); }},
    {"header game speed not a number", [](GameBuilder& g, std::vector<uint8_t>& b) {
         // The room count is at 128; four bytes for it and 3 * 4 for the sample's rooms come next,
         // and the speed is 40 further on, at 184. 0x7FC00000 is a single-precision NaN.
         Set(b, BodyOf(g, "GEN8") + 128 + 4 + 3 * 4 + 40, 0x7FC00000); }},
    {"global init code out of range", [](GameBuilder& g, std::vector<uint8_t>& b) { Set(b, BodyOf(g, "GLOB") + 4, 2); }},
    {"game end count past the chunk", [](GameBuilder& g, std::vector<uint8_t>& b) { Set(b, BodyOf(g, "WFEN"), 0x1000); }},
    {"feature name outside the file", [](GameBuilder& g, std::vector<uint8_t>& b) { Set(b, BodyOf(g, "FEAT") + 4, 0xFFFFFFFF); }},
    {"texture page data outside the file", [](GameBuilder& g, std::vector<uint8_t>& b) {
         Set(b, GameBytes_U32(b, BodyOf(g, "TXTR") + 4) + 8, 0x7FFFFFFF); }},
    {"texture count past the chunk", [](GameBuilder& g, std::vector<uint8_t>& b) { Set(b, BodyOf(g, "TXTR"), 0x3FFFFFFF); }},
    {"page entry outside the file", [](GameBuilder& g, std::vector<uint8_t>& b) { Set(b, BodyOf(g, "TPAG") + 4, 0xFFFFFFF0); }},
    {"second code chunk", [](GameBuilder& g, std::vector<uint8_t>& b) {
         // The ROOM chunk is four zero bytes, so under its new tag it reads as a code list with no
         // entries. That leaves its being the second CODE chunk as the reason to refuse it.
         const uint32_t at = g.layout.chunkOffsets["ROOM"];
         memcpy(&b[at], "CODE", 4); }},
};

TEST_F(GameFileLoadTest, DamagedFilesAreRefusedWithoutACrash) {
    for (const Damage& d : kDamages) {
        SCOPED_TRACE(d.what);
        GameBuilder game = MakeSampleGame();
        std::vector<uint8_t> bytes = game.Build();
        // The undamaged bytes must load first, so that the refusal below can be put down to the
        // damage. It also means that the damaged load runs over tables that a good load has
        // filled.
        ASSERT_TRUE(Load(bytes)) << DebugLog();
        d.apply(game, bytes);
        g_GameEnding = false;  // a load error of an earlier case ends the game
        m_debug.m_text[0] = 0;
        // The capture keeps the reports of earlier cases, so a new one is recognised by growth and
        // not by the list having content.
        const size_t reports = capture().console.size();
        EXPECT_FALSE(Load(bytes));
        // Every refusal says why: a line on the debug console or the load error.
        EXPECT_TRUE(DebugLog().find("Game file refused: ") != std::string::npos || capture().console.size() > reports);
        GameFile_Free();
        GC_FreeAllObjects();
        // GC_FreeAllObjects has just freed what these two point to; they are cleared so that the
        // next case's load does not find stale objects.
        g_GlobalObject = nullptr;
        g_ObjectContainer = nullptr;
    }
}

TEST_F(GameFileLoadTest, FormSizeMismatchReportsBothSizes) {
    GameBuilder game;
    std::vector<uint8_t> bytes = game.Build();
    // The right value is the file size less the 8 bytes of tag and size, so taking off 9 makes it
    // one too small, the opposite of the "one too big" case in the table.
    GameBytes_SetU32(&bytes, 4, static_cast<uint32_t>(bytes.size() - 9));
    EXPECT_FALSE(Load(bytes));
    char expected[128];
    snprintf(expected, sizeof expected, "Error attempting to load wad file with unexpected size %d szFORM %d\n",
             static_cast<int>(bytes.size()), static_cast<int>(bytes.size() - 9));
    EXPECT_NE(LastError().find(expected), std::string::npos) << LastError();
    EXPECT_FALSE(GameFile_LoadChunks(g_GameFileBase, g_GameFileSize));  // the full pass loads nothing either
}

TEST_F(GameFileLoadTest, EmptyFormAndNullBlock) {
    // Eight bytes with a FORM size of 0 are a complete file without chunks, and both passes accept
    // it. A null block is refused by each pass by itself.
    EXPECT_TRUE(Load(std::vector<uint8_t>{'F', 'O', 'R', 'M', 0, 0, 0, 0}));
    EXPECT_FALSE(GameFile_ReadHeader(nullptr, 0));
    EXPECT_FALSE(GameFile_LoadChunks(nullptr, 0));
}

// ---- finding the file ----------------------------------------------------------------------

class RunnerLoadGameTest : public GameFileTest {
protected:
    // The bundle and the save area are two separate temporary folders, so a test decides where a
    // game is found by the folder it writes to.
    void SetUp() override {
        GameFileTest::SetUp();
        m_bundle = Test_MakeTempDir("bundle");
        m_save = Test_MakeTempDir("save");
        Platform_SetBundle(m_bundle);
        Platform_SetSaveArea(m_save);
    }
    void TearDown() override {
        Platform_SetBundle("");
        Platform_SetSaveArea("");
        GameFileTest::TearDown();
    }
    void SetGame(const std::string& path) {
        // The quotes keep a path with spaces together as one argument.
        std::string line = "-game \"" + path + "\"";
        Runner_ParseCommandLine(line.c_str());
    }

    std::string m_bundle, m_save;
};

TEST_F(RunnerLoadGameTest, ReadsTheGameFromTheBundleWithItsOptionsFile) {
    GameBuilder game = MakeSampleGame();
    game.ini = {{"iOS", "OrientPortrait", "False"}, {"iOS", "OrientLandscape", "2"}, {"iOS", "debugIP", "10.0.0.2:6510"},
                {"iOS", "Trace", "1"}, {"iOS", "BroadcastEnabled", "True"}, {"iOS", "iosSplashTime", "3"}};
    ASSERT_TRUE(File_MakeDirectories((m_bundle + "/games").c_str()));
    ASSERT_TRUE(game.WriteFiles(m_bundle + "/games/game.ios"));
    // The flag starts as true, so that false afterwards can only come from the options file.
    g_OptionsFile.orientPortrait = true;
    SetGame("games/game.ios");
    ASSERT_TRUE(RunnerLoadGame());
    const std::string full = m_bundle + "/games/game.ios";
    EXPECT_STREQ(GameFile_Path(), full.c_str());
    const std::string log = StartupLog();
    EXPECT_NE(log.find("RunnerLoadGame: games/game.ios\n"), std::string::npos);
    EXPECT_NE(log.find("QBW Game launching. Game file: " + full), std::string::npos);
    EXPECT_NE(log.find("INIFile " + m_bundle + "/games/options.ini Exists, loading...."), std::string::npos);
    EXPECT_NE(log.find("Loaded File " + full + "("), std::string::npos);
    EXPECT_EQ(log.find("not in bundle"), std::string::npos);
    EXPECT_FALSE(g_OptionsFile.orientPortrait);
    // The value in the file is 2: a number other than zero turns the switch on, as "True" does for
    // broadcastEnabled.
    EXPECT_TRUE(g_OptionsFile.orientLandscape);
    EXPECT_TRUE(g_RunnerSwitches.traceScriptCalls);
    EXPECT_TRUE(g_OptionsFile.broadcastEnabled);
    // The 3 in the file is stored multiplied by one million.
    EXPECT_EQ(g_OptionsFile.splashTime, 3000000);
    EXPECT_STREQ(g_OptionsFile.debugAddress, "10.0.0.2");
    EXPECT_EQ(g_OptionsFile.debugPort, 6510);
    EXPECT_NE(DebugLog().find("debugIP=10.0.0.2 Port=6510\n"), std::string::npos);

    // RunnerLoadGame has only read the file into memory; the header pass and then the full pass
    // are run on that block here.
    ASSERT_TRUE(GameFile_ReadHeader(g_GameFileBase, g_GameFileSize));
    EXPECT_TRUE(LoadGameData());
    EXPECT_STREQ(g_GameHeader.projectName, "sample_project");
}

// The game started after one with an "options.ini" has none of its own: it
// reads none, not the earlier game's.
TEST_F(RunnerLoadGameTest, AGameWithoutAnOptionsFileReadsNoEarlierOne) {
    GameBuilder traced = MakeSampleGame();
    traced.ini = {{"iOS", "Trace", "1"}};
    // The options file is read from the game's own folder, so the games need a folder each; side
    // by side they would share one.
    ASSERT_TRUE(File_MakeDirectories((m_bundle + "/traced").c_str()));
    ASSERT_TRUE(File_MakeDirectories((m_bundle + "/plain").c_str()));
    ASSERT_TRUE(traced.WriteFiles(m_bundle + "/traced/game.ios"));
    ASSERT_TRUE(MakeSampleGame().WriteFiles(m_bundle + "/plain/game.ios"));
    SetGame("traced/game.ios");
    ASSERT_TRUE(RunnerLoadGame());
    EXPECT_TRUE(g_RunnerSwitches.traceScriptCalls);
    GameFile_Free();
    // The switch is cleared by hand, so it would be true again only if the second start had read
    // the first game's options.
    g_RunnerSwitches.traceScriptCalls = false;
    SetGame("plain/game.ios");
    ASSERT_TRUE(RunnerLoadGame());
    EXPECT_FALSE(g_RunnerSwitches.traceScriptCalls);
}

TEST_F(RunnerLoadGameTest, FallsBackToTheSaveAreaAndFailsWithoutAFile) {
    GameBuilder game;
    ASSERT_TRUE(game.WriteFiles(m_save + "/saved.ios"));
    SetGame("saved.ios");
    ASSERT_TRUE(RunnerLoadGame());
    EXPECT_NE(StartupLog().find("not in bundle\n"), std::string::npos);
    EXPECT_STREQ(GameFile_Path(), (m_save + "/saved.ios").c_str());
    GameFile_Free();

    SetGame("missing.ios");
    EXPECT_FALSE(RunnerLoadGame());
    ASSERT_FALSE(capture().console.empty());
    // The save area is the last place tried, so the console names the full path there, while the
    // window shows the name as it was given.
    EXPECT_EQ(capture().console.back(), "FAILED to load File " + m_save + "/missing.ios\n");
    ASSERT_FALSE(capture().windows.empty());
    EXPECT_EQ(capture().windows.back(), "Unable to find game!!: missing.ios");

    // The switch without a file name leaves no game to look for, and the load fails.
    Runner_ParseCommandLine("-game");
    EXPECT_FALSE(RunnerLoadGame());
}

TEST_F(RunnerLoadGameTest, DebugInformationBesideTheGame) {
    GameBuilder game;
    ASSERT_TRUE(game.WriteFiles(m_bundle + "/g.ios"));
    // DBGI: N = 3 record numbers {0, -1, 5}, M = 1 offset, then the record
    // (4 words), a text, a text record, and a SCPT table of two entries.
    const std::vector<uint32_t> words = {
        ChunkTag("FORM"), 84, ChunkTag("DBGI"), 56, 3, 0, 0xFFFFFFFF, 5, 1, 40,  // 0-39
        4, 0, 7, 12, 3,                                                         // 40: the record (in DBGI)
        0x74786574, 0,                                                          // 60: "text"
        60,                                                                     // 68: its record
        ChunkTag("SCPT"), 12, 2, 68, 0,                                         // 72
    };
    std::vector<uint8_t> bytes(words.size() * 4);
    memcpy(bytes.data(), words.data(), bytes.size());
    {
        // The stream lives in a block of its own so that it is closed, and its bytes written out,
        // before RunnerLoadGame looks for the file.
        std::ofstream out(m_bundle + "/g.qbdebug", std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    SetGame(m_bundle + "/g.ios");
    ASSERT_TRUE(RunnerLoadGame());
    const uint8_t* entry = DebugInfo_GetEntry(0);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(GameBytes_U32(std::vector<uint8_t>(entry, entry + 8), 4), 0u);
    EXPECT_EQ(DebugInfo_GetEntry(1), nullptr);  // record number -1
    EXPECT_EQ(DebugInfo_GetEntry(2), nullptr);  // record number past M
    EXPECT_EQ(DebugInfo_GetEntry(3), nullptr);
    EXPECT_NE(DebugInfo_GetSourceRecord(0), nullptr);
    EXPECT_EQ(DebugInfo_GetSourceRecord(1), nullptr);

    // A FORM size that does not match: read, none of it used.
    GameBytes_SetU32(&bytes, 4, 0);
    // The block comes from MemoryManager rather than the vector, and the test does not free it
    // after handing it over.
    uint8_t* block = static_cast<uint8_t*>(MemoryManager::Alloc(bytes.size(), __FILE__, __LINE__, false));
    memcpy(block, bytes.data(), bytes.size());
    DebugInfo_Load(block, static_cast<uint32_t>(bytes.size()));
    // The records of the load before are gone as well: a refused file leaves nothing to look up.
    EXPECT_EQ(DebugInfo_GetEntry(0), nullptr);
    EXPECT_EQ(DebugInfo_GetSourceRecord(0), nullptr);
}

// The window size is read from the file before the game loads; anything that
// is not a readable header of version 8 or later gives no size.
TEST(GameFilePeek, TheWindowSizeComesFromTheHeaderOnDisk) {
    const std::string folder = Test_MakeTempDir("peek");
    // The temporary stream is closed at the end of its statement, so the file is complete by the
    // time its path is returned.
    const auto write = [&](const char* name, const std::vector<uint8_t>& bytes) {
        const std::string path = folder + "/" + name;
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return path;
    };
    // The change is applied after the usual size is set, so a case can overrule it, as the one
    // with width 0 does.
    const auto build = [](auto change) {
        GameBuilder game;
        game.header.width = 640;
        game.header.height = 360;
        change(game);
        return game.Build();
    };
    const std::vector<uint8_t> usual = build([](GameBuilder&) {});
    struct Case {
        const char* what;
        std::string path;
        bool found;
        int32_t width, height;
    } cases[] = {
        {"the usual file", write("usual.ios", usual), true, 640, 360},
        {"a GEN7 header after other chunks", write("late.ios", build([](GameBuilder& g) {
             g.header.tag = "GEN7";
             g.order = {"OPTN", "LANG", "GEN7", "STRG"};
         })), true, 640, 360},
        {"a header older than version 8", write("old.ios", build([](GameBuilder& g) { g.header.version = 7; })), false, 0, 0},
        {"no size", write("zero.ios", build([](GameBuilder& g) { g.header.width = 0; })), false, 0, 0},
        {"not a FORM file", write("text.ios", {'T', 'E', 'X', 'T', 0, 0, 0, 0}), false, 0, 0},
        {"cut off in the header", write("cut.ios", {usual.begin(), usual.begin() + 8 + 8 + 40}), false, 0, 0},
        {"no such file", folder + "/missing.ios", false, 0, 0},
    };
    for (const Case& c : cases) {
        // The sizes start at -1, which is what they must still be after a failed peek: the outputs
        // are written only when a size is found.
        int32_t width = -1, height = -1;
        EXPECT_EQ(GameFile_PeekWindowSize(c.path.c_str(), &width, &height), c.found) << c.what;
        EXPECT_EQ(width, c.found ? c.width : -1) << c.what;
        EXPECT_EQ(height, c.found ? c.height : -1) << c.what;
    }
}

}  // namespace
