// The layer, background and sprite element built-ins on a started room:
// layers found by id or by name ignoring case, created, shown, offset,
// scrolled and destroyed, instances moved and tested, scripts and shaders
// stored, elements made, changed, read and destroyed, the target room, the
// errors and debug lines, and layers made by these built-ins through a
// saved game and back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "data/buffer.h"
#include "draw/sprite_table.h"
#include "input/virtual_keys.h"
#include "layers/layer_builtins.h"
#include "runner/builtin_registration.h"
#include "runner/game_file.h"
#include "runner/run_globals.h"
#include "layers/layer_builtins_fixture.h"
#include "support/capture_console.h"
#include "support/error_capture.h"
#include "value/garbage_collector.h"
#include "value/instance.h"
#include "value/instance_map.h"
#include "value/rvalue.h"
#include "value/script_method.h"
#include "value/script_object.h"
#include "value/shared_array.h"
#include "value/shared_string.h"
#include "world/game_load.h"
#include "world/game_save.h"
#include "world/instance_lifecycle.h"
#include "world/room.h"
#include "world/room_layers.h"
#include "world/room_switch.h"
#include "world/room_table.h"
#include "world/world_game_fixture.h"

namespace {

// Room 0 runs: Low (id 4, depth 10) holds an instance of obj, High (9,
// depth 20) one of obj_child, a second "high" (12) shares High's depth, Back
// (25) is a background layer of the four-frame sprite, and "3" (id 7) is
// named by a number. Room 1 (persistent) has Far (21). No id is above 25,
// so the first run-time layer is 26.
constexpr const char* kGame = R"(
header rooms=0,1 last_instance=100100
tpag 0 x=0 y=0 w=8 h=8 bw=8 bh=8
tpag 0 x=8 y=0 w=8 h=8 bw=8 bh=8
tpag 0 x=16 y=0 w=8 h=8 bw=8 bh=8
tpag 0 x=24 y=0 w=8 h=8 bw=8 bh=8
sprite spr_four width=8 height=8 frames=0,1,2,3
object obj
object obj_parent
object obj_child parent=obj_parent
object obj_loose depth=77
room rm
instance rm obj 0 0 100002
instance rm obj_child 0 0 100001
layer rm Low 4 10 instances=100002
layer rm High 9 20 instances=100001
layer rm high 12 20
layer rm Back 25 50 kind=background sprite=0
layer rm 3 7 30
room rm_other persistent=1
layer rm_other Far 21 100
)";

// Every test gets a freshly started kGame, so the ids and depths listed above it hold at the start
// of each one.
class LayerBuiltinsTest : public LayerBuiltinsFixture {
protected:
    void SetUp() override { Start(kGame); }
};

// A name may match several layers. The smallest depth wins, and between equal depths the older
// layer does. The built-ins differ in how they take a number: layer_get_id turns it into a name,
// so 3 finds the layer named "3" with id 7, while layer_get_depth takes it as an id, so 3 finds
// nothing.
TEST_F(LayerBuiltinsTest, LayersAreFoundByNameIgnoringCaseOrById) {
    // The first run-time layer: id 26, "_layer_1a"; two of one name keep both.
    const std::string made = Call("layer_create", Num(100));
    // Both layers have depth 100, so only their age can decide between them. The declarators run
    // in order, which makes dup1 the older one that the lookup by name must give.
    const std::string dup1 = Call("layer_create", Num(100), Str("dup")), dup2 = Call("layer_create", Num(100), Str("dup"));
    // Depth 5 is smaller than the 10 of the room's own Low, so from here on the name "low" leads
    // to this layer and no longer to id 4.
    const std::string lowered = Call("layer_create", Num(5), Str("low"));
    // The default name carries the id in hexadecimal: 26 is 1a, and "_LAYER_1A" finds it because
    // case is ignored. A depth lookup gives an array even for one answer or none, hence "[-1]"
    // where the other lookups give a plain -1.
    ExpectAll({
        {made, "26"},
        {Call("layer_get_id", Str("_LAYER_1A")), "26"},
        {Call("layer_get_id", Str("HIGH")), "9"},
        {Call("layer_get_id", Str("high")), "9"},  // older of two at one depth
        {Call("layer_get_id", Num(3)), "7"},        // always a name: the layer named "3"
        {Call("layer_get_depth", Str("3")), "30"},
        {Call("layer_get_depth", Num(3)), "-1"},  // no layer of id 3
        {Call("layer_get_depth", Num(7)), "30"},
        {Call("layer_get_id", Str("LOW")), lowered},  // the smaller depth wins
        {Call("layer_get_id", Str("dup")), dup1},
        {std::to_string(dup1 != dup2), "1"},
        {Call("layer_get_id", Str("none")), "-1"},
        {Call("layer_exists", Str("Back")), "1"},
        {Call("layer_exists", Num(999)), "0"},
        {Call("layer_get_id_at_depth", Num(20)), "[9,12]"},
        {Call("layer_get_id_at_depth", Num(99)), "[-1]"},
    });
}

