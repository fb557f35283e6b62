/*
 * Holds one skeleton's live state and turns frame numbers into seconds of animation. Update is the
 * centre: it compares the wanted frame and transform with the last ones, moves the animation state
 * on or back, applies it, runs the instance's event and refreshes the bounds. SetFrame and an
 * unmixed animation change on track 0 raise m_dirty, so that the next Update applies the pose even
 * at an unchanged frame. Event code can ask for the state's release in the middle of a call, so
 * SkeletonBusy counts the calls in progress and deletion waits for the last one.
 */
#include "skeleton/skeleton_instance.h"

#include <cmath>
#include <cstring>

#include "core/console.h"
#include "data/ds_tables.h"
#include "data/ds_value.h"
#include "draw/sprite_draw.h"
#include "draw/sprite_table.h"
#include "runner/run_globals.h"
#include "skeleton/skeleton_sprite_data.h"
#include "skeleton/spine_alloc.h"
#include "skeleton/spine_animation_state.h"
#include "skeleton/spine_atlas.h"
#include "skeleton/spine_attachment.h"
#include "skeleton/spine_attachment_kinds.h"
#include "skeleton/spine_event.h"
#include "skeleton/spine_skeleton.h"
#include "skeleton/spine_skeleton_bounds.h"
#include "skeleton/spine_skeleton_data.h"
#include "skeleton/spine_skin.h"
#include "skeleton/spine_slot.h"
#include "skeleton/spine_timelines.h"
#include "value/instance.h"
#include "vm/builtin_variables_services.h"
#include "world/event_dispatch.h"

namespace {

// Frames no further apart than this count as the same, in PoseChanged and in Update alike.
constexpr float kFrameEpsilon = 0.00001f;
constexpr int32_t kOtherAnimationUpdate = 58;
constexpr int32_t kOtherSkeletonEvent = 59;

int32_t GameRate() { return static_cast<int32_t>(g_GameTimer.GetFPS()); }

// x wrapped into [0, length); 0 for an empty length.
float Wrap(float x, float length) { return length > 0 ? Math_FModPositive(x, length) : 0; }

// The animation state calls this for its track events; other kinds, and events with no drawing
// instance to receive them, are dropped. The event's own string wins over the one in its data.
void Listener(SpineAnimationState* state, SpineEventType type, SpineTrackEntry* entry, SpineEvent* event) {
    if (type != SPINE_EVENT_EVENT || !event || !event->data || !g_DrawingInstance) return;
    (void)state;
    const SpineEventData* data = event->data;
    const char* text = event->stringValue ? event->stringValue : data->stringValue ? data->stringValue : "";
    const int32_t map = DsMap_CreateWithEntries(
        5, "name", 0.0, data->name ? data->name : "", "track", static_cast<double>(entry ? entry->trackNumber : 0),
        static_cast<const char*>(nullptr), "integer", static_cast<double>(event->intValue),
        static_cast<const char*>(nullptr), "float", static_cast<double>(event->floatValue),
        static_cast<const char*>(nullptr), "string", 0.0, text);
    // Taken before the event runs, because a map index can be reused: if the code destroys map 7
    // and creates another in its place, the index still matches but the identity does not.
    const uint32_t identity = Ds_IdentityAt(DS_MARK_MAP, map);
    g_EngineDisplay.eventDataMap = map;
    Instance* inst = g_DrawingInstance;
    Event_Perform(inst, inst, EV_OTHER, kOtherSkeletonEvent);
    if (map >= 0) {
        // The event's code may have destroyed the map (and another may stand
        // in its slot): only the map made here is destroyed.
        DsLockGuard lock;
        if (Ds_IdentityAt(DS_MARK_MAP, map) == identity) DsMap_DestroyByIndex(map);
    }
    g_EngineDisplay.eventDataMap = -1;
}

SpineTrackEntry* TrackEntry(const SpineAnimationState* state, int32_t track) {
    if (!state || track < 0 || track >= state->trackCount) return nullptr;
    return state->tracks[track];
}

// Moves an entry's mixing chain back by seconds (negative).
void RewindChain(SpineTrackEntry* entry, float seconds) {
    SpineTrackEntry* from = entry->mixFrom;
    if (!from) return;
    // The oldest entry is rewound first. Each moves at its own speed and stops at 0 instead of
    // wrapping: at speed 2, going back 0.1 s takes a play time of 0.15 s to 0.
    RewindChain(from, seconds);
    from->playTime = std::fmax(0.0f, from->playTime + seconds * from->speed);
    entry->mixElapsed += std::fabs(seconds);
}

SpineAnimation* FindAnimation(const SpineSkeletonData* data, const char* name) {
    return data && name ? SpineSkeletonData_FindAnimation(data, name) : nullptr;
}

}  // namespace

