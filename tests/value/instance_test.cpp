// Instances: defaults from the object definition, motion coupling, the
// plain-transform bit, bounding boxes, alarms and path state, and the save
// record with its refusal of malformed input.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "data/buffer.h"
#include "object_fixture.h"
#include "value/instance.h"
#include "value/instance_map.h"
#include "value/var_map.h"

// The tests build instances on fake services, whose two maps stand for the game's objects and
// sprites, and check the fields, flags and lists that result. The fixture refills both maps and
// installs the services before a test body runs, since constructing an instance already looks up
// its object. For the save record, one helper fills an instance, another turns it into bytes, and
// a third wraps bytes in a buffer to be read back. Tests damage those bytes in between to see them
// refused. The closing tests cover activation callbacks, the with list and the map from ids to
// instances.
class CObject {
public:
    ObjectDefinitionInfo info;
    // Changed only through the fake add and remove services, so comparing it with an expected list
    // shows when an instance joins or leaves its object.
    std::vector<Instance*> instances;
};

namespace {

// A std::map keeps its elements in place as others are inserted, so the CObject pointers handed to
// instances stay good until the next SetUp clears the map.
std::map<int32_t, CObject> s_objects;
std::map<int32_t, SpriteInfo> s_sprites;
// SetUp does not reset this count, so a test that reads it must zero it first.
int s_dirtyMarks = 0;

// The services not assigned here keep their value-initialised state. A test that needs more of
// them takes this result, fills in the extra ones and installs it again, as the activation test
// does.
InstanceServices FakeServices() {
    InstanceServices s{};
    // Looks up with find, not operator[], which would create the missing object. An unknown index
    // such as 99 thus gives null, and the instance is left without an object.
    s.findObject = [](int32_t index) -> CObject* {
        auto it = s_objects.find(index);
        return it == s_objects.end() ? nullptr : &it->second;
    };
    s.objectInfo = [](const CObject* o, ObjectDefinitionInfo* out) { *out = o->info; };
    s.objectAddInstance = [](CObject* o, Instance* i) { o->instances.push_back(i); };
    // std::erase drops every equal pointer, so an instance entered twice would vanish in one
    // removal. A double entry shows only where a test compares the list beforehand.
    s.objectRemoveInstance = [](CObject* o, Instance* i) { std::erase(o->instances, i); };
    s.collisionMarkDirty = [](Instance*) { ++s_dirtyMarks; };
    // An unknown sprite returns false and leaves the output untouched.
    s.spriteInfo = [](int32_t index, SpriteInfo* out) {
        auto it = s_sprites.find(index);
        if (it == s_sprites.end()) return false;
        *out = it->second;
        return true;
    };
    return s;
}

// Pixels 0 to 31 on both axes with the origin at 16, so the sprite reaches 16 to either side of an
// instance's position. The right and bottom values are inclusive: the width is 31 - 0 + 1 = 32.
SpriteInfo Sprite32(int32_t collisionKind = 0) {
    SpriteInfo s{};
    s.bboxRight = 31;
    s.bboxBottom = 31;
    s.originX = 16;
    s.originY = 16;
    s.frameCount = 4;
    s.collisionKind = collisionKind;
    return s;
}

class Instances : public ObjectTest {
protected:
    void SetUp() override {
        ObjectTest::SetUp();
        s_objects.clear();
        s_sprites.clear();
        // The second value comes back as the instance's sprite index and the fourth as its depth:
        // 1 and 5 for object 0.
        s_objects[0].info = {OBJDEF_SOLID | OBJDEF_VISIBLE, 1, -1, 5, false};
        s_objects[1].info = {OBJDEF_PERSISTENT | OBJDEF_MANAGED, 2, 3, -7, false};
        s_sprites[1] = Sprite32();
        s_sprites[2] = Sprite32(kCollisionKindRectangle);
        s_sprites[3] = Sprite32();
        Instance_SetServices(FakeServices());
        g_IntegerBBoxOption = false;
    }
    void TearDown() override {
        // The base teardown comes first, while the services are still installed, so an instance
        // freed during it can still leave its object's list.
        ObjectTest::TearDown();
        Instance_SetServices({});
    }
    // Every instance made here has the id 100001, so tests with several tell them apart by
    // pointer, and the map tests construct their own ids. The third constructor argument, true,
    // enters the instance in its object's list; with false it has the object but stays out of the
    // list.
    static Instance* Make(int32_t objectIndex = 0, float x = 0, float y = 0) {
        return new Instance(100001, objectIndex, true, x, y);
    }
};

}  // namespace