TEST_F(LayerBuiltinsTest, ManagedLayersAreNeverListedAtTheirDepth) {
    // Counting from 0 in the game text, object 3 is obj_loose. No layer of the room has depth 77,
    // so the instance lands on a managed layer, which the assertion below confirms before the test
    // relies on it.
    Instance* loose = Instance_Create(3, 77, nullptr, nullptr, 0, 0);
    ASSERT_NE(loose, nullptr);
    ASSERT_TRUE(Layers_FindById(&g_RunRoom->layers, loose->m_LayerID)->managed);
    EXPECT_EQ(Call("layer_get_id_at_depth", Num(77)), "[-1]");
    // With a managed and an ordinary layer both at depth 77, the answer must hold the ordinary id
    // alone. This shows that the managed one is left out, and not that the depth is skipped.
    const std::string ordinary = Call("layer_create", Num(77), Str("Ordinary"));
    EXPECT_EQ(Call("layer_get_id_at_depth", Num(77)), "[" + ordinary + "]");
}

// The setters return -1 whether or not the layer exists, so the return value proves nothing about
// the store. Each one is therefore followed by its getter. An offset of 0.1 comes back as
// 0.10000000149011612 because it is kept as a float, while -2.5 and 1.5 are exact in that width.
TEST_F(LayerBuiltinsTest, SettersStoreInTheirWidthAndReturnMinusOne) {
    ExpectAll({
        {Call("layer_x", Num(9), Num(0.1)), "-1"},
        {Call("layer_get_x", Num(9)), "0.10000000149011612"},
        {Call("layer_y", Str("high"), Num(-2.5)), "-1"},
        {Call("layer_get_y", Num(9)), "-2.5"},
        {Call("layer_hspeed", Num(9), Num(1.5)), "-1"},
        {Call("layer_vspeed", Num(9), Num(3)), "-1"},
        {Call("layer_get_hspeed", Num(9)), "1.5"},
        {Call("layer_get_vspeed", Num(9)), "3"},
        {Call("layer_get_visible", Num(9)), "1"},
        {Call("layer_set_visible", Num(9), Num(0.5)), "-1"},  // true only above 0.5
        {Call("layer_get_visible", Num(9)), "0"},
        {Call("layer_set_visible", Num(9), Num(0.51)), "-1"},
        {Call("layer_get_visible", Num(9)), "1"},
        // Missing layers keep the default.
        {Call("layer_x", Num(999), Num(1)), "-1"},
        {Call("layer_get_x", Num(999)), "0"},
        {Call("layer_get_visible", Num(999)), "0"},
    });
}

TEST_F(LayerBuiltinsTest, InstancesAreTestedAndMovedAcrossLayers) {
    CaptureConsole console;
    // The second argument may be an object index, such as 2, or an instance id, such as 100001. A
    // missing layer or instance is no runtime error here: the answer is false and a line goes to
    // the console, which is why the capture starts before the calls.
    ExpectAll({
        {Call("layer_has_instance", Num(9), Num(2)), "true"},  // obj_parent through its child
        {Call("layer_has_instance", Num(4), Num(2)), "false"},
        {Call("layer_has_instance", Num(9), Num(100001)), "true"},
        {Call("layer_has_instance", Num(9), Num(100002)), "false"},
        {Call("layer_has_instance", Num(9), Num(100099)), "false"},
        {Call("layer_has_instance", Num(999), Num(100001)), "false"},
    });
    EXPECT_TRUE(console.Contains("layer_has_instance() - could not find specified instance\n"));
    EXPECT_TRUE(console.Contains("layer_has_instance() - could not find specified layer in current room\n"));

    // Onto Low: only there, with Low's depth.
    EXPECT_EQ(Call("layer_add_instance", Str("low"), Num(100001)), "-1");
    // Moving changes both sides: the instance takes the layer's id and depth, 10 in place of 20,
    // and the old layer no longer counts it. The id list of the new layer must agree as well.
    Instance* child = InstanceMap_Find(100001);
    EXPECT_EQ(child->m_LayerID, 4);
    EXPECT_FLOAT_EQ(child->i_depth, 10);
    EXPECT_EQ(Call("layer_has_instance", Num(9), Num(100001)), "false");
    // Its element goes first: the newest on the layer draws first.
    EXPECT_EQ(Layers_FindById(&g_RunRoom->layers, 4)->instanceIds, (std::vector<int32_t>{100001, 100002}));
    // Unlike layer_has_instance, this built-in raises a runtime error for a missing instance or
    // layer. A negative id such as -3 gets no special meaning and is reported in the same way.
    ExpectAll({
        {Call("layer_add_instance", Num(4), Num(100099)), "error: layer_add_instance() - could not find specified instance"},
        {Call("layer_add_instance", Num(4), Num(-3)), "error: layer_add_instance() - could not find specified instance"},
        {Call("layer_add_instance", Num(999), Num(100001)),
         "error: layer_add_instance() - could not find specified layer in current room"},
    });

    // Named by the managed layer it alone keeps: taking it off removes that
    // layer, so it goes onto a new managed layer of its depth.
    Instance* loose = Instance_Create(3, 77, nullptr, nullptr, 0, 0);
    // The id is copied before the call, because the call removes the layer and gives m_LayerID a
    // new value.
    const int32_t managed = loose->m_LayerID;
    EXPECT_EQ(Call("layer_add_instance", Num(managed), Num(loose->m_ID)), "-1");
    EXPECT_EQ(Layers_FindById(&g_RunRoom->layers, managed), nullptr);
    // The flag is asserted first, since the lookup two lines down is dereferenced and needs an
    // m_LayerID that names a real layer.
    ASSERT_TRUE(loose->m_Instflags & INSTFLAG_ON_LAYER);
    EXPECT_NE(loose->m_LayerID, managed);
    EXPECT_EQ(Layers_FindById(&g_RunRoom->layers, loose->m_LayerID)->depth, 77);
}

