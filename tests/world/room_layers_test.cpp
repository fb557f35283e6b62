// Room layers read from builder-made layer records: every kind's elements,
// the effect description, the run-length coded cells and their size
// mismatch, depth order and ids, the run-time copy at room start (orphans,
// instances on no layer), and the per-frame motion and animation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "data/buffer.h"
#include "runner/run_globals.h"
#include "support/capture_console.h"
#include "value/garbage_collector.h"
#include "value/instance.h"
#include "value/instance_map.h"
#include "value/object_container.h"
#include "value/script_method.h"
#include "value/weak_ref.h"
#include "vm/builtin_variables_services.h"
#include "world/room.h"
#include "world/room_layers.h"
#include "world/room_layers_save.h"
#include "world/room_switch.h"
#include "world/room_table.h"
#include "world/save_stream.h"
#include "world/world_game_fixture.h"

namespace {

// The i-th entry of a layer or element list.
template <typename List>
auto& At(List& list, size_t i) {
    // Walks from the front, so it also serves containers without operator[]. There is no bounds
    // check: i must be below the list's size, which is why tests assert the size first where the
    // count matters.
    return *std::next(list.begin(), static_cast<std::ptrdiff_t>(i));
}

// A coded stream written byte by byte: "c" entries are control bytes, the rest words.
struct Stream {
    std::vector<uint8_t> bytes;
    // Returns the stream itself so a whole run can be chained in one expression, as in
    // Control(0x83).Word(5).
    Stream& Control(uint8_t b) {
        bytes.push_back(b);
        return *this;
    }
    Stream& Word(uint32_t w) {
        // Lowest byte first, whatever the host's byte order: 7 becomes 07 00 00 00.
        for (int k = 0; k < 4; ++k) bytes.push_back(uint8_t(w >> (8 * k)));
        return *this;
    }
};

// Any float an instance's depth may hold (a saved state's, a script's) gives
// a layer depth: NaN 0, out-of-range values the nearest int32.
TEST(LayerDepth, EveryFloatGivesALayerDepth) {
    // In-range values are cut toward zero, so -3.7 gives -3 and not -4. 2147483648.0f is 2^31, one
    // above INT32_MAX, which a float cannot hold exactly; its negative is exactly INT32_MIN and
    // needs no clamping.
    const std::pair<float, int32_t> cases[] = {
        {12.9f, 12},  {-3.7f, -3},         {std::nanf(""), 0},   {1e30f, INT32_MAX}, {-1e30f, INT32_MIN},
        {INFINITY, INT32_MAX}, {-INFINITY, INT32_MIN}, {2147483648.0f, INT32_MAX}, {-2147483648.0f, INT32_MIN},
    };
    for (const auto& [depth, expected] : cases) EXPECT_EQ(Layers_DepthOf(depth), expected) << depth;
}

// A control byte with the high bit set repeats the next word, its low bits giving the count less
// one: 0x83 is 3 + 1 = 4 cells. Without the high bit the count stands as it is and that many words
// follow: 0x02 copies two, and 0x00 copies none and moves on to the next control byte. In the last
// case 0x80 asks for one repeat, but a single byte is left where a word needs four, so both cells
// stay zero.
TEST(TileCells, RunsRepeatCopyAndSkip) {
    const struct {
        const char* what;
        Stream stream;
        int32_t width, height;
        std::vector<uint32_t> cells;
    } cases[] = {
        {"a repeat of four", Stream().Control(0x83).Word(5), 4, 1, {5, 5, 5, 5}},
        {"two copied", Stream().Control(0x02).Word(7).Word(9), 2, 1, {7, 9}},
        {"an empty run skipped", Stream().Control(0x00).Control(0x81).Word(3), 1, 2, {3, 3}},
        {"a stream ending early leaves zeros", Stream().Control(0x01).Word(4), 3, 1, {4, 0, 0}},
        {"a cut word is not read", Stream().Control(0x80).Control(1), 2, 1, {0, 0}},
    };
    // The trace adds the case's description to a failure, since every case fails on the same line.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint32_t> cells;
        Layers_DecodeCells(c.stream.bytes.data(), c.stream.bytes.size(), c.width, c.height, &cells);
        EXPECT_EQ(cells, c.cells);
    }
}

