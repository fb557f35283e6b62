// The per-instance built-in variables: motion coupling, the flag rules,
// bounding boxes, image and sprite state, path and time-line defaults,
// depth, layers and the engine values read through an instance.
#include <gtest/gtest.h>

#include <cmath>

#include "builtin_variables_fixture.h"

namespace {

// A sprite of a size, with its box's right and bottom edges, origin and frame count.
void AddSprite(int32_t index, int32_t width, int32_t height, float right, float bottom, int32_t originX,
               int32_t originY, int32_t frames) {
    SpriteInfo sprite{};
    sprite.bboxRight = right;
    sprite.bboxBottom = bottom;
    sprite.originX = originX;
    sprite.originY = originY;
    sprite.frameCount = frames;
    // The image size is kept beside the SpriteInfo, and the box edges passed in are independent of
    // it. Reusing an index replaces the earlier sprite.
    g_World.sprites[index] = {sprite, width, height};
}

class InstanceVariables : public VariableTest {
protected:
    void SetUp() override {
        // The base set-up comes first, since AddInstance works on the world it prepares. Each test
        // then starts with one instance at x 10, y 20.
        VariableTest::SetUp();
        inst = AddInstance(0, 10, 20);
    }
    Instance* inst = nullptr;
};

TEST_F(InstanceVariables, DirectionAndSpeedDriveHspeedAndVspeedAndBack) {
    // The y axis points down, so 90 degrees is up and speed 4 gives vspeed -4. The cosine of 90
    // degrees leaves a tiny residue in floating point, so the exact 0 expected for hspeed requires
    // the setter to remove it.
    ASSERT_TRUE(Set(inst, "speed", Num(4)));
    ASSERT_TRUE(Set(inst, "direction", Num(90)));
    EXPECT_EQ(Real(inst, "hspeed"), 0);
    EXPECT_EQ(Real(inst, "vspeed"), -4);

    // The components drive the polar pair in turn: 3 right and 4 down give speed 5, with the angle
    // measured counter-clockwise, hence 360 - 53.13.
    ASSERT_TRUE(Set(inst, "hspeed", Num(3)));
    ASSERT_TRUE(Set(inst, "vspeed", Num(4)));
    EXPECT_EQ(Real(inst, "speed"), 5);
    EXPECT_NEAR(Real(inst, "direction"), 360 - 53.130102, 1e-4);

    // The direction is wrapped into 0..360, so -90 becomes 270. The speed of 5 survives and now
    // points straight down.
    ASSERT_TRUE(Set(inst, "direction", Num(-90)));
    EXPECT_EQ(Real(inst, "direction"), 270);
    EXPECT_EQ(Real(inst, "hspeed"), 0);
    EXPECT_EQ(Real(inst, "vspeed"), 5);
}

TEST_F(InstanceVariables, FlagsFollowTheirRoundingRules) {
    // Two rules are covered. For visible and persistent a negative value means on, and others are
    // rounded; for the timeline flags only the rounded value counts and -1 means off. So 0.4
    // rounds to off and 0.6 to on.
    struct Case {
        const char* name;
        double value;
        uint32_t bit;
        bool on;
    } cases[] = {
        {"visible", -1, INSTFLAG_VISIBLE, true},        {"visible", 0.4, INSTFLAG_VISIBLE, false},
        {"visible", 0.6, INSTFLAG_VISIBLE, true},       {"persistent", -2, INSTFLAG_PERSISTENT, true},
        {"persistent", 0, INSTFLAG_PERSISTENT, false},  {"timeline_running", 1, INSTFLAG_TIMELINE_RUNNING, true},
        {"timeline_running", -1, INSTFLAG_TIMELINE_RUNNING, false},
        {"timeline_loop", 0.5, INSTFLAG_TIMELINE_LOOPING, false},  // ties round to even
        {"timeline_loop", 1.5, INSTFLAG_TIMELINE_LOOPING, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.value));
        // Start from the opposite state.
        inst->m_Instflags = c.on ? inst->m_Instflags & ~c.bit : inst->m_Instflags | c.bit;
        ASSERT_TRUE(Set(inst, c.name, Num(c.value)));
        EXPECT_EQ((inst->m_Instflags & c.bit) != 0, c.on);
        EXPECT_EQ(Real(inst, c.name), c.on ? 1 : 0);
    }
}