// While the target room is not the running one, the layer only gets the number written into its id
// list. No instance is looked up, so 100099, which exists nowhere, is accepted where the running
// room would give an error.
TEST_F(LayerBuiltinsTest, AnotherTargetRoomOnlyRecordsTheInstanceId) {
    Layers_SetTargetRoom(1);
    EXPECT_EQ(Call("layer_add_instance", Str("far"), Num(100099)), "-1") << "no instance is looked for";
    EXPECT_EQ(Layers_FindById(&Room_Get(1)->layers, 21)->instanceIds, (std::vector<int32_t>{100099}));
    EXPECT_EQ(Call("layer_add_instance", Str("far"), Num(100001)), "-1");
    EXPECT_EQ(InstanceMap_Find(100001)->m_LayerID, 9) << "the running instance stays";
    // The later id stands in front, the same newest-first order as on a layer of the running room.
    EXPECT_EQ(Layers_FindById(&Room_Get(1)->layers, 21)->instanceIds, (std::vector<int32_t>{100001, 100099}));
}

TEST_F(LayerBuiltinsTest, DestroyingInstancesKeepsTheLayerAndItsBackground) {
    CaptureConsole console;
    // The background goes onto Low beside the instance, so that the checks below can tell emptying
    // a layer of its instances from clearing it of everything.
    const std::string background = Call("layer_background_create", Num(4), Num(0));
    EXPECT_EQ(Call("layer_destroy_instances", Str("Low")), "-1");
    // A destroyed instance can still be found in the map at this point; the flag is what marks it,
    // so the test reads the flag and does not expect a null pointer.
    EXPECT_TRUE(InstanceMap_Find(100002)->m_Instflags & INSTFLAG_DESTROYED);
    EXPECT_EQ(Call("layer_background_exists", Num(4), Num(Id(background))), "1");
    EXPECT_EQ(Call("layer_exists", Num(4)), "1");
    EXPECT_EQ(Call("layer_destroy_instances", Num(999)), "-1");
    EXPECT_TRUE(console.Contains("layer_destroy_instances() - can't find specified layer\n"));

    // layer_destroy takes the instances and the layer with it.
    EXPECT_EQ(Call("layer_destroy", Str("HIGH")), "-1");
    EXPECT_TRUE(InstanceMap_Find(100001)->m_Instflags & INSTFLAG_DESTROYED);
    EXPECT_EQ(Call("layer_exists", Num(9)), "0");
    // The layer is already gone, so this second call shows that a missing layer gives -1 and a
    // console line, not a runtime error.
    EXPECT_EQ(Call("layer_destroy", Num(9)), "-1");
    EXPECT_TRUE(console.Contains("layer_destroy() - layer not found in current room\n"));
}