TEST(TileCells, RunsBeyondTheMapAreDroppedWithTheMismatchMessage) {
    // Must exist before the decode call, as the message is printed while decoding.
    CaptureConsole console;
    Stream s;
    // The run yields four cells for a 3 x 1 map. The first three are kept, the fourth is dropped,
    // and the message counts all four.
    s.Control(0x83).Word(5);
    std::vector<uint32_t> cells;
    Layers_DecodeCells(s.bytes.data(), s.bytes.size(), 3, 1, &cells);
    EXPECT_EQ(cells, (std::vector<uint32_t>{5, 5, 5}));
    EXPECT_EQ(console.Text(), "size mismatch got 4 expected 3 - sz=-1\n");
}

// The encoder script of tools/ codes what the decoder reads back.
TEST(TileCells, TheEncoderScriptRoundTrips) {
    // Twelve words for the 4 x 3 map below, mixing repeated runs, single words, words with high
    // bits set and a closing run of zeros.
    const std::vector<uint32_t> words = {1, 1, 1, 0x10000002, 3, 3, 0x40000001, 0, 0, 0, 0, 0};
    // WF_SOURCE_DIR is a string literal joined at compile time. The single quotes keep a path with
    // spaces as one shell argument.
    std::string command = "python3 '" WF_SOURCE_DIR "/tools/rle_tile_cells.py'";
    for (uint32_t w : words) command += " " + std::to_string(w);
    // popen starts a shell, so a missing python3 still gives a valid pipe here and shows up as a
    // nonzero status from pclose.
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string hex;
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe)) hex += buffer;
    // Called once the output has been read to its end. Zero means the script ran and exited
    // normally; without this check a failing script would look like a decoding fault.
    ASSERT_EQ(pclose(pipe), 0);
    std::vector<uint8_t> bytes;
    // Two hex digits make one byte, and reading stops at the first line end. Testing i + 1 keeps
    // substr from taking half a pair when the digit count is odd.
    for (size_t i = 0; i + 1 < hex.size() && hex[i] != '\n'; i += 2)
        bytes.push_back(uint8_t(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16)));
    std::vector<uint32_t> cells;
    Layers_DecodeCells(bytes.data(), bytes.size(), 4, 3, &cells);
    EXPECT_EQ(cells, words);
}

// Start parses and loads a text description and prepares its objects, but starts no room. Tests
// therefore see the room definitions through Room_Get, and start a run themselves when they need
// g_RunRoom and its copied layers.
class RoomLayersLoad : public WorldGameTest {
protected:
    // Returns void because the ASSERT macros require it. A failed one leaves only this method; the
    // calling test carries on with its next line.
    void Start(const std::string& text) {
        GameBuilder game = Parse(text);
        ASSERT_TRUE(Load(game)) << DebugLog();
        // Puts the global object in the last generation, the same index the collecting tests pass
        // to GC_Collect. It comes before the objects are prepared.
        GC_AddToGenerationSet(kGCGenerations - 1, g_GlobalObject);
        ASSERT_TRUE(World_PrepareObjects());
    }
    // Names in list order, which is also the depth order, so one comparison checks both content
    // and sorting.
    static std::vector<std::string> Names(const RoomLayers& layers) {
        std::vector<std::string> names;
        for (const RoomLayer& l : layers.layers) names.push_back(l.name);
        return names;
    }
};

