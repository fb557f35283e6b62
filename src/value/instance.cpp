/*
 * Builds, changes, copies and tears down the instances that live in a room, and keeps their
 * derived state (speeds, skeletons, bounding box) in step with the fields it comes from. Objects,
 * sprites, physics and collision are reached through one shared table of service functions, in
 * which an absent entry turns the request into a no-op or a default. Setters that affect the shape
 * only mark the box dirty; UpdateBoundingBoxIfDirty later recomputes it through
 * ComputeBoundingBox. An object change comes in two steps: ChangeObject swaps the definition, and
 * RelinkObject afterwards moves the instance between the object lists. At the end stands a
 * circular list threaded through the instances, which WithList_Append fills and VM_TakeWithList
 * empties.
 */
#include "value/instance.h"

#include <cmath>
#include <utility>

#include "core/fault.h"
#include "core/profiler.h"
#include "core/recycled_blocks.h"
#include "value/code_table.h"
#include "value/gc_barrier.h"
#include "value/object_container.h"
#include "value/var_map.h"

int64_t g_EventPassCounter = 0;
bool g_IntegerBBoxOption = false;
int32_t g_InstanceVariableCount = 0;
// The head of a circular list. It points to itself when the list is empty and carries no instance,
// so linking and unlinking need no null tests.
InstanceLink g_WithList = {&g_WithList, &g_WithList, nullptr, nullptr};

namespace {

// Entries may be null, so each use tests the pointer first, either by hand or through Call.
InstanceServices s_services{};
ScriptObject* s_prototype = nullptr;

constexpr float kPi = 3.1415927f;

float Radians(float degrees) { return degrees * kPi / 180.0f; }

// The nearest integer when v lies within 1e-4 of it, else v.
float Snap(float v) {
    // Removes the float noise of the trigonometry: cos of 90 degrees times a speed of 5 gives
    // about -2e-7, which becomes zero, while 0.25 stays as it is.
    float r = std::nearbyint(v);
    return std::fabs(v - r) < 1e-4f ? r : v;
}

// A link outside any list points to itself and has no ownerList; the ownerList is what tells
// whether Unlink is due.
void SelfLink(InstanceLink* link, Instance* inst) { *link = {link, link, nullptr, inst}; }

// The link ends up pointing to itself, so a second Unlink would change nothing. Its instance
// pointer is kept.
void Unlink(InstanceLink* link) {
    link->prev->next = link->next;
    link->next->prev = link->prev;
    link->next = link->prev = link;
    link->ownerList = nullptr;
}

// False for a negative index and when the service is absent. In those cases out is untouched,
// which is why callers pass a zeroed record.
bool SpriteOf(int32_t index, SpriteInfo* out) {
    return index >= 0 && s_services.spriteInfo && s_services.spriteInfo(index, out);
}

// Takes the address of the field so that the pointer is cleared with the state; a repeated call
// then finds null and does nothing.
void DeleteSkeleton(SkeletonInstance** state) {
    if (*state && s_services.skeletonDelete) s_services.skeletonDelete(*state);
    *state = nullptr;
}

// Drops the result of the service. Where a result matters, the caller tests the entry itself and
// picks its own default.
template <typename Fn, typename... Args>
void Call(Fn fn, Args... args) {
    if (fn) fn(args...);
}

}  // namespace

void Instance_SetServices(const InstanceServices& services) { s_services = services; }
bool Instance_CollisionAllIndexed() { return s_services.collisionAllIndexed && s_services.collisionAllIndexed(); }
const InstanceServices& Instance_GetServices() { return s_services; }

// Made on the first request and then shared by the instances, so the constructor and CopyFrom
// store the same pointer.
ScriptObject* Instance_GetPrototype() {
    if (!s_prototype) {
        s_prototype = Method_NewPrototype();
        s_prototype->m_pClassName = "[[Instance]]";
        GC_ForgetOnFreeAll(&s_prototype);
    }
    return s_prototype;
}

// Null and objects of another kind get the default depth, or 0 when that service is absent.
float Instance_GetDepth(const ScriptObject* obj) {
    if (obj && obj->m_Kind == OBJKIND_INSTANCE) return static_cast<const Instance*>(obj)->i_depth;
    return s_services.defaultDepth ? s_services.defaultDepth() : 0.0f;
}

// ---- construction and destruction -------------------------------------------------------

namespace {
// Never destroyed: instances are deleted until the process ends.
RecycledBlocks& Storage() {
    static auto* blocks = new RecycledBlocks(sizeof(Instance));
    return *blocks;
}
}  // namespace

// The constructor sets every member (each has its initialiser): a recycled
// block needs no clearing first.
void* Instance::operator new(std::size_t size) {
    // Only blocks of exactly this size are recycled; a larger derived class goes to the global
    // allocator.
    return size == sizeof(Instance) ? Storage().Take(false) : ::operator new(size);
}

// The size test must match the one in operator new, or a block would be returned to the allocator
// it did not come from.
void Instance::operator delete(void* p, std::size_t size) noexcept {
    if (size == sizeof(Instance))
        Storage().Give(p);
    else
        ::operator delete(p);
}

int64_t Instance_StorageWaiting() { return Storage().Waiting(); }