// Each layer keeps a begin script, an end script and a shader, and -1 stands for none in all
// three. A getter on a missing layer gives -1 too, so a script cannot tell the two cases apart by
// the result.
TEST_F(LayerBuiltinsTest, ScriptsAndShadersAreStoredOnTheLayerNamedOrNumbered) {
    EXPECT_EQ(Call("layer_get_script_begin", Str("high")), "-1");
    EXPECT_EQ(Call("layer_script_begin", Str("HIGH"), Num(-1)), "-1");
    EXPECT_EQ(Layers_ScriptInstance(), nullptr) << "-1 runs nothing";
    // Storing a real script number is enough to bring the script instance into being, before any
    // frame has run the script. The check above shows that -1 does not.
    EXPECT_EQ(Call("layer_script_end", Num(9), Num(3)), "-1");
    EXPECT_NE(Layers_ScriptInstance(), nullptr);
    // The shader number loses its fraction, so 2.7 is read back as 2. Layer 9 still answers -1,
    // which shows that only the layer named was changed.
    ExpectAll({
        {Call("layer_get_script_end", Str("High")), "3"},
        {Call("layer_shader", Str("low"), Num(2.7)), "-1"},
        {Call("layer_get_shader", Num(4)), "2"},
        {Call("layer_get_shader", Num(9)), "-1"},
        {Call("layer_shader", Str("none"), Num(1)), "-1"},
        {Call("layer_get_script_end", Num(77)), "-1"},
    });
}

// The messages are compared in full, so their differing wordings count, as does the newline that
// ends only the layer_sprite_create one. Calls with a wrong count pass ids that need not name
// anything: layer_background_alpha gets 1 and still reports the count.
TEST_F(LayerBuiltinsTest, WrongCountsScriptValuesAndMissingLayersAreRuntimeErrors) {
    ExpectAll({
        {Call("layer_script_begin", Num(4)), "error: layer_script_begin() - wrong number of arguments"},
        {Call("layer_get_shader"), "error: layer_get_shader() - wrong number of arguments"},
        {Call("tilemap_set_global_mask"), "error: tilemap_set_global_mask() - wrong number of arguments"},
        {Call("layer_script_begin", Num(4), Str("scr")), "error: layer_script_begin :: invalid script reference"},
        {Call("layer_script_end", Num(4), Str("scr")), "error: layer_script_end :: invalid script reference"},
        {Call("layer_get_depth"), "error: layer_get_depth() - wrong number of arguments"},
        {Call("layer_create"), "error: layer_create() - must have at least 1 argument"},
        {Call("layer_get_id_at_depth", Num(1), Num(2)), "error: layer_get_id_at_depth() - takes a single argument"},
        {Call("layer_destroy_instances", Num(1), Num(2)), "error: layer_destroy_instances() - takes one argument"},
        {Call("layer_background_alpha", Num(1)), "error: layer_background_alpha() - wrong number of arguments"},
        {Call("layer_background_get_xscale"), "error: layer_background_get_xscale() - wrong number of arguments"},
        {Call("layer_sprite_x", Num(1)), "error: layer_sprite_x() - wrong number of arguments"},
        {Call("layer_background_create", Num(999), Num(0)),
         "error: layer_background_create() - could not find specified layer in current room"},
        {Call("layer_sprite_create", Num(999), Num(0), Num(0), Num(0)),
         "error: layer_sprite_create() - could not find specified layer in current room\n"},
    });
    // Layer 4 was the one given the string "scr" above, so a -1 here means that the value was
    // refused before it was stored.
    EXPECT_EQ(Call("layer_get_script_begin", Num(4)), "-1") << "a refused value is not stored";
}

TEST_F(LayerBuiltinsTest, TheGlobalMaskIsReadBackUnsigned) {
    // The default is 2147483647, or 0x7FFFFFFF, with the top bit clear. Setting 4294967295 turns
    // on that bit as well, and a signed reading of the result would give -1 in place of the full
    // number.
    EXPECT_EQ(Call("tilemap_get_global_mask"), "2147483647");
    EXPECT_EQ(Call("tilemap_set_global_mask", Num(4294967295.0)), "-1");
    EXPECT_EQ(Call("tilemap_get_global_mask", Num(1)), "4294967295") << "the count is not checked";
    EXPECT_EQ(g_TileGlobalMask, 0xFFFFFFFFu);
}