SkeletonInstance::SkeletonInstance(SpineSkeletonData* data) {
    if (data) Setup(data);
}

// Each step needs the object made before it, and a failure returns early. The bounds come last, so
// a non-null m_bounds means that the whole setup ran.
void SkeletonInstance::Setup(SpineSkeletonData* data) {
    m_skeletonData = data;
    m_skeleton = SpineSkeleton_Create(data);
    if (!m_skeleton) return;
    m_mixTable = SpineAnimationStateData_Create(data);
    if (!m_mixTable) return;
    m_state = SpineAnimationState_Create(m_mixTable);
    if (!m_state) return;
    m_state->hostObject = this;
    m_state->listener = Listener;
    if (data->animationCount > 0) SetAnimationOnTrack(nullptr, 0, true, nullptr);
    SetSkinByName(nullptr);
    m_bounds = SpineSkeletonBounds_Create();
}

SkeletonInstance::~SkeletonInstance() {
    ReleaseCustomSkin();
    for (int32_t i = 0; i < m_customCount; ++i) DisposeCustom(i);
    // The animation state goes before the mix table it was created from.
    if (m_state) {
        SpineAnimationState_Dispose(m_state);
        SpineAnimationStateData_Dispose(m_mixTable);
    } else if (m_mixTable) {
        SpineAnimationStateData_Dispose(m_mixTable);
    }
    if (m_skeleton) {
        SpineSkeletonBounds_Dispose(m_bounds);
        SpineSkeleton_Dispose(m_skeleton);
    }
    Spine_Free(m_customAttachments);
    Spine_Free(m_customAtlases);
}

// The two arrays grow together (4, 8, 16 entries) and share their index, by which the destructor
// hands each pair to DisposeCustom.
void SkeletonInstance::AddCustomAttachment(SpineAttachment* attachment, SpineAtlas* atlas) {
    if (m_customCount == m_customCapacity) {
        m_customCapacity = m_customCapacity ? m_customCapacity * 2 : 4;
        m_customAttachments = SPINE_REALLOC(SpineAttachment*, m_customAttachments, m_customCapacity);
        m_customAtlases = SPINE_REALLOC(SpineAtlas*, m_customAtlases, m_customCapacity);
    }
    m_customAttachments[m_customCount] = attachment;
    m_customAtlases[m_customCount] = atlas;
    ++m_customCount;
}

// True only when track 0 changes with a mix. False covers failure, any other track and a change
// without a mix, so the result does not tell whether the animation was set.
bool SkeletonInstance::SetAnimationOnTrack(const char* name, int32_t track, bool loop, Instance* inst) {
    if (!m_skeletonData || !m_state) return false;
    SpineAnimation* animation;
    // Only track 0 has a fallback for a null name; on another track it finds no animation.
    if (!name && track == 0) {
        if (m_skeletonData->animationCount <= 0) return false;
        animation = m_skeletonData->animations[0];
    } else {
        animation = FindAnimation(m_skeletonData, name);
    }
    if (!animation) return false;
    SpineTrackEntry* current = TrackEntry(m_state, track);
    // When the pair has no mix time, the old animation is first mixed out to the empty one, which
    // in Spine lets values that only the old animation keyed return to the setup pose.
    if (m_mixTable && current && current->animation &&
        SpineAnimationStateData_GetMixDuration(m_mixTable, current->animation, animation) == 0) {
        SpineAnimationState_MixToEmpty(m_state, track, 0);
        if (inst && inst->i_imagespeed == 0) SpineAnimationState_Update(m_state, 0.001f);
    }
    SpineTrackEntry* entry = SpineAnimationState_SetAnimation(m_state, track, animation, loop);
    if (track != 0) return false;
    const bool mixing = entry && entry->mixLength != 0;
    // With a mix, m_frame stays and time runs on from the present frame. Without one it restarts
    // at 0, and m_dirty makes the next Update apply the new animation even when called with frame
    // 0.
    if (!mixing) {
        m_frame = 0;
        m_dirty = true;
    }
    m_currentAnimation = animation;
    return mixing;
}

