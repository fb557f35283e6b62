// ROOM read from builder-made game files: the entry's fields and lists, the
// edges of the format, and refusal of bad counts and offsets.
#include <gtest/gtest.h>

#include <cmath>

#include "value/code_table.h"
#include "world/room.h"
#include "world/room_table.h"
#include "world/world_game_fixture.h"

namespace {

// Builds small game files from text with GameBuilder, loads them through the fixture and compares
// the room table with the text. Tests that damage a file call Build first and read layout's chunk
// offsets after it, then follow the file's own offset words to the word they change. A chunk's
// data starts 8 bytes past its offset, and ROOM's data is a count followed by one offset word per
// room. The loaded game is shared state, so tests that load several good games in turn release the
// world and free the file between them.
class RoomLoad : public WorldGameTest {
protected:
    // Slots follow the order of the lines: rm_first is 0, the gap 1 and rm_empty 2. The layers
    // stand here with depth 100 before depth 200, so a load that kept the file's order would fail
    // the depth check.
    static constexpr const char* kGame = R"(
header rooms=2,0
code rm_start
words 0x1D020000
code inst_create
words 0x1D020000
object obj_a
object obj_b
room rm_first caption=Hello width=320 height=200 speed=60 persistent=1 colour=0x123456 show_colour=0 code=rm_start view_flags=5 physics=1 gravity_x=9.7 gravity_y=-2.5 pix_to_metres=0.25
background rm_first visible=1 index=-1 x=4 y=5 hspeed=2 vspeed=-1 htiled=0
view rm_first visible=1 x=10 y=20 width=160 height=100 port_x=1 port_y=2 port_width=320 port_height=200 object=obj_a
instance rm_first obj_a 16 32 100010 code=inst_create xscale=2 colour=0x80FFFFFF angle=45
instance rm_first obj_b 1 2 100011 colour=0x80FFFFFF
instance rm_first -1 0 0 100012
tile rm_first x=8 y=9 id=10000001 colour=0x40FF0000 depth=5
layer rm_first Instances 7 100 instances=100011
layer rm_first Background 8 200 kind=1
room_gap
room rm_empty instances=empty
)";
};