// One room holds a layer of each kind, written in an order that differs from the depth order. The
// layers are then picked by their sorted position: Back 300, Map 200, Odd and Assets 100, Fx 50,
// NoMap 0.
TEST_F(RoomLayersLoad, EveryKindIsReadIntoItsElements) {
    Start(R"(
header rooms=0
room rm
layer rm Back 1 300 kind=background sprite=4 htiled=1 stretch=1 colour=0x80FF0000 image_index=2 image_speed=0.5 speed_type=1 x=3 y=-4 hspeed=1.5
layer rm Assets 2 100 kind=assets sprites=1:10:20,2:30:40:2:3:0xFF00FF00:45:1,3:0:0 tiles=5:8:9:1:2:16:17:2:2:0x40FFFFFF
layer rm Map 3 200 kind=tilemap tileset=6 map_width=2 map_height=2 cells=830700000000
layer rm Odd 4 100 kind=5 effect=fx_blur params=1:g_Tint:#FF0000FF;1:g_Tint:#00FF0000;0:g_Amount:0.5;2:g_Noise:noise.png;2:g_Name:plain
layer rm Fx 5 50 kind=effect effect=fx_glow
layer rm NoMap 6 0 kind=tilemap tileset=-1 map_width=2 map_height=2
)");
    // The definition itself is examined; no room has been started, so these are the values as
    // read.
    const CRoom* room = Room_Get(0);
    // Greatest depth first; at the same depth the later read is drawn first.
    EXPECT_EQ(Names(room->layers), (std::vector<std::string>{"Back", "Map", "Odd", "Assets", "Fx", "NoMap"}));
    const RoomLayer& back = At(room->layers.layers, 0);
    EXPECT_FLOAT_EQ(back.x, 3);
    EXPECT_FLOAT_EQ(back.y, -4);
    EXPECT_FLOAT_EQ(back.hspeed, 1.5f);
    ASSERT_EQ(back.elements.size(), 1u);
    const LayerElement& bg = At(back.elements, 0);
    EXPECT_EQ(bg.type, kLayerElementBackground);
    EXPECT_EQ(bg.name, "Back");
    EXPECT_EQ(bg.index, 4);
    EXPECT_TRUE(bg.htiled);
    EXPECT_FALSE(bg.vtiled);
    EXPECT_TRUE(bg.stretch);
    // The colour 0x80FF0000 is split: the low 24 bits are the blend, and the top byte 0x80 = 128
    // becomes the alpha 128/255, about 0.5.
    EXPECT_EQ(bg.blend, 0xFF0000u);
    EXPECT_NEAR(bg.alpha, 128.0 / 255, 1e-6);
    EXPECT_FLOAT_EQ(bg.imageIndex, 2);
    EXPECT_EQ(bg.speedType, 1);

    const RoomLayer& map = At(room->layers.layers, 1);
    ASSERT_EQ(map.elements.size(), 1u);
    EXPECT_EQ(At(map.elements, 0).type, kLayerElementTilemap);
    EXPECT_EQ(At(map.elements, 0).index, 6);
    EXPECT_EQ(At(map.elements, 0).mask, kTileDefaultMask);
    // The coded bytes 83 07 00 00 00 00 are a repeat of four with the word 7, filling the 2 x 2
    // map, and then an empty run that adds nothing.
    EXPECT_EQ(At(map.elements, 0).cells, (std::vector<uint32_t>{7, 7, 7, 7}));

    // Legacy tiles first, then the sprites in record order.
    const RoomLayer& assets = At(room->layers.layers, 3);
    // One legacy tile and three sprites share this list, so sprite n of the record sits at
    // position n.
    ASSERT_EQ(assets.elements.size(), 4u);
    const LayerElement& tile = At(assets.elements, 0);
    EXPECT_EQ(tile.type, kLayerElementTile);
    EXPECT_EQ(tile.index, 5);
    // The tile record runs index, x, y, source left, top, width, height, the two scales and the
    // colour. That makes 1 the source left, 17 the source height, and 0x40 = 64 the alpha byte.
    EXPECT_EQ(tile.sourceLeft, 1);
    EXPECT_EQ(tile.sourceHeight, 17);
    EXPECT_FLOAT_EQ(tile.xscale, 2);
    EXPECT_NEAR(tile.alpha, 64.0 / 255, 1e-6);
    std::vector<int32_t> sprites;
    for (size_t i = 1; i < 4; ++i) sprites.push_back(At(assets.elements, i).index);
    EXPECT_EQ(sprites, (std::vector<int32_t>{1, 2, 3}));
    // The one sprite whose record gives every field: scales 2 and 3, an opaque colour, angle 45
    // and image index 1. The other two stop after their position.
    const LayerElement& s2 = At(assets.elements, 2);
    EXPECT_EQ(s2.type, kLayerElementSprite);
    EXPECT_FLOAT_EQ(s2.x, 30);
    EXPECT_FLOAT_EQ(s2.yscale, 3);
    EXPECT_EQ(s2.blend, 0x00FF00u);
    EXPECT_FLOAT_EQ(s2.angle, 45);
    EXPECT_FLOAT_EQ(s2.imageIndex, 1);
    // Element ids in the order read.
    EXPECT_LT(At(assets.elements, 1).id, At(assets.elements, 3).id);

    // Kind 5 keeps its header and effect, without elements. Runs of one name
    // make one parameter; colours give their bytes from the lowest up; an
    // image texture is dropped.
    const RoomLayer& odd = At(room->layers.layers, 2);
    EXPECT_TRUE(odd.elements.empty());
    ASSERT_TRUE(odd.hasEffect);
    EXPECT_EQ(odd.effect.name, "fx_blur");
    EXPECT_TRUE(odd.effect.singleLayer);
    // Five entries give three parameters: the two g_Tint entries are joined, g_Noise goes because
    // its value names an image, and g_Amount and g_Name stay.
    ASSERT_EQ(odd.effect.parameters.size(), 3u);
    EXPECT_EQ(odd.effect.parameters[0].name, "g_Tint");
    // #FF0000FF read from its lowest byte is FF 00 00 FF, giving 1, 0, 0, 1. #00FF0000 is 00 00 FF
    // 00, giving 0, 0, 1, 0, and is appended to the same list.
    EXPECT_EQ(odd.effect.parameters[0].numbers, (std::vector<float>{1, 0, 0, 1, 0, 0, 1, 0}));
    EXPECT_EQ(odd.effect.parameters[1].numbers, (std::vector<float>{0.5f}));
    EXPECT_EQ(odd.effect.parameters[2].valueType, 4);
    EXPECT_EQ(odd.effect.parameters[2].texts, (std::vector<std::string>{"plain"}));
    EXPECT_FALSE(At(room->layers.layers, 4).effect.singleLayer) << "an effect layer's effect spans layers";
    EXPECT_TRUE(At(room->layers.layers, 5).elements.empty()) << "a negative tile set makes no map";
}