TEST_F(Instances, StartWithTheirDefaultsAndTheObjectsSettings) {
    Instance* inst = Make(0, 10, 20);
    EXPECT_EQ(inst->m_Kind, OBJKIND_INSTANCE);
    EXPECT_STREQ(inst->m_pPrototype->m_pClassName, "[[Instance]]");
    EXPECT_EQ(inst->m_ID, 100001);
    EXPECT_EQ(inst->i_imagescalex, 1);
    EXPECT_EQ(inst->i_imagescaley, 1);
    EXPECT_EQ(inst->i_imagealpha, 1);
    EXPECT_EQ(inst->i_imageblend, 0xFFFFFFu);
    EXPECT_EQ(inst->i_gravitydir, 270);
    for (int32_t n = 0; n < 12; ++n) EXPECT_EQ(inst->GetAlarm(n), -1);
    EXPECT_EQ(inst->i_xstart, 10);
    EXPECT_EQ(inst->i_yprevious, 20);
    EXPECT_EQ(inst->i_spriteindex, 1);
    EXPECT_EQ(inst->i_depth, 5);
    // Compared as a whole, so an extra bit fails too. Solid and visible come from object 0's
    // definition; the plain-transform bit is absent although the scale is 1 and the angle
    // untouched.
    EXPECT_EQ(inst->m_Instflags, INSTFLAG_DRAWN_BY_SEQUENCE | INSTFLAG_SOLID | INSTFLAG_VISIBLE | INSTFLAG_BBOX_DIRTY);
    EXPECT_EQ(s_objects[0].instances, std::vector<Instance*>{inst});

    Instance* other = new Instance(100002, -1, false, 0, 0);  // -1 names object 0
    EXPECT_EQ(other->i_objectindex, 0);
    EXPECT_EQ(s_objects[0].instances.size(), 1u);

    Instance* orphan = new Instance(100003, 99, true, 0, 0);
    EXPECT_EQ(orphan->m_pObject, nullptr);
    EXPECT_EQ(orphan->i_spriteindex, -1);

    // Changing the object takes the flags and sprite of the new definition at once, but the
    // instance stays in the old object's list until RelinkObject moves it.
    inst->ChangeObject(1);
    EXPECT_TRUE(inst->m_Instflags & INSTFLAG_OBJECT_CHANGED);
    EXPECT_FALSE(inst->m_Instflags & INSTFLAG_SOLID);
    EXPECT_TRUE(inst->m_Instflags & INSTFLAG_PERSISTENT);
    EXPECT_EQ(inst->i_depth, 5);  // kept by a change of object
    EXPECT_EQ(inst->i_spriteindex, 2);
    inst->RelinkObject();
    EXPECT_TRUE(s_objects[0].instances.empty());
    EXPECT_EQ(s_objects[1].instances, std::vector<Instance*>{inst});
    ScriptObject_Free(inst, false);
    EXPECT_TRUE(s_objects[1].instances.empty());
}

TEST_F(Instances, MotionSettersKeepSpeedsAndDirectionCoupled) {
    Instance* inst = Make();
    inst->SetHspeed(3);
    inst->SetVspeed(-4);
    // Directions run counter-clockwise while y grows downwards, so a vspeed of -4 points up:
    // atan2(4, 3) is 53.13 degrees, and the speed is the root of 9 + 16, which is 5.
    EXPECT_NEAR(inst->i_direction, 53.1301f, 1e-3);
    EXPECT_EQ(inst->i_speed, 5);

    struct Case { float direction, speed, hspeed, vspeed; };
    // Along an axis the sine or cosine of the converted angle need not come out as exactly 0, so a
    // plain product could leave a tiny remainder. These cases compare with EXPECT_EQ: direction 90
    // at speed 2 must give hspeed 0 and vspeed -2.
    for (const Case& c : {Case{90, 2, 0, -2}, Case{180, 3, -3, 0}, Case{270, 1, 0, 1}, Case{0, 4, 4, 0}}) {
        Instance* i = Make();
        i->SetSpeed(c.speed);
        i->SetDirection(c.direction);
        EXPECT_EQ(i->i_hspeed, c.hspeed) << c.direction;  // snapped, exactly
        EXPECT_EQ(i->i_vspeed, c.vspeed) << c.direction;
    }

    struct Wrap { float given, stored; };
    // Whole turns are taken off or added until the angle lies from 0 up to but not including 360:
    // -90 + 360 = 270, 450 - 360 = 90, and 720 becomes 0, not 360.
    for (const Wrap& w : {Wrap{-90, 270}, Wrap{720, 0}, Wrap{450, 90}, Wrap{-720, 0}}) {
        inst->SetDirection(w.given);
        EXPECT_EQ(inst->i_direction, w.stored) << w.given;
    }

    Instance* still = Make();
    s_dirtyMarks = 0;
    still->SetHspeed(0);  // unchanged: nothing at all
    EXPECT_EQ(s_dirtyMarks, 0);
    still->SetVspeed(1);
    EXPECT_EQ(still->i_direction, 270);
    // With both components at 0 there is no angle to derive, and the direction falls back to 0
    // rather than staying at 270.
    still->SetVspeed(0);
    EXPECT_EQ(still->i_direction, 0);
    EXPECT_EQ(still->i_speed, 0);
    EXPECT_GT(s_dirtyMarks, 0);
}