TEST_F(RoomLoad, EntryFieldsListsAndLayers) {
    GameBuilder game = Parse(kGame);
    ASSERT_TRUE(Load(game)) << DebugLog();
    ASSERT_EQ(Room_Count(), 3);
    EXPECT_TRUE(Room_Exists(0));
    EXPECT_FALSE(Room_Exists(1));
    // A gap still takes a slot and counts in Room_Count. Its name is a fixed text, not null.
    EXPECT_STREQ(Room_GetName(1), "<undefined>");
    EXPECT_STREQ(Room_GetName(2), "rm_empty");
    EXPECT_EQ(Room_FindByName("rm_empty"), 2);
    EXPECT_EQ(Room_FindByName("RM_EMPTY"), -1);

    const CRoom* r = Room_Get(0);
    EXPECT_EQ(r->name, "rm_first");
    EXPECT_STREQ(r->fields.caption, "Hello");
    EXPECT_EQ(r->fields.width, 320);
    EXPECT_EQ(r->speed, 60);
    EXPECT_TRUE(r->fields.persistent);
    EXPECT_EQ(r->fields.colour, 0x123456);
    EXPECT_FALSE(r->fields.showColour);
    ASSERT_TRUE(r->creationCode);
    EXPECT_EQ(r->creationCode->codeIndex, game.CodeIndex("rm_start"));
    // view_flags=5 sets bits 0 and 2 and leaves bit 1 clear.
    EXPECT_TRUE(r->fields.viewsEnabled);
    EXPECT_FALSE(r->clearViewportBackground);
    EXPECT_FALSE(r->clearDisplayBuffer) << "flags bit 2 means the buffer is not cleared";
    EXPECT_TRUE(r->physicsWorld);
    EXPECT_EQ(r->gravityX, 9) << "gravity is truncated";
    // Truncation goes towards zero: -2.5 gives -2, where rounding down would give -3.
    EXPECT_EQ(r->gravityY, -2);
    EXPECT_FLOAT_EQ(r->pixelsToMetres, 0.25f);

    const RoomBackgroundSlot& b = r->fields.backgrounds[0];
    EXPECT_TRUE(b.visible);
    EXPECT_EQ(b.x, 4);
    EXPECT_EQ(b.vspeed, -1);
    EXPECT_FALSE(b.htiled);
    // The text names neither vtiled nor blend, so these two values are defaults.
    EXPECT_TRUE(b.vtiled);
    EXPECT_EQ(b.blend, 0xFFFFFF);
    EXPECT_EQ(r->fields.backgrounds[1].index, -1) << "slots without a record keep the defaults";
    const RoomViewSlot& v = r->fields.views[0];
    EXPECT_EQ(v.wview, 160);
    EXPECT_EQ(v.wport, 320);
    EXPECT_EQ(v.object, 0);
    EXPECT_EQ(v.hborder, 32);
    EXPECT_EQ(v.surfaceId, -1);
    RoomCamera camera{};
    // The view's camera is made by the load and takes the view's size, 160, not the port's 320. A
    // view without a record gets no camera, hence the -1 below.
    ASSERT_TRUE(Camera_Describe(v.cameraId, &camera));
    EXPECT_EQ(camera.width, 160);
    EXPECT_EQ(r->fields.views[1].cameraId, -1);

    // The third entry has object -1 and is still kept in the list.
    ASSERT_EQ(r->creationList.size(), 3u);
    const RoomInstanceEntry& e = r->creationList[0];
    EXPECT_EQ(e.id, 100010);
    ASSERT_NE(CodeTable_Get(e.creationCode), nullptr);
    EXPECT_EQ(CodeTable_Get(e.creationCode)->codeIndex, game.CodeIndex("inst_create"));
    EXPECT_EQ(CodeTable_Get(e.preCreateCode), nullptr) << "code id -1 names a null entry";
    EXPECT_EQ(r->tileEntries.size(), 1u);

    ASSERT_EQ(r->layers.layers.size(), 2u);
    EXPECT_EQ(r->layers.layers.front().name, "Background") << "in depth order";
    EXPECT_EQ(Layers_LayerIdOfInstance(r->layers, 100011), 7);

    // The empty instance list is no list, and its offset word now reads 0.
    EXPECT_FALSE(Room_Get(2)->hasCreationList);
    const uint32_t roomChunk = game.layout.chunkOffsets.at("ROOM") + 8;
    // Skips the count (4 bytes) and the offset words of slots 0 and 1 (2 * 4) to reach the offset
    // of rm_empty's entry.
    const uint32_t emptyEntry = FileWord(roomChunk + 4 + 2 * 4);
    EXPECT_EQ(FileWord(emptyEntry + 48), 0u);
    EXPECT_EQ(Room_Get(2)->fields.caption, nullptr);
}

// The text asks for physics, gravity and a layer, so the zero and empty results show that the
// version and layout values switch them off, not that the data is absent.
TEST_F(RoomLoad, OldFormatsHaveNoPhysicsAndOldLayoutsNoLayers) {
    GameBuilder game = Parse(R"(
header version=5
room rm physics=1 gravity_x=3 layout=0x10000
layer rm Instances 1 0
)");
    ASSERT_TRUE(Load(game)) << DebugLog();
    const CRoom* r = Room_Get(0);
    EXPECT_FALSE(r->physicsWorld);
    EXPECT_EQ(r->gravityX, 0);
    EXPECT_TRUE(r->layers.layers.empty());
}

// A gravity the file gives beyond the int range, or not a number, is clamped
// (a plain conversion of such a float is undefined).
TEST_F(RoomLoad, GravityBeyondTheIntRangeIsClamped) {
    // 1e30 and -inf go to the nearest end of the range and nan to 0. -2147483648 is exact as a
    // float and is the lowest int, so it must come through unchanged.
    GameBuilder game = Parse(R"(
room high gravity_x=1e30 gravity_y=-inf
room odd gravity_x=nan gravity_y=-2147483648
)");
    ASSERT_TRUE(Load(game)) << DebugLog();
    EXPECT_EQ(Room_Get(0)->gravityX, INT32_MAX);
    EXPECT_EQ(Room_Get(0)->gravityY, INT32_MIN);
    EXPECT_EQ(Room_Get(1)->gravityX, 0);
    EXPECT_EQ(Room_Get(1)->gravityY, INT32_MIN);
}