TEST_F(InstanceVariables, SolidQueuesOrUpdatesTheCollisionTree) {
    // Creating the instance may already have set the dirty bit or moved the counters, so both are
    // cleared to let only the writes below show.
    inst->m_Instflags &= ~INSTFLAG_BBOX_DIRTY;
    g_World.collisionMarks = g_World.collisionUpdates = 0;
    // -1 counts as on. Becoming solid marks the box dirty and queues the instance once; becoming
    // non-solid below updates the tree directly.
    ASSERT_TRUE(Set(inst, "solid", Num(-1)));
    EXPECT_TRUE(inst->m_Instflags & INSTFLAG_SOLID);
    EXPECT_TRUE(inst->m_Instflags & INSTFLAG_BBOX_DIRTY);
    EXPECT_EQ(g_World.collisionMarks, 1);
    ASSERT_TRUE(Set(inst, "solid", Num(0)));
    EXPECT_FALSE(inst->m_Instflags & INSTFLAG_SOLID);
    EXPECT_EQ(g_World.collisionUpdates, 1);
    // Objects that take part in collisions keep their tree entry.
    g_World.objects[0].info.flags = OBJDEF_COLLISION_PARTICIPANT;
    ASSERT_TRUE(Set(inst, "solid", Num(0)));
    EXPECT_EQ(g_World.collisionUpdates, 1);
}

TEST_F(InstanceVariables, MovingToTheSamePlaceLeavesTheBoundingBoxAlone) {
    inst->m_Instflags &= ~INSTFLAG_BBOX_DIRTY;
    ASSERT_TRUE(Set(inst, "x", Num(10)));
    EXPECT_FALSE(inst->m_Instflags & INSTFLAG_BBOX_DIRTY);
    // A real move from 10 to 11 sets the bit that writing the current position left clear, and it
    // leaves y untouched.
    ASSERT_TRUE(Set(inst, "x", Num(11)));
    EXPECT_TRUE(inst->m_Instflags & INSTFLAG_BBOX_DIRTY);
    EXPECT_EQ(inst->i_y, 20);
}

TEST_F(InstanceVariables, TheBoundingBoxFollowsAMove) {
    AddSprite(3, 16, 8, 15, 7, 0, 0, 1);
    inst->SetSpriteIndex(3);
    // The right edge includes its last pixel: x 10 + 15 + 1 = 26. This read also works out the box
    // once, so the reads after the move would return old numbers if the write to x did not make it
    // stale.
    EXPECT_EQ(Real(inst, "bbox_right"), 26);
    ASSERT_TRUE(Set(inst, "x", Num(100)));
    EXPECT_EQ(Real(inst, "bbox_left"), 100);
    EXPECT_EQ(Real(inst, "bbox_right"), 116);
    // Only x moved, so the bottom comes from y 20 + 7 + 1 = 28.
    EXPECT_EQ(Real(inst, "bbox_bottom"), 28);
}

TEST_F(InstanceVariables, AlarmsOutsideTheTwelveMeanAlarmZero) {
    // Alarms run from 0 to 11, so 12 is the first index outside, and both the write and the read
    // fall back to alarm 0.
    ASSERT_TRUE(Set(inst, "alarm", Num(30), 12));
    EXPECT_EQ(inst->timer[0], 30);
    EXPECT_EQ(Real(inst, "alarm", 12), 30);
    ASSERT_TRUE(Set(inst, "alarm", Num(7.5), 11));
    EXPECT_EQ(Real(inst, "alarm", 11), 8);
    // Reading without an index also means alarm 0; the 30 still there shows that the write to
    // alarm 11 stayed in its own slot.
    EXPECT_EQ(Real(inst, "alarm", kArrayIndexNoneValue), 30);
}

TEST_F(InstanceVariables, ImageSingleStopsOrRestartsTheAnimation) {
    inst->i_imagespeed = 0.5f;
    // While the animation runs the variable reads -1; once it is stopped, it reads the frame
    // shown.
    EXPECT_EQ(Real(inst, "image_single"), -1);
    ASSERT_TRUE(Set(inst, "image_single", Num(3)));
    EXPECT_EQ(inst->i_imageindex, 3);
    EXPECT_EQ(inst->i_imagespeed, 0);
    EXPECT_EQ(Real(inst, "image_single"), 3);
    // Restarting sets the speed to 1 and not back to the earlier 0.5, and the frame stays at 3.
    ASSERT_TRUE(Set(inst, "image_single", Num(-1)));
    EXPECT_EQ(inst->i_imagespeed, 1);
    EXPECT_EQ(inst->i_imageindex, 3);
}

