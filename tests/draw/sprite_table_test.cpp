// SPRT and BGND read from builder-made game files: every sprite layout, masks,
// the bounding radius, frame wrapping, names, the background tile-set fields,
// and refusal of entries that do not fit the file.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "draw/background_table.h"
#include "draw/nine_slice.h"
#include "draw/sprite_builtins.h"
#include "draw/sprite_table.h"
#include "draw/vector_sprite.h"
#include "graphics/texture_table.h"
#include "runner/game_file_fixture.h"
#include "graphics/texture_object.h"
#include "support/capture_console.h"
#include "support/test_env.h"
#include "support/value_args.h"
#include "value/garbage_collector.h"
#include "value/shared_array.h"
#include "value/variable_slots.h"
#include "value/weak_ref.h"

namespace {

// Fixture that loads game files built in memory from a text description. It routes the sprite and
// background chunks to the loaders under test, so a test calls Parse, then Load, and then looks at
// the tables by index or by name. Tables and handlers are process-wide, so each test sets them up
// afresh and frees the tables afterwards.
class SpriteLoad : public GameFileTest {
protected:
    // The base fixture goes first here and last in TearDown, so the sprite and background tables
    // are set up and released while the base's own state is in place.
    void SetUp() override {
        GameFileTest::SetUp();
        Sprite_Init();
        Background_Clear();
        GameFile_SetChunkHandler(ChunkTag("SPRT"), Sprite_Load);
        GameFile_SetChunkHandler(ChunkTag("BGND"), Background_Load);
    }
    void TearDown() override {
        Sprite_Free();
        Background_Free();
        GameFileTest::TearDown();
    }
    // A bad description is reported with EXPECT, since ASSERT cannot be used in a function that
    // returns a value. The test is then marked failed, but the caller still gets a builder back.
    static GameBuilder Parse(const std::string& text) {
        GameBuilder game;
        std::string error;
        EXPECT_TRUE(GameBuilder_ParseText(text, &game, &error)) << error;
        return game;
    }
};

// Four 8 x 8 page entries side by side. A number in a frames= list is the position of a line here,
// so frames=3 means the entry at x=24.
constexpr const char* kPages = R"(
tpag 0 x=0 y=0 w=8 h=8 bw=8 bh=8
tpag 0 x=8 y=0 w=8 h=8 bw=8 bh=8
tpag 0 x=16 y=0 w=8 h=8 bw=8 bh=8
tpag 0 x=24 y=0 w=8 h=8 bw=8 bh=8
)";