TEST_F(Instances, ThePlainTransformBitFollowsScaleAngleBlendAndAlpha) {
    Instance* inst = Make();
    inst->SetImageXScale(2);
    EXPECT_FALSE(inst->m_Instflags & INSTFLAG_PLAIN_TRANSFORM);
    inst->SetImageXScale(1);
    EXPECT_TRUE(inst->m_Instflags & INSTFLAG_PLAIN_TRANSFORM);
    // Writing the field directly does not update the bit; only a setter works it out again. The
    // angle therefore goes to 10 and back to 0, and the bit must stay off because alpha is still
    // 0.5.
    inst->i_imagealpha = 0.5f;
    inst->SetImageAngle(10);
    inst->SetImageAngle(0);
    EXPECT_FALSE(inst->m_Instflags & INSTFLAG_PLAIN_TRANSFORM);
}

TEST_F(Instances, BoundingBoxes) {
    Instance* inst = Make(0, 100, 100);
    // The left edge is 100 - 16 = 84. The right edge is the far side of the last pixel, 84 + 32 =
    // 116.
    inst->ComputeBoundingBox(false);
    EXPECT_EQ(inst->i_bbox[BBOX_LEFT], 84);
    EXPECT_EQ(inst->i_bbox[BBOX_TOP], 84);
    EXPECT_EQ(inst->i_bbox[BBOX_RIGHT], 116);
    EXPECT_EQ(inst->i_bbox[BBOX_BOTTOM], 116);
    EXPECT_FALSE(inst->m_Instflags & INSTFLAG_BBOX_DIRTY);
    EXPECT_FALSE(inst->m_Instflags & INSTFLAG_RECT_COLLISION);

    // With this option the right and bottom edges name the last covered pixel instead, 84 + 31 =
    // 115. It is a global, so it is switched off again before the next cases.
    g_IntegerBBoxOption = true;
    inst->ComputeBoundingBox(false);
    EXPECT_EQ(inst->i_bbox[BBOX_RIGHT], 115);
    EXPECT_EQ(inst->i_bbox[BBOX_BOTTOM], 115);
    g_IntegerBBoxOption = false;

    // A negative scale mirrors the box about the origin.
    inst->SetImageXScale(-1);
    // Mirroring swaps which side of the sprite lies left, and the edges must be put back in order
    // so that left stays the smaller. With the origin in the middle, the numbers are the same as
    // before.
    inst->ComputeBoundingBox(false);
    EXPECT_EQ(inst->i_bbox[BBOX_LEFT], 84);
    EXPECT_EQ(inst->i_bbox[BBOX_RIGHT], 116);

    inst->SetImageXScale(1);
    inst->SetImageAngle(90);
    inst->ComputeBoundingBox(false);
    // A turn by 90 degrees goes through sine and cosine, so the edges are compared with a
    // tolerance. The square turns onto itself.
    EXPECT_NEAR(inst->i_bbox[BBOX_LEFT], 84, 1e-4);
    EXPECT_NEAR(inst->i_bbox[BBOX_TOP], 84, 1e-4);
    EXPECT_NEAR(inst->i_bbox[BBOX_RIGHT], 116, 1e-4);
    EXPECT_NEAR(inst->i_bbox[BBOX_BOTTOM], 116, 1e-4);

    // The mask's collision kind 1 sets the rectangle bit.
    inst->SetMaskIndex(2);
    // The instance still shows sprite 1, which has no rectangle kind. The bit can only come from
    // sprite 2, now its mask.
    inst->ComputeBoundingBox(false);
    EXPECT_TRUE(inst->m_Instflags & INSTFLAG_RECT_COLLISION);

    Instance* bare = Make(0, 7, 9);
    bare->SetSpriteIndex(50);  // no such sprite: a point
    bare->UpdateBoundingBoxIfDirty(false);
    EXPECT_EQ(bare->i_bbox[BBOX_LEFT], 7);
    EXPECT_EQ(bare->i_bbox[BBOX_RIGHT], 7);
    EXPECT_EQ(bare->i_bbox[BBOX_TOP], 9);
    EXPECT_EQ(bare->i_bbox[BBOX_BOTTOM], 9);
}