TEST_F(InstanceVariables, SpriteSizesAndOffsetsAreScaled) {
    AddSprite(5, 32, 16, 31, 15, 4, 6, 2);
    // Without a sprite the size is 0 and not an error.
    EXPECT_EQ(Real(inst, "sprite_width"), 0);
    ASSERT_TRUE(Set(inst, "sprite_index", RValue_MakeRef(REFID_SPRITE, 5)));
    RValue index = Get(inst, "sprite_index");
    EXPECT_EQ(RValue_Kind(&index), uint32_t(RVK_REF));
    EXPECT_EQ(Ref_PayloadIndex(index.i64), 5);
    ASSERT_TRUE(Set(inst, "image_xscale", Num(2)));
    ASSERT_TRUE(Set(inst, "image_yscale", Num(-0.5)));
    // Sizes and origin are multiplied by the scales and keep their sign: 32 * 2 = 64, 16 * -0.5 =
    // -8, 4 * 2 = 8 and 6 * -0.5 = -3.
    EXPECT_EQ(Real(inst, "sprite_width"), 64);
    EXPECT_EQ(Real(inst, "sprite_height"), -8);
    EXPECT_EQ(Real(inst, "sprite_xoffset"), 8);
    EXPECT_EQ(Real(inst, "sprite_yoffset"), -3);
    EXPECT_EQ(Real(inst, "image_number"), 2);
    // A number outside the sprite table is taken as it is.
    ASSERT_TRUE(Set(inst, "mask_index", Num(77)));
    EXPECT_EQ(inst->i_maskindex, 77);
}

TEST_F(InstanceVariables, AlphaAndBlendKeepThePlainTransformBit) {
    ASSERT_TRUE(Set(inst, "image_alpha", Num(0.5)));
    EXPECT_FALSE(inst->m_Instflags & INSTFLAG_PLAIN_TRANSFORM);
    // The bit is worked out again on each of these writes: it returns once alpha is back at 1, and
    // a blend colour of 0xFF clears it although alpha is still 1.
    ASSERT_TRUE(Set(inst, "image_alpha", Num(1)));
    EXPECT_TRUE(inst->m_Instflags & INSTFLAG_PLAIN_TRANSFORM);
    ASSERT_TRUE(Set(inst, "image_blend", Num(0xFF)));
    EXPECT_FALSE(inst->m_Instflags & INSTFLAG_PLAIN_TRANSFORM);
    EXPECT_EQ(Real(inst, "image_blend"), 0xFF);
}

TEST_F(InstanceVariables, PathAndTimeLineFieldsHaveDefaultsBeforeTheirStateExists) {
    EXPECT_EQ(inst->pPath, nullptr);
    RValue path = Get(inst, "path_index");
    EXPECT_EQ(Ref_PayloadType(path.i64), uint32_t(REFID_PATH));
    EXPECT_EQ(Ref_PayloadIndex(path.i64), -1);
    EXPECT_EQ(Real(inst, "path_scale"), 1);
    EXPECT_EQ(Real(inst, "timeline_index"), -1);
    EXPECT_EQ(Real(inst, "timeline_speed"), -1);
    EXPECT_EQ(Real(inst, "timeline_position"), -1);
    EXPECT_EQ(Real(inst, "path_position"), 0);
    // Reading must not create the state: after all these reads the pointer is still null and the
    // values above were stand-alone defaults.
    EXPECT_EQ(inst->pPath, nullptr);

    // The first write creates the state, and from then on reads come from its own starting values:
    // path_scale changes from 1 to 0 and timeline_speed from -1 to 1, though neither was written.
    ASSERT_TRUE(Set(inst, "path_speed", Num(2)));
    ASSERT_NE(inst->pPath, nullptr);
    EXPECT_EQ(Ref_PayloadIndex(Get(inst, "path_index").i64), -1);
    EXPECT_EQ(Real(inst, "path_scale"), 0);
    EXPECT_EQ(Real(inst, "timeline_speed"), 1);
    EXPECT_EQ(Real(inst, "path_speed"), 2);

    // The position is limited to 1. The two writes after it show ties going to the even number:
    // 2.5 becomes 2 and 3.5 becomes 4.
    ASSERT_TRUE(Set(inst, "path_position", Num(1.5)));
    EXPECT_EQ(Real(inst, "path_position"), 1);
    ASSERT_TRUE(Set(inst, "path_endaction", Num(2.5)));
    EXPECT_EQ(Real(inst, "path_endaction"), 2);
    ASSERT_TRUE(Set(inst, "timeline_index", Num(3.5)));
    EXPECT_EQ(Real(inst, "timeline_index"), 4);
}