// Only hints to the processor: no field is read or changed as far as the program can tell.
void Instance_Prefetch(const Instance* inst) {
    __builtin_prefetch(&inst->m_Generation);
    __builtin_prefetch(&inst->m_pObject);
    __builtin_prefetch(&inst->m_Instflags);
    __builtin_prefetch(&inst->m_Pointers);
}

Instance::Instance(int32_t id, int32_t objectIndex, bool linkToObject, float x, float y)
    : ScriptObject(static_cast<uint32_t>(g_InstanceVariableCount), kDefaultKindUnset),
      m_PassStamp(g_EventPassCounter),
      m_ID(id),
      i_x(x),
      i_y(y),
      i_xstart(x),
      i_ystart(y),
      i_xprevious(x),
      i_yprevious(y) {
    // Most instances enter the container once made: their set entries load
    // while the rest of the record is set up.
    ObjectContainer_PrefetchAdd(this);
    // -1 is the resting value of an alarm, and also what GetAlarm answers for a number out of
    // range.
    for (int32_t& t : timer) t = -1;
    // The links are set up before SetObjectIndex, because that call hands this instance to
    // services.
    SelfLink(&m_CollisionLink, this);
    SelfLink(&m_SolidLink, this);
    SelfLink(&m_WithLink, this);
    SetObjectIndex(objectIndex, linkToObject);
    RegisterWithCollector();
    m_Kind = OBJKIND_INSTANCE;
    m_pPrototype = Instance_GetPrototype();
    // A pointer stored in an object that the collector already knows has to be reported through
    // the barrier.
    GC_WriteBarrier(this, m_pPrototype);
}

// Leaves everything that points to the instance before its memory goes. LeaveObjectLists has to
// run before the assertion, which checks that no object list still holds a node for it. Helpers
// already run by ClearWeakRefs may run again here, since each clears its own pointer or flag.
Instance::~Instance() {
    Call(s_services.removeFromRoomLists, this);
    DestroyPhysicsBody();
    delete pPath;
    pPath = nullptr;
    Call(s_services.collisionUpdate, this);
    LeaveObjectLists();
    WF_ASSERT(!m_pObjectNodes, "an instance freed while still entered in an object list");
    DeleteSkeletonStates();
    m_pAttached = nullptr;
    // The link lies inside this record, so the list would otherwise run through freed memory.
    if (m_WithLink.ownerList) Unlink(&m_WithLink);
}

// A false result from the base stops here, so the attached object is not visited again. The bitmap
// can be null with a count of 0: the verification mark calls it that way.
bool Instance::Mark(uint32_t* bitmap, int32_t bitCount) {
    if (!ScriptObject::Mark(bitmap, bitCount)) return false;
    GC_Remember(m_pAttached, false);
    return true;
}

void Instance::Free(bool keep) {
    // Without a list for deferred releases; FreeDeferred is the same path with one.
    FreeContentsAndDelete(keep, nullptr);
}

void Instance::FreeDeferred(bool keep, GCDecrefList* list) {
    FreeContentsAndDelete(keep, list);
}

void Instance::ClearWeakRefs() {
    // Ties to physics, object lists and skeletons are cut here already, ahead of the destructor.
    DestroyPhysicsBody();
    LeaveObjectLists();
    DeleteSkeletonStates();
    ScriptObject::ClearWeakRefs();
}

void Instance::DestroyPhysicsBody() {
    if (m_pPhysicsObject) Call(s_services.destroyPhysicsBody, m_pPhysicsObject);
    m_pPhysicsObject = nullptr;
}

// An object change waiting for RelinkObject leaves the instance in its
// previous object's lists.
void Instance::LeaveObjectLists() {
    // After a change from A to B, m_pObject is B while the lists still hold the instance under A,
    // so A is the one to leave.
    CObject* listed = m_pPreviousObject ? m_pPreviousObject : m_pObject;
    if (m_InObjectLists && listed) Call(s_services.objectRemoveInstance, listed, this);
    m_InObjectLists = false;
}

void Instance::EnterObjectLists() {
    // The flag guards against a double entry, which a single removal would not undo.
    if (m_InObjectLists || !m_pObject) return;
    Call(s_services.objectAddInstance, m_pObject, this);
    m_InObjectLists = true;
}

void Instance::DeleteSkeletonStates() {
    DeleteSkeleton(&m_pSkeleton);
    DeleteSkeleton(&m_pMaskSkeleton);
}

void Instance::MarkBBoxDirty() {
    // The flag makes the next UpdateBoundingBoxIfDirty recompute, and the service tells the
    // collision side. Code that sets only the flag skips that second half.
    m_Instflags |= INSTFLAG_BBOX_DIRTY;
    Call(s_services.collisionMarkDirty, this);
}

// ---- object definition ----------------------------------------------------------------

