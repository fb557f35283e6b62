/*
 * Plays sprites whose frames are laid out by a sequence, both for instances and for sprite
 * elements on layers. SpriteSequence_Install hands these functions to the sprite table, the layers
 * and the update step. Each animation step moves a head position by the playback speed, passes it
 * through Sequence_WrapHeadPosition, takes the image index from the sprite-frames track and then
 * gathers the message events between the old and new positions. Head and direction belong to the
 * instance or element, while speed, length and loop mode are read from the sprite's sequence. Only
 * instances get the Animation End event when the head wraps.
 */
#include "sequence/sprite_sequence.h"

#include <algorithm>
#include <cmath>

#include "data/builtin_support.h"
#include "draw/sprite_table.h"
#include "runner/game_data_reader.h"
#include "runner/frame_loop.h"
#include "runner/game_file.h"
#include "runner/run_globals.h"
#include "sequence/keyframe_store.h"
#include "sequence/sequence.h"
#include "sequence/sequence_data_cursor.h"
#include "sequence/sequence_events.h"
#include "sequence/sequence_loader.h"
#include "sequence/sequence_manager.h"
#include "sequence/sequence_track.h"
#include "value/array_values.h"
#include "value/instance.h"
#include "value/script_object.h"
#include "value/variable_slots.h"
#include "vm/comparison.h"
#include "world/event_dispatch.h"
#include "world/room.h"
#include "world/room_layers.h"
#include "world/update_phase.h"