TEST_F(RoomLayersLoad, NegativeOrOversizedMapsRefuseTheRoom) {
    // The second size has 10,000,000,000 cells, more than 32 bits can count, so a product taken in
    // 32 bits would wrap to a smaller number.
    for (const char* size : {"map_width=-1 map_height=2", "map_width=100000 map_height=100000"}) {
        SCOPED_TRACE(size);
        GameBuilder game = Parse(std::string("header rooms=0\nroom rm\nlayer rm Map 1 0 kind=tilemap tileset=0 ") +
                                 size + " cells=00\n");
        EXPECT_FALSE(Load(game));
        // A refused load is released as well, so the next size starts from an empty world.
        World_ReleaseAll();
    }
}

TEST_F(RoomLayersLoad, NewLayersTakeIdsAboveEveryIdReadAndKeepDepthOrder) {
    Start(R"(
header rooms=0
room rm
layer rm A 12 10
layer rm B 1 10
)");
    // Layers are added to the run-time copy in g_RunRoom, not to the definition.
    ASSERT_TRUE(Room_StartRun(0));
    RoomLayers* layers = &g_RunRoom->layers;
    RoomLayer* made = Layers_Create(layers, 10, "C", false);
    // The highest id read is 12, on the first layer; the last one read is 1. The next id must come
    // from the maximum, not from the last record or the number of layers.
    EXPECT_EQ(made->id, 13);
    EXPECT_EQ(Layers_Create(layers, 20, "D", false)->id, 14);
    EXPECT_EQ(Layers_Create(layers, 5, "E", false)->id, 15);
    // C joins A and B at depth 10 and goes in front of them, as a later read layer would: B
    // already stands before A for that reason. D at 20 leads and E at 5 closes the list.
    EXPECT_EQ(Names(*layers), (std::vector<std::string>{"D", "C", "B", "A", "E"}));
}

// The layer lists 100001 and 100002, while the room has instances 100001 and 100003. One id
// therefore has no instance, and one instance has no layer.
TEST_F(RoomLayersLoad, RoomStartRemovesOrphansAndPlacesInstancesOnNoLayer) {
    Start(R"(
header rooms=0 last_instance=100100
object obj_a depth=7
room rm
instance rm obj_a 0 0 100001
instance rm obj_a 0 0 100003
layer rm Instances 1 0 instances=100001,100002
)");
    Run_StartRoom(0, false);
    ASSERT_NE(g_RunRoom, nullptr);
    RoomLayer* layer = Layers_FindByName(&g_RunRoom->layers, "Instances");
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(layer->instanceIds, (std::vector<int32_t>{100001})) << "100002 does not exist";
    Instance* loose = InstanceMap_Find(100003);
    ASSERT_NE(loose, nullptr);
    // m_LayerID is looked up only after this flag shows that the instance is on a layer.
    ASSERT_TRUE(loose->m_Instflags & INSTFLAG_ON_LAYER);
    RoomLayer* managed = Layers_FindById(&g_RunRoom->layers, loose->m_LayerID);
    ASSERT_NE(managed, nullptr);
    EXPECT_TRUE(managed->managed);
    // The depth comes from obj_a, whose depth is 7, not from the existing layer at depth 0.
    EXPECT_EQ(managed->depth, 7);

    // Placed on another layer, it leaves every other layer's elements.
    Instance* placed = InstanceMap_Find(100001);
    ASSERT_TRUE(Layers_AddInstanceToLayer(&g_RunRoom->layers, managed, placed));
    EXPECT_TRUE(Layers_FindByName(&g_RunRoom->layers, "Instances")->instanceIds.empty());
    EXPECT_EQ(placed->m_LayerID, managed->id);
}

