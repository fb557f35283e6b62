// The tile-map and tile-word built-ins, the layer queries and the order of
// the layer built-in table, on a started room with a 16 x 16 tile set of 8
// tiles (and one of 0 x 0 tiles), an instance layer and an empty one.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

#include "layers/layer_builtins_fixture.h"
#include "layers/layer_draw.h"
#include "layers/tilemap_collision.h"
#include "support/builtin_table_fixture.h"
#include "support/capture_console.h"
#include "value/instance.h"
#include "value/instance_map.h"
#include "world/instance_lifecycle.h"
#include "world/collision_queries.h"
#include "world/room.h"
#include "world/room_switch.h"

namespace {

// The tests below use this room's numbers directly: layer 4 is Low, at depth 10 with both
// instances, and layer 5 is Ground, at depth 20 with the offset (8, 4). Tile set 0 has 16 x 16
// tiles and 8 indices, so 7 is the greatest valid index and 8 the first refused one. Tile set 1,
// "flat", keeps the count of 8 but has no tile size, which tells size checks from count checks.
// Changing a depth, an offset or the tile count here changes expected values in many tests.
constexpr const char* kTilemapBuiltinsGame = R"(
header rooms=0 last_instance=100100
bgnd ts tile_width=16 tile_height=16 columns=4 frames_per_tile=1 tiles=8 frame_table=0,1,2,3,4,5,6,7
tpag 0 x=0 y=0 w=64 h=32 bw=64 bh=32
sprite ts width=64 height=32 frames=0 collision=0
bgnd flat tile_width=0 tile_height=0 columns=1 frames_per_tile=1 tiles=8 frame_table=0,1,2,3,4,5,6,7
object obj
room rm
instance rm obj 0 0 100002
instance rm obj 0 0 100003
layer rm Low 4 10 instances=100002,100003
layer rm Ground 5 20 x=8 y=4
)";

// Starts the described room anew for each test, so that element ids and changed layers do not
// carry over from one test to the next.
class TilemapBuiltinsTest : public LayerBuiltinsFixture {
protected:
    void SetUp() override { Start(kTilemapBuiltinsGame); }
    // The forced draw depth lives in globals, not in the room. One test leaves it on at -5, which
    // would replace the layers' own depths in whatever runs next in the same process, so both
    // values go back before the base class tears down the rest.
    void TearDown() override {
        g_LayerForceDrawDepth = false;
        g_LayerForcedDepth = 0;
        LayerBuiltinsFixture::TearDown();
    }
    // A new map on Ground (tile set 0 unless given) and its element id.
    RValue Map(double x, double y, double w, double h, double tileset = 0) {
        // The layer is named in lower case although the room calls it "Ground", so each map made
        // here also relies on the name lookup ignoring case.
        const std::string ref = Call("layer_tilemap_create", Str("ground"), Num(x), Num(y), Num(tileset), Num(w), Num(h));
        // rfind from position 0 is a prefix test. It does not end the helper, so with an error
        // text the number parsing below still runs and may throw.
        EXPECT_EQ(ref.rfind("ref background ", 0), 0u) << ref;
        // "ref background " is 15 characters long, so what follows is the element id. The helper
        // hands it on as a plain number, which the tile-map built-ins accept in place of the
        // reference. A refused creation, "ref background -1", passes the prefix test too and comes
        // back as -1.
        return Num(std::stod(ref.substr(15)));
    }
};

