// Instance (object kind 1, class "[[Instance]]"): a run-time instance of an
// object definition placed in a room. Its members are the instance variables;
// beyond them it holds the built-in state the engine reads every frame:
// position, motion, sprite and image state, bounding box, alarms, path and
// time-line state, mask, depth and its list links.
//
// The setters keep motion consistent (direction and speed against hspeed
// and vspeed) and mark the bounding box dirty for the collision tree. What
// the instance needs of the rooms, sprites, physics and skeleton subsystems
// comes through InstanceServices; a service left null is done without.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/growable_array.h"
#include "value/object_list_node.h"
#include "value/script_object.h"

class IBuffer;
class Instance;
class CObject;
class CPhysicsObject;
class SkeletonInstance;

// m_Instflags bits.
constexpr uint32_t INSTFLAG_DESTROYED = 0x1;
constexpr uint32_t INSTFLAG_DEACTIVATED = 0x2;
constexpr uint32_t INSTFLAG_CREATED = 0x4;
constexpr uint32_t INSTFLAG_BBOX_DIRTY = 0x8;
constexpr uint32_t INSTFLAG_VISIBLE = 0x10;
constexpr uint32_t INSTFLAG_SOLID = 0x20;
constexpr uint32_t INSTFLAG_PERSISTENT = 0x40;
constexpr uint32_t INSTFLAG_DESTROY_STARTED = 0x80;
constexpr uint32_t INSTFLAG_RECT_COLLISION = 0x200;
constexpr uint32_t INSTFLAG_ON_LAYER = 0x400;
constexpr uint32_t INSTFLAG_TIMELINE_RUNNING = 0x800;
constexpr uint32_t INSTFLAG_TIMELINE_LOOPING = 0x1000;
constexpr uint32_t INSTFLAG_PLAIN_TRANSFORM = 0x4000;
constexpr uint32_t INSTFLAG_IN_COLLISION_TREE = 0x8000;
constexpr uint32_t INSTFLAG_IN_SEQUENCE = 0x20000;
constexpr uint32_t INSTFLAG_OBJECT_CHANGED = 0x40000;
constexpr uint32_t INSTFLAG_ACTIVATION_TRACKED = 0x80000;
constexpr uint32_t INSTFLAG_AWAITING_DESTROY = 0x100000;
constexpr uint32_t INSTFLAG_MANAGED = 0x200000;
constexpr uint32_t INSTFLAG_DRAWN_BY_SEQUENCE = 0x1000000;

// Object definition flags read here.
constexpr uint32_t OBJDEF_SOLID = 0x1;
constexpr uint32_t OBJDEF_VISIBLE = 0x2;
constexpr uint32_t OBJDEF_PERSISTENT = 0x4;
constexpr uint32_t OBJDEF_COLLISION_PARTICIPANT = 0x28;
constexpr uint32_t OBJDEF_MANAGED = 0x80;

// What an instance reads of its object definition.
struct ObjectDefinitionInfo {
    uint32_t flags;
    int32_t spriteIndex;
    int32_t maskIndex;
    int32_t depth;
    bool usesPhysics;
};

// What an instance reads of a sprite.
struct SpriteInfo {
    float bboxLeft, bboxTop, bboxRight, bboxBottom;
    int32_t originX, originY;
    int32_t frameCount;
    int32_t kind;           // 2: skeleton
    int32_t collisionKind;  // 1: rectangle, 3: skeleton
    bool nineSlice;
    float sequenceLength;        // the sequence that drives the sprite; 0 for none
    float sequenceFirstFramePos;
};
constexpr int32_t kSpriteKindSkeleton = 2;
constexpr int32_t kCollisionKindRectangle = 1;
constexpr int32_t kCollisionKindSkeleton = 3;