// One instance is taken through a chain of depths, each step starting from the last one's result:
// 10, 22, 5, 24.5, 25, -100. Reordering the steps changes the distances and so the outcomes.
TEST_F(RoomLayersLoad, ADepthChangeMovesOrMergesAManagedLayerOrMovesTheInstance) {
    Start(R"(
header rooms=0 last_instance=100100
object obj_a depth=10
object obj_b depth=25
room rm
instance rm obj_a 0 0 100001
instance rm obj_b 0 0 100002
)");
    Run_StartRoom(0, false);
    ASSERT_NE(g_RunRoom, nullptr);
    RoomLayers* layers = &g_RunRoom->layers;
    Instance* a = InstanceMap_Find(100001);
    Instance* b = InstanceMap_Find(100002);
    // Kept aside because a->m_LayerID changes once the layers merge.
    const int32_t aLayer = a->m_LayerID;
    // Below 20: a's own managed layer moves, keeping its id, both ways.
    a->i_depth = 22;
    // Setting i_depth alone moves nothing; this call compares it with the layer's depth and does
    // the move. From 10 to 22 is a distance of 12.
    Layers_ApplyInstanceDepthChange(layers, a);
    EXPECT_EQ(a->m_LayerID, aLayer);
    EXPECT_EQ(Layers_FindById(layers, aLayer)->depth, 22);
    EXPECT_EQ(layers->layers.front().id, b->m_LayerID) << "25 still deepest";
    a->i_depth = 5;
    Layers_ApplyInstanceDepthChange(layers, a);
    EXPECT_EQ(Layers_FindById(layers, aLayer)->depth, 5);
    // Onto b's depth: merged into b's managed layer.
    a->i_depth = 24.5f;
    // 24.5 is cut to 24, which is 19 away from 5 and so just inside the limit. It is still not b's
    // 25, so no merge happens.
    Layers_ApplyInstanceDepthChange(layers, a);
    ASSERT_EQ(layers->layers.size(), 2u) << "24 is no managed layer yet: the layer moves";
    a->i_depth = 25;
    Layers_ApplyInstanceDepthChange(layers, a);
    EXPECT_EQ(a->m_LayerID, b->m_LayerID);
    // The instance that moved in stands before b, although b was on this layer first. The emptied
    // layer is gone, leaving one.
    EXPECT_EQ(Layers_FindById(layers, b->m_LayerID)->instanceIds, (std::vector<int32_t>{100001, 100002}));
    EXPECT_EQ(layers->layers.size(), 1u);
    // 20 or more: the instance leaves for a new managed layer; b's stays.
    a->i_depth = -100;
    // From 25 to -100 is a distance of 125.
    Layers_ApplyInstanceDepthChange(layers, a);
    RoomLayer* moved = Layers_FindById(layers, a->m_LayerID);
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(moved->depth, -100);
    EXPECT_EQ(Layers_FindById(layers, b->m_LayerID)->instanceIds, (std::vector<int32_t>{100002}));
}

// Knows sprite 0 alone: four frames, playing at speed 2 counted per game frame. Any other index is
// reported as not found.
bool FakeSprite(int32_t index, int32_t* frames, float* speed, bool* perGameFrame) {
    if (index != 0) return false;
    *frames = 4;
    *speed = 2;
    *perGameFrame = true;
    return true;
}
// Answers the same for every tile set: three frames per tile, each lasting 500000 microseconds.
bool FakeTileset(int32_t, int32_t* framesPerTile, int64_t* frameTime) {
    *framesPerTile = 3;
    *frameTime = 500000;  // two frames a second
    return true;
}