TEST_F(Instances, SpriteChangesKeepOrResetTheFrame) {
    Instance* inst = Make();
    inst->i_imageindex = 2.5f;
    inst->SetSpriteIndex(3);  // 4 frames: frame 2 is kept
    EXPECT_EQ(inst->i_imageindex, 2.5f);
    // Frame 6 does not exist in a sprite of 4 frames, so the next change of sprite starts again at
    // 0. The kept index above also keeps its fraction, 2.5.
    inst->i_imageindex = 6;
    inst->SetSpriteIndex(2);
    EXPECT_EQ(inst->i_imageindex, 0);
    EXPECT_EQ(inst->i_lastImageNumber, -1);
    EXPECT_EQ(inst->GetImageNumber(), 4);
}

TEST_F(Instances, AlarmsAndPathPositionsStayInRange) {
    Instance* inst = Make();
    // Alarms run from 0 to 11. Writes outside that range are ignored and reads give -1, the same
    // answer as for an alarm that is not set.
    inst->SetAlarm(-1, 5);
    inst->SetAlarm(12, 5);
    EXPECT_EQ(inst->GetAlarm(12), -1);
    inst->SetAlarm(11, 30);
    EXPECT_EQ(inst->GetAlarm(11), 30);
    // The path state is allocated by the first setter that needs it, with a timeline speed of 1.
    // Positions are held between 0 and 1, so 1.5 is stored as 1 and -0.5 as 0.
    EXPECT_EQ(inst->pPath, nullptr);
    inst->SetPathPosition(1.5f);
    ASSERT_NE(inst->pPath, nullptr);
    EXPECT_EQ(inst->pPath->i_pathposition, 1);
    EXPECT_EQ(inst->pPath->i_timelinespeed, 1);
    inst->SetPathPositionPrevious(-0.5f);
    EXPECT_EQ(inst->pPath->i_pathpositionprevious, 0);
}

TEST_F(Instances, CopiesTakeStateMembersAndReferences) {
    Instance* src = Make(1, 3, 4);
    src->SetAlarm(2, 9);
    RValue s = Str("shared");
    ScriptObject_AddMemberValue(src, "name", &s, 0);
    Instance* copy = Make(0);
    copy->CopyFrom(src, true);
    EXPECT_EQ(copy->i_x, 3);
    EXPECT_EQ(copy->GetAlarm(2), 9);
    EXPECT_EQ(copy->m_pObject, src->m_pObject);
    EXPECT_EQ(copy->m_Instflags, src->m_Instflags);
    EXPECT_EQ(ScriptObject_FindMemberByName(copy, "name")->str, s.str);
    // The three references are the local value, the source's member and the copy's member: copying
    // shares the string and does not duplicate its text.
    EXPECT_EQ(s.str->refCount, 3);
    RValue_Free(&s);

    // Past the cells of the map's block and its growth, the copy's members
    // keep the source's order and values.
    char name[16];
    // Twenty more members beside "name" make the source's map grow. The second copy goes onto an
    // instance that already has a member from the first.
    for (int i = 0; i < 20; ++i) {
        snprintf(name, sizeof name, "c%d", i * 5);
        ScriptObject_AddMemberInt(src, name, i, 0);
    }
    copy->CopyFrom(src, true);
    std::vector<std::pair<int32_t, double>> from, to;
    src->m_pMembers->ForEach([&](int32_t id, RValue* cell) { from.emplace_back(id, cell->real); });
    copy->m_pMembers->ForEach([&](int32_t id, RValue* cell) { to.emplace_back(id, cell->real); });
    EXPECT_EQ(to, from);
    EXPECT_EQ(copy->m_pMembers->Capacity(), src->m_pMembers->Capacity());
}

// ---- the save record ---------------------------------------------------------------------