TEST_F(InstanceVariables, ADepthChangeIsQueuedOnlyWhenTheDepthChanges) {
    // Set on the field directly, so that preparing the test queues nothing.
    inst->i_depth = 5;
    ASSERT_TRUE(Set(inst, "depth", Num(5)));
    EXPECT_TRUE(g_World.depthChanged.empty());
    ASSERT_TRUE(Set(inst, "depth", Num(-3)));
    ASSERT_TRUE(Set(inst, "depth", Num(-4)));
    // Two changes leave one queue entry, and the instance already holds the later depth, -4.
    ASSERT_EQ(g_World.depthChanged.size(), 1u);
    EXPECT_EQ(Real(inst, "depth"), -4);
}

std::map<int32_t, bool> s_layers;  // id -> managed

TEST_F(InstanceVariables, ALayerIdThatNamesNoLayerIsKeptButReadsMinusOne) {
    s_layers = {{7, false}, {8, true}};
    VariableLayerServices layers{};
    // Writes through managed only when the id is found, so a caller may use that value only after
    // a true result.
    layers.layerExists = [](int32_t id, bool* managed) {
        auto it = s_layers.find(id);
        if (it == s_layers.end()) return false;
        *managed = it->second;
        return true;
    };
    layers.removeInstance = [](Instance* i) {
        i->m_Instflags &= ~INSTFLAG_ON_LAYER;
        i->m_LayerID = -1;
    };
    layers.addInstance = [](int32_t id, Instance* i) {
        i->m_LayerID = id;
        i->m_Instflags |= INSTFLAG_ON_LAYER;
    };
    Variables_SetLayerServices(layers);

    EXPECT_EQ(Real(inst, "layer"), -1);
    // The id is truncated, not rounded: 7.9 names layer 7.
    ASSERT_TRUE(Set(inst, "layer", Num(7.9)));
    EXPECT_EQ(inst->m_LayerID, 7);
    EXPECT_EQ(Real(inst, "layer"), 7);
    ASSERT_TRUE(Set(inst, "layer", Num(8)));
    EXPECT_EQ(Real(inst, "layer"), -1);  // a layer made for a depth
    ASSERT_TRUE(Set(inst, "layer", Num(99)));
    EXPECT_EQ(inst->m_LayerID, 99);
    // addInstance would have set this bit, so the id 99 was stored without putting the instance on
    // any layer.
    EXPECT_FALSE(inst->m_Instflags & INSTFLAG_ON_LAYER);
    EXPECT_EQ(Real(inst, "layer"), -1);
}

TEST_F(InstanceVariables, IdentityAndEngineValues) {
    RValue id = Get(inst, "id");
    EXPECT_EQ(Ref_PayloadType(id.i64), uint32_t(REFID_INSTANCE));
    EXPECT_EQ(Ref_PayloadIndex(id.i64), inst->m_ID);
    // A struct has no instance id, so the same variable reads -1 on it.
    EXPECT_EQ(Real(NewStruct(), "id"), -1);
    RValue object = Get(inst, "object_index");
    EXPECT_EQ(Ref_PayloadType(object.i64), uint32_t(REFID_OBJECT));

    g_EngineDisplay.asyncLoadMap = 3;
    RValue async = Get(inst, "async_load");
    EXPECT_EQ(Ref_PayloadType(async.i64), uint32_t(REFID_DS_MAP));
    EXPECT_EQ(Ref_PayloadIndex(async.i64), 3);
    // The map set for async_load does not show through here: iap_data still carries index -1.
    EXPECT_EQ(Ref_PayloadIndex(Get(inst, "iap_data").i64), -1);
    EXPECT_EQ(Real(inst, "webgl_enabled"), 1);
    RValue sequence = Get(inst, "sequence_instance");
    EXPECT_EQ(RValue_Kind(&sequence), uint32_t(RVK_UNDEFINED));

    ASSERT_TRUE(Set(inst, "drawn_by_sequence", Num(0)));
    EXPECT_FALSE(inst->m_Instflags & INSTFLAG_DRAWN_BY_SEQUENCE);
    EXPECT_EQ(Real(inst, "drawn_by_sequence"), 0);
}

}  // namespace