// Follows two maps on one layer from creation to destruction, with the refusals between. An
// unknown layer raises an error, while a bad size only returns the reference -1 and writes to the
// console.
TEST_F(TilemapBuiltinsTest, MapsAreCreatedFoundAndDestroyed) {
    CaptureConsole console;
    const RValue a = Map(0, 0, 4, 2), b = Map(0, 0, 1, 1);
    // Each row is a result and the text expected of it. A braced list is evaluated from left to
    // right, so the calls run in the order written, and later rows see what earlier ones changed:
    // b exists in the third row and is gone after its destroy row. Moving a row can change its
    // result. The size 65536 x 1025 comes to 67,174,400 cells and is refused although neither side
    // is negative.
    ExpectAll({
        {Call("layer_tilemap_get_id", Str("GROUND")), "ref background " + Text(a)},  // nearer the end of the list
        {Call("layer_tilemap_get_id", Num(4)), "ref background -1"},
        {Call("layer_tilemap_exists", Num(5), b), "1"},
        {Call("layer_tilemap_exists", Num(4), b), "0"},
        {Call("layer_tilemap_get_id", Num(99)), "ref background -1"},
        {Call("layer_tilemap_create", Num(99), Num(0), Num(0), Num(0), Num(1), Num(1)),
         "error: layer_tilemap_create() - could not find specified layer in current room\n"},
        {Call("layer_tilemap_create", Num(5), Num(0), Num(0), Num(0), Num(-1), Num(4)), "ref background -1"},
        {Call("layer_tilemap_create", Num(5), Num(0), Num(0), Num(0), Num(65536), Num(1025)), "ref background -1"},
        {Call("tilemap_get_width", a), "4"},
        {Call("tilemap_get_height", a), "2"},
        {Call("tilemap_get_mask", a), "2147483647"},
        {Call("tilemap_get_tile_width", a), "16"},
        {Call("tilemap_tileset", a, Num(1)), "-1"},
        {Call("tilemap_get_tileset", a), "1"},
        {Call("tilemap_get_tileset", Num(4)), "-1"},  // an instance element
        {Call("layer_tilemap_destroy", b), "-1"},
        {Call("layer_tilemap_exists", Num(5), b), "0"},
        {Call("tilemap_get", a), "error: tilemap_get() - wrong number of arguments"},
    });
    // Failures that return -1 instead of raising an error can be told from ordinary results only
    // by their console text, so that text is checked apart from the rows.
    EXPECT_TRUE(console.Contains("layer_tilemap_get_id() - specified tilemap not found\n"));
    EXPECT_TRUE(console.Contains("layer_tilemap_create() - tilemap size -1 x 4 refused\n"));
}

// The index test and the stored word are separate things: the mask decides whether a word is
// accepted, but the cell keeps the word as given, with the bits the mask would remove.
TEST_F(TilemapBuiltinsTest, CellsKeepWholeWordsAndTestTheMaskedIndex) {
    CaptureConsole console;
    // Three maps for three paths: m has a tile set and so a count to test against, none has no
    // tile set (-1), and empty has no cells at all, so that even cell (0, 0) is outside it.
    const RValue m = Map(0, 0, 3, 2), none = Map(0, 0, 2, 2, -1), empty = Map(0, 0, 0, 0);
    // The long word is 0x80000000 + 0x20000000 + 0x10000000 + 0x80000 + 5 = 2953314309. Its index,
    // 5, is below 8, so it is stored, and it reads back whole and unsigned. With the map's mask at
    // 1, index 8 becomes 8 & 1 = 0 and passes. After that the map's mask has every bit set, yet
    // 524287 is still accepted, because the global mask of 0 applies as well. The mask rows must
    // therefore stay ahead of the writes that depend on them.
    ExpectAll({
        {Call("tilemap_set", m, Num(7), Num(2), Num(1)), "true"},  // index count - 1
        {Call("tilemap_set", m, Num(8), Num(0), Num(0)), "false"},  // index equal to the count
        {Call("tilemap_set", m, Num(1), Num(3), Num(0)), "false"},  // outside: quiet
        {Call("tilemap_set", m, Num(double(0x80000000u | kTileMirror | kTileFlip | 0x80000 | 5)), Num(0), Num(0)), "true"},
        {Call("tilemap_get", m, Num(0), Num(0)), "2953314309"},
        {Call("tilemap_get", m, Num(2), Num(1)), "7"},
        {Call("tilemap_get", m, Num(3), Num(1)), "-1"},
        {Call("tilemap_set", m, Num(1)), "error: tilemap_set() - wrong number of arguments\n"},
        {Call("tilemap_set", none, Num(500000), Num(1), Num(1)), "true"},  // no tile set: no count test
        {Call("tilemap_get_tile_width", none), "error: tilemap_get_tile_width() - could not find tileset for this map"},
        {Call("tilemap_set", empty, Num(1), Num(0), Num(0)), "false"},
        {Call("tilemap_get", empty, Num(0), Num(0)), "error: tilemap_get() - tilemap element corrupted"},
        {Call("tilemap_clear", empty, Num(1)), "error: tilemap_clear() - tilemap element corrupted"},
        {Call("tilemap_set_mask", m, Num(1)), "-1"},
        {Call("tilemap_set", m, Num(8), Num(1), Num(1)), "true"},  // 8 & 1 is 0
        {Call("tilemap_set_global_mask", Num(0)), "-1"},
        {Call("tilemap_set_mask", m, Num(4294967295.0)), "-1"},
        {Call("tilemap_set", m, Num(524287), Num(1), Num(0)), "true"},
        {Call("tilemap_get", m, Num(1), Num(0)), "524287"},
        {Call("tilemap_clear", m, Num(3)), "-1"},
        {Call("tilemap_get", m, Num(2), Num(1)), "3"},
        {Call("tilemap_get", Num(99), Num(0), Num(0)), "-1"},
    });
    EXPECT_TRUE(console.Contains("tilemap_set() - tile index outside tile set size\n"));
    EXPECT_TRUE(console.Contains("tilemap_set() - tilemap is 0 by 0, not setting anything\n"));
    EXPECT_TRUE(console.Contains("tilemap_get() - couldn't find specified tilemap\n"));
}