TEST_F(LayerBuiltinsTest, BackgroundElementsAreMadeChangedAndRead) {
    // The element is created on Low without a name, so looking up a background by the layer's name
    // finds nothing there. The room's own background on Back carries its layer's name and is found
    // that way.
    const std::string made = Call("layer_background_create", Str("low"), Num(0));
    const RValue id = Num(Id(made));
    const std::string room = Call("layer_background_get_id", Str("back"));
    // While the sprite exists, the image index is wrapped by its four frames: -1 becomes 3, and
    // 9.5 becomes 1.5 after two turns of 4. Sprite 43 does not exist, so there is no frame count
    // to wrap by and 7.25 stays. Flags follow the rule of layer_set_visible, so 0.5 counts as
    // false. The defaults of a missing element differ by property: visible and the scales give 1,
    // sprite and index give -1, and the others give 0.
    ExpectAll({
        {Call("layer_background_get_id", Num(4)), "-1"},  // the new one has no name
        {Call("layer_background_exists", Num(4), id), "1"},
        {Call("layer_background_exists", Num(9), id), "0"},  // on another layer
        {std::to_string(Id(room) >= 0), "1"},             // the room's own, named like its layer
        {Call("layer_background_get_blend", id), "4294967295"},
        {Call("layer_background_blend", id, Num(0xFF0000)), "-1"},
        {Call("layer_background_get_blend", id), "16711680"},
        {Call("layer_background_get_visible", id), "1"},
        {Call("layer_background_get_speed", id), "1"},
        {Call("layer_background_index", id, Num(-1)), "-1"},
        {Call("layer_background_get_index", id), "3"},  // four frames
        {Call("layer_background_index", id, Num(9.5)), "-1"},
        {Call("layer_background_get_index", id), "1.5"},
        {Call("layer_background_htiled", id, Num(1)), "-1"},
        {Call("layer_background_stretch", id, Num(0.5)), "-1"},
        {Call("layer_background_get_htiled", id), "1"},
        {Call("layer_background_get_stretch", id), "0"},
        {Call("layer_background_alpha", id, Num(1.5)), "-1"},  // not clamped
        {Call("layer_background_get_alpha", id), "1.5"},
        {Call("layer_background_change", id, Num(42)), "-1"},
        {Call("layer_background_get_sprite", id), "42"},
        {Call("layer_background_sprite", id, Num(43)), "-1"},
        {Call("layer_background_get_sprite", id), "43"},
        {Call("layer_background_index", id, Num(7.25)), "-1"},  // no such sprite: stored as given
        {Call("layer_background_get_index", id), "7.25"},
        // A missing element's defaults.
        {Call("layer_background_get_visible", Num(999)), "1"},
        {Call("layer_background_get_xscale", Num(999)), "1"},
        {Call("layer_background_get_yscale", Num(999)), "1"},
        {Call("layer_background_get_sprite", Num(999)), "-1"},
        {Call("layer_background_get_htiled", Num(999)), "0"},
        {Call("layer_background_get_blend", Num(999)), "0"},
        {Call("layer_background_get_alpha", Num(999)), "0"},
        {Call("layer_background_get_index", Num(999)), "-1"},
        {Call("layer_background_get_speed", Num(999)), "0"},
    });
    // The two names share one function, so a change to one is a change to both.
    EXPECT_EQ(Fn("layer_background_change"), Fn("layer_background_sprite"));
}

TEST_F(LayerBuiltinsTest, BackgroundDestroyRemovesAnyElementButDestroysNoInstance) {
    // A sprite element is handed to the background built-in on purpose: the removal goes by id
    // alone and does not look at the kind of element.
    const RValue sprite = Num(Id(Call("layer_sprite_create", Num(4), Num(0), Num(0), Num(0))));
    EXPECT_EQ(Call("layer_background_destroy", sprite), "-1");
    EXPECT_EQ(Call("layer_sprite_exists", Num(4), sprite), "0");
    // The instance's element on the layer has an id of its own, separate from the instance id
    // 100002. The built-in takes the element id.
    const int32_t element = Layers_InstanceElementId(g_RunRoom->layers, 100002);
    ASSERT_GE(element, 0);
    EXPECT_EQ(Call("layer_background_destroy", Num(element)), "-1");
    Instance* inst = InstanceMap_Find(100002);
    // Removing the element only detaches the instance. It stays alive with no layer: the on-layer
    // flag is cleared, the destroyed flag is not set, and m_LayerID is -1.
    EXPECT_FALSE(inst->m_Instflags & (INSTFLAG_ON_LAYER | INSTFLAG_DESTROYED));
    EXPECT_EQ(inst->m_LayerID, -1);
    EXPECT_EQ(Call("layer_background_destroy", Num(element)), "-1") << "gone: nothing";
}