namespace {

constexpr int32_t kOtherAnimationEnd = 7;

Sequence* SpriteSequenceOf(const Instance* inst) {
    const CSprite* sprite = Sprite_Data(inst->i_spriteindex);
    // The cast relies on the sprite's sequence being an object made by Load, which creates a
    // Sequence.
    return sprite ? static_cast<Sequence*>(sprite->sequence) : nullptr;
}

// The first track when it is a sprite-frames track (it gives the frames).
SequenceTrack* FramesTrack(const Sequence* sequence) {
    // Only the head of the list is tested; a sprite-frames track further along is not found.
    SequenceTrack* first = sequence->m_pFirstTrack;
    return first && first->m_Type == kTrackSpriteFrames ? first : nullptr;
}

ScriptObject* Load(uint64_t at, float* originX, float* originY) {
    DataReader file(g_GameFileBase, g_GameFileSize);
    SequenceDataCursor in(file, at);
    auto* sequence = new Sequence();
    // The manager holds the sequence before its data is read, so a failed load has to take it out
    // again. The origins are written only on success.
    SequenceManager().KeepSpriteSequence(sequence);
    if (!Sequence_Load(sequence, in)) {
        SequenceManager().RemoveSequence(sequence);
        return nullptr;
    }
    *originX = sequence->m_XOrigin;
    *originY = sequence->m_YOrigin;
    return sequence;
}

// The first frame position follows the frames track's link chain, and stays 0 when there is no
// frames track or it has no keyframes.
void Info(ScriptObject* obj, float* length, float* firstFramePos) {
    auto* sequence = static_cast<Sequence*>(obj);
    *length = sequence->m_Length;
    *firstFramePos = 0;
    SequenceTrack* frames = FramesTrack(sequence);
    SequenceKeyframeStore* store = frames ? frames->GetKeyframeStore() : nullptr;
    if (store && store->GetKeyframeCount() > 0) *firstFramePos = store->GetKeyframe(0)->m_Time;
}

void GetSpeed(ScriptObject* obj, float* speed, int32_t* type) {
    auto* sequence = static_cast<Sequence*>(obj);
    *speed = sequence->m_PlaybackSpeed;
    *type = sequence->m_PlaybackSpeedType;
}

// Changes the sequence itself, so whatever plays this sprite moves at the new speed from its next
// step; head positions are left alone.
void SetSpeed(ScriptObject* obj, float speed, int32_t type) {
    auto* sequence = static_cast<Sequence*>(obj);
    sequence->m_PlaybackSpeed = speed;
    sequence->m_PlaybackSpeedType = type;
}

// One of sprite_get_info's lists: an array of the structs each() makes
// (each(push) calls push(struct) per entry), 0 when it made none.
template <typename Each>
void AddInfoList(ScriptObject* info, const char* name, Each each) {
    HeldValues<1> held;
    SharedArray* list = Result_SetNewArray(&held[0]);
    int32_t count = 0;
    // The push callback takes a function rather than a finished struct: it makes a new struct,
    // lets the function set the members and then appends it to the list.
    each([&](auto fill) {
        HeldValues<1> one;
        ScriptObject* entry = RValue_NewStruct(&one[0]);
        ObjectModel_InitPlainStruct(entry);
        fill(entry);
        Array_Push(list, &one[0]);
        ++count;
    });
    if (count == 0) {
        const RValue none = RValue_MakeReal(0);
        ScriptObject_AddMemberValue(info, name, &none, RVF_MEMBER_DEFAULT);
        return;
    }
    ScriptObject_AddMemberValue(info, name, &held[0], RVF_MEMBER_DEFAULT);
}

void AddUndefinedInfo(ScriptObject* info, const char* name) {
    const RValue undefined = RValue_MakeUndefined();
    ScriptObject_AddMemberValue(info, name, &undefined, RVF_MEMBER_DEFAULT);
}

// The "messages" member has three forms: undefined without a message store, 0 when the store holds
// no messages, otherwise an array. The "frame_info" member follows the same pattern with the
// frames track's own store.
void AddInfo(ScriptObject* obj, ScriptObject* info) {
    auto* sequence = static_cast<Sequence*>(obj);
    if (const SequenceKeyframeStore* messages = sequence->m_pMessageEventKeyframes) {
        AddInfoList(info, "messages", [&](auto push) {
            for (int32_t i = 0; i < messages->GetKeyframeCount(); ++i) {
                SequenceKeyframe* key = messages->GetKeyframe(i);
                if (!key || !key->m_pChannels) continue;
                key->m_pChannels->ForEach([&](int32_t, SequenceKeyframeData* data) {
                    const auto* m = dynamic_cast<SequenceMessageEventKeyframeData*>(data);
                    // Each message gets its own entry, so a keyframe at time 5 with three messages
                    // gives three structs whose frame is 5. Data of another kind makes m null and
                    // the loop does not run.
                    for (int32_t n = 0; m && n < m->m_MessageCount; ++n)
                        push([&](ScriptObject* entry) {
                            ScriptObject_AddMemberReal(entry, "frame", key->m_Time, RVF_MEMBER_DEFAULT);
                            ScriptObject_AddMemberString(entry, "message",
                                                         m->m_ppMessages[n] ? m->m_ppMessages[n] : "",
                                                         RVF_MEMBER_DEFAULT);
                        });
                });
            }
        });
    } else {
        AddUndefinedInfo(info, "messages");
    }
    SequenceTrack* frames = FramesTrack(sequence);
    const SequenceKeyframeStore* store = frames ? frames->OwnKeyframeStore() : nullptr;
    if (!store) return AddUndefinedInfo(info, "frame_info");
    AddInfoList(info, "frame_info", [&](auto push) {
        for (int32_t i = 0; i < store->GetKeyframeCount(); ++i) {
            const SequenceKeyframe* key = store->GetKeyframe(i);
            const auto* data = key ? dynamic_cast<SequenceSpriteFramesKeyframeData*>(key->FirstData()) : nullptr;
            if (!key) continue;
            push([&](ScriptObject* entry) {
                ScriptObject_AddMemberReal(entry, "frame", key->m_Time, RVF_MEMBER_DEFAULT);
                ScriptObject_AddMemberReal(entry, "duration", key->m_Length, RVF_MEMBER_DEFAULT);
                // A keyframe without sprite-frames data is still listed, with -1 as its image
                // index.
                ScriptObject_AddMemberReal(entry, "image_index", data ? data->m_ImageIndex : -1, RVF_MEMBER_DEFAULT);
            });
        }
    });
}

// The head position of image index i: its place among the frames picks a
// keyframe of the frames track and the part of it.
float HeadOfImageIndex(Instance* inst, SequenceKeyframeStore* store, float index) {
    // The store must hold at least one keyframe, which SpriteSequence_Animate checks; with none,
    // the clamp below would give index -1.
    const float n = inst->GetImageNumber();
    const int32_t k = store->GetKeyframeCount();
    // The index becomes a fraction of the image count, then a place among the keyframes, as the
    // two counts can differ. Index 3 of 6 images with 3 keyframes gives 0.5, then 1.5: halfway
    // through keyframe 1.
    float t = n > 0 ? index / n : 0;
    // Brings any index into one cycle, negative ones too: -1 of 4 images is -0.25, which becomes
    // 0.75.
    t -= std::floor(t);
    const float scaled = t * static_cast<float>(k);
    int32_t e = static_cast<int32_t>(scaled);
    float remainder = scaled - static_cast<float>(e);
    // A remainder within epsilon of 1 counts as the next keyframe, so rounding does not leave the
    // head at the very end of the one before. Past the last keyframe the clamp then gives the
    // start of that last one.
    if (static_cast<float>(g_MathEpsilon) + remainder >= 1) ++e, remainder = 0;
    if (e > k - 1) e = k - 1;
    const SequenceKeyframe* key = store->GetKeyframe(e);
    return key->m_Time + remainder * key->m_Length;
}

// The order matters: the image index is read from the wrapped head, and the event comes last so
// that its code sees the new position and image.
void SetHead(Instance* inst, const Sequence* sequence, SequenceTrack* frames, float head) {
    inst->i_sequencePos = head;
    bool finished = false, wrapped = false;
    Sequence_WrapHeadPosition(sequence, &inst->i_sequencePos, &inst->i_sequenceDir, &finished, &wrapped);
    if (frames) inst->i_imageindex = SpriteFramesTrack_EvaluateFrame(frames, inst->i_sequencePos);
    if (wrapped) Event_Perform(inst, inst, EV_OTHER, kOtherAnimationEnd);
}

}  // namespace