// A resize keeps the cells that lie in both the old and the new size at their x and y, drops the
// others and fills new ones with 0.
TEST_F(TilemapBuiltinsTest, ResizingKeepsTheTopLeftBlock) {
    const RValue m = Map(0, 0, 3, 3), empty = Map(0, 0, 0, 0);
    // The values 1 + x + 2y give the rows 123, 345 and 567. They stay below the tile count of 8,
    // so no write is refused, and neighbouring cells differ, so a block shifted by a row or column
    // would show.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x) Call("tilemap_set", m, Num(1 + x + 2 * y), Num(x), Num(y));
    // Writes a map as its digits with "/" after each row. The size is asked for on each call, so
    // the text shows the new width and height as well as the contents. One digit per cell keeps it
    // unambiguous; a map with no rows gives an empty text.
    auto cells = [&](const RValue& map) {
        std::string out;
        const int w = std::stoi(Call("tilemap_get_width", map)), h = std::stoi(Call("tilemap_get_height", map));
        for (int y = 0; y < h; ++y, out += "/")
            for (int x = 0; x < w; ++x) out += Call("tilemap_get", map, Num(x), Num(y));
        return out;
    };
    // Width 3 to 2 turns 123/345/567 into 12/34/56, and height 4 then adds a row 00. Width -2 is
    // raised to 1, leaving 1/3/5/0. The 0 x 0 map stays empty when given width 0, but width 3 also
    // gives it a first row, hence "000/".
    ExpectAll({
        {cells(m), "123/345/567/"},
        {Call("tilemap_set_width", m, Num(2)), "-1"},
        {cells(m), "12/34/56/"},
        {Call("tilemap_set_height", m, Num(4)), "-1"},
        {cells(m), "12/34/56/00/"},
        {Call("tilemap_set_width", m, Num(-2)), "-1"},  // at least 1
        {cells(m), "1/3/5/0/"},
        {Call("tilemap_set_height", m, Num(0)), "-1"},  // at least 1
        {cells(m), "1/"},
        {Call("tilemap_set_width", empty, Num(0)), "-1"},
        {cells(empty), ""},
        {Call("tilemap_set_width", empty, Num(3)), "-1"},
        {cells(empty), "000/"},
    });
}