void SkeletonInstance::ClearTrack(int32_t track) {
    if (m_state && track >= 0 && track < m_state->trackCount) SpineAnimationState_ClearTrack(m_state, track);
}

void SkeletonInstance::SetMix(const char* from, const char* to, float duration) {
    if (m_mixTable && from && to) SpineAnimationStateData_SetMixDuration(m_mixTable, from, to, duration);
}

void SkeletonInstance::SetSkinByName(const char* name) {
    if (!m_skeleton) return;
    // The skeleton must let go of the custom skin before it is released, or it would keep a
    // pointer to a freed skin.
    if (m_customSkin) {
        SpineSkeleton_SetSkin(m_skeleton, nullptr);
        ReleaseCustomSkin();
    }
    if (!name) {
        if (!m_skeletonData->mainSkin) return;
        name = m_skeletonData->mainSkin->name;
    }
    // Choosing the skin already shown leaves the slots alone, so attachments and colours set on
    // them survive; a real change resets them all.
    if (m_skeleton->skin && m_skeleton->skin->name && strcmp(m_skeleton->skin->name, name) == 0) return;
    SpineSkeleton_SetSkinByName(m_skeleton, name);
    SkeletonInstance_SetSlotsToSetupPose(m_skeleton);
}

// Resets draw order, colours and attachments but not the bones. Attachments are looked up through
// the skeleton, so the wanted skin must be set first; a slot with no setup attachment is emptied.
void SkeletonInstance_SetSlotsToSetupPose(SpineSkeleton* skeleton) {
    for (int32_t i = 0; i < skeleton->slotCount; ++i) {
        SpineSlot* slot = skeleton->slots[i];
        skeleton->drawOrder[i] = slot;
        slot->color = slot->data->color;
        if (slot->dark && slot->data->dark) *slot->dark = *slot->data->dark;
        SpineAttachment* attachment = slot->data->setupAttachment
                                          ? SpineSkeleton_GetAttachment(skeleton, i, slot->data->setupAttachment)
                                          : nullptr;
        SpineSlot_SetAttachment(slot, attachment);
    }
}

// Frames per second of the sprite's image index. With playbackSpeedType 1, or without a sprite,
// this is the game's own rate.
float SkeletonInstance::Rate(const CSprite* sprite) const {
    if (sprite && sprite->playbackSpeedType != 1) return sprite->playbackSpeed;
    return static_cast<float>(g_GameTimer.GetFPS());
}

bool SkeletonInstance::PoseChanged(float frame) const {
    return m_skeleton && (m_dirty || std::fabs(frame - m_frame) > kFrameEpsilon);
}

// Expects negative seconds and a non-null m_state, and edits the play times directly; Update then
// advances the state by 0. A looping track wraps, so with a duration of 2 s a time of -0.5 s
// becomes 1.5 s; other tracks stop at 0.
void SkeletonInstance::Rewind(float seconds) {
    for (int32_t t = 0; t < m_state->trackCount; ++t) {
        SpineTrackEntry* entry = m_state->tracks[t];
        if (!entry) continue;
        entry->playTime += seconds;
        RewindChain(entry, seconds);
        if (entry->playTime < 0) {
            const float duration = entry->animation ? entry->animation->duration : 0;
            entry->playTime = entry->loop && duration > 0 ? duration - std::fmod(-entry->playTime, duration) : 0;
        }
    }
}

