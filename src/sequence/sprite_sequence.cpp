#include "sequence/sprite_sequence.h"

#include <cmath>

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
#include "value/instance.h"
#include "vm/comparison.h"
#include "world/event_dispatch.h"
#include "world/room.h"
#include "world/room_layers.h"
#include "world/update_phase.h"

namespace {

constexpr int32_t kOtherAnimationEnd = 7;

Sequence* SpriteSequenceOf(const Instance* inst) {
    const CSprite* sprite = Sprite_Data(inst->i_spriteindex);
    return sprite ? static_cast<Sequence*>(sprite->sequence) : nullptr;
}

// The first track when it is a sprite-frames track (it gives the frames).
SequenceTrack* FramesTrack(const Sequence* sequence) {
    SequenceTrack* first = sequence->m_pFirstTrack;
    return first && first->m_Type == kTrackSpriteFrames ? first : nullptr;
}

ScriptObject* Load(uint64_t at, float* originX, float* originY) {
    DataReader file(g_GameFileBase, g_GameFileSize);
    SequenceDataCursor in(file, at);
    auto* sequence = new Sequence();
    SequenceManager().KeepSpriteSequence(sequence);
    if (!Sequence_Load(sequence, in)) {
        SequenceManager().RemoveSequence(sequence);
        return nullptr;
    }
    *originX = sequence->m_XOrigin;
    *originY = sequence->m_YOrigin;
    return sequence;
}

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

void SetSpeed(ScriptObject* obj, float speed, int32_t type) {
    auto* sequence = static_cast<Sequence*>(obj);
    sequence->m_PlaybackSpeed = speed;
    sequence->m_PlaybackSpeedType = type;
}

// The head position of image index i: its place among the frames picks a
// keyframe of the frames track and the part of it.
float HeadOfImageIndex(Instance* inst, SequenceKeyframeStore* store, float index) {
    const float n = inst->GetImageNumber();
    const int32_t k = store->GetKeyframeCount();
    float t = n > 0 ? index / n : 0;
    t -= std::floor(t);
    const float scaled = t * static_cast<float>(k);
    int32_t e = static_cast<int32_t>(scaled);
    float remainder = scaled - static_cast<float>(e);
    if (static_cast<float>(g_MathEpsilon) + remainder >= 1) ++e, remainder = 0;
    if (e > k - 1) e = k - 1;
    const SequenceKeyframe* key = store->GetKeyframe(e);
    return key->m_Time + remainder * key->m_Length;
}

void SetHead(Instance* inst, const Sequence* sequence, SequenceTrack* frames, float head) {
    inst->i_sequencePos = head;
    bool finished = false, wrapped = false;
    Sequence_WrapHeadPosition(sequence, &inst->i_sequencePos, &inst->i_sequenceDir, &finished, &wrapped);
    if (frames) inst->i_imageindex = SpriteFramesTrack_EvaluateFrame(frames, inst->i_sequencePos);
    if (wrapped) Event_Perform(inst, inst, EV_OTHER, kOtherAnimationEnd);
}

}  // namespace

void Sequence_WrapHeadPosition(const Sequence* sequence, float* head, float* direction, bool* finished,
                               bool* wrapped) {
    *finished = false;
    if (!sequence) return;
    const float length = sequence->m_Length;
    float h = *head;
    switch (sequence->m_LoopMode) {
        case 2: {
            if (h >= 0 && h < length) return;
            if (h < 0) h = -h;
            const float c = Math_FModPositive(h, length);
            const auto n = length > 0 ? static_cast<int64_t>(h / length) : 0;
            *head = n % 2 == 0 ? c : length - c;
            *direction = n % 2 == 0 ? 1.0f : -1.0f;
            *wrapped = true;
            return;
        }
        case 1:
            if (h >= 0 && h < length) return;
            *wrapped = true;
            *head = Math_FModPositive(h, length);
            return;
        case 0:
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

bool SpriteSequence_Animate(Instance* inst) {
    const Sequence* sequence = SpriteSequenceOf(inst);
    if (!sequence) return false;
    SequenceTrack* frames = FramesTrack(sequence);
    SequenceKeyframeStore* store = frames ? frames->GetKeyframeStore() : nullptr;
    if (store && store->GetKeyframeCount() > 0) {
        const float shown = SpriteFramesTrack_EvaluateFrame(frames, inst->i_sequencePos);
        // The script wrote image_index since the last frame: the head follows it.
        if (std::fabs(inst->i_imageindex - shown) > g_MathEpsilon)
            SetHead(inst, sequence, frames, HeadOfImageIndex(inst, store, inst->i_imageindex));
    }
    const float speed = sequence->m_PlaybackSpeed;
    const float fps = static_cast<float>(g_GameTimer.GetFPS());
    const float step = sequence->m_PlaybackSpeedType == 1 ? speed : (fps != 0 ? speed / fps : 0);
    const float previous = inst->i_sequencePos;
    SetHead(inst, sequence, frames, inst->i_sequencePos + inst->i_sequenceDir * inst->i_imagespeed * step);
    // The message events the head passed reach the Broadcast Message event after Step.
    const int32_t owner = g_RunRoom ? Layers_InstanceElementId(g_RunRoom->layers, inst->m_ID) : -1;
    Sequence_GatherMessageEvents(sequence, owner, fps, inst->i_imagespeed, inst->i_sequenceDir, previous,
                                 inst->i_sequencePos);
    return true;
}

void SpriteSequence_Install() {
    Sprite_SetSequenceServices({Load, Info, GetSpeed, SetSpeed});
    UpdateServices update = Run_GetUpdateServices();
    update.animateSequence = SpriteSequence_Animate;
    Run_SetUpdateServices(update);
}