struct InstanceServices {
    // Rooms, objects and instances.
    CObject* (*findObject)(int32_t objectIndex);
    void (*objectInfo)(const CObject* object, ObjectDefinitionInfo* out);
    void (*objectAddInstance)(CObject* object, Instance* inst);
    void (*objectRemoveInstance)(CObject* object, Instance* inst);
    void (*collisionMarkDirty)(Instance* inst);
    void (*collisionUpdate)(Instance* inst);
    void (*collisionBBoxChanged)(Instance* inst, const float oldBox[4]);
    void (*removeFromRoomLists)(Instance* inst);
    void (*recordObjectChange)(Instance* inst);      // once per step
    void (*recordActivationChange)(Instance* inst);  // once per step
    void (*instanceListChanged)();
    // Physics: the body of an instance changed into an object that uses
    // physics, in the current room's world.
    void (*buildPhysicsFixture)(Instance* inst);
    // Physics: destroys the body in the world that made it and deletes it.
    void (*destroyPhysicsBody)(CPhysicsObject* body);
    // Sprites.
    bool (*spriteInfo)(int32_t spriteIndex, SpriteInfo* out);  // false: no such sprite
    void (*nineSliceBBox)(int32_t spriteIndex, float xscale, float yscale, float out[4]);
    // Skeletons.
    SkeletonInstance* (*skeletonCreate)(int32_t spriteIndex);
    SkeletonInstance* (*skeletonCopy)(const SkeletonInstance* state);
    void (*skeletonDelete)(SkeletonInstance* state);
    bool (*skeletonMatches)(const SkeletonInstance* state, int32_t spriteIndex);
    float (*skeletonFrameCount)(SkeletonInstance* state);  // the animation's length in frames
    void (*skeletonScaleFrame)(SkeletonInstance* state, float factor);
    bool (*skeletonBBox)(SkeletonInstance* state, float box[4], float frame, float x, float y, float xscale,
                         float yscale, float angle);
    bool (*skeletonChanged)(SkeletonInstance* state, float frame);
    // Sets the engine's current skeleton-collision instance; gives the previous one.
    Instance* (*setSkeletonCollisionInstance)(Instance* inst);
    // The world's collision option: every instance stays in the collision tree
    // (null: off).
    bool (*collisionAllIndexed)();
    // The world's depth of an object that is no instance (null: 0).
    float (*defaultDepth)();
};
void Instance_SetServices(const InstanceServices& services);
const InstanceServices& Instance_GetServices();
// True when the world keeps every instance in the collision tree
// (InstanceServices::collisionAllIndexed).
bool Instance_CollisionAllIndexed();

// Game state the instance reads (kept by the room, layer and loading code).
extern int64_t g_EventPassCounter;
extern bool g_IntegerBBoxOption;      // the game's integer-bounding-box option
extern int32_t g_InstanceVariableCount;

// A link of an instance into one of the engine's circular instance lists.
struct InstanceLink {
    InstanceLink* next;
    InstanceLink* prev;
    void* ownerList;  // null while unlinked
    Instance* instance;
};

// The path-and-timeline state, made on first use.
struct InstancePathState {
    int32_t i_pathindex = -1;
    float i_pathposition = 0;
    float i_pathpositionprevious = 0;
    float i_pathspeed = 0;
    float i_pathscale = 0;
    float i_pathorientation = 0;
    int32_t i_pathend = 0;
    float i_pathxstart = 0;
    float i_pathystart = 0;
    int32_t i_timelineindex = -1;
    float i_timelineprevposition = 0;
    float i_timelineposition = 0;
    float i_timelinespeed = 1.0f;
};

enum BBoxSide { BBOX_LEFT = 0, BBOX_TOP = 1, BBOX_RIGHT = 2, BBOX_BOTTOM = 3 };

class Instance : public ScriptObject {
public:
    Instance(int32_t id, int32_t objectIndex, bool linkToObject, float x, float y);
    ~Instance() override;

    // Games make and free instances by the thousand a frame: their storage
    // is recycled across frames (core/recycled_blocks.h).
    static void* operator new(std::size_t size);
    static void operator delete(void* p, std::size_t size) noexcept;

    bool Mark(uint32_t* bitmap, int32_t bitCount) override;
    void Free(bool keep) override;
    void FreeDeferred(bool keep, GCDecrefList* list) override;
    void ClearWeakRefs() override;

    // Object definition.
    void SetObjectIndex(int32_t objectIndex, bool link);
    void ChangeObject(int32_t objectIndex);
    void RelinkObject();
    void UnlinkFromObject();
    // Its object's instance lists, entered at most once: out of them while
    // deactivated or while its persistent room waits for the next visit.
    void EnterObjectLists();
    void LeaveObjectLists();

    void Activate();
    void Deactivate();
    void SetDeactivated(bool deactivated);

    void CopyFrom(const Instance* source, bool link);

    // Setters.
    void SetPosition(float x, float y);
    void SetSpriteIndex(int32_t index);
    void SetMaskIndex(int32_t index);
    void SetImageXScale(float scale);
    void SetImageYScale(float scale);
    void SetImageAngle(float angle);
    void SetDirection(float direction);
    void SetSpeed(float speed);
    void SetHspeed(float hspeed);
    void SetVspeed(float vspeed);
    void SetAlarm(int32_t n, int32_t value);
    void SetPathIndex(int32_t index);
    void SetPathPosition(float position);
    void SetPathPositionPrevious(float position);