// Ground is offset by (8, 4); maps of 16 x 16 tiles.
TEST_F(TilemapBuiltinsTest, RoomPositionsMapToCells) {
    CaptureConsole console;
    // Map m starts at the layer's offset plus its own, (8 + 2, 4 + 0) = (10, 4). Its 3 x 2 cells
    // of 16 pixels span x from 10 up to but not including 58, and y from 4 up to but not including
    // 36.
    const RValue m = Map(2, 0, 3, 2), flat = Map(0, 0, 2, 2, 1), none = Map(0, 0, 2, 2, -1);
    // Cell (2, 1) is the last one, covering x 42 to 58 and y 20 to 36, so the probes just inside
    // the right and bottom edges must land on it.
    Call("tilemap_set", m, Num(6), Num(2), Num(1));
    // The greatest float below the right edge at 58. A double such as 57.9999999 would round to 58
    // once narrowed to float and so fall outside the map; this value survives the narrowing.
    const float justInside = std::nextafter(10.0f + 48.0f, 0.0f);
    // The probe at x 9.99 is (9.99 - 10) / 16, a little below zero. Plain truncation to an integer
    // would make it column 0, so the -1 expected here guards the left edge. The write at
    // (justInside, 20) goes to column 2 and row (20 - 4) / 16 = 1, the cell that held 6, which the
    // next row reads back as 2.
    ExpectAll({
        {Call("tilemap_get_cell_x_at_pixel", m, Num(10), Num(4)), "0"},
        {Call("tilemap_get_cell_x_at_pixel", m, Num(9.99), Num(4)), "-1"},
        {Call("tilemap_get_cell_x_at_pixel", m, Num(58), Num(4)), "-1"},  // right edge
        {Call("tilemap_get_cell_y_at_pixel", m, Num(10), Num(36)), "-1"},  // bottom edge
        {Call("tilemap_get_cell_y_at_pixel", m, Num(10), Num(35.5)), "1"},
        {Call("tilemap_get_at_pixel", m, Num(justInside), Num(35.9)), "6"},
        {Call("tilemap_set_at_pixel", m, Num(2), Num(justInside), Num(20)), "true"},
        {Call("tilemap_get", m, Num(2), Num(1)), "2"},
        {Call("tilemap_set_at_pixel", m, Num(8), Num(20), Num(20)), "false"},
        {Call("tilemap_get_at_pixel", flat, Num(8), Num(4)), "-1"},  // zero tile sizes: never inside
        {Call("tilemap_get_at_pixel", none, Num(8), Num(4)),
         "error: tilemap_get_at_pixel() - could not find tileset for this map"},
        {Call("tilemap_set_at_pixel", none, Num(1), Num(8), Num(4)),
         "error: tilemap_set_at_pixel() - could not find tileset for this map\n"},
        {Call("tilemap_get_at_pixel", Num(9999), Num(8), Num(4)), "-1"},
    });
    EXPECT_TRUE(console.Contains("tilemap_set_at_pixel() - tile index outside tile set count\n"));
    EXPECT_TRUE(console.Contains("tilemap_get_at_pixel() - couldn't find specified tilemap\n"));
}

TEST_F(TilemapBuiltinsTest, TileWordsComposeAndSplit) {
    // The index is the low 19 bits, so 524288 (0x80000) is the first value beyond it:
    // tile_set_index lets it through, tile_get_index gives 0 and the tile counts as empty. The
    // setters return signed 32-bit numbers: clearing the index of 0xFFFFFFFF gives 0xFFF80000, or
    // -524288, whereas tilemap_get returns its word unsigned. A flag is set only above 0.5. The
    // two getter errors name the function with a "tilemap_" prefix that the built-in itself lacks,
    // and the texts are matched exactly.
    ExpectAll({
        {Call("tile_set_index", Num(0), Num(524288)), "524288"},
        {Call("tile_get_index", Num(524288)), "0"},
        {Call("tile_get_empty", Num(524288)), "1"},
        {Call("tile_set_flip", Num(0x20000000), Num(0.5)), "0"},
        {Call("tile_set_flip", Num(0), Num(0.51)), "536870912"},
        {Call("tile_set_mirror", Num(3), Num(1)), "268435459"},
        {Call("tile_set_rotate", Num(3), Num(1)), "1073741827"},
        {Call("tile_set_empty", Num(4294967295.0)), "-524288"},
        {Call("tile_set_index", Num(2147483648.0), Num(3)), "-2147483645"},
        {Call("tile_get_mirror", Num(0x10000000)), "1"},
        {Call("tile_get_flip", Num(0x10000000)), "0"},
        {Call("tile_get_rotate", Num(0x40000000)), "1"},
        {Call("tile_get_empty", Num(1)), "0"},
        {Call("tile_get_index"), "error: tilemap_tile_get_index() - wrong number of arguments"},
        {Call("tile_get_rotate"), "error: tilemap_tile_get_rotate() - wrong number of arguments"},
        {Call("tile_set_empty"), "error: tile_set_empty() - wrong number of arguments"},
    });
}