// One sprite for each entry layout, with a gap in slot 2. The gap shifts the later sprites, so
// spr_v0 sits at index 3 and spr_v3 at index 6.
TEST_F(SpriteLoad, EveryLayoutFindsItsFramesMasksAndFields) {
    GameBuilder game = Parse(std::string(kPages) + R"(
sprite spr_old layout=old width=32 height=32 frames=0,1,2 masks=3 bbox=1,2,30,31 bbox_mode=2 collision=0
sprite spr_old0 layout=old0 width=8 height=8 frames=3,2,1,0 masks=1 x_origin=4 y_origin=4
sprite_gap
sprite spr_v0 layout=0 width=8 height=8 frames=1 speed=12 speed_type=1
sprite spr_v1 layout=1 width=8 height=8 frames=2,3
sprite spr_v2 layout=2 width=8 height=8 frames=0,-1 sequence=1 transparent=0 smooth=1 preload=0
sprite spr_v3 layout=3 width=8 height=8 frames=3 nineslice=1,2,3,4,1,0,0,0,0,0
)");
    ASSERT_TRUE(Load(game)) << DebugLog();
    // The gap counts as a slot of the table but not as a sprite: seven slots, six sprites, and no
    // 2 among the ids.
    EXPECT_EQ(Sprite_TableSize(), 7);
    EXPECT_EQ(Sprite_Count(), 6);
    std::vector<int32_t> ids;
    Sprite_GetIds(&ids);
    EXPECT_EQ(ids, (std::vector<int32_t>{0, 1, 3, 4, 5, 6}));

    const struct {
        const char* name;
        std::vector<int32_t> frames;  // TPAG entries, -1 none
    } expected[] = {
        {"spr_old", {0, 1, 2}}, {"spr_old0", {3, 2, 1, 0}}, {"spr_v0", {1}},
        {"spr_v1", {2, 3}},     {"spr_v2", {0, -1}},        {"spr_v3", {3}},
    };
    // Each sprite is found by name, read by the index found, and must report the same name and
    // index back, which ties the lookups together across the gap.
    for (const auto& e : expected) {
        SCOPED_TRACE(e.name);
        const int32_t index = Sprite_Find(e.name);
        const CSprite* s = Sprite_Data(index);
        ASSERT_NE(s, nullptr);
        EXPECT_STREQ(Sprite_GetName(index), e.name);
        EXPECT_EQ(s->index, index);
        EXPECT_EQ(s->kind, kSpriteKindBitmap);
        EXPECT_TRUE(s->fromGameData);
        // This must be an ASSERT, as the loop below indexes pageEntries up to the expected frame
        // count.
        ASSERT_EQ(s->frameCount, int32_t(e.frames.size()));
        for (size_t k = 0; k < e.frames.size(); ++k)
            EXPECT_EQ(s->pageEntries[k], e.frames[k] < 0 ? nullptr : GR_Texture_PageEntry(e.frames[k])) << k;
    }

    const CSprite* old = Sprite_Data(0);
    EXPECT_EQ(old->width, 32);
    EXPECT_EQ(old->boundingRadius, 46);  // ceil(sqrt(32 * 32 * 2)) from the origin (0, 0)
    // The box is read left, right, bottom, top.
    EXPECT_EQ((std::vector<float>{old->bboxLeft, old->bboxTop, old->bboxRight, old->bboxBottom}),
              (std::vector<float>{1, 2, 30, 31}));
    EXPECT_EQ(old->bboxMode, 2);
    EXPECT_EQ(old->collisionKind, 0);
    // Three masks for three frames make the masks per frame; spr_old0 below has a single mask
    // shared by its four frames.
    EXPECT_TRUE(old->maskPerFrame);
    ASSERT_EQ(old->fileMaskCount, 3);
    // A mask row of 32 pixels takes 4 bytes at one bit each, so a mask is 32 * 4 = 128 bytes and
    // the last byte of the third is at 383.
    EXPECT_EQ(old->fileMasks[3 * 32 * 4 - 1], 0xFF);  // the last byte of the third mask
    // Frame numbers wrap in both directions over the three frames: -1 becomes 2, and 5 becomes 2
    // as well.
    EXPECT_EQ(old->PageEntry(-1), old->pageEntries[2]);
    EXPECT_EQ(old->PageEntry(3 + 2), old->pageEntries[2]);

    const CSprite* old0 = Sprite_Data(1);
    EXPECT_FALSE(old0->maskPerFrame);  // one mask for four frames
    EXPECT_EQ(old0->fileMaskCount, 1);
    EXPECT_EQ(old0->boundingRadius, 6);  // ceil(sqrt(32)) from the centre of 8 x 8
    // The frames are listed as 3,2,1,0, so -1 wraps to the last position, 3, which holds page
    // entry 0. A lookup that confused positions with page entries would give entry 3.
    EXPECT_EQ(old0->PageEntry(-1), GR_Texture_PageEntry(0));

    const CSprite* v0 = Sprite_Data(3);
    EXPECT_FLOAT_EQ(v0->playbackSpeed, 12);
    EXPECT_EQ(v0->playbackSpeedType, 1);
    // Without masks in the file the pointer stays null, so code that reads mask bytes has to check
    // for it.
    EXPECT_EQ(v0->fileMasks, nullptr);
    const CSprite* v2 = Sprite_Data(5);
    EXPECT_TRUE(v2->HasSequence());
    EXPECT_FALSE(v2->transparent);
    EXPECT_TRUE(v2->smooth);
    EXPECT_FALSE(v2->preload);
    EXPECT_FALSE(v2->NineSliceEnabled());
    const CSprite* v3 = Sprite_Data(6);
    EXPECT_FALSE(v3->HasSequence());
    EXPECT_TRUE(v3->NineSliceEnabled());

    // Lookups of what is not there.
    for (int32_t missing : {-5, 2, 7}) {
        // The three indices are one below the table, the gap inside it, and one past its end. The
        // name lookup answers a placeholder string for them and never null.
        EXPECT_STREQ(Sprite_GetName(missing), "<undefined>") << missing;
        EXPECT_FALSE(Sprite_Exists(missing)) << missing;
    }
    EXPECT_EQ(Sprite_Find("spr_nothing"), -1);
    // Names are matched with their case.
    EXPECT_EQ(Sprite_Find("SPR_OLD"), -1);
}