void Instance::ApplySolidity(const ObjectDefinitionInfo& info, uint32_t solidBits) {
    // solidBits carries INSTFLAG_SOLID plus whatever else the caller wants set, but these extras
    // are applied for a solid object only. A non-solid one just loses INSTFLAG_SOLID, so callers
    // still call MarkBBoxDirty themselves.
    if (info.flags & OBJDEF_SOLID) {
        m_Instflags |= solidBits;
        Call(s_services.collisionMarkDirty, this);
    } else {
        m_Instflags &= ~INSTFLAG_SOLID;
        if (!Instance_CollisionAllIndexed() && !(info.flags & OBJDEF_COLLISION_PARTICIPANT)) Call(s_services.collisionUpdate, this);
    }
    // Both flags are taken over from the definition; what the instance had before is lost.
    m_Instflags = (m_Instflags & ~(INSTFLAG_VISIBLE | INSTFLAG_PERSISTENT)) |
                  ((info.flags & OBJDEF_VISIBLE) ? INSTFLAG_VISIBLE : 0) |
                  ((info.flags & OBJDEF_PERSISTENT) ? INSTFLAG_PERSISTENT : 0);
}

void Instance::SetObjectIndex(int32_t objectIndex, bool link) {
    // Must come before m_pObject is replaced, since the removal needs the object under which the
    // instance is listed.
    LeaveObjectLists();
    // -1 is taken as object 0.
    i_objectindex = objectIndex == -1 ? 0 : objectIndex;
    m_pObject = s_services.findObject ? s_services.findObject(i_objectindex) : nullptr;
    // With an unknown object the instance stays unlisted, and its mask, depth and sprite keep
    // their values.
    if (!m_pObject) return;
    if (link) {
        Call(s_services.objectAddInstance, m_pObject, this);
        m_InObjectLists = true;
    }
    ObjectDefinitionInfo info{};
    Call(s_services.objectInfo, m_pObject, &info);
    i_maskindex = info.maskIndex;
    i_depth = static_cast<float>(info.depth);
    ApplySolidity(info, INSTFLAG_SOLID | INSTFLAG_BBOX_DIRTY);
    SetSpriteIndex(info.spriteIndex);
    m_Instflags = (m_Instflags & ~INSTFLAG_MANAGED) | ((info.flags & OBJDEF_MANAGED) ? INSTFLAG_MANAGED : 0);
    // Needed even after SetSpriteIndex, which returns early when the sprite is unchanged although
    // the mask may be new.
    MarkBBoxDirty();
}

void Instance::ChangeObject(int32_t objectIndex) {
    // Called before any field changes, so the service still sees the old object index.
    Call(s_services.recordObjectChange, this);
    i_objectindex = objectIndex;
    m_Instflags |= INSTFLAG_OBJECT_CHANGED;
    // Only the first change is noted: from A to B to C before a relink, this stays A, which is
    // where the lists still hold the instance.
    if (!m_pPreviousObject) m_pPreviousObject = m_pObject;
    m_pObject = s_services.findObject ? s_services.findObject(objectIndex) : nullptr;
    if (!m_pObject) return;
    ObjectDefinitionInfo info{};
    Call(s_services.objectInfo, m_pObject, &info);
    // Unlike SetObjectIndex, a change leaves the depth and INSTFLAG_MANAGED alone.
    i_maskindex = info.maskIndex;
    ApplySolidity(info, INSTFLAG_SOLID | INSTFLAG_BBOX_DIRTY | INSTFLAG_OBJECT_CHANGED);
    SetSpriteIndex(info.spriteIndex);
    // The old body goes even when the new object uses no physics. It has to go before the fixture
    // is built, or the new body would be the one destroyed.
    DestroyPhysicsBody();
    if (info.usesPhysics) Call(s_services.buildPhysicsFixture, this);
    MarkBBoxDirty();
}

// Completes ChangeObject. The instance is entered under the current object even if it was in no
// list before, and clearing m_pPreviousObject lets the next change note its own starting object.
void Instance::RelinkObject() {
    CObject* previous = m_pPreviousObject ? m_pPreviousObject : m_pObject;
    if (m_InObjectLists && previous) Call(s_services.objectRemoveInstance, previous, this);
    m_InObjectLists = false;
    m_pPreviousObject = nullptr;
    if (m_pObject) {
        Call(s_services.objectAddInstance, m_pObject, this);
        m_InObjectLists = true;
    }
}

void Instance::UnlinkFromObject() {
    Call(s_services.removeFromRoomLists, this);
    Call(s_services.collisionUpdate, this);
    LeaveObjectLists();
}

// ---- activation -------------------------------------------------------------------------

void Instance::Activate() {
    // Activate records when the tracking flag is set, Deactivate when it is not. Both do so before
    // testing the state, so a call that changes nothing else can still be recorded.
    if (m_Instflags & INSTFLAG_ACTIVATION_TRACKED) Call(s_services.recordActivationChange, this);
    if (!(m_Instflags & INSTFLAG_DEACTIVATED)) return;
    Call(s_services.collisionMarkDirty, this);
    m_Instflags &= ~INSTFLAG_DEACTIVATED;
    Call(s_services.instanceListChanged);
}

void Instance::Deactivate() {
    if (!(m_Instflags & INSTFLAG_ACTIVATION_TRACKED)) Call(s_services.recordActivationChange, this);
    if (m_Instflags & INSTFLAG_DEACTIVATED) return;
    m_Instflags |= INSTFLAG_DEACTIVATED;
    Call(s_services.instanceListChanged);
}