TEST_F(TilemapBuiltinsTest, QueriesListLayersAndElements) {
    CaptureConsole console;
    const RValue m = Map(0, 0, 1, 1);
    // Taken before the destruction below: two elements make one comma, which a later row counts.
    // Asking again afterwards would find one element and no comma.
    const std::string low0 = Call("layer_get_all_elements", Num(4));
    // No deferred work is run after this, so the rows below require the element to leave the
    // layer's list as soon as its instance is destroyed.
    Instance_Destroy(InstanceMap_Find(100002));
    // The two results of 5 for the map mean different things: the first is the id of the layer
    // Ground, the second the element type of a tile map. An element that exists but holds no
    // instance gives -4 from layer_instance_get_instance, not -1.
    ExpectAll({
        {Call("layer_get_all"), "[4,5]"},
        {Call("layer_get_name", Str("GROUND")), "\"Ground\""},
        {Call("layer_get_name", Num(99)), "-1"},
        {Call("layer_get_element_layer", m), "5"},
        {Call("layer_get_element_type", m), "5"},
        {Call("layer_get_element_type", Num(9999)), "-1"},
        {Call("layer_get_all_elements", Str("ground")), "[" + Text(m) + "]"},
        {std::to_string(std::count(low0.begin(), low0.end(), ',')), "1"},
        {Call("layer_get_all_elements", Num(4)), "[" + std::to_string(Layers_InstanceElementId(g_RunRoom->layers, 100003)) + "]"},
        {Call("layer_instance_get_instance", Num(Layers_InstanceElementId(g_RunRoom->layers, 100003))),
         "ref instance 100003"},
        {Call("layer_instance_get_instance", m), "-4"},
        {Call("layer_get_all", Num(1)), "error: layer_get_all() - doesn't take any arguments"},
    });
    EXPECT_TRUE(console.Contains("layer_get_element_type() - can't find specified element\n"));
}

TEST_F(TilemapBuiltinsTest, TargetRoomAndForcedDepthAreStored) {
    // The target room is stored unchecked, so 42 reads back although there is no such room, and
    // queries then use the current one. The forced depth is limited to 16000 and kept even while
    // forcing is off, so the flag and the depth are read separately.
    ExpectAll({
        {Call("layer_set_target_room", Num(42)), "kind 5"},
        {Call("layer_get_target_room"), "42"},
        {Call("layer_get_all"), "[4,5]"},  // no room 42: the current room
        {Call("layer_reset_target_room"), "kind 5"},
        {Call("layer_get_target_room"), "-1"},
        {Call("layer_force_draw_depth", Num(0), Num(20000)), "kind 5"},
        {Call("layer_get_forced_depth"), "16000"},
        {Call("layer_is_draw_depth_forced"), "0"},
        {Call("layer_force_draw_depth", Num(1), Num(-5)), "kind 5"},
        {Call("layer_is_draw_depth_forced"), "1"},
        {Call("layer_force_draw_depth", Num(1)), "error: layer_force_draw_depth() - takes two parameters"},
    });
    // Low's own depth is 10, so -5 can only come from the forced value. It also shows that the
    // failed one-argument call just before changed neither the flag nor the depth.
    EXPECT_FLOAT_EQ(Layer_DrawDepth(*Layers_FindById(&g_RunRoom->layers, 4)), -5);
}