TEST_F(LayerBuiltinsTest, SpriteElementsAreMadeChangedAndRead) {
    const RValue id = Num(Id(Call("layer_sprite_create", Str("LOW"), Num(10.25), Num(20), Num(0))));
    // This background shares layer 4 with the sprite, so it can be passed to the sprite built-ins
    // as an element that exists but is of the wrong kind. It is also the newer of the two and so
    // comes first in the layer's list, which the name lookup at the end depends on.
    const RValue background = Num(Id(Call("layer_background_create", Num(4), Num(0))));
    // Sprite elements differ from backgrounds in two ways: layer_sprite_index returns 0 where the
    // other setters give -1, and the index is not wrapped, so 5.5 stays although the sprite has
    // four frames. Colours come back unsigned, so 0x80FF00FF reads 2164195583. A background passed
    // as a sprite is treated like a missing element: the setter changes nothing and the getter
    // gives its default of 1.
    ExpectAll({
        {Call("layer_sprite_get_x", id), "10.25"},
        {Call("layer_sprite_get_y", id), "20"},
        {Call("layer_sprite_get_blend", id), "4294967295"},
        {Call("layer_sprite_get_speed", id), "1"},
        {Call("layer_sprite_get_sprite", id), "0"},
        {Call("layer_sprite_exists", Str("low"), id), "1"},
        {Call("layer_sprite_exists", Num(4), background), "0"},
        {Call("layer_sprite_index", id, Num(5.5)), "0"},  // stored as given
        {Call("layer_sprite_get_index", id), "5.5"},
        {Call("layer_sprite_angle", id, Num(45)), "-1"},
        {Call("layer_sprite_get_angle", id), "45"},
        {Call("layer_sprite_blend", id, Num(0x80FF00FF)), "-1"},
        {Call("layer_sprite_get_blend", id), "2164195583"},
        {Call("layer_sprite_xscale", background, Num(3)), "-1"},  // not a sprite: nothing
        {Call("layer_sprite_get_xscale", background), "1"},
        {Call("layer_background_get_xscale", background), "1"},
        {Call("layer_sprite_get_yscale", Num(999)), "1"},
        {Call("layer_sprite_get_index", Num(999)), "-1"},
        {Call("layer_sprite_get_alpha", Num(999)), "0"},
    });
    // By name, whatever the case; the first element of that name decides.
    RoomLayer* low = Layers_FindById(&g_RunRoom->layers, 4);
    LayerElementRef ref = Layers_FindElement(&g_RunRoom->layers, int32_t(id.real));
    // The name is written straight into the element, since layer_sprite_create takes a layer, a
    // position and a sprite but no name.
    ref.element->name = "Flower";
    EXPECT_EQ(Call("layer_sprite_get_id", Num(4), Str("FLOWER")), Text(id));
    // Now both elements match "Flower" when case is ignored. The search stops at the first match,
    // which is the background, and gives -1 instead of going on to the sprite behind it.
    low->elements.front().name = "flower";  // the newer background, first in the list
    EXPECT_EQ(Call("layer_sprite_get_id", Num(4), Str("Flower")), "-1");
}

TEST_F(LayerBuiltinsTest, TheLastSpriteOfAManagedLayerTakesTheLayerWithIt) {
    // The final argument makes the layer managed. Such a layer lasts only as long as something is
    // on it, so two sprites are needed to show that removing the first leaves it in place.
    RoomLayer* managed = Layers_Create(&g_RunRoom->layers, 60, nullptr, true);
    // The id is copied because the pointer must not be used once the second sprite has been
    // destroyed and the layer has gone with it.
    const int32_t layerId = managed->id;
    const RValue a = Num(Id(Call("layer_sprite_create", Num(layerId), Num(0), Num(0), Num(0))));
    const RValue b = Num(Id(Call("layer_sprite_create", Num(layerId), Num(0), Num(0), Num(0))));
    EXPECT_EQ(Call("layer_sprite_destroy", a), "-1");
    EXPECT_EQ(Call("layer_exists", Num(layerId)), "1");
    EXPECT_EQ(Call("layer_sprite_destroy", b), "-1");
    EXPECT_EQ(Call("layer_exists", Num(layerId)), "0");
    EXPECT_EQ(Call("layer_sprite_destroy", b), "-1") << "a gone id does nothing";
}

// A room not running as the target: what is made there shows when the room
// starts; a persistent room visited before is used, not its definition.
TEST_F(LayerBuiltinsTest, TheTargetRoomTakesLayersAndElementsUntilItRuns) {
    // From here the built-ins look up layers in room 1, so "far" is found while room 0 is still
    // the one running. Going back to -1 makes the same name unknown again.
    Layers_SetTargetRoom(1);
    const std::string sprite = Call("layer_sprite_create", Str("far"), Num(3), Num(4), Num(0));
    const std::string background = Call("layer_background_create", Str("Far"), Num(0));
    const std::string layer = Call("layer_create", Num(5), Str("Made"));
    EXPECT_EQ(Call("layer_exists", Str("far")), "1");
    Layers_SetTargetRoom(-1);
    EXPECT_EQ(Call("layer_exists", Str("far")), "0");
    // The sprite was placed at x 3, so the 0 is the default of a missing element and not its
    // position.
    EXPECT_EQ(Call("layer_sprite_get_x", Num(Id(sprite))), "0") << "not in the running room";

    Run_EndRoom(false);
    Run_StartRoom(1, false);
    // The switch is asserted first, since the checks below would otherwise read room 0 and fail
    // for a misleading reason.
    ASSERT_EQ(g_RunRoom->fields.index, 1);
    // Elements and layers made before the start keep the ids their creators returned, so a script
    // may store such an id and use it once the room runs.
    ExpectAll({
        {Call("layer_sprite_get_x", Num(Id(sprite))), "3"},
        {Call("layer_sprite_exists", Str("Far"), Num(Id(sprite))), "1"},
        {Call("layer_background_exists", Num(21), Num(Id(background))), "1"},
        {Call("layer_get_id", Str("made")), layer},
    });

    // Left, room 1 is kept; made there now, it is the kept room that changes.
    Run_EndRoom(false);
    Run_StartRoom(0, false);
    Layers_SetTargetRoom(1);
    const std::string later = Call("layer_sprite_create", Num(21), Num(9), Num(9), Num(0));
    // Room_Kept gives the copy saved when the persistent room was left, and Room_Get its
    // definition. The sprite must be in the first and absent from the second.
    EXPECT_TRUE(Layers_FindElement(&Room_Kept(1)->layers, int32_t(Id(later))));
    EXPECT_FALSE(Layers_FindElement(&Room_Get(1)->layers, int32_t(Id(later))));
    // An index naming no room falls back to the running room.
    Layers_SetTargetRoom(55);
    EXPECT_EQ(Call("layer_get_id", Str("low")), "4");
}