void Instance::SetDeactivated(bool deactivated) {
    // The early return guarantees that the states differ, so the toggle below gives the wanted
    // one. Unlike Activate and Deactivate, this neither records the change nor marks the collision
    // side.
    if (((m_Instflags & INSTFLAG_DEACTIVATED) != 0) == deactivated) return;
    m_Instflags ^= INSTFLAG_DEACTIVATED;
    Call(s_services.instanceListChanged);
}

// ---- copying ------------------------------------------------------------------------------

void Instance::CopyFrom(const Instance* src, bool link) {
    // First of all, while m_pObject still names the object whose lists hold this instance.
    LeaveObjectLists();
    // No frame count has been seen yet, so the first GetImageIndex does not rescale the copied
    // image index.
    i_lastImageNumber = -1;
    m_ID = src->m_ID;
    i_spriteindex = src->i_spriteindex;
    i_sequencePos = src->i_sequencePos;
    i_lastSequencePos = src->i_lastSequencePos;
    i_sequenceDir = src->i_sequenceDir;
    i_imageindex = src->i_imageindex;
    m_FrameOffset = src->m_FrameOffset;
    i_imagespeed = src->i_imagespeed;
    i_imagescalex = src->i_imagescalex;
    i_imagescaley = src->i_imagescaley;
    i_imageangle = src->i_imageangle;
    i_imagealpha = src->i_imagealpha;
    i_imageblend = src->i_imageblend;
    i_maskindex = src->i_maskindex;
    i_depth = src->i_depth;
    i_x = src->i_x;
    i_y = src->i_y;
    i_xstart = src->i_xstart;
    i_ystart = src->i_ystart;
    i_xprevious = src->i_xprevious;
    i_yprevious = src->i_yprevious;
    i_direction = src->i_direction;
    i_speed = src->i_speed;
    i_friction = src->i_friction;
    i_gravitydir = src->i_gravitydir;
    i_gravity = src->i_gravity;
    i_hspeed = src->i_hspeed;
    i_vspeed = src->i_vspeed;
    // Called for its notice to the collision side; the flag itself arrives again with the source's
    // flags further down.
    if (src->m_Instflags & INSTFLAG_BBOX_DIRTY) MarkBBoxDirty();
    for (int32_t i = 0; i < 4; ++i) i_bbox[i] = src->i_bbox[i];
    i_objectindex = src->i_objectindex;
    m_pObject = src->m_pObject;
    if (link && m_pObject) {
        Call(s_services.objectAddInstance, m_pObject, this);
        m_InObjectLists = true;
    }
    for (int32_t i = 0; i < 12; ++i) timer[i] = src->timer[i];
    // A source without members leaves this instance's own members in place.
    if (src->m_pMembers) {
        // The copy's members replace the old ones.
        ScriptObject_FreeContents(this, false, nullptr);
        // Set again after the contents were freed, and reported to the collector as in the
        // constructor.
        m_pPrototype = Instance_GetPrototype();
        GC_WriteBarrier(this, m_pPrototype);
        m_pMembers = VarMap::Create();
        GCContextScope holder(this);
        src->m_pMembers->ForEach([this](int32_t id, RValue* from) {
            // Empty entries are skipped, so each cell inserted below holds a copied value.
            if (!from) return;
            m_pMembers->MakeRoom();
            RValue* cell = m_pMembers->TakeCell();
            ObjectModel_CopyValueRef(cell, from);
            m_pMembers->Insert(id, cell);
        });
    }
    // Comes after the steps that change flags and overwrites them all. List membership is a
    // separate member, so it is not taken from the source.
    m_Instflags = src->m_Instflags;
    if (src->pPath) {
        // The copy gets its own path record, so moving one instance along its path leaves the
        // other where it is.
        InstancePathState* path = PathState();
        *path = *src->pPath;
        SetPathPosition(path->i_pathposition);
    }
    m_Pointers[0] = src->m_Pointers[0];
    m_Pointers[1] = src->m_Pointers[1];
    // Old states are released before the fields are overwritten. Without a copy service both stay
    // null, and GetSkeletonState or GetMaskSkeletonState makes new ones when asked.
    DeleteSkeletonStates();
    if (s_services.skeletonCopy) {
        if (src->m_pSkeleton) m_pSkeleton = s_services.skeletonCopy(src->m_pSkeleton);
        if (src->m_pMaskSkeleton) m_pMaskSkeleton = s_services.skeletonCopy(src->m_pMaskSkeleton);
    }
    m_LayerID = src->m_LayerID;
}

// ---- setters --------------------------------------------------------------------------------

void Instance::SetPosition(float x, float y) {
    // With a skeleton, setting the same position still marks the box dirty. The test may itself
    // create or drop the skeleton state.
    if (!GetSkeletonState() && x == i_x && y == i_y) return;
    i_x = x;
    i_y = y;
    MarkBBoxDirty();
}

void Instance::SetMaskIndex(int32_t index) {
    if (index == i_maskindex) return;
    i_maskindex = index;
    MarkBBoxDirty();
}

