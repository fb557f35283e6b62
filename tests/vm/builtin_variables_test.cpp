// The built-in variable registry: the fixed order and writable flags, the
// table's limit, variable access on objects, targets and the global struct,
// the managed-object guard, and the globals part of saved games.
#include <gtest/gtest.h>

#include <sstream>
#include <unordered_map>

#include "builtin_variables_fixture.h"
#include "core/string_hash_map.h"
#include "data/buffer.h"
#include "data/global_save.h"
#include "data/value_serialise.h"
#include "value/builtin_registry.h"
#include "value/script_method.h"
#include "value/variable_slots.h"

namespace {

// Each name as the scripts see it, "+" when it can be set.
const char* const kInstanceVariables =
    "x+ y+ xprevious+ yprevious+ xstart+ ystart+ hspeed+ vspeed+ direction+ speed+ friction+ gravity+ "
    "gravity_direction+ in_collision_tree- object_index- id- alarm+ solid+ visible+ managed- persistent+ depth+ "
    "bbox_left- bbox_right- bbox_top- bbox_bottom- sprite_index+ image_index+ image_single+ image_number- "
    "sprite_width- sprite_height- sprite_xoffset- sprite_yoffset- image_xscale+ image_yscale+ image_angle+ "
    "image_alpha+ image_blend+ image_speed+ mask_index+ path_index- path_position+ path_positionprevious+ "
    "path_speed+ path_scale+ path_orientation+ path_endaction+ timeline_index+ timeline_position+ timeline_speed+ "
    "timeline_running+ timeline_loop+ async_load- event_data- iap_data- phy_rotation+ phy_position_x+ "
    "phy_position_y+ phy_angular_velocity+ phy_linear_velocity_x+ phy_linear_velocity_y+ phy_speed_x+ "
    "phy_speed_y+ phy_angular_damping+ phy_linear_damping+ phy_bullet+ phy_fixed_rotation+ phy_active+ "
    "phy_mass- phy_inertia- phy_com_x- phy_com_y- phy_speed- phy_dynamic- phy_kinematic- phy_sleeping- "
    "phy_position_xprevious- phy_position_yprevious- phy_collision_points- phy_collision_x- phy_collision_y- "
    "phy_col_normal_x- phy_col_normal_y- display_aa- delta_time- webgl_enabled- layer+ in_sequence- "
    "sequence_instance- drawn_by_sequence+";

// Position matters here as well: this list follows the 91 instance names, so argument_relative is
// expected at 91, argument at 92 and argument0 at 93. A name put in the middle moves the ones
// after it. The pieces join into one string, so each needs its trailing space before the next
// begins.
const char* const kGlobalVariables =
    "argument_relative- argument+ argument0+ argument1+ argument2+ argument3+ argument4+ argument5+ argument6+ "
    "argument7+ argument8+ argument9+ argument10+ argument11+ argument12+ argument13+ argument14+ argument15+ "
    "argument_count- debug_mode- pointer_invalid- pointer_null- undefined- NaN- infinity- room+ room_first- "
    "room_last- transition_kind+ transition_steps+ score+ lives+ health+ game_id- game_display_name- "
    "game_project_name- game_save_id- working_directory- temp_directory- cache_directory- program_directory- "
    "instance_count- instance_id- room_width+ room_height+ room_caption+ room_speed+ room_persistent+ "
    "background_color+ background_showcolor+ background_colour+ background_showcolour+ background_visible+ "
    "background_foreground+ background_index+ background_x+ background_y+ background_width- background_height- "
    "background_htiled+ background_vtiled+ background_xscale+ background_yscale+ background_hspeed+ "
    "background_vspeed+ background_blend+ background_alpha+ view_enabled+ view_current- view_visible+ "
    "view_xview+ view_yview+ view_wview+ view_hview+ view_xport+ view_yport+ view_wport+ view_hport+ "
    "view_angle+ view_hborder+ view_vborder+ view_hspeed+ view_vspeed+ view_object+ view_surface_id+ "
    "view_camera+ mouse_x- mouse_y- mouse_button+ mouse_lastbutton+ keyboard_key+ keyboard_lastkey+ "
    "keyboard_lastchar+ keyboard_string+ cursor_sprite+ show_score+ show_lives+ show_health+ caption_score+ "
    "caption_lives+ caption_health+ fps- fps_real- current_time- current_year- current_month- current_day- "
    "current_weekday- current_hour- current_minute- current_second- event_type- event_number- event_object- "
    "event_action- error_occurred+ error_last+ application_surface- font_texture_page_size+ audio_bus_main- "
    // the platform's, after the engine's own, then the rollback sessions' and the wallpaper client's
    "os_type- os_device- os_version- os_browser- browser_width- browser_height- "
    "rollback_current_frame- rollback_confirmed_frame- rollback_event_id- rollback_event_param- "
    "rollback_game_running- rollback_api_server- wallpaper_config- wallpaper_subscription_data-";

// Splits at white space and takes the last character as the flag: "x+" becomes x with true, "id-"
// becomes id with false.
std::vector<std::pair<std::string, bool>> Parse(const char* list) {
    std::vector<std::pair<std::string, bool>> rows;
    std::istringstream in(list);
    std::string word;
    while (in >> word) rows.push_back({word.substr(0, word.size() - 1), word.back() == '+'});
    return rows;
}

using Registry = VariableTest;

TEST_F(Registry, EveryVariableSitsAtItsFixedIndexWithItsWritableFlag) {
    auto instance = Parse(kInstanceVariables);
    auto global = Parse(kGlobalVariables);
    // Stops here on a wrong count, since every index checked below would then be off.
    ASSERT_EQ(instance.size(), 91u);
    EXPECT_EQ(g_BuiltinInstanceCount, 91);
    EXPECT_EQ(Variable_BuiltIn_Count(), int32_t(instance.size() + global.size()));
    // Runs on across both lists, so the first global name is expected right after the last
    // instance name.
    int32_t index = 0;
    for (const auto& list : {instance, global}) {
        for (const auto& [name, writable] : list) {
            SCOPED_TRACE(name);
            EXPECT_EQ(Variable_BuiltIn_Find(name.c_str()), index);
            const BuiltinVariable* v = Variable_BuiltIn_Get(index);
            ASSERT_NE(v, nullptr);
            EXPECT_STREQ(v->name, name.c_str());
            EXPECT_EQ(v->writable, writable);
            // The flag and the setter must agree: a read-only variable has no setter at all.
            EXPECT_EQ(v->setter != nullptr, writable);
            ++index;
        }
    }
    // The virtual machine finds the arguments by position.
    EXPECT_STREQ(Variable_BuiltIn_GetName(g_BuiltinInstanceCount + 1), "argument");
    // With 91 instance variables this is 91 + 2 + 15 = 108: argument_relative and argument come
    // first, then argument0 to argument15 in a row.
    EXPECT_STREQ(Variable_BuiltIn_GetName(g_BuiltinInstanceCount + 2 + 15), "argument15");
    // The two spellings share their getter and setter.
    EXPECT_EQ(Variable_BuiltIn_Get(Builtin("background_colour"))->getter,
              Variable_BuiltIn_Get(Builtin("background_color"))->getter);
    // The variable-name tables see the built-in names.
    EXPECT_EQ(Variable_FindOrAdd(0, "view_xview"), Builtin("view_xview"));
    // The same table read the other way: id 0 gives the first name of the instance list.
    EXPECT_STREQ(Variable_GetName(0, 0), "x");
}

TEST_F(Registry, ThePlatformRollbackAndWallpaperVariablesComeLastInThatOrder) {
    VariableRunnerServices runner{};
    // Each hook adds a single name, so the expected positions are simply 1, 2 and 3 past the
    // engine's last variable. The null setter is what makes the variable read-only, as the last
    // check shows.
    runner.registerPlatformVariables = [] { Variable_BuiltIn_Add("os_type", nullptr, nullptr); };
    runner.registerRollbackVariables = [] { Variable_BuiltIn_Add("rollback_current_frame", nullptr, nullptr); };
    runner.registerWallpaperVariables = [] { Variable_BuiltIn_Add("wallpaper_config", nullptr, nullptr); };
    Variables_SetRunnerServices(runner);
    // SetUp has already filled the registry, so it has to be filled again for the new hooks to
    // take part.
    Variable_BuiltIn_Init();
    int32_t last = Builtin("audio_bus_main");
    EXPECT_EQ(Builtin("os_type"), last + 1);
    EXPECT_EQ(Builtin("rollback_current_frame"), last + 2);
    EXPECT_EQ(Builtin("wallpaper_config"), last + 3);
    EXPECT_FALSE(Variable_BuiltIn_Get(last + 1)->writable);
}

TEST_F(Registry, TheTableHoldsFiveHundredAndRefusesMore) {
    std::vector<std::string> names;
    // Starts from however many variables the engine registered and adds fillers until the table is
    // exactly full.
    while (Variable_BuiltIn_Count() < kMaxBuiltinVariables) {
        names.push_back("extra_" + std::to_string(Variable_BuiltIn_Count()));
        Variable_BuiltIn_Add(names.back().c_str(), nullptr, nullptr);
    }
    EXPECT_EQ(Variable_BuiltIn_Find(names.back().c_str()), kMaxBuiltinVariables - 1);
    // Taking the last free place is still allowed and raises no message, so the one counted below
    // comes from the refused addition.
    EXPECT_TRUE(capture().windows.empty());
    Variable_BuiltIn_Add("one_too_many", nullptr, nullptr);
    // The refused name leaves no trace: the count stays at the limit and a search does not find
    // it.
    EXPECT_EQ(Variable_BuiltIn_Count(), kMaxBuiltinVariables);
    EXPECT_EQ(Variable_BuiltIn_Find("one_too_many"), -1);
    ASSERT_EQ(capture().windows.size(), 1u);
    EXPECT_EQ(capture().windows[0], "INTERNAL ERROR: Adding too many variables");
}

TEST_F(Registry, NamesOutsideTheTableAreUnknown) {
    // Tries both edges, one below the first index and one past the last. The answer is a fixed
    // text rather than null, so it can go straight into a message.
    EXPECT_STREQ(Variable_BuiltIn_GetName(-1), "<unknown built-in variable>");
    EXPECT_STREQ(Variable_BuiltIn_GetName(Variable_BuiltIn_Count()), "<unknown built-in variable>");
    EXPECT_EQ(Variable_BuiltIn_Find("no_such_variable"), -1);
}

TEST_F(Registry, NamesWithOneHashAreToldApartByTheirText) {
    // Among a few hundred thousand names two share their 31-bit hash.
    std::unordered_map<uint32_t, std::string> seen;
    // The names that share a hash are searched for at run time, so the test does not depend on the
    // details of the hash. With 2^31 possible values an evenly spread hash gives the first pair
    // after roughly 58 thousand names on average, far below the limit of the loop.
    std::string a, b;
    for (int32_t i = 0; a.empty() && i < 1000000; ++i) {
        std::string name = "name_" + std::to_string(i);
        // emplace keeps the entry already there, so on a clash the iterator points at the earlier
        // name and the new one becomes b.
        auto [it, fresh] = seen.emplace(CHashMap_Str<int32_t>::Hash(name.c_str()), name);
        if (!fresh) a = it->second, b = name;
    }
    ASSERT_FALSE(a.empty());
    Variable_BuiltIn_Add(a.c_str(), nullptr, nullptr);
    // With a alone in the table, a search that compared hashes without the text would wrongly
    // answer with a's index here.
    EXPECT_EQ(Variable_BuiltIn_Find(b.c_str()), -1);
    Variable_BuiltIn_Add(b.c_str(), nullptr, nullptr);
    // Once both are in, each must lead to its own entry; a was added first, hence the last place
    // but one.
    EXPECT_EQ(Variable_BuiltIn_Find(a.c_str()), Variable_BuiltIn_Count() - 2);
    EXPECT_EQ(Variable_BuiltIn_Find(b.c_str()), Variable_BuiltIn_Count() - 1);
}

// ---- objects ---------------------------------------------------------------------------------

TEST_F(Registry, InstanceNamesOnAStructAreOrdinaryMembers) {
    // A struct has no position of its own, so the built-in's id serves as a plain member key:
    // missing at first, then stored among the struct's own variables.
    ScriptObject* s = NewStruct();
    int32_t x = Builtin("x");
    RValue v = g_undefinedRV;
    EXPECT_FALSE(Variable_GetValue(s, x, kArrayIndexNone, &v, false, false));
    // The failed read still writes its output: v went in undefined and comes out unset.
    EXPECT_EQ(RValue_Kind(&v), uint32_t(RVK_UNSET));
    RValue five = RValue_MakeReal(5);
    EXPECT_TRUE(Variable_SetValue(s, x, kArrayIndexNone, &five));
    ASSERT_NE(ScriptObject_FindOwnVar(s, x), nullptr);
    EXPECT_TRUE(Variable_GetValue(s, x, kArrayIndexNone, &v, false, false));
    EXPECT_EQ(v.real, 5);

    Instance* inst = AddInstance(0, 3, 4);
    EXPECT_TRUE(Variable_GetValue(inst, x, kArrayIndexNone, &v, false, false));
    EXPECT_EQ(v.real, 3);
    EXPECT_TRUE(Variable_SetValue(inst, x, kArrayIndexNone, &five));
    EXPECT_EQ(inst->i_x, 5);
    // On an instance the same id goes through the getter and setter to the i_x field, so no member
    // of that name may appear beside it.
    EXPECT_EQ(ScriptObject_FindOwnVar(inst, x), nullptr);
}

TEST_F(Registry, WritingAReadOnlyBuiltinFails) {
    Instance* inst = AddInstance(0);
    RValue one = RValue_MakeReal(1);
    // The message is compared whole, including the line break at its end.
    EXPECT_EQ(ThrownMessage([&] { Variable_SetValue(inst, Builtin("bbox_left"), kArrayIndexNone, &one); }),
              "unable to set built in variable bbox_left\n");
}

TEST_F(Registry, MissingMembersAreSoughtAlongThePrototypeOrInTheStaticScope) {
    int32_t id = Id("shared");
    ScriptObject* statics = NewStruct();
    RValue seven = RValue_MakeReal(7);
    Variable_SetValue(statics, id, kArrayIndexNone, &seven);
    // The value 7 can be found in the static scope alone, so reading it from another struct proves
    // that the fallback was used.
    g_World.staticScope = statics;

    ScriptObject* loose = NewStruct();
    // The fallback needs an object without a prototype, so whatever NewStruct set is taken away.
    loose->m_pPrototype = nullptr;
    RValue v = g_undefinedRV;
    EXPECT_TRUE(Variable_GetValue(loose, id, kArrayIndexNone, &v, false, false));
    EXPECT_EQ(v.real, 7);

    // With a prototype the chain is searched instead of the static scope.
    ScriptObject* proto = NewStruct();
    ScriptObject* child = NewStruct();
    child->m_pPrototype = proto;
    // The prototype exists but lacks the variable, and the static scope still holds 7. Failing
    // here shows that the fallback is not tried once there is a prototype.
    EXPECT_FALSE(Variable_GetValue(child, id, kArrayIndexNone, &v, false, false));
    RValue eight = RValue_MakeReal(8);
    Variable_SetValue(proto, id, kArrayIndexNone, &eight);
    EXPECT_TRUE(Variable_GetValue(child, id, kArrayIndexNone, &v, false, false));
    EXPECT_EQ(v.real, 8);
    // The owner noted during a search along the chain must not linger after the reads.
    EXPECT_EQ(g_CurrentVariableOwner, nullptr);
}

TEST_F(Registry, AnIndexedWriteToAMissingVariableMakesAnArray) {
    ScriptObject* s = NewStruct();
    int32_t id = Id("list");
    RValue slot = g_undefinedRV;
    // With the last two arguments true, even this read creates what is missing. Index 2 needs the
    // places 0, 1 and 2, hence the length of 3 below.
    EXPECT_TRUE(Variable_GetValue(s, id, 2, &slot, true, true));
    RValue* cell = ScriptObject_FindOwnVar(s, id);
    ASSERT_NE(cell, nullptr);
    ASSERT_EQ(RValue_Kind(cell), uint32_t(RVK_ARRAY));
    EXPECT_EQ(cell->array->length, 3);
}

int s_propertyWrites = 0;
// Stores nothing, so the counter is the one sign that the write arrived here.
void CountingSetter(ScriptObject*, ScriptObject*, RValue*, int32_t, RValue**) { ++s_propertyWrites; }

TEST_F(Registry, WritingANativePropertyOfThePrototypeRunsItsSetter) {
    ScriptObject* proto = NewStruct();
    ScriptObject_AddNativeProperty(proto, "level", true, nullptr, CountingSetter, 0);
    ScriptObject* child = NewStruct();
    child->m_pPrototype = proto;
    // The counter is static and would carry over when the test is repeated in one process.
    s_propertyWrites = 0;
    RValue three = RValue_MakeReal(3);
    EXPECT_TRUE(Variable_SetValue(child, Id("level"), kArrayIndexNone, &three));
    EXPECT_EQ(s_propertyWrites, 1);
    // The prototype's setter takes the write over, so the child must not gain a member that would
    // hide the property from then on.
    EXPECT_EQ(ScriptObject_FindOwnVar(child, Id("level")), nullptr);
}

// ---- the global struct ---------------------------------------------------------------------------

class GlobalStruct : public VariableTest {
protected:
    void SetUp() override {
        VariableTest::SetUp();
        // Four slots, 0 to 3, reached by slot index because the last argument is true. The saved
        // game tests count on this size too.
        g_GlobalObject = ScriptObject_Alloc(4, kDefaultKindUnset, OBJKIND_STRUCT, true);
    }
};

TEST_F(GlobalStruct, AFirstAssignmentGivesTheCellFlagsSevenALaterOneKeepsThem) {
    RValue one = RValue_MakeReal(1);
    EXPECT_TRUE(Variable_SetGlobal(2, kArrayIndexNone, &one));
    EXPECT_EQ(g_GlobalObject->m_pSlots[2].flags, RVF_MEMBER_DEFAULT);
    // Any value other than the default would do: a second assignment that set the flags afresh
    // would bring the default back and show up below.
    g_GlobalObject->m_pSlots[2].flags = 1;
    EXPECT_TRUE(Variable_SetGlobal(2, kArrayIndexNone, &one));
    EXPECT_EQ(g_GlobalObject->m_pSlots[2].flags, 1u);
    RValue v = g_undefinedRV;
    EXPECT_TRUE(Variable_GetGlobal(2, kArrayIndexNone, &v, false, false));
    EXPECT_EQ(v.real, 1);
    // Outside the slots nothing happens.
    EXPECT_FALSE(Variable_SetGlobal(9, kArrayIndexNone, &one));
}

// The test compares the address of this function and does not call it.
void SomeBuiltin(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue*) { *result = RValue_MakeReal(42); }

TEST_F(GlobalStruct, AnUnsetGlobalNamedLikeABuiltinFunctionReadsAsThatFunction) {
    int32_t known = -1;
    // The function table can outlive a single test, so the name is registered only when it is not
    // there yet.
    if (Function_Count() == 0 || !Function_Lookup("unit_test_fn", &known)) Function_Register("unit_test_fn", SomeBuiltin, 0);
    int32_t id = Variable_FindOrAdd(0, "unit_test_fn");
    // A global object keyed by id rather than by slot.
    g_GlobalObject = ScriptObject_Alloc(4, kDefaultKindUnset, OBJKIND_STRUCT, false);
    RValue v = g_undefinedRV;
    EXPECT_TRUE(Variable_GetGlobal(id, kArrayIndexNone, &v, false, false));
    // The read wraps the native function in a method object, which scripts can then pass around
    // like any other value.
    ASSERT_EQ(RValue_Kind(&v), uint32_t(RVK_STRUCT));
    ASSERT_EQ(v.obj->m_Kind, OBJKIND_METHOD);
    EXPECT_EQ(static_cast<ScriptMethod*>(v.obj)->m_pNativeFunction, SomeBuiltin);
    // Any other unset global stays unset.
    RValue w = g_undefinedRV;
    // This name gets an id as well but matches no function, so having an id is not enough to yield
    // a method.
    Variable_GetGlobal(Id("not_a_function_name"), kArrayIndexNone, &w, false, false);
    EXPECT_EQ(RValue_Kind(&w), uint32_t(RVK_UNSET));
}

// ---- targets ---------------------------------------------------------------------------------------

TEST_F(Registry, ReadingATargetFindsItsFirstActiveInstance) {
    AddObject(1, "obj_parent");
    AddObject(2, "obj_child", 1);
    // The x values tell the instances apart: 1 is asleep, 2 is the active child in the room and 3
    // is pending.
    Instance* asleep = AddInstance(1, 1);
    asleep->m_Instflags |= INSTFLAG_DEACTIVATED;
    AddInstance(2, 2);
    Instance* pending = AddInstance(2, 3, 0, false);
    int32_t x = Builtin("x");
    RValue v = g_undefinedRV;
    // Target -3 and object 1 both skip the sleeping instance and reach the child at x 2, which
    // counts for object 1 through its parent. Object 2 finds the room's instance before the
    // pending one. The id leads straight to the pending instance at x 3.
    struct Case {
        int32_t target;
        double x;
    } cases[] = {{-3, 2}, {1, 2}, {2, 2}, {int32_t(pending->m_ID), 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        EXPECT_TRUE(Variable_GetOnTarget(c.target, x, kArrayIndexNone, &v, false, false));
        EXPECT_FALSE(g_VariableNotFound);
        EXPECT_EQ(v.real, c.x);
    }
    // An object without instances, an id nobody has and a negative number without meaning as a
    // target fail alike, and the flag tells the caller that no instance was found.
    for (int32_t missing : {7, 199999, -5}) {
        EXPECT_FALSE(Variable_GetOnTarget(missing, x, kArrayIndexNone, &v, false, false));
        EXPECT_TRUE(g_VariableNotFound);
    }
    // An instance waiting to be destroyed can no longer be read, even by its own id.
    asleep->m_Instflags |= INSTFLAG_AWAITING_DESTROY;
    EXPECT_FALSE(Variable_GetOnTarget(asleep->m_ID, x, kArrayIndexNone, &v, false, false));
}

TEST_F(Registry, WritingATargetWritesEveryInstanceItDesignates) {
    AddObject(1, "obj_parent");
    AddObject(2, "obj_child", 1);
    Instance* a = AddInstance(1);
    Instance* b = AddInstance(2);
    Instance* other = AddInstance(3);
    Instance* pending = AddInstance(2, 0, 0, false);
    RValue nine = RValue_MakeReal(9);
    // Writing to object 1 reaches its child object 2 too, both in the room and pending, but leaves
    // object 3 alone.
    EXPECT_TRUE(Variable_SetOnTarget(1, Builtin("x"), kArrayIndexNone, &nine));
    EXPECT_EQ(a->i_x, 9);
    EXPECT_EQ(b->i_x, 9);
    EXPECT_EQ(pending->i_x, 9);
    EXPECT_EQ(other->i_x, 0);
    RValue four = RValue_MakeReal(4);
    EXPECT_TRUE(Variable_SetOnTarget(-3, Builtin("y"), kArrayIndexNone, &four));
    EXPECT_EQ(other->i_y, 4);
    // Target -3 covers the room list but not the pending one, unlike an object index.
    EXPECT_EQ(pending->i_y, 0);
}

TEST_F(Registry, WritingATargetWithoutInstancesReportsIt) {
    RValue one = RValue_MakeReal(1);
    int32_t x = Builtin("x");
    // The text depends on the target: -3 and an instance id give the number alone, while an object
    // index adds the object's name, or '(null)' when no such object exists.
    EXPECT_EQ(ThrownMessage([&] { Variable_SetOnTarget(-3, x, kArrayIndexNone, &one); }),
              "Unable to find any instance for object index '-3'");
    EXPECT_EQ(ThrownMessage([&] { Variable_SetOnTarget(123456, x, kArrayIndexNone, &one); }),
              "Unable to find any instance for object index '123456'");
    AddObject(5, "obj_empty");
    EXPECT_EQ(ThrownMessage([&] { Variable_SetOnTarget(5, x, kArrayIndexNone, &one); }),
              "Unable to find any instance for object index '5' name 'obj_empty'");
    EXPECT_EQ(ThrownMessage([&] { Variable_SetOnTarget(6, x, kArrayIndexNone, &one); }),
              "Unable to find any instance for object index '6' name '(null)'");
    // A pending instance counts as found even while it is inactive.
    AddInstance(5, 0, 0, false)->m_Instflags |= INSTFLAG_DEACTIVATED;
    EXPECT_EQ(ThrownMessage([&] { Variable_SetOnTarget(5, x, kArrayIndexNone, &one); }), "<no exception>");
}

TEST_F(Registry, DescribingATargetNamesWhatItDesignates) {
    AddObject(4, "obj_enemy");
    Instance* enemy = AddInstance(4);
    ScriptObject* s = NewStruct();
    s->m_pClassName = "wfl_Script_Vector";
    ScriptObject* anonymous = NewStruct();
    anonymous->m_pClassName = "___struct___";
    RValue method = g_undefinedRV;
    ScriptObject* m = RValue_NewMethod(&method);
    // The first object given decides, then the second, and the number is looked up when both are
    // null. Struct names lose their script prefix, the placeholder of an unnamed struct becomes
    // "struct", and a method is a "function" whatever it is called.
    EXPECT_STREQ(Variable_DescribeTarget(enemy, nullptr, -1), "obj_enemy");
    EXPECT_STREQ(Variable_DescribeTarget(nullptr, s, -2), "Vector");
    EXPECT_STREQ(Variable_DescribeTarget(anonymous, nullptr, -1), "struct");
    EXPECT_STREQ(Variable_DescribeTarget(m, nullptr, -1), "function");
    EXPECT_STREQ(Variable_DescribeTarget(nullptr, nullptr, enemy->m_ID), "obj_enemy");
    // Cleared first, so that the check after the failed lookup cannot pass on a value left by an
    // earlier call.
    g_VariableNotFound = false;
    EXPECT_STREQ(Variable_DescribeTarget(nullptr, nullptr, 77), "<unknown_object>");
    EXPECT_TRUE(g_VariableNotFound);
}

// ---- managed objects under rollback -----------------------------------------------------------------

int32_t s_guardCount = 0;

// Rollback mode is on for the whole fixture. The guard's count decides whether writes to managed
// objects are refused: 0 lets them through, and a test raises it to 1 to stand inside a guarded
// section.
class ManagedObjects : public VariableTest {
protected:
    void SetUp() override {
        VariableTest::SetUp();
        VariableRunnerServices runner{};
        runner.rollbackMode = [] { return true; };
        runner.rollbackGuard = [](const char** reason) {
            *reason = "Managed objects only change in the step.";
            return s_guardCount;
        };
        // No TearDown is needed here, since the base fixture saved the earlier runner services
        // before this replaced them.
        Variables_SetRunnerServices(runner);
        AddObject(1, "obj_player", -1, OBJDEF_MANAGED);
        AddObject(2, "obj_hud");
        s_guardCount = 0;
    }
};

TEST_F(ManagedObjects, GuardedSectionsRefuseWrites) {
    Instance* player = AddInstance(1);
    s_guardCount = 1;
    RValue one = RValue_MakeReal(1);
    EXPECT_EQ(ThrownMessage([&] { Variable_SetValue(player, Builtin("x"), kArrayIndexNone, &one); }),
              "Writing to variable 'x' in managed object 'obj_player' which is read-only. "
              "Managed objects only change in the step.");
    // The refusal comes before the setter runs, so the field keeps its old value.
    EXPECT_EQ(player->i_x, 0);
}

TEST_F(ManagedObjects, ReferencesToUnmanagedInstancesAreRefused) {
    Instance* player = AddInstance(1);
    // The guard count stays 0 in this test, so what is refused below is the reference and not the
    // write as such.
    player->m_Instflags |= INSTFLAG_MANAGED;
    Instance* hud = AddInstance(2);
    RValue ref = RValue_MakeRef(REFID_INSTANCE, hud->m_ID);
    int32_t target = Id("target");
    EXPECT_EQ(ThrownMessage([&] { Variable_SetValue(player, target, kArrayIndexNone, &ref); }),
              "Writing reference to unmanaged object 'obj_hud' to variable 'target' in managed object 'obj_player'.");
    // The check comes before the variable is made, so not even an empty member is left behind.
    EXPECT_EQ(ScriptObject_FindOwnVar(player, target), nullptr);
    // A reference to a managed instance, and any write to an unmanaged instance, go through.
    RValue self = RValue_MakeRef(REFID_INSTANCE, player->m_ID);
    // The player may refer to itself because it carries the managed flag; the hud may hold a
    // reference to an unmanaged instance because it is not managed itself.
    EXPECT_TRUE(Variable_SetValue(player, target, kArrayIndexNone, &self));
    EXPECT_TRUE(Variable_SetValue(hud, target, kArrayIndexNone, &ref));
}

// ---- saved games ---------------------------------------------------------------------------------------

class SavedGlobals : public GlobalStruct {
protected:
    void SetUp() override {
        GlobalStruct::SetUp();
        // Flags live outside the global struct, so a fresh struct alone would not clear those set
        // by an earlier test.
        Variable_InitFlags();
    }
    static void SetSlot(int32_t i, const RValue& v) { Variable_SetGlobal(i, kArrayIndexNone, &v); }
    static RValue Slot(int32_t i) { return g_GlobalObject->m_pSlots[i]; }
};

TEST_F(SavedGlobals, GlobalsAndFlagsComeBackFromASavedGame) {
    SetSlot(0, RValue_MakeReal(1.5));
    RValue saved = Str("saved");
    SetSlot(1, saved);
    // The slot keeps its own reference to the text, so the local one can go before the save.
    RValue_Free(&saved);
    IBuffer buffer(0, BUFFER_GROW, 1);
    ASSERT_TRUE(Variable_SaveGlobals(&buffer));

    // Both slots get other values, the second even of another kind, so the load has to bring back
    // the kind along with the value.
    SetSlot(0, RValue_MakeReal(-1));
    SetSlot(1, RValue_MakeReal(0));
    // Saving leaves the position at the end, and loading starts reading from the current position.
    buffer.Seek(0, 0);
    ASSERT_TRUE(Variable_LoadGlobals(&buffer));
    EXPECT_EQ(Slot(0).real, 1.5);
    // Takes the slot itself because Slot returns a temporary, whose address cannot be taken.
    ASSERT_EQ(RValue_Kind(&g_GlobalObject->m_pSlots[1]), uint32_t(RVK_STRING));
    EXPECT_STREQ(TextOf(&g_GlobalObject->m_pSlots[1]), "saved");
    EXPECT_FALSE(Variable_IsFlagged(kFirstUserVariableId));
}

// A saved game written by hand: slots, then the flag table, no named globals.
// Gives the number of bytes written.
int32_t WriteSave(IBuffer* b, std::vector<RValue> slots, int32_t flagCount, std::vector<int32_t> setFlags) {
    // Writes one 4-byte integer; the buffer takes its input as a script value, hence the detour
    // through a real.
    auto put = [b](int32_t n) {
        RValue v = RValue_MakeReal(n);
        b->Write(BUFFER_S32, &v);
    };
    put(int32_t(slots.size()));
    for (RValue& v : slots) RValue_Serialise(&v, b);
    put(flagCount);
    // Writes one integer for each flag, 1 when its index is listed. A count of 10 with {1} gives
    // 0, 1 and then eight zeros.
    for (int32_t i = 0; i < flagCount; ++i)
        put(std::find(setFlags.begin(), setFlags.end(), i) != setFlags.end() ? 1 : 0);
    put(0);  // no globals past the slots
    // Read before going back to the start, where the position would be 0.
    int32_t written = b->m_Position;
    b->Seek(0, 0);
    return written;
}

TEST_F(SavedGlobals, FlagsAreReadAndTheirCountIsCappedByTheTable) {
    IBuffer buffer(0, BUFFER_GROW, 1);
    std::vector<RValue> four(4, RValue_MakeReal(0));
    // The save holds five flags more than the table. Flag 3 lies inside and must be set; the one
    // at count + 2 lies past the end and must be dropped without failing the load.
    WriteSave(&buffer, four, kVariableFlagCount + 5, {3, kVariableFlagCount + 2});
    ASSERT_TRUE(Variable_LoadGlobals(&buffer));
    EXPECT_TRUE(Variable_IsFlagged(kFirstUserVariableId + 3));
    EXPECT_FALSE(Variable_IsFlagged(kFirstUserVariableId + 2));
    EXPECT_FALSE(Variable_IsFlagged(kFirstUserVariableId + kVariableFlagCount + 2));

    IBuffer none(0, BUFFER_GROW, 1);
    // A save without flags is valid and clears what the load before it set, so flag 3 is gone
    // afterwards.
    WriteSave(&none, four, 0, {});
    ASSERT_TRUE(Variable_LoadGlobals(&none));
    EXPECT_FALSE(Variable_IsFlagged(kFirstUserVariableId + 3));
}

TEST_F(SavedGlobals, ASavedGameOfAnotherShapeChangesNothing) {
    SetSlot(0, RValue_MakeReal(5));
    Variable_InitFlags();
    IBuffer wrongCount(0, BUFFER_GROW, 1);
    // One slot is saved while the global struct has four, which is enough to refuse the whole
    // save.
    WriteSave(&wrongCount, {RValue_MakeReal(1)}, 0, {});
    EXPECT_EQ(ThrownMessage([&] { Variable_LoadGlobals(&wrongCount); }), "Save game format has changed");
    EXPECT_EQ(Slot(0).real, 5);

    // Cut short inside the flag table: the globals read before stay unapplied.
    IBuffer full(0, BUFFER_GROW, 1);
    int32_t written = WriteSave(&full, std::vector<RValue>(4, RValue_MakeReal(8)), 10, {1});
    // The last 8 bytes are the tenth flag and the closing count, 4 bytes each, so the data ends
    // after nine of the ten flags announced. The fixed size keeps the buffer from growing past
    // that point.
    IBuffer cut(written - 8, BUFFER_FIXED, 1);
    cut.WriteArray(BUFFER_U8, full.m_pData, written - 8);
    cut.Seek(0, 0);
    EXPECT_EQ(ThrownMessage([&] { Variable_LoadGlobals(&cut); }), "Save game format has changed");
    // The four slots with 8 were complete in the cut save, yet slot 0 still holds 5: values are
    // applied after the flags have been read, not as they come in.
    EXPECT_EQ(Slot(0).real, 5);
}

TEST(ProgramDirectory, IsKeptFromTheFirstGameFilePathOnly) {
    // The first path wins for the life of the process, so this test needs that nothing set the
    // directory earlier. The file name is cut off and the closing slash kept.
    Variable_SetProgramDirectory("/bundle/games/game.ios");
    Variable_SetProgramDirectory("/elsewhere/game.ios");
    EXPECT_STREQ(Variable_ProgramDirectory(), "/bundle/games/");
}

}  // namespace