TEST_F(TilemapBuiltinsTest, LegacyTilesAreMadeChangedAndRead) {
    CaptureConsole console;
    // Unlike a tile map's, this element id comes back as a bare number, so the whole text is
    // parsed. The last four arguments are the region's left, top, width and height. Sprite 77 is
    // not in the game; the tile stores the number all the same.
    const RValue t = Num(std::stod(Call("layer_tile_create", Str("GROUND"), Num(3), Num(4), Num(77), Num(16), Num(32),
                                        Num(8), Num(8))));
    // An element of another type on the same layer, to show which tile built-ins check the type
    // and which take any element.
    const RValue sprite = Num(std::stod(Call("layer_sprite_create", Num(5), Num(0), Num(0), Num(0))));
    // With one argument layer_tile_exists accepts any element, but with a layer it also wants a
    // tile. Setters return -1 whether or not they changed anything, so each is followed by a read:
    // layer_tile_x on the sprite leaves its x at 0, while layer_tile_destroy does remove it.
    // Visibility is true for 0.3, unlike the tile word flags with their limit of 0.5. A blend of
    // -1 wraps to 4294967295, and alpha is kept as given, even at 2.5.
    ExpectAll({
        {Call("layer_tile_get_region", t), "[16,32,8,8]"},
        {Call("layer_tile_get_blend", t), "4294967295"},
        {Call("layer_tile_get_sprite", t), "77"},
        {Call("layer_tile_get_visible", t), "1"},
        {Call("layer_tile_exists", t), "1"},
        {Call("layer_tile_exists", sprite), "1"},  // any element
        {Call("layer_tile_exists", Num(5), sprite), "0"},
        {Call("layer_tile_exists", Num(5), t), "1"},
        {Call("layer_tile_exists", Num(4), t), "0"},
        {Call("layer_tile_exists"), "error: layer_tile_exists() - takes one or two parameters"},
        {Call("layer_tile_visible", t, Num(0)), "-1"},
        {Call("layer_tile_get_visible", t), "0"},
        {Call("layer_tile_visible", t, Num(0.3)), "-1"},
        {Call("layer_tile_get_visible", t), "1"},
        {Call("layer_tile_blend", t, Num(-1)), "-1"},
        {Call("layer_tile_get_blend", t), "4294967295"},
        {Call("layer_tile_region", t, Num(1), Num(2), Num(3), Num(4)), "-1"},
        {Call("layer_tile_get_region", t), "[1,2,3,4]"},
        {Call("layer_tile_x", sprite, Num(9)), "-1"},
        {Call("layer_sprite_get_x", sprite), "0"},  // another type: unchanged
        {Call("layer_tile_alpha", t, Num(2.5)), "-1"},
        {Call("layer_tile_get_alpha", t), "2.5"},
        {Call("layer_tile_change", t), "error: \"layer_tile_change\"() - wrong number of arguments"},
        {Call("layer_tile_region", t), "error: layer_tile_region() - wrong number of arguments"},
        {Call("layer_tile_create", Num(99), Num(0), Num(0), Num(0), Num(0), Num(0), Num(0), Num(0)), "-1"},
        {Call("layer_tile_destroy", sprite), "-1"},
        {Call("layer_tile_exists", sprite), "0"},
    });
    EXPECT_TRUE(console.Contains("layer_tile_create() - could not find specified layer in current room\n"));
}

// Two kinds of move: a whole layer changes its depth and takes its instances along, and a single
// element changes its layer, which for an instance must also update the instance's own record of
// it.
TEST_F(TilemapBuiltinsTest, LayersMoveInDepthAndElementsBetweenLayers) {
    CaptureConsole console;
    Instance* first = InstanceMap_Find(100002);
    EXPECT_EQ(Call("layer_depth", Num(4), Num(10)), "-1");
    EXPECT_TRUE(g_DepthChangedInstances.empty()) << "the same depth queues nothing";
    // From 10 to 30 Low passes Ground at 20, so the list, which runs from the smallest depth up,
    // turns from [4,5] into [5,4].
    EXPECT_EQ(Call("layer_depth", Str("low"), Num(30)), "-1");
    EXPECT_FLOAT_EQ(first->i_depth, 30) << "at once";
    EXPECT_EQ(Call("layer_get_all"), "[5,4]");
    // Runs the work queued by the depth change. Instances created by depth get managed layers of
    // their own, so this checks that an instance whose depth followed its layer is not taken off
    // that layer.
    Run_FlushDeferred();
    EXPECT_EQ(first->m_LayerID, 4) << "still on its layer after the flush";

    const RValue m = Map(0, 0, 1, 1);
    const int32_t element = Layers_InstanceElementId(g_RunRoom->layers, 100002);
    // Created at depth 77 with no layer named, so the instance is put on a managed layer. That
    // layer's id is not fixed by the room description, which is why it is asked for below.
    const RValue managedInstance = Num(Layers_InstanceElementId(g_RunRoom->layers,
                                                                 Instance_Create(0, 77, nullptr, nullptr, 0, 0)->m_ID));
    const std::string managed = Call("layer_get_element_layer", managedInstance);
    // The instance's m_LayerID is read between two moves, which works only because the rows are
    // evaluated in order. Moving the map to "99" fails and leaves it on layer 4, so the move to
    // "5" that follows is a real one.
    ExpectAll({
        {Call("layer_element_move", m, Num(5)), "-1"},  // its own layer
        {Call("layer_element_move", m, Num(4)), "-1"},
        {Call("layer_get_element_layer", m), "4"},
        {Call("layer_tilemap_exists", Num(4), m), "1"},
        {Call("layer_element_move", Num(element), Num(5)), "-1"},
        {std::to_string(first->m_LayerID), "5"},
        {Call("layer_element_move", managedInstance, Num(5)), "-1"},
        {Call("layer_exists", Num(std::stod(managed))), "1"},  // an emptied managed layer stays
        {Call("layer_element_move", m, Str("99")), "-1"},  // a text converts as a number
        {Call("layer_element_move", m, Str("5")), "-1"},
        {Call("layer_get_element_layer", m), "5"},
        {Call("layer_element_move", m, Str("Low")).substr(0, 7), "error: "},  // never a name
        {Call("layer_element_move", m), "error: layer_element_move() - takes two parameters"},
        {Call("layer_depth", Num(99), Num(1)), "-1"},
    });
    EXPECT_TRUE(console.Contains("layer_element_move() - can't find target layer\n"));
    EXPECT_TRUE(console.Contains("layer_depth() - can't find specified layer\n"));
}