// The old skeleton goes as soon as the index changes, and GetSkeletonState then builds one if the
// new sprite needs it. The frame survives if the new sprite has it: image index 5.7 stays with 6
// frames, but becomes 0 with 4.
void Instance::SetSpriteIndex(int32_t index) {
    if (index == i_spriteindex) return;
    i_lastImageNumber = -1;
    i_spriteindex = index;
    DeleteSkeleton(&m_pSkeleton);
    SpriteInfo sprite{};
    bool exists = SpriteOf(index, &sprite);
    auto frame = static_cast<int32_t>(i_imageindex);
    bool keepFrame;
    if (exists) {
        if (sprite.kind == kSpriteKindSkeleton) GetSkeletonState();
        keepFrame = frame < sprite.frameCount;
    } else {
        // Without a sprite only an index of -1 or below is kept, since truncation turns -0.5 into
        // 0.
        keepFrame = frame < 0;
    }
    if (!keepFrame) {
        if (exists && sprite.sequenceLength > 0) i_sequencePos = sprite.sequenceFirstFramePos;
        i_imageindex = 0;
    }
    // An offset still waiting belongs to the old sprite's animation.
    m_FrameOffset = 0;
    MarkBBoxDirty();
}

void Instance::UpdatePlainTransform() {
    // The flag caches this test, so code that changes one of these five fields directly must call
    // this method to keep it true.
    bool plain = i_imagescalex == 1 && i_imagescaley == 1 && i_imageangle == 0 && i_imageblend == 0xFFFFFF &&
                 i_imagealpha == 1;
    if (plain)
        m_Instflags |= INSTFLAG_PLAIN_TRANSFORM;
    else
        m_Instflags &= ~INSTFLAG_PLAIN_TRANSFORM;
    MarkBBoxDirty();
}

void Instance::SetImageXScale(float scale) {
    if (scale == i_imagescalex) return;
    i_imagescalex = scale;
    UpdatePlainTransform();
}

void Instance::SetImageYScale(float scale) {
    if (scale == i_imagescaley) return;
    i_imagescaley = scale;
    UpdatePlainTransform();
}

void Instance::SetImageAngle(float angle) {
    if (angle == i_imageangle) return;
    i_imageangle = angle;
    UpdatePlainTransform();
}

// The y axis points down, hence the minus: direction 90 with speed 5 gives hspeed 0 and vspeed -5.
void Instance::RecomputeSpeeds() {
    float r = Radians(i_direction);
    i_hspeed = Snap(std::cos(r) * i_speed);
    i_vspeed = Snap(-std::sin(r) * i_speed);
    MarkBBoxDirty();
}

// The inverse of RecomputeSpeeds. With h = 3, v = 3 the angle is 45 and the direction 315; with v
// = -3 it is 45. The speed comes out as about 4.2426 both times.
void Instance::RecomputeDirectionAndSpeed() {
    float h = i_hspeed, v = i_vspeed;
    float direction;
    if (h != 0) {
        float a = std::atan2(v, h) * 180.0f / kPi;
        direction = a <= 0 ? -a : 360.0f - a;
    } else {
        // Straight up or down gives exact angles. Setting both components to 0 resets the
        // direction to 0, whereas SetSpeed(0) keeps it.
        direction = v > 0 ? 270.0f : v < 0 ? 90.0f : 0.0f;
    }
    // Snapping can turn 359.99997 into 360, so the remainder is taken afterwards to keep the
    // result below 360.
    i_direction = std::fmod(Snap(direction), 360.0f);
    i_speed = Snap(std::sqrt(h * h + v * v));
    MarkBBoxDirty();
}

void Instance::SetDirection(float direction) {
    // fmod keeps the sign of its argument: 450 becomes 90, and -90 stays -90 until the next line
    // makes it 270.
    float d = std::fmod(direction, 360.0f);
    if (d < 0) d += 360.0f;
    i_direction = d;
    RecomputeSpeeds();
}

void Instance::SetSpeed(float speed) {
    if (speed == i_speed) return;
    // A negative speed is kept and moves the instance backwards. A later change through SetHspeed
    // or SetVspeed yields a non-negative speed with the matching direction.
    i_speed = speed;
    RecomputeSpeeds();
}

void Instance::SetHspeed(float hspeed) {
    if (hspeed == i_hspeed) return;
    i_hspeed = hspeed;
    RecomputeDirectionAndSpeed();
}

void Instance::SetVspeed(float vspeed) {
    if (vspeed == i_vspeed) return;
    i_vspeed = vspeed;
    RecomputeDirectionAndSpeed();
}

void Instance::SetAlarm(int32_t n, int32_t value) {
    // Numbers outside 0 to 11 are ignored.
    if (n >= 0 && n < 12) timer[n] = value;
}

int32_t Instance::GetAlarm(int32_t n) const { return n >= 0 && n < 12 ? timer[n] : -1; }

// Made on first use, also by the setters, and owned by the instance until its destructor.
InstancePathState* Instance::PathState() {
    if (!pPath) pPath = new InstancePathState;
    return pPath;
}

void Instance::SetPathIndex(int32_t index) { PathState()->i_pathindex = index; }

namespace {
float ClampUnit(float v) { return v <= 0 ? 0.0f : v > 1 ? 1.0f : v; }
}  // namespace

void Instance::SetPathPosition(float position) { PathState()->i_pathposition = ClampUnit(position); }

