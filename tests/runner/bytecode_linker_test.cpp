/*
 * Builds small game files in memory with GameBuilder, loads them through the fixture and checks
 * what the linker wrote into the loaded image. Variable and function operands enter as unlinked
 * words and should leave holding ids, with the instruction words around them intact. Build or Load
 * also fills in game.layout, which the tests use to find each patched word by name, so layout is
 * read only after one of them has run. Other tests cover the older bytecode layout, malformed or
 * short variable chunks and code entries that share one body.
 */
#include "runner/bytecode_linker.h"
#include "vm/vm_buffer.h"

#include "game_file_fixture.h"

namespace {

using W = GameBuilder;

// An instruction word that carries a variable operand (pop.v.v) and filler.
constexpr uint32_t kVarInstruction = 0x45550000;
constexpr uint32_t kCallInstruction = 0xD9020001;  // call.i with one argument
constexpr uint32_t kPushAsset = 0xFF02FFF5;        // extended -11 with an int operand
constexpr uint32_t kNop = 0x00000000;

class LinkerTest : public GameFileTest {};

TEST_F(LinkerTest, VariableChainOfThreePlacesIsPatchedKeepingTheHighBits) {
    GameBuilder game;
    game.AddCode("wfl_Script_a",
                          {W::Raw(kVarInstruction), W::Var("speed", 0xA0000000), W::Raw(kNop), W::Raw(kNop),
                           W::Raw(kVarInstruction), W::Var("speed", 0xA0000000), W::Raw(kNop), W::Raw(kNop),
                           W::Raw(kNop), W::Raw(kNop), W::Raw(kVarInstruction), W::Var("speed", 0x30000000)});
    const std::vector<uint8_t> bytes = game.Build();
    // The operands are words 1, 5 and 11 of the code, four bytes each, which gives the gaps of 16
    // and 24 bytes.
    const std::vector<uint32_t> sites = game.layout.variableSites["speed"];
    ASSERT_EQ(sites.size(), 3u);
    // o, o + 16, o + 40: the first two places hold the distances 16 and 24.
    EXPECT_EQ(sites[1] - sites[0], 16u);
    EXPECT_EQ(sites[2] - sites[1], 24u);
    EXPECT_EQ(GameBytes_U32(bytes, sites[0]) & 0x0FFFFFFF, 16u);
    EXPECT_EQ(GameBytes_U32(bytes, sites[1]) & 0x0FFFFFFF, 24u);

    ASSERT_TRUE(Load(bytes)) << DebugLog();
    const int32_t id = Variable_FindId("speed");
    EXPECT_GE(id, kFirstUserVariableId);
    for (uint32_t site : sites) {
        // After linking, the id fills the low 27 bits and the top five keep what the file held, so
        // 0xA0000000 and 0x30000000 survive at their own places although all three share one id.
        EXPECT_EQ(FileWord(site) & 0x07FFFFFF, static_cast<uint32_t>(id));
        EXPECT_EQ(FileWord(site) & 0xF8000000, GameBytes_U32(bytes, site) & 0xF8000000);
    }
    EXPECT_EQ(FileWord(sites[0] - 4), kVarInstruction);  // the instruction is untouched
}

TEST_F(LinkerTest, EveryVariableGetsItsOwnIdAndBuiltinsKeepTheirs) {
    // The lookup has to be in place before the load, because linking asks it about names. It
    // answers 7 for "x", which becomes the linked id, and -1 for the others, which get ids of
    // their own.
    Variable_SetBuiltinLookup([](const char* name) { return std::string(name) == "x" ? 7 : -1; }, nullptr);
    GameBuilder game;
    game.globalCount = 1;
    game.instanceCount = 3;
    game.maxLocals = 4;
    game.AddCode("c", {W::Raw(kVarInstruction), W::Var("hp"), W::Raw(kVarInstruction), W::Var("x"),
                                W::Raw(kVarInstruction), W::Var("mana"), W::Raw(kVarInstruction), W::Var("hp")});
    ASSERT_TRUE(Load(game)) << DebugLog();
    Variable_SetBuiltinLookup(nullptr, nullptr);
    EXPECT_EQ(FileWord(game.layout.variableSites["x"][0]) & 0x07FFFFFF, 7u);
    const uint32_t hp = FileWord(game.layout.variableSites["hp"][0]) & 0x07FFFFFF;
    EXPECT_EQ(FileWord(game.layout.variableSites["hp"][1]) & 0x07FFFFFF, hp);
    EXPECT_NE(FileWord(game.layout.variableSites["mana"][0]) & 0x07FFFFFF, hp);
    EXPECT_EQ(g_GameFileTables.variGlobalCount, 1u);
    EXPECT_EQ(g_GameFileTables.variInstanceCount, 3u);
    EXPECT_EQ(g_GameFileTables.variMaxLocals, 4u);
    ASSERT_NE(g_GlobalObject, nullptr);
    EXPECT_EQ(g_GlobalObject->m_SlotCount, 3u);  // the larger of the two counts
}

// The instruction in front of a place decides its form. Script scr_jump has id 100001 (0x186A1):
// after the asset push it is stored as 0x60186A1, after a plain call as 0x186A1, even though both
// places belong to one function entry.
TEST_F(LinkerTest, FunctionPlacesGetTheIdAndTheAssetPushItsFlaggedForm) {
    GameBuilder game;
    game.AddCode("c",
                          {W::Raw(kCallInstruction), W::Call("show_debug_message"), W::Raw(kPushAsset),
                           W::Call("scr_jump"), W::Raw(kCallInstruction), W::Call("scr_jump"),
                           W::Raw(kCallInstruction), W::Call("array_length")});
    game.localNames["c"] = {"i", "j"};
    ASSERT_TRUE(Load(game)) << DebugLog();
    auto& sites = game.layout.functionSites;
    EXPECT_EQ(FileWord(sites["show_debug_message"][0]), 0u);
    EXPECT_EQ(FileWord(sites["array_length"][0]), 2u);
    EXPECT_EQ(FileWord(sites["scr_jump"][0]), 100001u | 0x6000000u);
    EXPECT_EQ(FileWord(sites["scr_jump"][1]), 100001u);
    ASSERT_EQ(Code_LocalNameEntryCount(), 1);
    EXPECT_STREQ(Code_GetLocalNameEntry(0)->codeName, "c");
    EXPECT_STREQ(Code_GetLocalNameEntry(0)->localNames[1], "j");
}

TEST_F(LinkerTest, UnknownFunctionIsTheLoadError) {
    GameBuilder game;
    game.AddCode("c", {W::Raw(kCallInstruction), W::Call("no_such_function")});
    EXPECT_FALSE(Load(game));
    // The message is searched for rather than compared whole, so the text may carry more around
    // it.
    EXPECT_EQ(LastError().find("Error on load\nUnable to find function no_such_function\n") != std::string::npos, true)
        << LastError();
}

TEST_F(LinkerTest, OldLayoutTranslatesOpcodesAndLinksAtThePlaceAfterTheInstruction) {
    GameBuilder game;
    game.header.version = 14;
    game.variables = {{"hp"}, {"a"}, {"b"}};  // an old body needs 32 bytes or more to be read
    // Byte offsets of the ten words run from 0 to 36: the double takes 4 and 8, the variable
    // operand 20 and the call operand 28. The top byte of an instruction holds three high bits,
    // which are kept, and a five-bit opcode. So 0x45 is 010 with opcode 5; 5 becomes 9 and the
    // byte comes out as 0x49.
    game.AddCode("old",
                          {W::Raw(0x45000000), W::Raw(0x11111111), W::Raw(0x22222222),  // opcode 5, double operand
                           W::Raw(0x13000000),                                            // comparison kind 3
                           W::Raw(0x41550000), W::Var("hp", 0x20000000),                  // opcode 1, variable operand
                           W::Raw(0x58020000), W::Call("scr_move"),                       // opcode 24, call operand
                           W::Raw(0x1E000000), W::Raw(0x17000000)});
    ASSERT_TRUE(Load(game)) << DebugLog();
    const uint32_t code = game.layout.codeOffsets["old"];
    EXPECT_EQ(FileWord(code), 0x49000000u);
    // Read as an instruction, this word would have opcode 17 and be rewritten as a comparison, so
    // the walk must step over all eight bytes of the double.
    EXPECT_EQ(FileWord(code + 4), 0x11111111u);  // operands are not instructions
    EXPECT_EQ(FileWord(code + 8), 0x22222222u);
    // Opcode 19 is the third of the comparisons 17 to 22, so it becomes 0x15 with kind 3 in the
    // second lowest byte. Its operand type is 0, like the double push, yet no operand is skipped:
    // the next word is translated as an instruction.
    EXPECT_EQ(FileWord(code + 12), 0x15000300u);
    EXPECT_EQ(FileWord(code + 16), 0x45550000u);
    EXPECT_EQ(FileWord(code + 24), 0x57020000u);
    EXPECT_EQ(FileWord(code + 28), 100000u);
    EXPECT_EQ(FileWord(code + 32), 0x1D000000u);
    EXPECT_EQ(FileWord(code + 36), 0x16000000u);
    const uint32_t hp = FileWord(code + 20);
    EXPECT_EQ(hp & 0xE0000000u, 0x20000000u);
    EXPECT_EQ(static_cast<int32_t>(hp & 0x07FFFFFF), kFirstUserVariableId);  // the legacy list's first name
}

TEST_F(LinkerTest, OpcodeTableAndOperandSizes) {
    EXPECT_EQ(Code_TranslateOpcode(0), 0x00u);
    EXPECT_EQ(Code_TranslateOpcode(1), 0x05u);
    EXPECT_EQ(Code_TranslateOpcode(16), 0x14u);
    // Six old comparisons fold into one opcode, which is why the shift changes from plus four (16
    // to 0x14) to minus one (23 to 0x16) after them. Opcodes 0 and 31 stay as they are.
    for (uint32_t op = 17; op <= 22; ++op) EXPECT_EQ(Code_TranslateOpcode(op), 0x15u);
    EXPECT_EQ(Code_TranslateOpcode(23), 0x16u);
    EXPECT_EQ(Code_TranslateOpcode(30), 0x1Du);
    EXPECT_EQ(Code_TranslateOpcode(31), 0x1Fu);
    // Indexed by the operand type, in bytes. A wrong size would make the walk over the code take
    // operands for instructions.
    const uint32_t sizes[] = {8, 4, 4, 8, 4, 4, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    for (uint32_t type = 0; type < 16; ++type) EXPECT_EQ(Code_OperandSize(type), sizes[type]) << type;
}

// A body of 28 bytes is too short to be read, so the count of 5 in its first word is ignored. The
// load still succeeds and the variable tables exist, only empty.
TEST_F(LinkerTest, ShortVariableBodyEmptiesTheTablesAndLinksNothing) {
    GameBuilder game;
    game.extraChunks.push_back({"VARI", std::vector<uint8_t>(28, 0)});
    game.extraChunks.back().body[0] = 5;  // would be the global count
    ASSERT_TRUE(Load(game)) << DebugLog();
    EXPECT_EQ(g_GameFileTables.variGlobalCount, 0u);
    EXPECT_TRUE(Variable_TablesExist());
}

TEST_F(LinkerTest, EntryWithoutANameEndsTheVariableWalk) {
    GameBuilder game;
    game.AddCode("c", {W::Raw(kVarInstruction), W::Var("a"), W::Raw(kVarInstruction), W::Var("b")});
    std::vector<uint8_t> bytes = game.Build();
    // Adding 8 steps over the chunk's name and length; the next 12 bytes are the three counts, and
    // the first entry's name follows them.
    const uint32_t vari = game.layout.chunkOffsets["VARI"] + 8;
    GameBytes_SetU32(&bytes, vari + 12, 0);  // entry "a" has no name: "b" is not linked either
    ASSERT_TRUE(Load(bytes)) << DebugLog();
    // The word still equals the one in the file, which shows it was never patched; the load itself
    // does not fail.
    EXPECT_EQ(FileWord(game.layout.variableSites["b"][0]), GameBytes_U32(bytes, game.layout.variableSites["b"][0]));
}

TEST_F(LinkerTest, SharedBytecodeEntriesAreAccepted) {
    GameBuilder game;
    game.AddCode("outer", {W::Raw(kVarInstruction), W::Var("a"), W::Raw(0x9D000000), W::Raw(kNop)});
    // Has no words of its own: it borrows the body of "outer" and starts at byte 8, past the first
    // instruction and its operand. The 2 and 1 are its locals and arguments.
    GameBuilder::Code inner{"inner", {}, 2, 1, 8, "outer"};
    game.codes.push_back(inner);
    ASSERT_TRUE(Load(game)) << DebugLog();
    // The interpreter reads the entries the header pass installed.
    CodeChunkEntry outer{}, shared{};
    ASSERT_EQ(Code_ChunkCount(), 2);
    ASSERT_TRUE(Code_ReadChunkEntry(0, &outer));
    ASSERT_TRUE(Code_ReadChunkEntry(1, &shared));
    // Both entries point to the start of the shared body, and length is that of the whole body
    // (four words, 16 bytes). The start of "inner" is therefore found only by adding entryOffset.
    EXPECT_EQ(outer.bytecode, shared.bytecode);
    EXPECT_EQ(shared.length, 16);
    EXPECT_EQ(shared.entryOffset, 8u);
    EXPECT_EQ(shared.locals, 2u);
    EXPECT_EQ(shared.argCount, 1u);
    EXPECT_STREQ(shared.name, "inner");
    EXPECT_FALSE(Code_ReadChunkEntry(2, &shared));
}

}  // namespace