// Works on one loaded sprite and changes its fields in place, so the order of the steps matters:
// each expectation builds on the mode, size and origin left by the one before.
TEST_F(SpriteLoad, BoxModesRadiusAndPositiveModulo) {
    GameBuilder game = Parse(std::string(kPages) + "sprite spr width=10 height=6 frames=0 bbox=2,1,7,4\n");
    ASSERT_TRUE(Load(game)) << DebugLog();
    CSprite* s = Sprite_Data(0);
    s->SetBBoxMode(3);  // above 2: ignored
    EXPECT_EQ(s->bboxMode, 0);
    EXPECT_EQ(s->bboxRight, 7);
    s->SetManualBBox(0, 0, 1, 1);  // only in manual mode
    EXPECT_EQ(s->bboxRight, 7);
    // Mode 1 takes the whole image. The edges are inclusive, so a 10 x 6 sprite ends at 9 and 5.
    s->SetBBoxMode(1);
    EXPECT_EQ((std::vector<float>{s->bboxLeft, s->bboxTop, s->bboxRight, s->bboxBottom}),
              (std::vector<float>{0, 0, 9, 5}));
    s->SetBBoxMode(2);
    s->SetManualBBox(3, 3, 4, 4);
    EXPECT_EQ(s->bboxLeft, 3);
    // The radius reaches from the origin to the farthest corner, here from (10, 6) to (0, 0): 10 *
    // 10 + 6 * 6 = 136, whose root 11.66 rounds up to 12.
    s->SetOffset(10, 6);
    EXPECT_EQ(s->boundingRadius, 12);  // ceil(sqrt(136))
    // Sizes and origins a lying entry can carry: no wrap, the radius saturates.
    s->width = s->height = 46341;
    // 46341 is the smallest integer whose square exceeds INT32_MAX, so squaring it in 32-bit
    // arithmetic would overflow.
    s->SetOffset(0, 0);
    EXPECT_EQ(s->boundingRadius, 65537);  // ceil(46341 * sqrt(2))
    s->width = s->height = INT32_MAX;
    // The far corner is 4294967295 away on each axis. Even that difference does not fit 32 bits,
    // and the radius of about 6.07e9 has to be clamped.
    s->SetOffset(INT32_MIN, INT32_MIN);
    EXPECT_EQ(s->boundingRadius, INT32_MAX);
    // Size and origin go back to ordinary values, because the steps above left them at their
    // extremes.
    s->width = 10;
    s->height = 6;
    s->SetOffset(10, 6);
    float bounds[4];
    s->GetFrameBounds(1, bounds);
    EXPECT_EQ(bounds[2], 0);

    // The result takes the range from 0 up to the divisor: -1 mod 4 is 3, and -8 mod 4 is 0, not
    // 4. With a zero or negative divisor the first number comes back unchanged, so there is no
    // division by zero.
    const struct {
        float a, b, want;
    } cases[] = {{-1, 4, 3}, {5.5f, 4, 1.5f}, {2, 4, 2}, {-3, 0, -3}, {-3, -2, -3}, {-8, 4, 0}};
    for (const auto& c : cases) EXPECT_FLOAT_EQ(Math_FModPositive(c.a, c.b), c.want) << c.a << " mod " << c.b;
}