TEST_F(RoomLoad, RoomOrderFollowsTheHeaderVersion) {
    for (int version : {5, 9, 10, 11, 12, 13, 17}) {
        SCOPED_TRACE(version);
        GameBuilder game = Parse("header rooms=1,0,2 version=" + std::to_string(version) +
                                 "\nroom a\nroom b\nroom c\n");
        ASSERT_TRUE(Load(game)) << DebugLog();
        EXPECT_EQ(Room_OrderCount(), 3);
        // The order 1, 0, 2 differs from slot order, so first and last cannot be mistaken for the
        // lowest and highest index.
        EXPECT_EQ(Room_First(), 1);
        EXPECT_EQ(Room_Last(), 2);
        World_ReleaseAll();
        GameFile_Free();
    }
}

TEST_F(RoomLoad, NeighboursInTheRoomOrder) {
    GameBuilder game = Parse("header rooms=3,1,2\nroom a\nroom b\nroom c\nroom d\n");
    ASSERT_TRUE(Load(game)) << DebugLog();
    struct Case {
        int32_t room, previous, next;
    };
    // The first's previous and the last's next wrap to the second-last and
    // the second; a room outside the order does the same.
    const Case cases[] = {{3, 1, 1}, {1, 3, 2}, {2, 1, 1}, {0, 1, 1}};
    for (const Case& c : cases) {
        EXPECT_EQ(Room_Previous(c.room), c.previous) << c.room;
        EXPECT_EQ(Room_Next(c.room), c.next) << c.room;
    }
    World_ReleaseAll();
    GameFile_Free();

    // An order of one room has no second or second-last to wrap to, so both answers are -1.
    GameBuilder one = Parse("header rooms=0\nroom a\n");
    ASSERT_TRUE(Load(one)) << DebugLog();
    EXPECT_EQ(Room_Previous(0), -1);
    EXPECT_EQ(Room_Next(0), -1);
    World_ReleaseAll();
    GameFile_Free();

    // The room exists, but the order is empty.
    GameBuilder none = Parse("no_default_rooms\nroom a\n");
    ASSERT_TRUE(Load(none)) << DebugLog();
    EXPECT_EQ(Room_First(), -1);
    EXPECT_EQ(Room_Last(), -1);
}

// Record i carries the value i, so slot 7 must hold 7. Records 8 and 9 are passed over without
// refusing the load.
TEST_F(RoomLoad, MoreThanEightBackgroundsOrViewsReadTheFirstEight) {
    std::string text = "room rm\n";
    for (int i = 0; i < 10; ++i) {
        text += "background rm index=" + std::to_string(i) + "\n";
        text += "view rm x=" + std::to_string(i) + "\n";
    }
    GameBuilder game = Parse(text);
    ASSERT_TRUE(Load(game)) << DebugLog();
    EXPECT_EQ(Room_Get(0)->fields.backgrounds[7].index, 7);
    EXPECT_EQ(Room_Get(0)->fields.views[7].xview, 7);
}