TEST_F(TilemapBuiltinsTest, LayerInstancesAreDeactivatedAndActivated) {
    Instance* a = InstanceMap_Find(100002);
    Instance* b = InstanceMap_Find(100003);
    EXPECT_EQ(Call("instance_deactivate_layer", Str("low")), "0");
    EXPECT_TRUE((a->m_Instflags & INSTFLAG_DEACTIVATED) && (b->m_Instflags & INSTFLAG_DEACTIVATED));
    // Only b is switched back on, by hand, so the layer now has a deactivated instance ahead of an
    // active one. That mix is what the second deactivation needs to show where its walk ends; it
    // depends on 100002 standing before 100003 on the layer.
    b->SetDeactivated(false);
    EXPECT_EQ(Call("instance_deactivate_layer", Num(4)), "0");
    EXPECT_FALSE(b->m_Instflags & INSTFLAG_DEACTIVATED) << "the walk stops at the first deactivated instance";
    b->SetDeactivated(true);
    // The deferred work runs while both instances are off, so the activation below has to find
    // them after that work is done, not merely straight after the flags were set.
    Run_FlushDeferred();
    EXPECT_EQ(Call("instance_activate_layer", Num(4)), "0");
    EXPECT_FALSE((a->m_Instflags & INSTFLAG_DEACTIVATED) || (b->m_Instflags & INSTFLAG_DEACTIVATED));
    EXPECT_EQ(Call("instance_activate_layer", Num(99)), "0");
    EXPECT_EQ(Call("instance_activate_layer"), "error: instance_activate_layer() - wrong number of arguments");
    Run_FlushDeferred();
}