// room_get_info reads the definition of a room: a begin script that is a
// method gives the method's index, a script number -1; the shader as set.
TEST_F(LayerBuiltinsTest, RoomInfoReportsALayersScriptsAndShader) {
    // The function table is rebuilt from empty so that the built-ins can be looked up by name and
    // have indices to report.
    Function_FreeTable();
    InitWFLFunctions();
    // A failed ASSERT leaves the test early, so the table is freed by a destructor and not by a
    // last line that might not be reached.
    struct FreeTable {
        ~FreeTable() { Function_FreeTable(); }
    } freeTable;
    int32_t info = -1, exists = -1;
    ASSERT_TRUE(Function_Lookup("room_get_info", &info));
    ASSERT_TRUE(Function_Lookup("layer_exists", &exists));
    // The method wraps the native function of layer_exists. The function is only a marker: its
    // index in the table is known, so it can be recognised in the report.
    auto* method = new ScriptMethod(0, kDefaultKindUnset);
    method->m_pNativeFunction = Function_Get(exists)->function;
    RValue callable = RValue_MakeUndefined();
    callable.kind = RVK_STRUCT;
    callable.obj = method;
    Layers_SetTargetRoom(0);  // not kept: the definition
    EXPECT_EQ(Call("layer_script_begin", Str("low"), callable), "-1");
    EXPECT_EQ(Call("layer_script_end", Str("low"), Num(2)), "-1");
    EXPECT_EQ(Call("layer_shader", Str("low"), Num(5)), "-1");
    Layers_SetTargetRoom(-1);

    RValue result = RValue_MakeUndefined(), args[] = {RValue_MakeReal(0)};
    // The built-in is called through its table entry because Call gives back text only, while the
    // struct itself is needed here to walk its layers.
    Function_Get(info)->function(&result, nullptr, nullptr, 1, args);
    ASSERT_EQ(RValue_Kind(&result), uint32_t(RVK_STRUCT));
    RValue* layers = ScriptObject_FindMemberByName(result.obj, "layers");
    ASSERT_NE(layers, nullptr);
    std::string found;
    for (int32_t i = 0; i < layers->array->length; ++i) {
        ScriptObject* layer = SharedArray_GetElement(layers->array, i)->obj;
        const RValue* name = ScriptObject_FindMemberByName(layer, "name");
        const char* text = name ? SharedString_Text(name->str) : nullptr;
        // This comparison is exact and applies to the name as the game text spells it, "Low",
        // although the built-ins above found the layer as "low". Layers without a name are passed
        // over.
        if (!text || std::string(text) != "Low") continue;
        for (const char* member : {"beginScript", "endScript", "shaderID"})
            found += std::string(member) + " " + Text(*ScriptObject_FindMemberByName(layer, member)) + "; ";
    }
    // The begin script gives the looked-up index of layer_exists. The end script was stored as the
    // number 2 and is still reported as -1, while the shader number 5 comes through as it is.
    EXPECT_EQ(found, "beginScript " + std::to_string(exists) + "; endScript -1; shaderID 5; ");
    RValue_Free(&result);
}