TEST_F(SpriteLoad, SkeletonAndVectorSpritesKeepTheirKind) {
    // A skeleton payload: no atlas pages, data format 4, which nothing can build.
    // The vector payload: format 4, no items, an empty timeline.
    GameBuilder game = Parse(
        "sprite spr_spine layout=1 kind=2 payload=000000000400000000000000000000000000000000000000\n"
        "sprite spr_vector layout=1 kind=1 payload=040000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000\n");
    // Capturing has to start before Load, since the skeleton's error is printed while the chunk is
    // being read.
    CaptureConsole console;
    // A skeleton that cannot be built is only reported on the console. The game still loads, and
    // the sprite keeps its slot and kind.
    ASSERT_TRUE(Load(game)) << DebugLog();
    EXPECT_TRUE(console.Contains("Spine Error Detected: spr_spine - ")) << console.Text();
    const CSprite* spine = Sprite_Data(0);
    EXPECT_EQ(spine->kind, kSpriteKindSpine);
    // The frame count here is INT32_MAX, so it must not be used to size an array or to loop over
    // pageEntries.
    EXPECT_EQ(spine->frameCount, 0x7FFFFFFF);
    EXPECT_EQ(Sprite_Data(1)->kind, kSpriteKindVector);
    EXPECT_EQ(Sprite_Data(1)->PageEntry(0), nullptr);
}