TEST_F(RoomLoad, BadCountsAndOffsetsRefuseTheLoad) {
    GameBuilder sample = Parse(kGame);
    const std::vector<uint8_t> good = sample.Build();
    const uint32_t room = sample.layout.chunkOffsets.at("ROOM") + 8;
    const uint32_t entry = GameBytes_U32(good, room + 4);
    const uint32_t views = GameBytes_U32(good, entry + 44);
    const uint32_t instances = GameBytes_U32(good, entry + 48);
    const uint32_t layers = GameBytes_U32(good, entry + 88);
    const uint32_t instanceLayer = GameBytes_U32(good, layers + 4);
    const uint32_t size = static_cast<uint32_t>(good.size());
    // Offsets just below size start inside the file but leave too little room for the record: an
    // instance record has a word at 44 and so needs 48 bytes, and size - 47 is one short. Large
    // counts test the multiplication too: 0x40000000 words of 4 bytes is 0 in 32 bits, so a check
    // on the wrapped product would let it through.
    const Corruption cases[] = {
        {"ROOM count", room, 0x40000000},
        {"room entry offset", room + 4, size - 20},
        {"room name", entry, size + 3},
        {"caption", entry + 4, size},
        {"background list", entry + 40, size + 8},
        {"view count", views, 0x20000000},
        {"view record offset", views + 4, size - 30},
        {"instance record offset", instances + 4, size - 47},
        {"tile list", entry + 52, size - 2},
        {"layer list", entry + 88, size + 1},
        {"layer count", layers, 0x7FFFFFFF},
        {"layer record", layers + 4, size - 40},
        {"layer effect parameters", instanceLayer + 44, 0x40000000},
        {"layer instance count", instanceLayer + 48, 0x40000000},
    };
    // The word at 8 is the layer's kind. If the builder placed another layer first, the changes at
    // 44 and 48 would hit unrelated words and the cases would prove nothing.
    ASSERT_EQ(GameBytes_U32(good, instanceLayer + 8), 2u) << "the instance layer where expected";
    ExpectEachRefused(good, cases, [] { return Room_Count() == 0; });
}

// Rooms that share one entry and its lists would multiply the load's work
// past the file's size: refused.
TEST_F(RoomLoad, SharedEntriesThatMultiplyTheWorkAreRefused) {
    std::string text = "object obj_a\nroom rm\ninstance rm obj_a 0 0 100001\ninstance rm obj_a 0 0 100002\n";
    for (int i = 0; i < 1500; ++i) text += "room_gap\n";
    GameBuilder game = Parse(text);
    std::vector<uint8_t> bytes = game.Build();
    const uint32_t room = game.layout.chunkOffsets.at("ROOM") + 8;
    const uint32_t entry = GameBytes_U32(bytes, room + 4);
    // Slot 0 is the real room, and the 1500 gaps now name its entry as well: 1501 rooms of two
    // instances make 3002 creation entries from two records.
    for (uint32_t i = 1; i <= 1500; ++i) GameBytes_SetU32(&bytes, room + 4 + i * 4, entry);
    EXPECT_FALSE(Load(bytes));
    EXPECT_NE(DebugLog().find("Game file refused"), std::string::npos) << DebugLog();
}

// Code words are rewritten in the ROOM chunk only: a record placed over
// another chunk leaves that chunk's bytes as they were.
TEST_F(RoomLoad, OnlyTheRoomChunkIsWritten) {
    GameBuilder game = Parse(kGame);
    std::vector<uint8_t> bytes = game.Build();
    const uint32_t room = game.layout.chunkOffsets.at("ROOM") + 8;
    const uint32_t entry = GameBytes_U32(bytes, room + 4);
    const uint32_t instances = GameBytes_U32(bytes, entry + 48);
    const uint32_t code = game.layout.chunkOffsets.at("CODE");
    // The first record offset now points at the CODE chunk's start. The words at 16 and 44 of a
    // record are where the load writes, so these are the ones saved and compared.
    GameBytes_SetU32(&bytes, instances + 4, code);
    const uint32_t before16 = GameBytes_U32(bytes, code + 16), before44 = GameBytes_U32(bytes, code + 44);
    ASSERT_TRUE(Load(bytes)) << DebugLog();
    EXPECT_EQ(FileWord(code + 16), before16);
    EXPECT_EQ(FileWord(code + 44), before44);
    // The second record stays in ROOM and names no code, so its word was -1. A changed word shows
    // that rewriting took place at all.
    EXPECT_NE(FileWord(GameBytes_U32(bytes, instances + 8) + 16), 0xFFFFFFFFu) << "records in the chunk are rewritten";
}

}  // namespace