bool SkeletonInstance::Update(Instance* inst, const CSprite* sprite, float frame, float x, float y, float xscale,
                              float yscale, float angle) {
    if (!m_skeleton) return false;
    // Event code run below may release this state; the guard delays the deletion until the
    // function is left.
    SkeletonBusy busy(this);
    const bool changed = m_dirty || std::fabs(frame - m_frame) > kFrameEpsilon || x != m_skeleton->x ||
                         y != m_skeleton->y || xscale != m_skeleton->scaleX || yscale != m_skeleton->scaleY ||
                         angle != m_angle;
    bool applied = false;
    if (!changed) {
        if (!inst) return false;
        Event_Perform(inst, inst, EV_OTHER, kOtherAnimationUpdate);
    } else {
        if (inst && !sprite) sprite = Sprite_Data(inst->i_spriteindex);
        const float rate = Rate(sprite);
        const SpineTrackEntry* track0 = TrackEntry(m_state, 0);
        const float length = track0 && track0->animation ? track0->animation->duration * rate : 0;
        const float previous = m_frame;
        if (m_state) {
            // The length is 0 when track 0 has no animation, the animation has no duration or the
            // rate is 0. There are then no frames to step through, so a dirty state moves on by a
            // fixed second.
            if (m_dirty && length == 0) {
                SpineAnimationState_Update(m_state, 1.0f);
            } else if (std::fabs(frame - previous) <= kFrameEpsilon) {
                if (m_dirty && frame == previous) SpineAnimationState_Update(m_state, 0);
            } else {
                // Only a step shorter than half the length shows a direction. A larger jump stores
                // 0, which also switches off the wrap correction for the next call.
                int32_t direction = 0;
                if (std::fabs(frame - previous) < length / 2) direction = frame > previous ? 1 : -1;
                float delta = frame - previous;
                // A frame that moves against the last direction is taken as a wrap. With length
                // 30, going from 29 to 1 after forward play gives 30 + 1 - 29 = 2 frames; from 1
                // to 29 after backward play gives 29 - 1 - 30 = -2.
                if (m_lastDirection == 1 && frame < previous)
                    delta = length + frame - previous;
                else if (m_lastDirection == -1 && frame > previous)
                    delta = frame - previous - length;
                // A rate that is not positive (a sprite speed of 0) advances nothing.
                float seconds = rate > 0 ? delta / rate : 0;
                if (!std::isfinite(seconds)) seconds = 0;
                if (seconds < 0) {
                    Rewind(seconds);
                    seconds = 0;
                }
                SpineAnimationState_Update(m_state, seconds);
                m_frame = Wrap(frame, length);
                m_lastDirection = direction;
            }
            SpineAnimationState_Apply(m_state, m_skeleton);
        }
        m_skeleton->x = x;
        m_skeleton->y = y;
        m_skeleton->scaleX = xscale;
        m_skeleton->scaleY = yscale;
        m_angle = angle;
        m_dirty = false;
        // Comes after the pose is applied and before Repose, so the event's code sees the new pose
        // and its changes to the bones reach the bounds.
        if (inst) Event_Perform(inst, inst, EV_OTHER, kOtherAnimationUpdate);
        applied = true;
    }
    if (m_bounds) Repose();
    return applied;
}

// Gives the track's whole length in frames, not its position: 2 s at a sprite rate of 15 gives 30.
float SkeletonInstance::GetTrackFrame(const CSprite* sprite, int32_t track) const {
    const SpineTrackEntry* entry = TrackEntry(m_state, track);
    if (!entry || !entry->animation) return 0;
    return entry->animation->duration * Rate(sprite);
}