// Background, sprite and tile map each advance by their own rule, so one update checks all three.
// By depth the positions are Back 0, Map 1 and Assets 2.
TEST_F(RoomLayersLoad, LayersMoveAndElementsAnimateOncePerFrame) {
    Start(R"(
header rooms=0 last_instance=100100
object obj
room rm
instance rm obj 0 0 100001
layer rm Back 1 300 kind=background sprite=0 image_index=3.5 image_speed=1 speed_type=1 hspeed=2 vspeed=-1
layer rm Assets 2 100 kind=assets sprites=0:0:0:1:1:0xFFFFFFFF:0:3
layer rm Map 3 200 kind=tilemap tileset=0 map_width=1 map_height=1 cells=8100000000
)");
    // The sprite and tile set queries of the layer code now go to the two fakes, so no real assets
    // are needed.
    Layers_SetAssetServices({FakeSprite, FakeTileset, nullptr, nullptr});
    ASSERT_TRUE(Room_StartRun(0));
    // A deactivated instance on a layer closes its list: the other elements still animate.
    Instance* inst = InstanceMap_Find(100001);
    ASSERT_NE(inst, nullptr);
    ASSERT_TRUE(Layers_AddInstanceToLayer(&g_RunRoom->layers, Layers_FindById(&g_RunRoom->layers, 1), inst));
    // Set after the instance has been placed, so that the layer already lists it when it becomes
    // inactive.
    inst->m_Instflags |= INSTFLAG_DEACTIVATED;
    // Four game frames a second make one update a quarter of a second, half the time of one tile
    // frame, hence the 0.5 expected for the map.
    g_GameTimer.SetFPS(4);
    Room_UpdateLayers(g_RunRoom);
    const RoomLayers& layers = g_RunRoom->layers;
    EXPECT_FLOAT_EQ(At(layers.layers, 0).x, 2);
    EXPECT_FLOAT_EQ(At(layers.layers, 0).y, -1);
    EXPECT_FLOAT_EQ(At(At(layers.layers, 0).elements, 0).imageIndex, 0.5f) << "4.5 wraps once into 4 frames";
    // The sprite starts at image 3 and moves by its own speed 1 times the asset's 2, reaching 5;
    // less the four frames that is 1. The background above moves by its speed of 1 alone.
    EXPECT_FLOAT_EQ(At(At(layers.layers, 2).elements, 0).imageIndex, 1) << "3 + 1 x 2 playback speed, wrapped";
    EXPECT_FLOAT_EQ(At(At(layers.layers, 1).elements, 0).frame, 0.5f) << "2 frames a second at 4 frames a second";
    // The services and the timer are global and outlive this test, so both are put back for the
    // tests that follow.
    Layers_SetAssetServices({});
    g_GameTimer.Reset();
}

TEST_F(RoomLayersLoad, ReadingLayerRecordsResetsTheGlobalTileMask) {
    // Set to a value other than the expected one, so that a mask left untouched would fail the
    // test.
    g_TileGlobalMask = 0;
    Start("header rooms=0\nroom rm\nlayer rm A 1 0\n");
    EXPECT_EQ(g_TileGlobalMask, 0x7FFFFFFFu);
}

// A method held only by layer scripts survives collection while a layer
// (the definition or its run-time copy) holds it; a run-time copy of a layer
// with a script makes the layer script instance, and room end lets it go.
TEST_F(RoomLayersLoad, LayerScriptsKeepTheirMethodsAndMakeTheScriptInstance) {
    Start("header rooms=0\nobject obj\nroom rm\nlayer rm A 1 0\n");
    auto* method = new ScriptMethod(0, kDefaultKindUnset);
    auto* watch = new WeakRef;
    // The link is made in both directions: the reference knows its target, and the method knows
    // the reference, so that the target can be cleared when the method is collected.
    watch->SetTarget(method);
    ScriptObject_AddWeakRef(method, watch);
    // The watch is a collected object too and is read after each collection, so it needs a holder
    // of its own.
    ObjectContainer_Add(watch);
    auto collect = [] {
        for (int i = 0; i < 3; ++i) GC_Collect(kGCGenerations - 1);
    };
    // A method value is made by hand: a real whose kind and pointer are then replaced. This local
    // is a plain C++ value and does not keep the method alive, as the last check shows.
    RValue value = RValue_MakeReal(0);
    value.kind = RVK_STRUCT;
    value.obj = method;
    RoomLayer* definition = Layers_FindByName(&Room_Get(0)->layers, "A");
    ASSERT_NE(definition, nullptr);
    definition->beginScript.Set(value);
    EXPECT_TRUE(definition->beginScript.Runs());
    collect();
    ASSERT_EQ(watch->m_pTarget, method);

    // A script on the definition alone makes no layer script instance; starting the room does.
    EXPECT_EQ(Layers_ScriptInstance(), nullptr);
    Run_StartRoom(0, false);
    ASSERT_NE(g_RunRoom, nullptr);
    EXPECT_NE(Layers_ScriptInstance(), nullptr);
    RoomLayer* copy = Layers_FindByName(&g_RunRoom->layers, "A");
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->beginScript.Get().obj, method);
    // Takes the method away from the definition, leaving the run-time copy as its holder for the
    // next collection.
    definition->beginScript.Set(RValue_MakeReal(-1));
    collect();
    EXPECT_EQ(watch->m_pTarget, method) << "the run-time copy still holds it";

    // Ends the room without starting another, so nothing replaces the layers that go.
    Run_EndRoom(false);
    EXPECT_EQ(Layers_ScriptInstance(), nullptr);
    collect();
    EXPECT_EQ(watch->m_pTarget, nullptr) << "the run-time room went with its layers";
}