// Takes a good file and overwrites one 32-bit word per case with a count or offset that points
// outside it. Each load must be refused with a log line and leave the sprite table empty.
TEST_F(SpriteLoad, EntriesThatDoNotFitTheFileAreRefused) {
    GameBuilder game = Parse(std::string(kPages) + "sprite spr layout=3 width=8 height=8 frames=0,1 masks=2\n");
    const std::vector<uint8_t> good = game.Build();
    // The 8 bytes skipped are the chunk's tag and length. The body then starts with the sprite
    // count, followed by the entry offsets.
    const uint32_t body = game.layout.chunkOffsets["SPRT"] + 8;
    // Entry offsets count from the start of the file, so the value read here can be used directly
    // as a position in the bytes.
    const uint32_t entry = GameBytes_U32(good, body + 4);
    // The layout's own data starts 84 bytes into the entry, right after the sequence offset at 76
    // and the nine-slice offset at 80. It holds the frame count, two frame offsets at +4 and +8,
    // and then the mask count at +12.
    const uint32_t payload = entry + 84;
    // Some values are picked to catch careless checks. 0x40000000 frames of 4 bytes each come to
    // 2^32, which is 0 in 32 bits; adding a size to 0xFFFFFFF0 can wrap as well; and an offset 4
    // bytes before the end lies in the file, but the record it names does not fit.
    const struct {
        const char* what;
        uint32_t at, value;
    } cases[] = {
        {"sprite count", body, 1000},
        {"entry offset", body + 4, 0x7FFFFFF0},
        {"frame count", payload, 0x40000000},
        {"frame offset", payload + 4, uint32_t(good.size()) - 4},
        {"mask count", payload + 12, 1000},
        {"sequence offset", entry + 76, 0xFFFFFFF0},
        {"nine-slice offset", entry + 80, uint32_t(good.size()) - 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bad = good;
        GameBytes_SetU32(&bad, c.at, c.value);
        // The log grows over the whole test, so the search below starts at its present length.
        // Otherwise the refusal of an earlier case would satisfy this one.
        const size_t logged = DebugLog().size();
        EXPECT_FALSE(Load(bad));
        EXPECT_NE(DebugLog().find("Game file refused", logged), std::string::npos) << DebugLog();
        EXPECT_EQ(Sprite_TableSize(), 0);
        GameFile_Free();
    }
    // The untouched bytes load after all the refusals, which shows that the changed word caused
    // each of them and that a refused load leaves nothing behind to block the next.
    ASSERT_TRUE(Load(good)) << DebugLog();
    EXPECT_EQ(Sprite_Data(0)->frameCount, 2);
}

// Kind-1 payloads: the format word, then vector data (tests/fixtures/vector);
// data that does not hold together refuses the game file with the reason.
TEST_F(SpriteLoad, VectorPayloadsAreReadOrRefused) {
    std::ifstream in(Test_DataPath("vector/clip.hex"));
    std::string clip;
    std::getline(in, clip);
    // The payload is hex text with the little-endian format word, 6, in front of the clip's data.
    // No width is given, so the 128 checked below comes from the vector data.
    GameBuilder game = Parse("sprite spr_vector layout=1 kind=1 x_origin=4 payload=06000000" + clip + "\n");
    ASSERT_TRUE(Load(game)) << DebugLog();
    const CSprite* s = Sprite_Data(0);
    // ASSERT, because the item count is read through this pointer below.
    ASSERT_NE(s->vectorData, nullptr);
    EXPECT_EQ(s->frameCount, 1);
    EXPECT_EQ(s->width, 128);
    EXPECT_EQ(s->vectorData->items.size(), 4u);
    EXPECT_EQ(s->originX, 4) << "a game sprite keeps its origin";
    GameFile_Free();
    // Each message is the part of the log that tells the reason. The cut payload keeps 200 hex
    // digits, which is 100 bytes of the clip.
    const struct {
        const char* what;
        std::string payload;
        const char* message;
    } refused[] = {
        {"page entries past the file", "08000000ffffff00", "vector page entries do not fit the file"},
        // The data is read up to the file's end at most: what follows the cut is read as counts.
        {"truncated data", "06000000" + clip.substr(0, 200), "SPRT \"spr_vector\": vector data refused: "},
        {"no data", "06000000", "SPRT \"spr_vector\": vector data refused: "},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        const size_t logged = DebugLog().size();
        // The description itself is valid, so Parse succeeds and the refusal comes from the loader
        // alone.
        GameBuilder bad = Parse("sprite spr_vector layout=1 kind=1 payload=" + c.payload + "\n");
        EXPECT_FALSE(Load(bad));
        EXPECT_NE(DebugLog().find(c.message, logged), std::string::npos) << DebugLog();
        EXPECT_EQ(Sprite_TableSize(), 0);
        GameFile_Free();
    }
}

// Covers both kinds of background entry, a gap, an entry without a page and a repeated name, then
// two frame tables that are too long.
TEST_F(SpriteLoad, BackgroundsAndTileSets) {
    GameBuilder game = Parse(std::string(kPages) + R"(
bgnd bg_old tpag=1 version=1 transparent=1
bgnd_gap
bgnd bg_tiles tpag=2 version=2 tile_width=4 tile_height=3 border_x=1 border_y=2 columns=5 frames_per_tile=2 tiles=3 reserved=7 frame_time=0x100000000 frame_table=0,1,2,3,4,5
bgnd bg_none version=0
bgnd bg_old
)");
    ASSERT_TRUE(Load(game)) << DebugLog();
    const CBackground* old = Background_Get(0);
    ASSERT_NE(old, nullptr);
    EXPECT_EQ(old->pageEntry, GR_Texture_PageEntry(1));
    // The description gives no size, so the width is taken from the page entry, which is 8 wide.
    EXPECT_EQ(old->width, 8);
    EXPECT_TRUE(old->transparent);
    // A version 1 entry has no tile-set fields. They take defaults: zero sizes, all bits set in
    // reserved and no frame table.
    EXPECT_EQ(old->tileWidth, 0);
    EXPECT_EQ(old->reserved, 0xFFFFFFFFu);
    EXPECT_EQ(old->frameTable, nullptr);

    const CBackground* tiles = Background_Get(2);
    EXPECT_EQ(tiles->tileWidth, 4);
    EXPECT_EQ(tiles->tileHeight, 3);
    EXPECT_EQ(tiles->tileBorderX, 1);
    EXPECT_EQ(tiles->tileBorderY, 2);
    EXPECT_EQ(tiles->tileColumns, 5u);
    EXPECT_EQ(tiles->framesPerTile, 2);
    EXPECT_EQ(tiles->tileCount, 3);
    EXPECT_EQ(tiles->reserved, 7u);
    // The value 2^32 needs all 64 bits; read as a 32-bit word it would come out as 0.
    EXPECT_EQ(tiles->frameTime, int64_t{1} << 32);
    // The table has tiles times frames per tile entries, 3 * 2 = 6, so 5 is the last valid index.
    EXPECT_EQ(tiles->Frame(5), 5);
    EXPECT_EQ(tiles->Frame(6), 0);  // outside the table

    const CBackground* none = Background_Get(3);
    EXPECT_EQ(none->width, 0);
    EXPECT_EQ(none->pageEntry, nullptr);

    EXPECT_EQ(Background_Find("bg_old"), 0);  // the first of two
    EXPECT_EQ(Background_Find("BG_OLD"), -1);
    EXPECT_EQ(Background_Find("bg_gone"), -1);
    EXPECT_STREQ(Background_GetName(1), "<undefined>");
    EXPECT_STREQ(Background_GetName(99), "<undefined>");
    EXPECT_EQ(Background_Get(-1), nullptr);
    std::vector<int32_t> ids;
    Background_GetIds(&ids);
    // The gap at 1 is left out, while the second bg_old keeps its own id, 4, although a lookup by
    // name cannot reach it.
    EXPECT_EQ(ids, (std::vector<int32_t>{0, 2, 3, 4}));

    // A frame table longer than the file is refused.
    GameBuilder big = Parse("bgnd bg version=2 frames_per_tile=1000 tiles=1000000\n");
    GameFile_Free();
    EXPECT_FALSE(Load(big));
    EXPECT_TRUE(DebugLog().find("frame table does not fit") != std::string::npos) << DebugLog();
    // One longer than its chunk (16 entries given 2) would read the next chunks' words.
    GameBuilder cut = Parse("bgnd bg version=2 frames_per_tile=2 tiles=8 frame_table=1,2\n");
    GameFile_Free();
    EXPECT_FALSE(Load(cut));
    EXPECT_TRUE(DebugLog().find("BGND entry 0: frame table does not fit the BGND chunk") != std::string::npos)
        << DebugLog();
}

// Finds a built-in by name in the resource table and calls it directly, with null for the two
// pointers between result and count. A wrong count is recorded as a failure but the call still
// goes ahead; an unknown name fails the test and returns undefined.
RValue CallResource(const char* name, RValue* args, int32_t count) {
    int32_t n = 0;
    const BuiltinFunction* table = SpriteResourceBuiltins_Table(&n);
    for (int32_t i = 0; i < n; ++i) {
        if (strcmp(table[i].name, name) != 0) continue;
        EXPECT_EQ(table[i].argCount, count) << name;
        RValue result = RValue_MakeUndefined();
        table[i].function(&result, nullptr, nullptr, count, args);
        return result;
    }
    ADD_FAILURE() << "no built-in " << name;
    return RValue_MakeUndefined();
}

// Checks the difference between a missing sprite, which a walk over an array passes over, and a
// vector sprite, which stops it with -1.
TEST_F(SpriteLoad, PrefetchAndFlushWalksStopAtVectorSprites) {
    GameBuilder game = Parse(std::string(kPages) +
                             "sprite spr_a frames=0,1\n"
                             "sprite spr_vector layout=1 kind=1 payload=040000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000\n"
                             "sprite spr_b frames=2 speed=20 speed_type=1\n");
    ASSERT_TRUE(Load(game)) << DebugLog();
    CaptureConsole console;
    // Puts the ids into a script array, as the multi forms take one array argument, and returns
    // the number the built-in answers.
    auto walk = [&](const char* name, std::vector<double> ids) {
        ValueArgs args{Test_Array(int32_t(ids.size()))};
        for (size_t i = 0; i < ids.size(); ++i) *SharedArray_GetElement(args[0].array, int32_t(i)) = RValue_MakeReal(ids[i]);
        return CallResource(name, args.data(), 1).real;
    };
    for (const char* name : {"sprite_prefetch_multi", "sprite_flush_multi"}) {
        SCOPED_TRACE(name);
        console.Clear();
        // A missing sprite is passed over; the vector sprite ends the walk before spr_b and 7.
        EXPECT_EQ(walk(name, {0, 5, 1, 2, 7}), -1);
        // Exactly two lines are expected. The absence of one for 7, which is also missing, proves
        // that the walk ended at sprite 1.
        EXPECT_EQ(console.Text(), std::string(name) + ": Sprite id 5 not found\n" + name +
                                      ": not supported for vector sprites (sprite id 1)\n");
        // A missing id alone does not make the walk fail: 9 is reported and the result is still 0,
        // as it is for an empty array.
        EXPECT_EQ(walk(name, {0, 2, 9}), 0);
        EXPECT_EQ(walk(name, {}), 0);
        RValue number = RValue_MakeReal(0);
        // The walk over 9 above printed its own message, which has to go before the text is
        // compared whole.
        console.Clear();
        EXPECT_EQ(CallResource(name, &number, 1).real, -1);
        EXPECT_EQ(console.Text(), std::string(name) + ": parameter should be array of sprite indices\n");
    }
    // For a single sprite, prefetch and flush answer 0 when it is missing and -1 when it is a
    // vector sprite, while the speed of a missing sprite is -1.
    const struct {
        const char* name;
        double sprite, result;
    } singles[] = {
        {"sprite_prefetch", 0, 0}, {"sprite_prefetch", 1, -1}, {"sprite_prefetch", 9, 0},
        {"sprite_flush", 2, 0},    {"sprite_flush", 1, -1},    {"sprite_flush", -1, 0},
        {"sprite_get_speed", 2, 20}, {"sprite_get_speed_type", 2, 1}, {"sprite_get_speed", 9, -1},
    };
    for (const auto& c : singles) {
        RValue id = RValue_MakeReal(c.sprite);
        EXPECT_EQ(CallResource(c.name, &id, 1).real, c.result) << c.name << " " << c.sprite;
    }
    RValue level = RValue_MakeReal(3);
    EXPECT_EQ(CallResource("texture_debug_messages", &level, 1).real, -1);
    EXPECT_EQ(g_TextureDebugLevel, 3);
    // The level is a global that outlives the test, so it is put back for the tests that follow.
    g_TextureDebugLevel = 0;
}

// The game file's nine-slice record becomes the sprite's struct, which lives
// while only its sprite holds it; the three built-ins hand it out, swap it
// and let it go.
TEST_F(SpriteLoad, NineSlicesComeFromTheRecordAndLiveWhileTheirSpriteHoldsThem) {
    // The record lists left, top, right, bottom, the enabled flag and then five tile modes, so
    // 1,2,3,4,1,0,1,7,2,4 gives borders 1 to 4, enabled, and modes 0,1,7,2,4.
    GameBuilder game = Parse(std::string(kPages) +
                             "sprite spr_nine layout=3 width=8 height=8 frames=0 nineslice=1,2,3,4,1,0,1,7,2,4\n"
                             "sprite spr_plain frames=1\n");
    ASSERT_TRUE(Load(game)) << DebugLog();
    GC_AddToGenerationSet(kGCGenerations - 1, g_GlobalObject);  // as the runner's start-up does
    CSprite* s = Sprite_Data(0);
    NineSlice* nine = s->nineSlice;
    ASSERT_NE(nine, nullptr);
    EXPECT_EQ((std::vector<int32_t>{nine->left, nine->top, nine->right, nine->bottom}),
              (std::vector<int32_t>{1, 2, 3, 4}));
    EXPECT_EQ(std::vector<int32_t>(nine->tileModes, nine->tileModes + 5), (std::vector<int32_t>{0, 1, 7, 2, 4}));
    EXPECT_TRUE(s->NineSliceEnabled());
    EXPECT_STREQ(nine->m_pClassName, "NineSlice");
    EXPECT_STREQ(nine->m_pPrototype->m_pClassName, "NineSlicePrototype");
    EXPECT_EQ(Sprite_Data(1)->nineSlice, nullptr);

    // A weak reference watches the struct without keeping it alive: m_pTarget stays set while the
    // struct lives and turns null once it has been collected.
    auto* watch = new WeakRef;
    watch->SetTarget(nine);
    ScriptObject_AddWeakRef(nine, watch);
    ObjectContainer_Add(watch);
    // Runs three collections of the last generation. The same steps are used before and after the
    // sprite lets go, so only the sprite's hold can explain the different outcome.
    auto collect = [] {
        for (int i = 0; i < 3; ++i) GC_Collect(kGCGenerations - 1);
    };
    collect();
    ASSERT_EQ(watch->m_pTarget, nine) << "held only by its sprite";

    RValue zero = RValue_MakeReal(0), one = RValue_MakeReal(1);
    RValue got = CallResource("sprite_get_nineslice", &zero, 1);
    EXPECT_EQ(RValue_Kind(&got), uint32_t(RVK_STRUCT));
    // The built-in hands out the sprite's own struct and not a copy, so a script that changes it
    // changes the sprite.
    EXPECT_EQ(got.obj, nine);
    // sprite_set_nineslice(-1) lets it go.
    RValue unset[2] = {zero, RValue_MakeReal(-1)};
    EXPECT_EQ(CallResource("sprite_set_nineslice", unset, 2).real, -1);
    EXPECT_EQ(s->nineSlice, nullptr);
    // The local variable got still carries the old pointer, but that does not count as a hold.
    // After this collection it must not be followed until it is assigned again.
    collect();
    EXPECT_EQ(watch->m_pTarget, nullptr);

    // A sprite without one gets a new one with the defaults, the same on a second call.
    got = CallResource("sprite_get_nineslice", &one, 1);
    NineSlice* made = NineSlice_From(got.obj);
    ASSERT_NE(made, nullptr);
    // Asking is not a pure read: the getter stores the struct it makes on the sprite, which is why
    // the second call below returns the same one.
    EXPECT_EQ(Sprite_Data(1)->nineSlice, made);
    EXPECT_FALSE(made->enabled);
    EXPECT_EQ(made->left + made->top + made->right + made->bottom, 0);
    EXPECT_EQ(CallResource("sprite_get_nineslice", &one, 1).obj, made);
    // A created struct is installed; a plain struct, a string or a missing sprite only print.
    RValue created = CallResource("sprite_nineslice_create", nullptr, 0);
    RValue install[2] = {zero, created};
    CallResource("sprite_set_nineslice", install, 2);
    EXPECT_EQ(s->nineSlice, created.obj);
    // The capture starts only now, so that the text compared below holds nothing but the three
    // refused calls.
    CaptureConsole console;
    ValueArgs plain{RValue_MakeReal(0), RValue_MakeReal(0)};
    RValue_NewStruct(&plain[1]);
    // The string "-1" is not converted to the number that removes a nine-slice; it is refused like
    // any other wrong type.
    ValueArgs text{RValue_MakeReal(0), Test_String("-1")};
    ValueArgs missing{RValue_MakeReal(9), RValue_MakeReal(-1)};
    CallResource("sprite_set_nineslice", plain.data(), 2);
    CallResource("sprite_set_nineslice", text.data(), 2);
    CallResource("sprite_set_nineslice", missing.data(), 2);
    EXPECT_EQ(console.Text(),
              "Invalid second argument passed to sprite_set_nineslice() - should be a nineslice object\n"
              "Invalid second argument passed to sprite_set_nineslice() - should be a nineslice object\n"
              "Sprite id 9 not found\n");
    // None of the refused calls touched the struct installed before them.
    EXPECT_EQ(s->nineSlice, created.obj);
    // Other argument counts are runtime errors.
    int32_t n = 0;
    const BuiltinFunction* table = SpriteResourceBuiltins_Table(&n);
    // Calls the table entry directly, as CallResource would report the wrong count itself. It
    // claims 3 arguments while install holds 2, so the built-in has to check the count before it
    // reads any of them.
    auto wrongCount = [&](const char* name) {
        for (int32_t i = 0; i < n; ++i)
            if (strcmp(table[i].name, name) == 0)
                return ThrownMessage([&] {
                    RValue result = RValue_MakeUndefined();
                    table[i].function(&result, nullptr, nullptr, 3, install);
                });
        return std::string("no ") + name;
    };
    EXPECT_NE(wrongCount("sprite_get_nineslice")
                  .find("Invalid number of arguments to sprite_get_nineslice() - should be 1 argument"),
              std::string::npos);
    EXPECT_NE(wrongCount("sprite_set_nineslice")
                  .find("Invalid number of arguments passed to sprite_set_nineslice() - should be 2 arguments"),
              std::string::npos);
}

}  // namespace