// Sets wrapped only to true, so the caller must clear it first; finished is cleared here and set
// only by loop mode 0.
void Sequence_WrapHeadPosition(const Sequence* sequence, float* head, float* direction, bool* finished,
                               bool* wrapped) {
    *finished = false;
    if (!sequence) return;
    const float length = sequence->m_Length;
    float h = *head;
    switch (sequence->m_LoopMode) {
        case 2: {
            if (h >= 0 && h < length) return;
            // No length: the head stays at 0 and never turns (nothing to bounce through).
            if (!(length > 0)) {
                *head = 0;
                return;
            }
            // A head before the start is mirrored, so -3 continues as 3. With length 10, a head of
            // 12 is in pass 1 with remainder 2 and becomes 8 moving backwards; 25 is in pass 2 and
            // becomes 5 moving forwards.
            if (h < 0) h = -h;
            const float c = Math_FModPositive(h, length);
            // The pass count of a head at most 2^24 lengths away (a float holds no finer).
            const auto n = static_cast<int64_t>(std::fmin(h / length, 16777216.0f));
            *head = n % 2 == 0 ? c : length - c;
            *direction = n % 2 == 0 ? 1.0f : -1.0f;
            *wrapped = true;
            return;
        }
        // Looping keeps the direction: with length 10, a head of 12 becomes 2.
        case 1:
            if (h >= 0 && h < length) return;
            // No length: the head stays at 0 and never wraps (there is no loop to pass).
            if (!(length > 0)) {
                *head = 0;
                return;
            }
            *wrapped = true;
            *head = Math_FModPositive(h, length);
            return;
        case 0:
            // The flags depend on the direction, so a head resting at 0 that is about to play
            // forwards is clamped but not reported as finished.
            if (h <= 0) {
                *head = 0;
                if (*direction < 0) *finished = *wrapped = true;
            } else if (h >= length) {
                *head = length;
                if (*direction > 0) *finished = *wrapped = true;
            }
            return;
        default: return;
    }
}

// Returns false, with nothing changed, for a sprite without a sequence. A sequence without a
// frames track still moves its head; only the image index is left alone.
bool SpriteSequence_Animate(Instance* inst) {
    const Sequence* sequence = SpriteSequenceOf(inst);
    if (!sequence) return false;
    SequenceTrack* frames = FramesTrack(sequence);
    SequenceKeyframeStore* store = frames ? frames->GetKeyframeStore() : nullptr;
    if (store && store->GetKeyframeCount() > 0) {
        // The last step stored the frame of the current head in image_index, so a difference
        // beyond epsilon means it was written since.
        const float shown = SpriteFramesTrack_EvaluateFrame(frames, inst->i_sequencePos);
        // The script wrote image_index since the last frame: the head follows it.
        if (std::fabs(inst->i_imageindex - shown) > g_MathEpsilon)
            SetHead(inst, sequence, frames, HeadOfImageIndex(inst, store, inst->i_imageindex));
    }
    const float speed = sequence->m_PlaybackSpeed;
    const float fps = static_cast<float>(g_GameTimer.GetFPS());
    // Speed type 1 counts per game frame, any other per second: a speed of 15 at 60 frames per
    // second gives 0.25 a step. A rate of 0 gives no movement.
    const float step = sequence->m_PlaybackSpeedType == 1 ? speed : (fps != 0 ? speed / fps : 0);
    // Taken after any jump to a written image_index, so messages between the old place and the
    // jump's target are not gathered.
    const float previous = inst->i_sequencePos;
    SetHead(inst, sequence, frames, inst->i_sequencePos + inst->i_sequenceDir * inst->i_imagespeed * step);
    // The message events the head passed reach the Broadcast Message event after Step.
    const int32_t owner = g_RunRoom ? Layers_InstanceElementId(g_RunRoom->layers, inst->m_ID) : -1;
    Sequence_GatherMessageEvents(sequence, owner, fps, inst->i_imagespeed, inst->i_sequenceDir, previous,
                                 inst->i_sequencePos);
    return true;
}