namespace {

// Writes the fields directly, because the motion setters would recompute one another: hspeed 7 and
// vspeed 8 could not stand beside speed 6 and direction 30. Neighbouring fields mostly differ, so
// a record that swaps two of them fails the comparison.
Instance* Distinctive() {
    Instance* inst = new Instance(123456, 1, true, 11.5f, -12.25f);
    inst->m_Instflags |= INSTFLAG_CREATED | INSTFLAG_TIMELINE_LOOPING;
    inst->i_spriteindex = 3;
    inst->i_imageindex = 1.5f;
    inst->i_imagespeed = 0.25f;
    inst->i_imagescalex = 2;
    inst->i_imagescaley = 3;
    inst->i_imageangle = 45;
    inst->i_imagealpha = 0.75f;
    inst->i_imageblend = 0x123456;
    inst->i_maskindex = 2;
    inst->i_depth = -100;
    inst->i_xstart = 1;
    inst->i_ystart = 2;
    inst->i_xprevious = 3;
    inst->i_yprevious = 4;
    inst->i_direction = 30;
    inst->i_speed = 6;
    inst->i_friction = 0.5f;
    inst->i_gravitydir = 180;
    inst->i_gravity = 0.125f;
    inst->i_hspeed = 7;
    inst->i_vspeed = 8;
    inst->i_bbox[BBOX_LEFT] = 21;
    inst->i_bbox[BBOX_TOP] = 22;
    inst->i_bbox[BBOX_RIGHT] = 23;
    inst->i_bbox[BBOX_BOTTOM] = 24;
    // The box values are made up and fit no sprite. With the dirty bit off, code that refreshes
    // only a dirty box leaves them alone.
    inst->m_Instflags &= ~INSTFLAG_BBOX_DIRTY;
    for (int32_t n = 0; n < 12; ++n) inst->SetAlarm(n, 100 + n);
    InstancePathState* p = inst->PathState();
    *p = {5, 0.25f, 1.5f, 3, 4, 90, 2, 50, 60, 7, 0.5f, 0.75f, 2};
    inst->m_LayerID = 77;
    ScriptObject_AddMemberReal(inst, "hp", 42, 0);
    ScriptObject_AddMemberString(inst, "tag", "boss", 0);
    return inst;
}

std::vector<uint8_t> RecordOf(Instance* inst) {
    IBuffer buffer(16, BUFFER_GROW, 1);
    EXPECT_TRUE(inst->Serialise(&buffer));
    // The position after writing is the record's length; the buffer itself may have grown beyond
    // it. The bytes are copied out before the buffer is destroyed.
    return std::vector<uint8_t>(buffer.m_pData, buffer.m_pData + buffer.m_Position);
}

// A fixed buffer holding exactly these bytes.
struct RecordBuffer {
    explicit RecordBuffer(const std::vector<uint8_t>& bytes)
        : buffer(static_cast<int32_t>(bytes.size()), BUFFER_FIXED, 1) {
        // Filling the memory directly does not move the read position. An empty vector may have a
        // null data pointer, which memcpy must not be given even for zero bytes.
        if (!bytes.empty()) memcpy(buffer.m_pData, bytes.data(), bytes.size());
    }
    IBuffer buffer;
};

}  // namespace

// Recycled instance storage is not cleared before its next instance: built
// on stale bytes, an instance starts as one built on zeroed storage.
TEST_F(Instances, BuiltOnStaleBytesTheyStartAsOnZeroedOnes) {
    // Placement new needs storage aligned for the type, which a plain byte array does not promise.
    // The other array is filled with 0xA5, so a field the constructor forgets differs from its
    // zeroed twin.
    alignas(Instance) unsigned char zeroed[sizeof(Instance)] = {};
    alignas(Instance) unsigned char stale[sizeof(Instance)];
    memset(stale, 0xA5, sizeof stale);
    Instance* a = ::new (zeroed) Instance(100001, 1, true, 3, 4);
    Instance* b = ::new (stale) Instance(100001, 1, true, 3, 4);
    EXPECT_EQ(RecordOf(a), RecordOf(b));
    for (const Instance* inst : {a, b}) {
        EXPECT_EQ(inst->m_pMembers, nullptr);
        EXPECT_EQ(inst->m_pSlots, nullptr);
        EXPECT_EQ(inst->m_pWeakRefs, nullptr);
        EXPECT_EQ(inst->m_WeakRefCount, 0u);
        EXPECT_EQ(inst->m_pAttached, nullptr);
        EXPECT_EQ(inst->pPath, nullptr);
        EXPECT_EQ(inst->m_pPhysicsObject, nullptr);
        EXPECT_EQ(inst->m_pSkeleton, nullptr);
        EXPECT_EQ(inst->m_pPreviousObject, nullptr);
        EXPECT_EQ(inst->m_pObjectNodes, nullptr);
        EXPECT_EQ(inst->m_WithLink.ownerList, nullptr);
        EXPECT_EQ(inst->m_CollisionPassStamp, 0);
        EXPECT_EQ(inst->m_CollisionHandle, -1);
    }
    EXPECT_EQ(a->m_Instflags, b->m_Instflags);
    EXPECT_EQ(s_objects[1].instances, (std::vector<Instance*>{a, b}));
    // The storage is on the stack, so the destructors are called by hand and delete must not be
    // used. They have to run while the arrays exist.
    a->~Instance();
    b->~Instance();
    EXPECT_TRUE(s_objects[1].instances.empty()) << "each left the list it entered";
}