void Instance::SetPathPositionPrevious(float position) { PathState()->i_pathpositionprevious = ClampUnit(position); }

// ---- sprites and skeletons --------------------------------------------------------------

bool Instance::HasSkeletonState() {
    SpriteInfo sprite{};
    // Only asks and never creates. The state has to fit the current sprite; without a matching
    // service any state counts as fitting.
    return m_pSkeleton && SpriteOf(i_spriteindex, &sprite) && sprite.kind == kSpriteKindSkeleton &&
           (!s_services.skeletonMatches || s_services.skeletonMatches(m_pSkeleton, i_spriteindex));
}

// First drops a state that no longer fits the sprite, then makes one if the sprite is a skeleton.
// The pointer can be null and may be replaced by a later call, so it should not be kept across a
// sprite change.
SkeletonInstance* Instance::GetSkeletonState() {
    if (m_pSkeleton && !HasSkeletonState()) DeleteSkeleton(&m_pSkeleton);
    SpriteInfo sprite{};
    if (!m_pSkeleton && SpriteOf(i_spriteindex, &sprite) && sprite.kind == kSpriteKindSkeleton &&
        s_services.skeletonCreate)
        m_pSkeleton = s_services.skeletonCreate(i_spriteindex);
    return m_pSkeleton;
}

// Keeps the mask's state in line with i_maskindex. The box depends on that state, so each creation
// or removal marks it dirty; UpdateBoundingBoxIfDirty relies on this by calling here before it
// tests the flag.
SkeletonInstance* Instance::GetMaskSkeletonState() {
    SpriteInfo mask{};
    if (SpriteOf(i_maskindex, &mask) && mask.collisionKind == kCollisionKindSkeleton) {
        if (m_pMaskSkeleton && s_services.skeletonMatches && !s_services.skeletonMatches(m_pMaskSkeleton, i_maskindex)) {
            DeleteSkeleton(&m_pMaskSkeleton);
            MarkBBoxDirty();
        }
        if (!m_pMaskSkeleton && s_services.skeletonCreate) {
            m_pMaskSkeleton = s_services.skeletonCreate(i_maskindex);
            MarkBBoxDirty();
        }
    } else if (m_pMaskSkeleton) {
        DeleteSkeleton(&m_pMaskSkeleton);
        MarkBBoxDirty();
    }
    return m_pMaskSkeleton;
}

SkeletonInstance* Instance::GetCollisionSkeleton() {
    // A mask replaces the sprite entirely, even when the mask has no skeleton and the answer is
    // null.
    if (i_maskindex >= 0) return GetMaskSkeletonState();
    SpriteInfo sprite{};
    return SpriteOf(i_spriteindex, &sprite) && sprite.collisionKind == kCollisionKindSkeleton ? m_pSkeleton : nullptr;
}

bool Instance::UsesSkeletonCollision() {
    // Same choice as GetCollisionSkeleton, but without creating or dropping a state.
    SpriteInfo sprite{};
    if (i_maskindex >= 0) return SpriteOf(i_maskindex, &sprite) && sprite.collisionKind == kCollisionKindSkeleton;
    return m_pSkeleton && SpriteOf(i_spriteindex, &sprite) && sprite.collisionKind == kCollisionKindSkeleton;
}

float Instance::GetCollisionFrame(bool consume) {
    SpriteInfo mask{};
    if (SpriteOf(i_maskindex, &mask) && mask.collisionKind == kCollisionKindSkeleton) return 0;
    float frame = i_imageindex;
    // The waiting offset counts once: with image index 2 and offset 0.5 a consuming call gives 2.5
    // and the next one 2. Without consume the offset is neither added nor cleared.
    if (consume) {
        frame += m_FrameOffset;
        m_FrameOffset = 0;
    }
    return frame;
}

float Instance::GetImageIndex() {
    if (!HasSkeletonState() || !s_services.skeletonFrameCount) return i_imageindex;
    const float n = s_services.skeletonFrameCount(m_pSkeleton);
    if (n > 0) {
        // The frame count can change while the skeleton stays, so the index is scaled to keep its
        // relative place: going from 10 to 20 frames moves index 4 to 8. The skeleton is told the
        // same factor.
        if (i_lastImageNumber > 0 && i_lastImageNumber != n) {
            float factor = n / i_lastImageNumber;
            i_imageindex *= factor;
            Call(s_services.skeletonScaleFrame, m_pSkeleton, factor);
        }
        i_lastImageNumber = n;
    }
    return i_imageindex;
}

float Instance::GetImageNumber() {
    SpriteInfo sprite{};
    if (!SpriteOf(i_spriteindex, &sprite)) return 0;
    if (sprite.kind == kSpriteKindSkeleton) {
        // May create the state, because the frame count comes from the state and not from the
        // sprite.
        SkeletonInstance* state = GetSkeletonState();
        return state && s_services.skeletonFrameCount ? s_services.skeletonFrameCount(state) : 0;
    }
    return static_cast<float>(sprite.frameCount);
}

// ---- bounding box ------------------------------------------------------------------------------