namespace {

// The frames track of a sprite element's sprite sequence, or null.
SequenceTrack* ElementFramesTrack(const LayerElement* element, Sequence** sequence) {
    const CSprite* sprite = Sprite_Data(element->index);
    *sequence = sprite ? static_cast<Sequence*>(sprite->sequence) : nullptr;
    return *sequence ? FramesTrack(*sequence) : nullptr;
}

// Unlike the instance step, this does nothing and returns false when the sprite has no frames
// track.
bool AnimateLayerSprite(LayerElement* element, float fps) {
    Sequence* sequence = nullptr;
    SequenceTrack* frames = ElementFramesTrack(element, &sequence);
    if (!frames) return false;
    // Per-second speeds at a frame rate of 0 leave the head where it is.
    const float divisor = sequence->m_PlaybackSpeedType == 1 ? 1.0f : fps;
    // The direction is already in the step: image speed 1, direction -1 and speed 30 per second at
    // 60 frames per second give -0.5.
    const float step =
        divisor != 0 ? element->imageSpeed * element->sequenceDirection * sequence->m_PlaybackSpeed / divisor : 0;
    const float previous = element->sequencePosition;
    float head = previous + step;
    bool finished = false, wrapped = false;
    // The direction is passed in place, so a bounce in loop mode 2 turns the element for its later
    // steps.
    Sequence_WrapHeadPosition(sequence, &head, &element->sequenceDirection, &finished, &wrapped);
    element->sequencePosition = head;
    // The frame of the keyframe that holds the head, -1 when none does.
    const SequenceKeyframeStore* store = frames->OwnKeyframeStore();
    const SequenceKeyframe* key = store ? store->GetKeyframe(store->FindKeyframeAt(head)) : nullptr;
    const auto* data = key ? dynamic_cast<SequenceSpriteFramesKeyframeData*>(key->FirstData()) : nullptr;
    element->imageIndex = data ? static_cast<float>(data->m_ImageIndex) : -1;
    Sequence_GatherMessageEvents(sequence, element->id, fps, element->imageSpeed, element->sequenceDirection,
                                 previous, head);
    return true;
}

bool SeekLayerSprite(LayerElement* element, float* index) {
    Sequence* sequence = nullptr;
    SequenceTrack* frames = ElementFramesTrack(element, &sequence);
    // Count and keyframe come from the one store the frames are read from.
    SequenceKeyframeStore* store = frames ? frames->OwnKeyframeStore() : nullptr;
    const int32_t count = store ? store->GetKeyframeCount() : 0;
    if (count < 1) return false;
    const float wrapped = Math_FModPositive(*index, static_cast<float>(count));
    // The limit covers a wrapped value that rounding has brought up to the count itself.
    const int32_t k = std::min(static_cast<int32_t>(wrapped), count - 1);
    const SequenceKeyframe* key = store->GetKeyframe(k);
    element->sequencePosition = key->m_Time + (wrapped - static_cast<float>(k)) * key->m_Length;
    *index = wrapped;
    return true;
}

}  // namespace

void SpriteSequence_Install() {
    // The five functions are given by position, so their order must match the fields of the
    // services struct.
    Sprite_SetSequenceServices({Load, Info, GetSpeed, SetSpeed, AddInfo});
    // The layer and update services are read, changed and written back, so entries set by others
    // are kept.
    LayerAssetServices assets = Layers_GetAssetServices();
    assets.animateSequenceSprite = AnimateLayerSprite;
    assets.seekSequenceSprite = SeekLayerSprite;
    Layers_SetAssetServices(assets);
    UpdateServices update = Run_GetUpdateServices();
    update.animateSequence = SpriteSequence_Animate;
    Run_SetUpdateServices(update);
}