// Imprecise tile-map collision (the tile set's sprite "ts" is a box): the
// cells the shape's box covers, the nearest edge cell for a point outside,
// and ordered lists keyed by the element's position.
TEST_F(TilemapBuiltinsTest, ShapesHitSolidCells) {
    TilemapCollision_Install();
    const RValue m = Map(0, 0, 4, 4);  // origin (8, 4): the Ground layer's offset
    Call("tilemap_set", m, Num(1), Num(2), Num(1));  // x 40..56, y 20..36
    Call("tilemap_set", m, Num(2), Num(3), Num(3));  // x 56..72, y 52..68
    // A collision call takes the map as a packed reference, the kind together with the element id,
    // and not as the bare number the built-ins accept.
    const int64_t ref = Ref_MakePayload(REFID_BACKGROUND, int32_t(m.real));
    // The queries run while this array is built; the loop below only compares. A position becomes
    // a cell by taking off the origin (8, 4) and dividing by 16: the rectangle 30..41 by 10..21
    // covers columns 1 to 2 and rows 0 to 1, which takes in the solid (2, 1), while ending at 39
    // and 19 stops at column 1 and row 0. The second ellipse's box does reach that cell, but its
    // centre (32.25, 12.25) is about 11 from the cell's corner (40, 20) and its radius is 8.25, so
    // the shape itself must be tested.
    struct ShapeCase {
        const char* what;
        bool got, want;
    } cases[] = {
        {"point in the solid cell", Tilemap_PointPlace(ref, nullptr, 41, 21), true},
        {"point in an empty cell", Tilemap_PointPlace(ref, nullptr, 20, 20), false},
        {"point far right and below: edge cell (3, 3)", Tilemap_PointPlace(ref, nullptr, 500, 500), true},
        {"point far left: edge cell (0, 1)", Tilemap_PointPlace(ref, nullptr, -100, 21), false},
        {"rectangle touching the cell range", Tilemap_CollisionRect(ref, nullptr, false, 30, 10, 41, 21), true},
        {"rectangle short of it", Tilemap_CollisionRect(ref, nullptr, false, 8, 4, 39, 19), false},
        {"precise rectangle on a box sprite", Tilemap_CollisionRect(ref, nullptr, true, 30, 10, 41, 21), true},
        {"ellipse meeting the cell", Tilemap_CollisionEllipse(ref, nullptr, false, 36, 16, 46, 26), true},
        {"ellipse in the corner beside it", Tilemap_CollisionEllipse(ref, nullptr, false, 24, 4, 40.5f, 20.5f), false},
        {"line across the cell, ends reversed", Tilemap_CollisionLine(ref, nullptr, false, 60, 30, 30, 30), true},
        {"line above it", Tilemap_CollisionLine(ref, nullptr, false, 30, 10, 60, 10), false},
        {"a map that is gone", Tilemap_PointPlace(Ref_MakePayload(REFID_BACKGROUND, 9999), nullptr, 41, 21), false},
    };
    for (const ShapeCase& c : cases) EXPECT_EQ(c.got, c.want) << c.what;

    // The rectangle covers both solid cells, yet one hit is expected: the list holds the map's
    // reference once, not an entry for each cell.
    CollisionResults hits;
    EXPECT_TRUE(Tilemap_CollisionRect(ref, &hits, false, 0, 0, 100, 100));
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(Text(hits[0]), "ref background " + Text(m));

    // A map without a tile set raises an error here, unlike a map that no longer exists, which
    // simply gives no hit in the cases above.
    const RValue none = Map(0, 0, 1, 1, -1);
    EXPECT_EQ(Call("tilemap_get_tileset", none), "-1");
    std::string message;
    try {
        Tilemap_CollisionEllipse(Ref_MakePayload(REFID_BACKGROUND, int32_t(none.real)), nullptr, false, 0, 0, 1, 1);
    } catch (const QBWFLException& e) {
        message = e.message;
    }
    // The error may arrive as an exception or be left as the last recorded error, so the second
    // place is read only when nothing was caught. If neither holds a text, the comparison below
    // fails on an empty message.
    if (message.empty()) Test_TakeLastError(&message);
    EXPECT_EQ(message, "Tilemap_CollisionEllipse() - could not find tileset for this map");
}

// The names registered so far keep the full table's order and counts.
TEST(LayerBuiltinTable, RegisteredRowsFollowTheTable) {
    const std::vector<std::pair<std::string, int32_t>> table =
        BuiltinTable_Read(WF_FIXTURE_DIR "/layer_builtin_table.txt");
    ASSERT_EQ(table.size(), 184u);
    // One position moves forward through the table for the whole loop. Names not registered are
    // skipped, but the search never goes back: with A, B, C in the table, registering A and C
    // passes, while C and then A runs off the end and fails.
    size_t at = 0;
    for (const BuiltinFunction& f : Layer_BuiltinTable()) {
        while (at < table.size() && table[at].first != f.name) ++at;
        // This has to stop the test, because the next line reads table[at], which would be past
        // the end.
        ASSERT_LT(at, table.size()) << f.name << " is out of order or not in the table";
        EXPECT_EQ(f.argCount, table[at].second) << f.name;
        // Steps past the matched row, so that a name registered twice in succession cannot match
        // the same row again.
        ++at;
    }
}

}  // namespace