// A saved layer keeps its numbered scripts and its shader; a method is not
// saved (it comes back as -1), and a restored script of 0 or more makes the
// layer script instance.
TEST_F(RoomLayersLoad, SavedLayersKeepScriptNumbersAndShaderButNotMethods) {
    Start("header rooms=0\nobject obj\nroom rm\nlayer rm A 1 0\n");
    RoomLayer* layer = Layers_FindByName(&Room_Get(0)->layers, "A");
    ASSERT_NE(layer, nullptr);
    // As in the test above, a struct value built by hand around a new method.
    RValue method = RValue_MakeReal(0);
    method.kind = RVK_STRUCT;
    method.obj = new ScriptMethod(0, kDefaultKindUnset);
    layer->beginScript.Set(RValue_MakeReal(7));
    layer->endScript.Set(method);
    layer->shader = 2;

    IBuffer buffer(256, BUFFER_GROW, 1);
    SaveWriter out(&buffer);
    Layers_WriteSaved(out, *layer);
    ASSERT_TRUE(out.Ok());
    // The size is cut to the bytes written and the position is rewound, so the reader sees exactly
    // the saved layer from its start.
    buffer.m_Size = buffer.m_Position;
    buffer.m_Position = 0;
    SaveReader in(&buffer);
    RoomLayer restored;
    ASSERT_TRUE(Layers_ReadSaved(in, &restored));
    EXPECT_EQ(RValue_ToInt32(&restored.beginScript.Get()), 7);
    // The kind is checked as well as the value, since the method must come back as a plain number.
    EXPECT_EQ(RValue_Kind(&restored.endScript.Get()), uint32_t(RVK_NUMBER));
    EXPECT_EQ(RValue_ToInt32(&restored.endScript.Get()), -1);
    EXPECT_EQ(restored.shader, 2);

    // Reading a layer with script 7 has not made the instance yet; adding it to a layer list does.
    EXPECT_EQ(Layers_ScriptInstance(), nullptr);
    RoomLayers target;
    // The layer is moved into the list, so restored must not be read after this call.
    Layers_AddRestored(&target, std::move(restored));
    EXPECT_NE(Layers_ScriptInstance(), nullptr);
    // Lets the definition drop the method.
    layer->endScript.Set(RValue_MakeReal(-1));
}