TEST_F(Instances, RecordsRoundTripEveryField) {
    Instance* src = Distinctive();
    std::vector<uint8_t> bytes = RecordOf(src);
    // The box goes left, right, top, bottom: fields 27 to 30 at byte 104.
    float box[4];
    // Fields of 4 bytes put the 27th at (27 - 1) * 4 = 104. The order differs from the instance's
    // own array, where top comes before right.
    memcpy(box, bytes.data() + 104, sizeof box);
    EXPECT_EQ(box[0], 21);
    EXPECT_EQ(box[1], 23);
    EXPECT_EQ(box[2], 22);
    EXPECT_EQ(box[3], 24);

    Instance* dst = Make(0);
    // The record was made without this bit, so finding it set after reading proves that the
    // target's own value survived.
    dst->m_Instflags |= INSTFLAG_ON_LAYER;
    RecordBuffer in(bytes);
    ASSERT_TRUE(dst->Deserialise(&in.buffer, true));
    EXPECT_EQ(dst->m_ID, 123456);
    EXPECT_EQ(dst->m_Instflags, src->m_Instflags | INSTFLAG_ON_LAYER);  // the live 0x400 is kept
    EXPECT_EQ(dst->i_objectindex, 1);
    EXPECT_EQ(dst->m_pObject, &s_objects[1]);
    EXPECT_EQ(dst->i_lastImageNumber, -1);
    // One list of member pointers can hold only one type, here the float fields. The sprite, mask
    // and blend fields are compared separately below.
    for (auto field : {&Instance::i_imageindex, &Instance::i_imagespeed, &Instance::i_imagescalex,
                       &Instance::i_imagescaley, &Instance::i_imageangle, &Instance::i_imagealpha, &Instance::i_depth,
                       &Instance::i_x, &Instance::i_y, &Instance::i_xstart, &Instance::i_ystart,
                       &Instance::i_xprevious, &Instance::i_yprevious, &Instance::i_direction, &Instance::i_speed,
                       &Instance::i_friction, &Instance::i_gravitydir, &Instance::i_gravity, &Instance::i_hspeed,
                       &Instance::i_vspeed})
        EXPECT_EQ(dst->*field, src->*field);
    EXPECT_EQ(dst->i_spriteindex, 3);
    EXPECT_EQ(dst->i_maskindex, 2);
    EXPECT_EQ(dst->i_imageblend, 0x123456u);
    for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(dst->i_bbox[i], src->i_bbox[i]) << i;
    for (int32_t n = 0; n < 12; ++n) EXPECT_EQ(dst->GetAlarm(n), 100 + n);
    ASSERT_NE(dst->pPath, nullptr);
    const InstancePathState& p = *dst->pPath;
    EXPECT_EQ(p.i_pathindex, 5);
    EXPECT_EQ(p.i_pathposition, 0.25f);
    EXPECT_EQ(p.i_pathpositionprevious, 1.0f);  // 1.5 in the record
    EXPECT_EQ(p.i_pathspeed, 3);
    EXPECT_EQ(p.i_pathscale, 4);
    EXPECT_EQ(p.i_pathorientation, 90);
    EXPECT_EQ(p.i_pathend, 2);
    EXPECT_EQ(p.i_pathxstart, 50);
    EXPECT_EQ(p.i_pathystart, 60);
    EXPECT_EQ(p.i_timelineindex, 7);
    EXPECT_EQ(p.i_timelineprevposition, 0.5f);
    EXPECT_EQ(p.i_timelineposition, 0.75f);
    EXPECT_EQ(p.i_timelinespeed, 2);
    EXPECT_EQ(dst->m_LayerID, 77);
    EXPECT_EQ(ScriptObject_FindMemberByName(dst, "hp")->real, 42);
    EXPECT_STREQ(TextOf(ScriptObject_FindMemberByName(dst, "tag")), "boss");

    // Without persistence in the record, the bit is cleared; a live 0x400 is
    // not taken from the record either.
    src->m_Instflags = (src->m_Instflags & ~INSTFLAG_PERSISTENT) | INSTFLAG_ON_LAYER;
    // The record names object 1, whose definition is persistent, so a bit taken from the
    // definition instead of the record would show here.
    Instance* plain = Make(0);
    RecordBuffer again(RecordOf(src));
    ASSERT_TRUE(plain->Deserialise(&again.buffer, false));
    EXPECT_FALSE(plain->m_Instflags & INSTFLAG_PERSISTENT);
    EXPECT_FALSE(plain->m_Instflags & INSTFLAG_ON_LAYER);
}