// Counts in game frames whatever the sprite's speed. A play time of 2.5 s in a 2 s animation at 60
// frames per second is 150 wrapped into 120, so 30.
float SkeletonInstance::GetFrame(int32_t track) const {
    const SpineTrackEntry* entry = TrackEntry(m_state, track);
    const int32_t f = GameRate();
    if (!entry || !entry->animation || f <= 0) return 0;
    return Wrap(entry->playTime * static_cast<float>(f), entry->animation->duration * static_cast<float>(f));
}

void SkeletonInstance::SetFrame(int32_t track, float frame) {
    SpineTrackEntry* entry = TrackEntry(m_state, track);
    const int32_t f = GameRate();
    if (!entry || !entry->animation || f <= 0) return;
    entry->playTime = Wrap(frame, entry->animation->duration * static_cast<float>(f)) / static_cast<float>(f);
    // m_frame is unchanged, so without this the next Update could see no difference and skip
    // applying the new time.
    m_dirty = true;
}

bool SkeletonInstance::IsLooping(int32_t track) const {
    const SpineTrackEntry* entry = TrackEntry(m_state, track);
    return entry && entry->loop;
}

bool SkeletonInstance::IsFinished(int32_t track) const {
    const SpineTrackEntry* entry = TrackEntry(m_state, track);
    return entry && entry->animation && !entry->loop && entry->playTime >= entry->animation->duration;
}

// Never null; the text belongs to the animation and must not be freed.
const char* SkeletonInstance::GetTrackAnimationName(int32_t track) const {
    const SpineTrackEntry* entry = TrackEntry(m_state, track);
    return entry && entry->animation && entry->animation->name ? entry->animation->name : "";
}

const char* SkeletonInstance::GetSkinName() const {
    return m_skeleton && m_skeleton->skin && m_skeleton->skin->name ? m_skeleton->skin->name : "";
}

float SkeletonInstance::GetAnimationDuration(const char* name) const {
    const SpineAnimation* animation = FindAnimation(m_skeletonData, name);
    if (!animation) {
        if (m_skeletonData) g_DebugConsole->Output("WARNING: Could not find animation \"%s\"\n", name ? name : "");
        return 0;
    }
    return animation->duration;
}

// Rounds to the nearest game frame: 1.02 s at 30 is 30.6, plus 0.5 is 31.1, so 31.
int32_t SkeletonInstance::GetAnimationFrames(const char* name) const {
    const SpineAnimation* animation = FindAnimation(m_skeletonData, name);
    if (!animation) {
        if (m_skeletonData) g_DebugConsole->Output("WARNING: Could not find animation \"%s\"\n", name ? name : "");
        return 0;
    }
    return static_cast<int32_t>(static_cast<float>(GameRate()) * animation->duration + 0.5f);
}

// Gives one unrounded frame for each matching key, in timeline order, so an event keyed three
// times appears three times; 0.55 s at 30 gives 16.5.
std::vector<float> SkeletonInstance::GetEventFrames(const char* animationName, const char* eventName) const {
    std::vector<float> frames;
    const SpineAnimation* animation = FindAnimation(m_skeletonData, animationName);
    if (!animation) {
        if (m_skeletonData)
            g_DebugConsole->Output("WARNING: Could not find animation \"%s\"\n", animationName ? animationName : "");
        return frames;
    }
    if (!animation->timelines || animation->timelines->count == 0) {
        g_DebugConsole->Output("WARNING: Animation \"%s\" has no timelines\n", animationName);
        return frames;
    }
    const SpineEventTimeline* timeline = nullptr;
    for (int32_t i = 0; i < animation->timelines->count && !timeline; ++i)
        if (animation->timelines->items[i]->type == SPINE_TIMELINE_EVENT)
            timeline = static_cast<const SpineEventTimeline*>(animation->timelines->items[i]);
    if (!timeline) {
        g_DebugConsole->Output("WARNING: Could not find any events in animation \"%s\"\n", animationName);
        return frames;
    }
    const auto f = static_cast<float>(GameRate());
    for (int32_t i = 0; i < timeline->frameCount; ++i) {
        const SpineEvent* event = timeline->events[i];
        if (event && event->data && event->data->name && eventName && strcmp(event->data->name, eventName) == 0)
            frames.push_back(event->time * f);
    }
    if (frames.empty())
        g_DebugConsole->Output("WARNING: Could not find event with name \"%s\" in animation \"%s\"\n",
                               eventName ? eventName : "", animationName);
    return frames;
}