void Instance::ComputeBoundingBox(bool updateCollisionTree) {
    ProfilerScope profiled(kProfilerPhase, kProfComputeBoundingBox);
    // The steps below write straight into i_bbox, so the former box is saved for the collision
    // service.
    float old[4] = {i_bbox[0], i_bbox[1], i_bbox[2], i_bbox[3]};
    const bool integer = g_IntegerBBoxOption;
    // A mask decides the shape, but the position, scale and angle remain the instance's own.
    int32_t spriteIndex = i_maskindex >= 0 ? i_maskindex : i_spriteindex;
    SpriteInfo s{};
    bool hasSprite = SpriteOf(spriteIndex, &s);
    // Call it only once the box and the flags are final. The two cases that shrink the box to a
    // point return without it.
    auto notify = [&] {
        if (updateCollisionTree) Call(s_services.collisionBBoxChanged, this, static_cast<const float*>(old));
    };

    // 1. Skeleton collision.
    SkeletonInstance* state = nullptr;
    float frame = 0;
    // Set only when the instance's own skeleton is posed; for a mask it stays null.
    Instance* current = nullptr;
    if (GetMaskSkeletonState()) {
        state = m_pMaskSkeleton;
        frame = hasSprite && s.collisionKind == kCollisionKindSkeleton ? 0 : i_imageindex;
    } else if (i_maskindex < 0 && m_pSkeleton && hasSprite && s.collisionKind == kCollisionKindSkeleton) {
        state = m_pSkeleton;
        frame = i_imageindex + m_FrameOffset;
        // Consumed here, so the next box does not add the same offset again.
        m_FrameOffset = 0;
        current = this;
    }
    if (state && s_services.skeletonBBox) {
        // Remembered because the pose can run events that change either index.
        const int32_t sprite = i_spriteindex, mask = i_maskindex;
        // The former value is put back after the call, so a box computed within another
        // computation does not disturb the outer one.
        Instance* previous = s_services.setSkeletonCollisionInstance ? s_services.setSkeletonCollisionInstance(current) : nullptr;
        bool ok = s_services.skeletonBBox(state, i_bbox, frame, i_x, i_y, i_imagescalex, i_imagescaley, i_imageangle);
        if (s_services.setSkeletonCollisionInstance) s_services.setSkeletonCollisionInstance(previous);
        if (ok) {
            m_Instflags = (m_Instflags & ~INSTFLAG_BBOX_DIRTY) | INSTFLAG_RECT_COLLISION;
            notify();
        } else {
            i_bbox[BBOX_LEFT] = i_bbox[BBOX_RIGHT] = i_x;
            i_bbox[BBOX_TOP] = i_bbox[BBOX_BOTTOM] = i_y;
            m_Instflags &= ~(INSTFLAG_BBOX_DIRTY | INSTFLAG_RECT_COLLISION);
        }
        // A skeleton event run by the pose changed the sprite or the mask: the
        // box just made is the old skeleton's, so the next read makes it anew.
        if (i_spriteindex != sprite || i_maskindex != mask) m_Instflags |= INSTFLAG_BBOX_DIRTY;
        return;
    }

    // 2. No sprite: a point.
    if (!hasSprite) {
        i_bbox[BBOX_LEFT] = i_bbox[BBOX_RIGHT] = i_x;
        i_bbox[BBOX_TOP] = i_bbox[BBOX_BOTTOM] = i_y;
        m_Instflags &= ~(INSTFLAG_BBOX_DIRTY | INSTFLAG_RECT_COLLISION);
        return;
    }

    const float xs = i_imagescalex, ys = i_imagescaley;
    float nine[4] = {0, 0, 0, 0};
    // The scales are passed in, so the result is used below without scaling it again.
    if (s.nineSlice && s_services.nineSliceBBox) s_services.nineSliceBBox(spriteIndex, xs, ys, nine);
    if (i_imageangle == 0) {
        if (s.nineSlice) {
            // 3. Nine-slice.
            i_bbox[BBOX_LEFT] = i_x + nine[0];
            i_bbox[BBOX_TOP] = i_y + nine[1];
            i_bbox[BBOX_RIGHT] = i_x + nine[2];
            i_bbox[BBOX_BOTTOM] = i_y + nine[3];
        } else {
            // 4. Axis-aligned sprite box.
            auto span = [integer](float pos, float scale, float lo, float hi, float origin, float* a, float* b) {
                *a = pos + scale * (lo - static_cast<float>(origin));
                *b = *a + scale * (hi - lo + 1);
                // Rounding comes before the swap and the subtraction, so both work on whole edges.
                if (integer) {
                    *a = std::nearbyint(*a);
                    *b = std::nearbyint(*b);
                }
                // A negative scale gives the edges in reverse: position 100, scale -1, bounds 0 to
                // 15 and origin 8 yield 108 and 92.
                if (*a > *b) std::swap(*a, *b);
                // Integer boxes include their last pixel. This must follow the swap, or a mirrored
                // box would lose the pixel at the wrong edge.
                if (integer) *b -= 1;
            };
            // At position 100, scale 1, bounds 0 to 15 and origin 8 the span is 92 to 108, since
            // the upper bound counts its own pixel, or 92 to 107 with integer boxes.
            span(i_x, xs, s.bboxLeft, s.bboxRight, static_cast<float>(s.originX), &i_bbox[BBOX_LEFT], &i_bbox[BBOX_RIGHT]);
            span(i_y, ys, s.bboxTop, s.bboxBottom, static_cast<float>(s.originY), &i_bbox[BBOX_TOP], &i_bbox[BBOX_BOTTOM]);
        }
    } else {
        // 5. Rotated.
        float l, t, r, b;
        if (s.nineSlice) {
            l = nine[0];
            t = nine[1];
            // Makes up for the 1 that the integer step below takes off the right and bottom edges.
            r = nine[2] + (integer ? 1.0f : 0.0f);
            b = nine[3] + (integer ? 1.0f : 0.0f);
        } else {
            auto ox = static_cast<float>(s.originX), oy = static_cast<float>(s.originY);
            // A negative scale can leave l above r or t above b; the minima and maxima below sort
            // that out.
            l = xs * (std::fmin(s.bboxLeft, s.bboxRight) - ox);
            r = xs * (std::fmax(s.bboxLeft, s.bboxRight) - ox + 1);
            t = ys * (std::fmin(s.bboxTop, s.bboxBottom) - oy);
            b = ys * (std::fmax(s.bboxTop, s.bboxBottom) - oy + 1);
        }
        float sn = std::sin(Radians(i_imageangle)), cs = std::cos(Radians(i_imageangle));
        // Each edge adds the extremes of the horizontal and the vertical part, which covers all
        // four corners. With l = -8, r = 8, t = -2, b = 2 and angle 90, the box reaches 2 to the
        // left and right and 8 up and down.
        i_bbox[BBOX_LEFT] = i_x + std::fmin(l * cs, r * cs) + std::fmin(b * sn, t * sn);
        i_bbox[BBOX_RIGHT] = i_x + std::fmax(l * cs, r * cs) + std::fmax(b * sn, t * sn);
        i_bbox[BBOX_TOP] = i_y + std::fmin(b * cs, t * cs) - std::fmax(l * sn, r * sn);
        i_bbox[BBOX_BOTTOM] = i_y + std::fmax(b * cs, t * cs) - std::fmin(l * sn, r * sn);
        if (integer) {
            i_bbox[BBOX_LEFT] = std::nearbyint(i_bbox[BBOX_LEFT]);
            i_bbox[BBOX_TOP] = std::nearbyint(i_bbox[BBOX_TOP]);
            i_bbox[BBOX_RIGHT] = std::nearbyint(i_bbox[BBOX_RIGHT]) - 1;
            i_bbox[BBOX_BOTTOM] = std::nearbyint(i_bbox[BBOX_BOTTOM]) - 1;
        }
    }
    // 6.
    m_Instflags &= ~(INSTFLAG_BBOX_DIRTY | INSTFLAG_RECT_COLLISION);
    if (s.collisionKind == kCollisionKindRectangle) m_Instflags |= INSTFLAG_RECT_COLLISION;
    notify();
}