TEST_F(Instances, TruncatedRecordsAreRefusedAndChangeNothing) {
    std::vector<uint8_t> bytes = RecordOf(Distinctive());
    Instance* dst = Make(0, 1, 2);
    // Cuts the record at every length from 0 to one byte short. The same target is used
    // throughout, so a partial write shows at the length that caused it.
    for (size_t n = 0; n < bytes.size(); ++n) {
        RecordBuffer in(std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(n)));
        bool read = true;
        // A short record may be refused by a false result or by an exception from the buffer;
        // either counts, as long as the instance is unchanged.
        try {
            read = dst->Deserialise(&in.buffer, true);
        } catch (const QBWFLException&) {
            read = false;
        }
        EXPECT_FALSE(read) << n;
        ASSERT_EQ(dst->i_x, 1) << n;
        ASSERT_EQ(dst->m_ID, 100001) << n;
        ASSERT_EQ(dst->m_pMembers, nullptr) << n;
    }
}

TEST_F(Instances, MemberCountsAndIdsAreCheckedAgainstTheRecord) {
    Instance* src = Make(0);
    std::vector<uint8_t> bytes = RecordOf(src);  // no path state, no members
    ASSERT_GE(bytes.size(), 8u);
    // Without path state or members the record ends in its 4-byte member count, so the last four
    // bytes can be overwritten to forge one.
    size_t countAt = bytes.size() - 4;
    auto put = [](std::vector<uint8_t>& b, size_t at, int32_t v) { memcpy(b.data() + at, &v, 4); };

    std::vector<uint8_t> huge = bytes;
    put(huge, countAt, 0x7FFFFFFF);
    std::vector<uint8_t> negative = bytes;
    put(negative, countAt, -1);
    std::vector<uint8_t> badId = bytes;
    // This count of 1 is followed by 16 bytes, so there is data to read, and the first four of
    // them hold the negative id -5.
    put(badId, countAt, 1);
    badId.resize(badId.size() + 16, 0);
    put(badId, countAt + 4, -5);
    for (const auto& record : {huge, negative, badId}) {
        Instance* dst = Make(0, 1, 2);
        RecordBuffer in(record);
        EXPECT_EQ(ThrownMessage([&] { dst->Deserialise(&in.buffer, false); }), "Instance record is truncated or malformed");
        EXPECT_EQ(dst->m_pMembers, nullptr);
    }
}

TEST_F(Instances, ActivationChangesAreRecordedOncePerState) {
    static int recorded, listChanges;
    // Statics keep their values when the test is repeated in one process, so they are zeroed on
    // each run.
    recorded = listChanges = 0;
    InstanceServices services = FakeServices();
    services.recordActivationChange = [](Instance*) { ++recorded; };
    services.instanceListChanged = [] { ++listChanges; };
    Instance_SetServices(services);
    Instance* inst = Make();
    inst->Deactivate();
    EXPECT_TRUE(inst->m_Instflags & INSTFLAG_DEACTIVATED);
    EXPECT_EQ(recorded, 1);
    EXPECT_EQ(listChanges, 1);
    inst->Deactivate();
    EXPECT_EQ(listChanges, 1);  // no change, no flags raised
    // With this bit set, activating and deactivating must still report a changed list: the three
    // real changes give 3, and the repeated Deactivate adds nothing.
    inst->m_Instflags |= INSTFLAG_ACTIVATION_TRACKED;
    inst->Activate();
    EXPECT_FALSE(inst->m_Instflags & INSTFLAG_DEACTIVATED);
    EXPECT_EQ(listChanges, 2);
    inst->SetDeactivated(true);
    EXPECT_EQ(listChanges, 3);
}

TEST_F(Instances, TheWithListIsHandedOverAndEmptied) {
    Instance* a = Make();
    Instance* b = Make();
    Instance* c = Make();
    for (Instance* i : {a, b, c}) WithList_Append(i);
    cArray<Instance*> targets;
    Instance* current = nullptr;
    // The list comes back in order of appending, except that slot 0 is null and the last instance,
    // c, is returned as the current one. Both the head and the instances' links end up pointing at
    // themselves, which is the empty state.
    VM_TakeWithList(&targets, &current);
    ASSERT_EQ(targets.length, 3);
    EXPECT_EQ(targets.items[0], nullptr);
    EXPECT_EQ(targets.items[1], a);
    EXPECT_EQ(targets.items[2], b);
    EXPECT_EQ(current, c);
    EXPECT_EQ(g_WithList.next, &g_WithList);
    EXPECT_EQ(a->m_WithLink.next, &a->m_WithLink);
    // Taking from an empty list must also clear what the earlier call left in both outputs.
    VM_TakeWithList(&targets, &current);
    EXPECT_EQ(targets.length, 0);
    EXPECT_EQ(current, nullptr);
    targets.Destroy();
}