// Not a pure query: Update moves the state to the given frame and transform. The null instance
// keeps the animation update event from running, and the drawing instance's sprite only supplies
// the rate.
bool SkeletonInstance::GetBoundingBox(float box[4], float frame, float x, float y, float xscale, float yscale,
                                      float angle) {
    if (!m_skeleton) return false;
    // Update's own guard ends before ReadBox reads the members, so this one must hold the state
    // until the box is copied.
    SkeletonBusy busy(this);
    const CSprite* sprite = g_DrawingInstance ? Sprite_Data(g_DrawingInstance->i_spriteindex) : nullptr;
    Update(nullptr, sprite, frame, x, y, xscale, yscale, angle);
    return ReadBox(box);
}

bool SkeletonInstance::ReadBox(float box[4]) const {
    if (!m_bounds || m_bounds->count == 0) return false;
    box[0] = m_bounds->minX;
    box[1] = m_bounds->minY;
    box[2] = m_bounds->maxX;
    box[3] = m_bounds->maxY;
    return true;
}

// Needs both skeleton and bounds. The bounds are computed from the world transforms, so those come
// first; the rotation comes last, on freshly computed polygons, so repeated calls do not add up
// the angle.
void SkeletonInstance::Repose() {
    SpineSkeleton_UpdateWorldTransform(m_skeleton);
    SpineSkeletonBounds_Update(m_bounds, m_skeleton, true);
    SkeletonInstance_RotateBounds(m_bounds, -m_angle, m_skeleton->x, m_skeleton->y);
}

bool SkeletonInstance::GetMinMax(float box[4]) {
    if (!m_skeleton || !m_bounds) return false;
    Repose();
    return ReadBox(box);
}

int32_t SkeletonInstance::GetNumBounds() {
    if (!m_skeleton || !m_bounds) return 0;
    Repose();
    return m_bounds->count;
}

// GetNumBounds also refreshes the polygons. The pointers handed out lead into the state's own
// data, so use them before the next refresh. The polygon counts floats: 8 of them are 4 vertices.
bool SkeletonInstance::GetBounds(int32_t index, const char** name, int32_t* vertexCount, const float** vertices) {
    if (index < 0 || index >= GetNumBounds()) return false;
    const SpinePolygon* polygon = m_bounds->polygons[index];
    const SpineAttachment* attachment = m_bounds->boundingBoxes[index];
    *name = attachment->name ? attachment->name : "";
    *vertexCount = polygon->count / 2;
    *vertices = polygon->vertices;
    return true;
}

// Deletes at once when no guarded call is running, else leaves it to the last SkeletonBusy. Either
// way the caller must treat the pointer as gone.
void SkeletonInstance_Release(SkeletonInstance* state) {
    if (!state) return;
    if (state->m_busy > 0) {
        state->m_releasePending = true;
        return;
    }
    delete state;
}

// When guards nest, as when GetBoundingBox calls Update, only the outermost brings the count to 0;
// the state must not be touched after that.
SkeletonBusy::~SkeletonBusy() {
    if (--m_state->m_busy == 0 && m_state->m_releasePending) delete m_state;
}

// Follows the same rule as Rate but needs no live state. The result is not rounded: 1.5 s at 25
// frames per second gives 37.5.
float SkeletonInstance_DefaultFrameCount(const CSprite* sprite) {
    const SkeletonSpriteData* record = sprite ? sprite->skeletonData.get() : nullptr;
    const SpineSkeletonData* data = record ? record->data : nullptr;
    if (!data || data->animationCount <= 0) return 0;
    const float rate = sprite->playbackSpeedType != 1 ? sprite->playbackSpeed : static_cast<float>(g_GameTimer.GetFPS());
    return data->animations[0]->duration * rate;
}