void Instance::UpdateBoundingBoxIfDirty(bool updateCollisionTree) {
    // Goes first because it can set the dirty flag that the next line tests.
    GetMaskSkeletonState();
    if (!(m_Instflags & INSTFLAG_BBOX_DIRTY)) {
        // A clean box can still be out of date when a skeleton has moved on. The frame is read
        // without consuming the offset, which is left for ComputeBoundingBox.
        if (!UsesSkeletonCollision()) return;
        SkeletonInstance* state = GetCollisionSkeleton();
        if (!state || !s_services.skeletonChanged || !s_services.skeletonChanged(state, GetCollisionFrame(false))) return;
    }
    ComputeBoundingBox(updateCollisionTree);
}

// ---- the with-iteration list ------------------------------------------------------------------

void WithList_Append(Instance* inst) {
    InstanceLink* link = &inst->m_WithLink;
    // An instance can be in the list only once, so appending it again moves it to the end.
    // Overwriting the link while it is still listed would break the chain of its neighbours.
    if (link->ownerList) Unlink(link);
    // The place before the head is the end of the circle, so iteration from g_WithList.next
    // follows the order of appending.
    link->prev = g_WithList.prev;
    link->next = &g_WithList;
    g_WithList.prev->next = link;
    g_WithList.prev = link;
    link->ownerList = &g_WithList;
}

// Empties the list into dest and current. For A, B, C, dest becomes null, A, B and current is C;
// for an empty list dest has length 0 and current is null.
void VM_TakeWithList(cArray<Instance*>* dest, Instance** current) {
    int32_t count = 0;
    // Counted beforehand so that dest is sized once; its length equals the count because the
    // leading null takes the place of the last instance.
    for (InstanceLink* l = g_WithList.next; l != &g_WithList; l = l->next) ++count;
    dest->SetLength(count);  // null followed by every instance but the last
    if (count > 0) dest->items[0] = nullptr;
    *current = nullptr;
    int32_t i = 0;
    while (g_WithList.next != &g_WithList) {
        InstanceLink* link = g_WithList.next;
        Instance* inst = link->instance;
        // Has to come before the test below, which recognises the last instance by the list being
        // empty.
        Unlink(link);
        if (g_WithList.next == &g_WithList)
            *current = inst;
        else
            dest->items[++i] = inst;
    }
}