TEST_F(Instances, TheInstanceMapFindsEveryIdAndWalksBucketByBucketNewestFirst) {
    ObjectModel_StaticInit();
    constexpr int32_t kBase = 100000;  // bucket 160
    const int32_t shared[] = {kBase, kBase + kInstanceMapBuckets, kBase + 2 * kInstanceMapBuckets,
                              kBase + 3 * kInstanceMapBuckets};
    // Adding multiples of the bucket count keeps an id in the same bucket. The id kBase + 1 goes
    // in second but is walked last, since its bucket comes after; within the shared bucket the
    // latest insertion comes first.
    for (int32_t id : {shared[0], kBase + 1, shared[1], shared[2], shared[3]})
        InstanceMap_Insert(new Instance(id, 0, false, 0, 0));
    auto walk = [] {
        std::vector<int32_t> ids;
        InstanceMap_ForEach([](Instance* inst, void* out) { static_cast<std::vector<int32_t>*>(out)->push_back(inst->m_ID); },
                            &ids);
        return ids;
    };
    EXPECT_EQ(walk(), (std::vector<int32_t>{shared[3], shared[2], shared[1], shared[0], kBase + 1}));
    // The pointer is fetched first because the id can no longer be found after removal. The entry
    // leaves the map before the instance is deleted, so the map never holds a dangling pointer.
    Instance* middle = InstanceMap_Find(shared[2]);
    InstanceMap_Remove(shared[2]);
    delete middle;
    EXPECT_EQ(walk(), (std::vector<int32_t>{shared[3], shared[1], shared[0], kBase + 1}));
    Instance* replacement = new Instance(shared[1], 0, false, 0, 0);
    Instance* replaced = InstanceMap_Find(shared[1]);
    // Inserting an id that is present replaces the instance in its entry, so the count stays at 4.
    // The map does not delete the old instance, which is why the test does.
    InstanceMap_Insert(replacement);
    delete replaced;
    EXPECT_EQ(InstanceMap_Find(shared[1]), replacement) << "the id's entry takes the new instance";
    EXPECT_EQ(InstanceMap_Count(), 4);

    // Thousands in and half of them out again, the index shrinking on the way.
    std::vector<int32_t> many;
    for (int32_t i = 0; i < 3000; ++i) many.push_back(200000 + i * 7);
    for (int32_t id : many) InstanceMap_Insert(new Instance(id, 0, false, 0, 0));
    // Removes the even positions, 1500 of 3000, so that each remaining id must still be found
    // although its neighbours are gone. The four earlier entries remain as well.
    for (size_t i = 0; i < many.size(); i += 2) {
        Instance* inst = InstanceMap_Find(many[i]);
        ASSERT_NE(inst, nullptr) << many[i];
        InstanceMap_Remove(many[i]);
        delete inst;
    }
    for (size_t i = 0; i < many.size(); ++i)
        EXPECT_EQ(InstanceMap_Find(many[i]) != nullptr, i % 2 == 1) << many[i];
    EXPECT_EQ(InstanceMap_Count(), 4 + 1500);
    EXPECT_EQ(walk().size(), 4u + 1500u);
    InstanceMap_Destroy();
    EXPECT_EQ(InstanceMap_Count(), 0);
}

TEST_F(Instances, TheInstanceMapFindsInstancesByIdAndDeletesThemAtExit) {
    ObjectModel_StaticInit();
    Instance* a = new Instance(100010, 0, false, 0, 0);
    Instance* b = new Instance(100010 + kInstanceMapBuckets, 0, false, 0, 0);  // same bucket
    InstanceMap_Insert(a);
    InstanceMap_Insert(b);
    EXPECT_EQ(InstanceMap_Find(100010), a);
    EXPECT_EQ(InstanceMap_Find(100010 + kInstanceMapBuckets), b);
    EXPECT_EQ(InstanceMap_Find(100011), nullptr);
    InstanceMap_Remove(100010);
    EXPECT_EQ(InstanceMap_Find(100010), nullptr);
    EXPECT_EQ(InstanceMap_Find(100010 + kInstanceMapBuckets), b);
    // Counted after a was removed from the map. Removal only unlinks, so a is still alive, and
    // destroying the map lowers the count by b alone.
    int32_t objects = GC_ObjectCount();
    InstanceMap_Destroy();
    EXPECT_EQ(GC_ObjectCount(), objects - 1);  // b is gone with the map
    EXPECT_EQ(InstanceMap_Count(), 0);
}