    // Getters.
    int32_t GetAlarm(int32_t n) const;
    float GetImageIndex();
    float GetImageNumber();
    SkeletonInstance* GetSkeletonState();
    SkeletonInstance* GetMaskSkeletonState();
    SkeletonInstance* GetCollisionSkeleton();
    float GetCollisionFrame(bool consume);
    bool UsesSkeletonCollision();
    bool HasSkeletonState();
    InstancePathState* PathState();  // made when absent

    void ComputeBoundingBox(bool updateCollisionTree);
    void UpdateBoundingBoxIfDirty(bool updateCollisionTree);

    void DestroyPhysicsBody();

    // The instance save record (defined with the buffer, in
    // data/instance_record.cpp). Serialise gives false when the buffer refused
    // a write. Deserialise reads the whole record before it changes anything:
    // a truncated or malformed record is refused (false) and leaves the
    // instance as it was.
    bool Serialise(IBuffer* buffer);
    bool Deserialise(IBuffer* buffer, bool relink);

    int64_t m_PassStamp;
    int64_t m_CollisionPassStamp = 0;  // the Collision event pass in which it last searched
    int32_t m_CollisionHandle = -1;    // its collision tree entry's handle (valid while 0x8000 is set)
    CObject* m_pObject = nullptr;
    CPhysicsObject* m_pPhysicsObject = nullptr;
    SkeletonInstance* m_pSkeleton = nullptr;
    SkeletonInstance* m_pMaskSkeleton = nullptr;
    ScriptObject* m_pAttached = nullptr;  // kept alive by the instance
    // The entries in its object's two lists, in the record: a walk of a list
    // reads the next instance where it reads the next entry.
    ObjectInstanceNode m_ListNodes[2] = {};
    uint32_t m_Instflags = INSTFLAG_DRAWN_BY_SEQUENCE;
    int32_t m_ID;
    int32_t i_objectindex = 0;
    int32_t i_spriteindex = -1;
    float i_sequencePos = 0;
    float i_lastSequencePos = 0;
    float i_sequenceDir = 1;
    float i_imageindex = 0;
    float m_FrameOffset = 0;  // pending frame advance consumed by collision-frame reads
    float i_imagespeed = 1;
    float i_imagescalex = 1;
    float i_imagescaley = 1;
    float i_imageangle = 0;
    float i_imagealpha = 1;
    uint32_t i_imageblend = 0xFFFFFF;
    float i_x;
    float i_y;
    float i_xstart;
    float i_ystart;
    float i_xprevious;
    float i_yprevious;
    float i_direction = 0;
    float i_speed = 0;
    float i_friction = 0;
    float i_gravitydir = 270;
    float i_gravity = 0;
    float i_hspeed = 0;
    float i_vspeed = 0;
    float i_bbox[4] = {0, 0, 0, 0};  // left, top, right, bottom
    int32_t timer[12];
    int32_t m_Reserved[2] = {-1, -1};
    InstancePathState* pPath = nullptr;
    void* m_Pointers[2] = {nullptr, nullptr};
    CObject* m_pPreviousObject = nullptr;
    // Its entries in the object lists (world/object_table.h), oldest first.
    ObjectInstanceNode* m_pObjectNodes = nullptr;
    int32_t m_LayerID = -1;
    int32_t i_maskindex = -1;
    int16_t m_nMouseOver = 2;
    InstanceLink m_CollisionLink;
    InstanceLink m_SolidLink;
    InstanceLink m_WithLink;
    float i_depth = 0;
    float i_lastImageNumber = -1;
    int32_t m_Reserved2 = -1;

private:
    void MarkBBoxDirty();
    void DeleteSkeletonStates();
    void ApplySolidity(const ObjectDefinitionInfo& info, uint32_t solidBits);
    void RecomputeDirectionAndSpeed();
    void RecomputeSpeeds();
    void UpdatePlainTransform();

    bool m_InObjectLists = false;
};

// Freed instances' blocks waiting for the next instance.
int64_t Instance_StorageWaiting();
// Starts the loads of the parts of the record that destroying an instance
// reads (kind and generation, object, flags and id, list links), for the
// instance a walk comes to next.
void Instance_Prefetch(const Instance* inst);

// The shared prototype of all instances.
ScriptObject* Instance_GetPrototype();
// An instance's depth, or the global default depth for any other object.
float Instance_GetDepth(const ScriptObject* obj);

// The virtual machine's with-iteration list (circular, with this sentinel).
extern InstanceLink g_WithList;
void WithList_Append(Instance* inst);
// Empties the with-iteration list: dest receives null followed by every
// instance but the last, and *current becomes the last one (null when the
// list was empty).
void VM_TakeWithList(cArray<Instance*>* dest, Instance** current);