// A layer's FX value is saved as -1 when it holds a struct (an FX object is
// not saved) and as its integer otherwise; both come back as int32 values.
TEST_F(RoomLayersLoad, SavedLayersKeepAnIntegerFxValueButNotAnFxObject) {
    Start("header rooms=0\nobject obj\nroom rm\nlayer rm A 1 0\n");
    RoomLayer* layer = Layers_FindByName(&Room_Get(0)->layers, "A");
    ASSERT_NE(layer, nullptr);
    // A layer without an FX value starts as undefined, a case the loop below also saves.
    EXPECT_EQ(RValue_Kind(&layer->fxValue.Get()), uint32_t(RVK_UNDEFINED));
    RValue fx = RValue_MakeReal(0);
    fx.kind = RVK_STRUCT;
    // A method serves as the FX object here, because saving looks at the struct kind.
    fx.obj = new ScriptMethod(0, kDefaultKindUnset);
    struct Case {
        RValue value;
        int32_t restored;
    };
    // Each round overwrites the value set by the one before. Undefined has no integer of its own
    // and also comes back as -1.
    for (const Case& c : {Case{fx, -1}, Case{RValue_MakeUndefined(), -1}, Case{RValue_MakeInt32(7), 7}}) {
        layer->fxValue.Set(c.value);
        IBuffer buffer(256, BUFFER_GROW, 1);
        SaveWriter out(&buffer);
        Layers_WriteSaved(out, *layer);
        ASSERT_TRUE(out.Ok());
        buffer.m_Size = buffer.m_Position;
        buffer.m_Position = 0;
        SaveReader in(&buffer);
        RoomLayer restored;
        ASSERT_TRUE(Layers_ReadSaved(in, &restored));
        EXPECT_EQ(RValue_Kind(&restored.fxValue.Get()), uint32_t(RVK_INT32));
        EXPECT_EQ(RValue_ToInt32(&restored.fxValue.Get()), c.restored);
        // Holds for all three cases: whatever was saved, the restored value is an integer and not
        // an object.
        EXPECT_FALSE(Layers_HoldsFxObject(restored));
    }
    // Ends with the value the layer started with, so it refers to nothing made by this test.
    layer->fxValue.Set(RValue_MakeUndefined());
}

// A tile map whose saved size does not fit the bytes left is refused, also
// when its width times height (times four bytes) is beyond any integer.
TEST_F(RoomLayersLoad, SavedTileMapSizesBeyondTheSaveAreRefused) {
    Start("header rooms=0\nobject obj\nroom rm\nlayer rm A 1 0\n");
    RoomLayer* layer = Layers_FindByName(&Room_Get(0)->layers, "A");
    ASSERT_NE(layer, nullptr);
    LayerElement map;
    map.type = kLayerElementTilemap;
    map.mapWidth = 0x5A5A;  // found in the bytes below by these values
    map.mapHeight = 1;
    // The cell count has to match width times height: 0x5A5A x 1 is 23130 cells.
    map.cells.assign(0x5A5A, 0);
    layer->elements.push_back(map);
    IBuffer buffer(256, BUFFER_GROW, 1);
    SaveWriter out(&buffer);
    Layers_WriteSaved(out, *layer);
    // Taken off again before the next assertion can leave the test, so the room's definition is
    // unchanged either way.
    layer->elements.pop_back();
    ASSERT_TRUE(out.Ok());
    const std::vector<uint8_t> saved(buffer.m_pData, buffer.m_pData + buffer.m_Position);
    // Width and height as they lie in the save, two int32 values with the lowest byte first. The
    // cells are all zero and cannot match this pattern.
    const uint8_t sizes[] = {0x5A, 0x5A, 0, 0, 1, 0, 0, 0};
    const auto at = std::search(saved.begin(), saved.end(), std::begin(sizes), std::end(sizes)) - saved.begin();
    // A search without a match gives the end, an offset equal to the size; writing there would run
    // past the bytes.
    ASSERT_LT(size_t(at), saved.size());
    const struct {
        int32_t width, height;
    } cases[] = {{0x7FFFFFFF, 0x7FFFFFFF}, {0x7FFFFFFF, 2}, {0x5A5B, 1}, {-1, 1}};
    // The first size needs nearly 2^64 bytes, beyond a signed 64-bit number. The second has
    // 4294967294 cells, which would wrap to -2 in an int32. 0x5A5B asks for one cell more than was
    // written, and -1 is negative.
    for (const auto& c : cases) {
        std::vector<uint8_t> bad = saved;
        // memcpy is used because the offset need not be aligned for an int32.
        std::memcpy(&bad[size_t(at)], &c.width, 4);
        std::memcpy(&bad[size_t(at) + 4], &c.height, 4);
        IBuffer in(int32_t(bad.size()), BUFFER_GROW, 1);
        std::memcpy(in.m_pData, bad.data(), bad.size());
        // Marks where the saved bytes end, the limit against which the reader must hold the
        // claimed size.
        in.m_Size = int32_t(bad.size());
        SaveReader reader(&in);
        RoomLayer restored;
        EXPECT_FALSE(Layers_ReadSaved(reader, &restored)) << c.width << " x " << c.height;
    }
}

}  // namespace