// This is a plain TEST without the fixture, because the fixture would start a room. For the same
// reason it searches the table itself and does not use Call.
TEST(LayerBuiltinsNoRoom, LayerCreateWithoutARoomStillGivesAnId) {
    ASSERT_EQ(g_RunRoom, nullptr);
    // The id counter is global. Resetting it makes the first id 1 whatever ran before, and the
    // reset at the end keeps this test from shifting the ids of later ones.
    Layers_ResetIds();
    RValue result = RValue_MakeUndefined(), args[] = {RValue_MakeReal(10)};
    for (const BuiltinFunction& f : Layer_BuiltinTable())
        if (std::strcmp(f.name, "layer_create") == 0) f.function(&result, nullptr, nullptr, 1, args);
    EXPECT_EQ(result.real, 1);
    Layers_ResetIds();
}

// Layers and elements made by the built-ins come back from a saved game with
// their values and new element ids found by id; a layer without a name stays
// without; saving again writes the same bytes.
TEST_F(LayerBuiltinsTest, LayersMadeByScriptsComeBackFromASavedGame) {
    VirtualKeys_Init();  // as the input plug-in does at start: the save's input block is whole
    struct FreeKeys {
        ~FreeKeys() { VirtualKeys_Free(); }
    } freeKeys;
    const RValue layer = Num(Id(Call("layer_create", Num(60), Str(""))));
    // The values set here differ from what a new layer or element starts with, so one that is lost
    // on the way through the save cannot pass by matching a default.
    Call("layer_x", layer, Num(0.1));
    Call("layer_vspeed", layer, Num(-2));
    Call("layer_set_visible", layer, Num(0));
    Call("layer_shader", layer, Num(3));
    Call("layer_script_begin", layer, Num(7));
    const RValue background = Num(Id(Call("layer_background_create", layer, Num(0))));
    Call("layer_background_blend", background, Num(0x123456));
    Call("layer_background_index", background, Num(2.5));
    const RValue sprite = Num(Id(Call("layer_sprite_create", layer, Num(10.25), Num(20), Num(0))));
    Call("layer_sprite_angle", sprite, Num(30));
    Call("layer_sprite_index", sprite, Num(2));

    auto save = [] {
        IBuffer buffer(1024, BUFFER_GROW, 1);
        Run_SaveStateTo(&buffer);
        // Only the bytes up to the write position are taken, since the growing buffer may be
        // larger than what was written into it.
        return std::vector<uint8_t>(buffer.m_pData, buffer.m_pData + buffer.m_Position);
    };
    const std::vector<uint8_t> first = save();
    IBuffer in(int32_t(first.size()) + 1, BUFFER_FIXED, 1);
    in.WriteData(first.data(), 1, int32_t(first.size()));
    // The buffer is allocated one byte larger than the save, so the size is cut back to the true
    // length and the position rewound to the start before loading.
    in.m_Size = int32_t(first.size());
    in.m_Position = 0;
    ASSERT_TRUE(Run_LoadStateNow(&in)) << DebugLog();
    ASSERT_NE(g_RunRoom, nullptr);

    // The layer keeps its id through the save, so the old number still finds it. The elements do
    // not: their new ids must be read from the restored list, where the background is at the front
    // and the sprite at the back.
    RoomLayer* restored = Layers_FindById(&g_RunRoom->layers, int32_t(layer.real));
    ASSERT_NE(restored, nullptr);
    EXPECT_TRUE(restored->name.empty()) << "no name comes back as none";
    ASSERT_EQ(restored->elements.size(), 2u);
    const RValue newBackground = Num(restored->elements.front().id), newSprite = Num(restored->elements.back().id);
    EXPECT_NE(newBackground.real, background.real) << "restored elements take new ids";
    // Layer values come back as they were, with 0.1 still in float width and the blend 0x123456 as
    // 1193046. The background keeps its index of 2.5, while the sprite, which was set to 2, starts
    // again from 0.
    ExpectAll({
        {Call("layer_get_x", layer), "0.10000000149011612"},
        {Call("layer_get_vspeed", layer), "-2"},
        {Call("layer_get_visible", layer), "0"},
        {Call("layer_get_shader", layer), "3"},
        {Call("layer_get_script_begin", layer), "7"},
        {Call("layer_background_get_blend", newBackground), "1193046"},
        {Call("layer_background_get_index", newBackground), "2.5"},
        {Call("layer_sprite_get_x", newSprite), "10.25"},
        {Call("layer_sprite_get_angle", newSprite), "30"},
        {Call("layer_sprite_get_index", newSprite), "0"},  // the image index is not saved
        {Call("layer_sprite_get_x", sprite), "0"},         // the old id names nothing
    });
    const std::vector<uint8_t> second = save();
    // The sizes are asserted equal first, because std::mismatch with three iterators reads the
    // second range for the full length of the first.
    ASSERT_EQ(second.size(), first.size());
    const auto differ = std::mismatch(first.begin(), first.end(), second.begin());
    EXPECT_EQ(differ.first, first.end()) << "first difference at byte " << (differ.first - first.begin());
}

}  // namespace
