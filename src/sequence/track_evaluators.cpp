// The per-type work of track evaluation (sequence_eval.h).
#include <cmath>

#include "audio/audio_bus_struct.h"
#include "audio/audio_emitters.h"
#include "audio/audio_interface.h"
#include "audio/sound_manager.h"
#include "draw/sprite_table.h"
#include "sequence/keyframe_store.h"
#include "sequence/parameter_tracks.h"
#include "runner/frame_loop.h"
#include "runner/run_globals.h"
#include "sequence/sequence.h"
#include "sequence/sequence_events.h"
#include "sequence/sequence_eval.h"
#include "sequence/sequence_instance.h"
#include "sequence/sequence_manager.h"
#include "sequence/sequence_particle_services.h"
#include "sequence/sequence_track.h"
#include "sequence/sprite_sequence.h"
#include "sequence/track_path.h"
#include "value/gc_barrier.h"
#include "value/instance.h"
#include "value/instance_map.h"
#include "world/room_layers.h"

namespace {

// The one is 64 bits wide because parameter ids reach 33 in this file; shifting a plain int that
// far would be undefined.
constexpr uint64_t Bit(int32_t id) { return uint64_t{1} << id; }

// Gives the keyframe and its index from a single lookup. *index, when asked for, is written on
// every call and is negative when no keyframe holds the head, so callers can compare it with
// channel indices directly.
SequenceKeyframe* ActiveKeyframe(SequenceTrack* track, float head, float length, int32_t* index = nullptr) {
    const int32_t i = SequenceEval_ActiveKeyframe(track, head, length);
    if (index) *index = i;
    return i >= 0 ? track->GetKeyframeStore()->GetKeyframe(i) : nullptr;
}

// The span of a keyframe: its length, or up to the next keyframe (the
// sequence's end for the last) when stretched.
float Span(SequenceKeyframeStore* store, int32_t i, float length) {
    // The index must name an existing keyframe, as k is used unchecked. Stretched keyframes at 10
    // and 25 in a sequence of length 60 span 15 and 35.
    const SequenceKeyframe* k = store->GetKeyframe(i);
    if (!k->m_Stretch) return k->m_Length;
    const SequenceKeyframe* next = store->GetKeyframe(i + 1);
    return (next ? next->m_Time : length) - k->m_Time;
}

// A nested head in the nested sequence's loop mode; ping-pong may turn the direction.
float WrapNested(const Sequence* nested, float x, float* direction) {
    // Both flags are local and dropped: a nested wrap raises no event of its own here. A null
    // sequence gives x back unchanged.
    bool finished = false, wrapped = false;
    Sequence_WrapHeadPosition(nested, &x, direction, &finished, &wrapped);
    return x;
}

// An instance whose sprite carries a sequence S shows, under an animated
// image speed, the frame of S's sprite-frames track at the image time scaled
// from the outer sequence's speed to S's (S's loop mode applied); -1 when no
// keyframe holds it.
void SpriteSequenceFrame(Instance* inst, const Sequence& outer, float imageTime) {
    const CSprite* sprite = Sprite_Data(inst->i_spriteindex);
    const auto* s = sprite ? static_cast<const Sequence*>(sprite->sequence) : nullptr;
    // These cases leave the image index as it was. The speed test also keeps the divisions below
    // from dividing by zero.
    if (!s || imageTime < 0 || outer.m_PlaybackSpeed == 0) return;
    // Frames of S per frame of the outer sequence. A nonzero speed type makes S's speed a factor
    // of the game rate: at 60 fps, speed 0.5 and an outer speed of 15 give 60 / 15 * 0.5 = 2, so
    // image time 10 lands on frame 20 before wrapping.
    const float ratio = s->m_PlaybackSpeedType != 0
                            ? static_cast<float>(g_GameTimer.GetFPS()) / outer.m_PlaybackSpeed * s->m_PlaybackSpeed
                            : s->m_PlaybackSpeed / outer.m_PlaybackSpeed;
    // A turned direction need not be kept, since the position is worked out afresh from the image
    // time on each call.
    float unused = 1;
    const float t = WrapNested(s, ratio * imageTime, &unused);
    SequenceTrack* frames = s->m_pFirstTrack;
    SequenceKeyframeStore* store = frames && frames->m_Type == kTrackSpriteFrames ? frames->GetKeyframeStore() : nullptr;
    if (!store) return;
    const SequenceKeyframe* key = store->GetKeyframe(store->FindKeyframeAtEnd(t, s->m_Length));
    const SequenceKeyframeData* data = key ? key->FirstData() : nullptr;
    inst->i_imageindex = data && data->m_DataKind == kKeyframeSpriteFrames
                             ? static_cast<float>(static_cast<const SequenceSpriteFramesKeyframeData*>(data)->m_ImageIndex)
                             : -1;
}

// Takes audio tracks only, as the cast is unchecked. Callers read -1 as "no bus" and then leave
// the emitter's bus alone.
int32_t BusIdOf(SequenceTrack* track) {
    auto* bus = static_cast<AudioBusStruct*>(static_cast<SequenceAudioTrack*>(track)->m_pBus);
    return bus ? bus->GetBusId() : -1;
}

// Callers check that the state has a voice first. Setting it to -1 is what makes the next active
// evaluation start a new sound instead of keeping this one.
void StopVoice(AudioTrackState* state, SequenceTrack* track) {
    Audio_StopSound(state->voice);
    state->voice = -1;
    if (auto* bus = static_cast<AudioBusStruct*>(static_cast<SequenceAudioTrack*>(track)->m_pBus))
        Audio_Interface_BusClearEmitters(bus);
}

}  // namespace

// Works out which sprite the track shows at the head. The index stays -1 unless a keyframe is
// active, its data is of the graphic kind and the sprite exists, so a gap between keyframes shows
// nothing.
void SequenceEval_GraphicTrack(SequenceEvalParams* params, SequenceTrack* track, bool applied, float head,
                               float length) {
    params->spriteIndex = -1;
    SequenceKeyframe* keyframe = ActiveKeyframe(track, head, length);
    SequenceKeyframeData* data = keyframe ? keyframe->FirstData() : nullptr;
    if (!data || data->m_DataKind != kKeyframeGraphic) return;
    const int32_t sprite = static_cast<SequenceGraphicKeyframeData*>(data)->m_SpriteIndex;
    CSprite* info = Sprite_Data(sprite);
    if (!info) return;
    params->spriteIndex = sprite;
    // The sprite index is reported either way; only the origin depends on applied.
    if (!applied) return;
    // The sprite's origin is added to what the params already hold, so 4 with a sprite origin of
    // 16 becomes 20, and a second call on the same params would add it again. An axis whose origin
    // was given explicitly is left alone.
    if (!(params->valueGivenBits & kValueGivenXOrigin)) params->xorigin += static_cast<float>(info->originX);
    if (!(params->valueGivenBits & kValueGivenYOrigin)) params->yorigin += static_cast<float>(info->originY);
}

// Gathers the message events that the sprite's own sequence passed since the last evaluation.
// node->spritePosition carries the position from one call to the next, with -1 meaning that there
// is none.
void SequenceEval_SpriteSequenceEvents(const SequenceEvalContext& context, const Sequence& outer,
                                       SequenceEvalNode* node, SequenceTrack* track, float head, float direction) {
    const SequenceEvalParams& params = node->params;
    SequenceInstance* instance = context.instance;
    int32_t index = -1;
    SequenceKeyframe* keyframe = ActiveKeyframe(track, head, outer.m_Length, &index);
    SequenceKeyframeData* data = keyframe ? keyframe->FirstData() : nullptr;
    const CSprite* sprite =
        data && data->m_DataKind == kKeyframeGraphic
            ? Sprite_Data(static_cast<SequenceGraphicKeyframeData*>(data)->m_SpriteIndex)
            : nullptr;
    const auto* spriteSequence = sprite ? static_cast<const Sequence*>(sprite->sequence) : nullptr;
    // Without a running sprite sequence, or with an explicit image index in control, the position
    // is forgotten. The next showing then starts fresh instead of sweeping events from an old
    // position.
    if (!spriteSequence || !instance || sprite->frameCount <= 1 || (params.valueGivenBits & kValueGivenImageIndex) ||
        !spriteSequence->m_pFirstTrack || spriteSequence->m_pFirstTrack->m_Type != kTrackSpriteFrames ||
        outer.m_PlaybackSpeed == 0) {
        node->spritePosition = -1;
        return;
    }
    // Where the drawing shows the sprite sequence: the time into the keyframe
    // (or the animated image time) in the sprite sequence's frames.
    SequenceKeyframeStore* store = track->GetKeyframeStore();
    const SequenceKeyframe* next = store->GetKeyframe(index + 1);
    // The latest head position that counts for this keyframe. Stretched from 10 with the next
    // keyframe at 25, it ends at 24, so local reaches at most 14; unstretched with length 15 it
    // ends at 25 and local reaches 15.
    const float end = !keyframe->m_Stretch ? keyframe->m_Time + keyframe->m_Length
                      : next                ? next->m_Time - 1
                                            : outer.m_Length - 1;
    float local = std::fmin(std::fmax(head, keyframe->m_Time), end) - keyframe->m_Time;
    // An animated image speed replaces the keyframe time with its own image time; a negative image
    // time keeps the keyframe time.
    if ((params.valueGivenBits & kValueGivenImageSpeed) && params.imageTime >= 0) local = params.imageTime;
    float ratio = spriteSequence->m_PlaybackSpeed / outer.m_PlaybackSpeed;
    if (spriteSequence->m_PlaybackSpeedType != 0) ratio *= static_cast<float>(g_GameTimer.GetFPS());
    float unused = 1;
    const float position = WrapNested(spriteSequence, local * ratio, &unused);
    // On the first evaluation previous equals position, so the event window has no length.
    const float previous = node->spritePosition >= 0 ? node->spritePosition : position;
    // Stored on refreshes as well, while events are gathered only on frames that advanced, so a
    // refresh does not gather them a second time.
    node->spritePosition = position;
    if (context.advanced)
        Sequence_GatherMessageEvents(spriteSequence, instance->slotIndex, context.measuredFps, 1, direction, previous,
                                     position);
}

namespace {

// Keyframe i of a sequence track, when it holds the head's frame t and names
// a sequence: origin mode adds that sequence's origin, nested mode evaluates
// it into the node's children at its local head.
void EvaluateNestedKeyframe(const SequenceEvalContext& context, Sequence* outer, SequenceEvalNode* node,
                            Matrix44* world, SequenceTrack* track, SequenceKeyframeStore* store, int32_t i, float t,
                            float head, float previousHead, bool nested, bool force) {
    SequenceEvalParams& params = node->params;
    SequenceKeyframe* keyframe = store->GetKeyframe(i);
    SequenceKeyframeData* data = keyframe ? keyframe->FirstData() : nullptr;
    if (!data || data->m_DataKind != kKeyframeSequence) return;
    Sequence* inner = SequenceManager().GetSequence(static_cast<SequenceSequenceKeyframeData*>(data)->m_SequenceIndex);
    // Must come before the scopes below: once inner is pushed, the path would always hold it.
    if (!inner || TrackPath_Holds(inner)) return;  // a sequence nesting itself
    const float time = keyframe->m_Time, span = Span(store, i, outer->m_Length);
    // The end is exclusive: a keyframe at 10 with span 5 holds frames 10 to 14, and one starting
    // at 15 takes over without both being evaluated.
    if (!(time <= t && t < time + span)) return;
    // The order keyframe, data, sequence is part of the key of every state stored below this
    // point. Pushing in another order than the code that stored the state would make FindCurrent
    // miss it.
    TrackPathScope keyframeScope(keyframe);
    TrackPathScope dataScope(data);
    TrackPathScope sequenceScope(inner);
    if (!nested) {
        // Origin mode ends here: no child nodes are evaluated, and the origin is added only under
        // force.
        if (force) {
            if (!(params.valueGivenBits & kValueGivenXOrigin)) params.xorigin += inner->m_XOrigin;
            if (!(params.valueGivenBits & kValueGivenYOrigin)) params.yorigin += inner->m_YOrigin;
        }
        return;
    }
    params.sequenceID = inner->m_Index;
    node->nestedSequence = inner;
    GC_WriteBarrier(node, inner);
    // Both heads are clamped to the keyframe before they become local times. With time 10 and span
    // 5, a head moving from 8 to 12.5 gives 0 and 2.5, so the nested sweep begins at the nested
    // start.
    const float local = std::fmin(std::fmax(time, head), time + span) - time;
    const float localPrevious = std::fmin(std::fmax(time, previousHead), time + span) - time;
    // Converts outer frames to nested frames. Outer speed 30 and inner speed 60 of type 0 give 2,
    // turning local 2.5 into 5; for any other outer type the inner speed is the factor itself. An
    // outer speed of 0 keeps 1.
    float ratio = 1;
    if (outer->m_PlaybackSpeed != 0)
        ratio = outer->m_PlaybackSpeedType == 0 ? inner->m_PlaybackSpeed / outer->m_PlaybackSpeed
                                                : inner->m_PlaybackSpeed;
    // Taken from the heads themselves; a head that stayed counts as forward. WrapNested may still
    // flip it for a ping-pong sequence.
    float direction = previousHead > head ? -1.0f : 1.0f;
    const float x = WrapNested(inner, local * ratio, &direction);
    Sequence_EvaluateTracks(context, inner, &node->firstChild, node, world, track, x, localPrevious * ratio, direction,
                            inner->m_pFirstTrack, force);
}

}  // namespace

void SequenceEval_SequenceTrack(const SequenceEvalContext& context, Sequence* outer, SequenceEvalNode* node,
                                Matrix44* world, SequenceTrack* track, float head, float previousHead,
                                float direction, bool nested, bool force) {
    if (nested) {
        // Cleared before the search, so a head between keyframes leaves no nested sequence from an
        // earlier evaluation.
        node->nestedSequence = nullptr;
        node->params.sequenceID = -1;
    }
    SequenceKeyframeStore* store = track->OwnKeyframeStore();
    if (!store) return;
    // The keyframes the head swept in the outer loop mode, across a wrap
    // too, in the order it passed them; the outer speed goes in as the
    // query's reciprocal rate. A head that did not move (a refresh, a paused
    // instance's forced update) sweeps no window: every keyframe is tried.
    float rate = outer->m_PlaybackSpeed;
    // The query gets a positive rate, and the sign moves into the direction: speed -30 with
    // direction 1 goes in as 30 and -1.
    if (rate < 0) {
        rate = -rate;
        direction = -direction;
    }
    // An empty store makes the first range 0 to -1, which the test in the loop drops.
    KeyframeRange ranges[2] = {{0, store->GetKeyframeCount() - 1}, {}};
    if (previousHead != head &&
        !KeyframeStore_FindInRange(*store, outer->m_LoopMode, ranges, false, false, rate, outer->m_Length,
                                   previousHead, head, direction))
        return;
    // Only the test for the holding keyframe uses the whole frame, 14 for a head of 14.7; the
    // nested head is computed from the untruncated value.
    const float t = std::trunc(head);
    for (const KeyframeRange& range : ranges) {
        if (range.first < 0 || range.last < 0) continue;
        // A range may run backwards: 5 to 3 visits 5, 4, 3. The loop tests for the last index
        // after the work, so a range of one keyframe is evaluated once.
        const int32_t step = range.first > range.last ? -1 : 1;
        for (int32_t i = range.first;; i += step) {
            EvaluateNestedKeyframe(context, outer, node, world, track, store, i, t, head, previousHead, nested, force);
            if (i == range.last) break;
        }
    }
}

// Starts, keeps or stops one voice per channel of the track, then moves each live voice's emitter
// with the track. The state of a channel is looked up by the path stack, so the stack must stand
// as it did when the state was stored.
void SequenceEval_AudioTrack(const SequenceEvalContext& context, Sequence* sequence, SequenceEvalNode* node,
                             const Matrix44& world, SequenceTrack* track, float head, float previousHead,
                             float direction) {
    SequenceEvalParams& params = node->params;
    params.emitterIndex = params.soundIndex = -1;
    SequenceInstance* instance = context.instance;
    if (!instance) return;
    // Stays -1 for a finished or paused instance or a hidden track. Every channel then counts as
    // inactive, which stops its voice below.
    int32_t active = -1;
    if (!instance->finished && !instance->paused && track->IsVisible())
        ActiveKeyframe(track, head, sequence->m_Length, &active);
    const int32_t busId = BusIdOf(track);
    SequenceEval_ForEachOwnChannel(track, [&](int32_t i, SequenceKeyframe* keyframe, SequenceKeyframeData* raw) {
        AudioTrackState* state = instance->audioStates.FindCurrent();
        if (!state || raw->m_DataKind != kKeyframeAudio) return;
        auto* data = static_cast<SequenceAudioKeyframeData*>(raw);
        if (i != active) {
            if (state->voice != -1) StopVoice(state, track);
            return;
        }
        // A head that stayed (a refresh after the element moved, a speed
        // scale of 0) keeps the voice too, unless a seek put it there:
        // restarting would replay the same offset every frame.
        const float moved = (head - previousHead) * static_cast<float>(state->direction);
        const bool seeked = context.element && (context.element->changeMask & kSequenceChangedHead);
        // With a stored direction of -1, a head going from 20 to 19 has moved 1 and keeps its
        // voice. A forward loop from 59 to 1 gives -58 and restarts it, as does a direction that
        // turned, since the product of old and new is then negative.
        const bool keep =
            state->voice != -1 && state->direction * direction > 0 && (moved > 0 || (moved == 0 && !seeked));
        if (!keep) {
            if (state->voice != -1) StopVoice(state, track);
            // Remembered for the next evaluation, which measures movement and turns against it.
            state->direction = static_cast<int32_t>(direction);
            // Set before the sound is played, so that it starts on the right bus.
            if (busId >= 0) Audio_EmitterSetBus(state->emitter, busId);
            AudioPlayRequest request = Audio_Interface_DefaultPlayParams();
            request.kind = 2;
            request.emitter = state->emitter;
            request.sound = data->m_SoundIndex;
            request.gain = 1.0f;
            request.loop = data->m_PlaybackMode == 0;
            state->voice = Audio_Interface_PlaySound(request);
            if (state->voice != -1) {
                // Frames into the sound. For a keyframe at 10 with length 20 and head 13, forward
                // play starts 3 frames in and backward play 10 + 20 - 1 - 13 = 16. The floor of 0
                // covers a head past the last whole frame, such as 29.5.
                const float offset = state->direction >= 1
                                         ? head - keyframe->m_Time
                                         : std::fmax(0.0f, keyframe->m_Time + keyframe->m_Length - 1 - head);
                // The offset in seconds at the sequence's frames per second:
                // a per-game-frame speed runs at the game's frame rate times
                // its speed; a speed scale of 0 or below takes the unscaled rate.
                float rate = sequence->m_PlaybackSpeed;
                if (sequence->m_PlaybackSpeedType != 0) rate *= static_cast<float>(g_GameTimer.GetFPS());
                // A rate of 30 at scale 0.5 gives 15, so an offset of 3 frames starts at 0.2
                // seconds. The fallback keeps the divisor above 0 even for a negative or zero
                // rate.
                float s = rate * instance->speedScale;
                if (s <= 0) s = rate > 0 ? rate : 1;
                Audio_SoundSetTrackPosition(state->voice, offset / s);
            }
        }
        // A sound that failed to start leaves both indices at -1, and the next evaluation with
        // this channel active tries again.
        if (state->voice == -1) return;
        // Runs for kept voices too, so gain, pitch and position follow the track while the sound
        // plays.
        if (Audio_EmitterExists(state->emitter)) {
            Audio_EmitterSetGain(state->emitter, params.gain * instance->volume * sequence->m_Volume);
            Audio_EmitterSetPitch(state->emitter, params.pitch);
            Audio_EmitterSetPosition(state->emitter, world.m[12], world.m[13], 0);
            AudioTrack_AssignEffects(static_cast<SequenceAudioTrack*>(track));
            int32_t current = -1;
            Audio_EmitterGetBus(state->emitter, &current);
            // The bus is set again only when it differs, and a track without a bus leaves the
            // emitter on its present one.
            if (busId >= 0 && current != busId) Audio_EmitterSetBus(state->emitter, busId);
        }
        params.emitterIndex = state->emitter;
        params.soundIndex = state->voice;
    });
}

// Carries the track's evaluated transform, colour and image values over to the instance of the
// active channel and hides those of the others. instanceID stays -4 when the active channel has no
// living instance.
void SequenceEval_InstanceTrack(const SequenceEvalContext& context, const Sequence& sequence, SequenceEvalNode* node,
                                const Matrix44& world, SequenceTrack* track, float head, float length) {
    SequenceEvalParams& params = node->params;
    params.instanceID = -4;
    SequenceInstance* instance = context.instance;
    if (!instance) return;
    float angle, sx, sy;
    SequenceEval_Decompose(world, params.rotation, &angle, &sx, &sy);
    int32_t active = -1;
    ActiveKeyframe(track, head, length, &active);
    const LayerElement* element = context.element;
    // A value is written only when the track animates it (P) or the element changed it (K), with
    // the layer's offset also forcing the position. Otherwise the instance keeps its own value.
    const uint64_t P = params.appliedParams, K = element ? element->changeMask : 0;
    const bool layerOffset = context.layer && (context.layer->x != 0 || context.layer->y != 0);
    const uint32_t elementBlend = element ? (element->blend & 0xFFFFFF) : 0xFFFFFF;
    const float elementAlpha = element ? element->alpha : 1;
    SequenceEval_ForEachOwnChannel(track, [&](int32_t i, SequenceKeyframe*, SequenceKeyframeData*) {
        InstanceTrackState* state = instance->trackInstances.FindCurrent();
        Instance* inst = state && state->instanceId >= 0 ? InstanceMap_Find(state->instanceId) : nullptr;
        if (!inst) return;
        // Done before the active test, so hidden instances are tied to the sequence instance as
        // well.
        inst->m_Instflags |= kInstFlagInSequence | kInstFlagBelongsToSequence;
        inst->m_pAttached = instance;
        GC_WriteBarrier(inst, instance);
        // An inactive instance only loses its visibility; its position and image values stay as
        // they were.
        if (i != active) {
            inst->m_Instflags &= ~INSTFLAG_VISIBLE;
            return;
        }
        params.instanceID = inst->m_ID;
        inst->m_Instflags |= INSTFLAG_VISIBLE;
        if ((P & Bit(14)) || (K & Bit(14)) || layerOffset) inst->SetPosition(world.m[12], world.m[13]);
        if ((P & Bit(8)) || (K & Bit(8))) inst->SetImageAngle(angle);
        if ((P & Bit(15)) || (K & Bit(15))) {
            inst->SetImageXScale(sx);
            inst->SetImageYScale(sy);
        }
        // A tint or alpha on the element is applied even when the track has no colour parameter.
        if ((P & Bit(10)) || elementBlend != 0xFFFFFF || elementAlpha != 1) {
            uint32_t blend = 0;
            for (int c = 0; c < 3; ++c) {
                const float channel = static_cast<float>((elementBlend >> (8 * c)) & 0xFF);
                // Each channel is the track's multiplier times the element's, cut to a whole
                // number: an element channel of 51 with multiplier 0.5 gives 25.5, stored as 25. A
                // white element skips its own factor.
                const float value = elementBlend == 0xFFFFFF ? params.colourMultiply[c] * 255
                                                             : channel / 255 * params.colourMultiply[c] * 255;
                blend |= (static_cast<uint32_t>(value) & 0xFF) << (8 * c);
            }
            inst->i_imageblend = blend;
            inst->i_imagealpha = params.colourMultiply[3] * elementAlpha;
            // Blend and alpha were written straight to the fields, so the flag is recomputed from
            // all five values. Left stale, it would call a tinted or scaled instance plain.
            const bool plain = inst->i_imagescalex == 1 && inst->i_imagescaley == 1 && inst->i_imageangle == 0 &&
                               blend == 0xFFFFFF && inst->i_imagealpha == 1;
            if (plain) inst->m_Instflags |= INSTFLAG_PLAIN_TRANSFORM;
            else inst->m_Instflags &= ~INSTFLAG_PLAIN_TRANSFORM;
        }
        if (P & Bit(17)) {
            inst->i_imagespeed = params.imageSpeed;
            // An explicit image index wins: the sprite sequence's frame is not looked up, and the
            // value below is used.
            if (!(P & Bit(18))) SpriteSequenceFrame(inst, sequence, params.imageTime);
        }
        if (P & Bit(18)) inst->i_imageindex = params.imageIndex;
    });
}

// Places the track's particle system and steps it. Systems are found by track id, not by path, and
// -1 marks a track that has none. Each service may be unset and is tested before its call.
void SequenceEval_ParticleTrack(const SequenceEvalContext& context, const Matrix44& world, SequenceTrack* track,
                                float head, float length) {
    SequenceInstance* instance = context.instance;
    SequenceKeyframe* keyframe = ActiveKeyframe(track, head, length);
    if (!instance || !keyframe || !keyframe->FirstData()) return;
    auto found = instance->particleSystems.find(track->m_Id);
    if (found == instance->particleSystems.end() || found->second == -1) return;
    const int32_t system = found->second;
    const SequenceParticleServices& particles = Sequence_GetParticleServices();
    // Comes before the advanced test, so a refresh still moves the system to its new place.
    if (particles.setMatrix) particles.setMatrix(system, world.m);
    // One step per frame: a refresh after a script moved the element would
    // otherwise run the system twice as fast that frame.
    if (!context.advanced) return;
    // After a wrap, each emitter whose delay rearms with a nonzero result bursts again. This
    // precedes the update, so the step below already sees the burst.
    if (instance->wrapped && particles.emitterCount && particles.rearmDelay) {
        const int32_t emitters = particles.emitterCount(system);
        for (int32_t e = 0; e < emitters; ++e)
            if (particles.rearmDelay(system, e) && particles.burst) particles.burst(system, e);
    }
    if (particles.update) particles.update(system);
}

// Derives the effect switches from the text parameters that are applied. With no active keyframe
// the settings are left untouched.
void SequenceEval_TextTrack(SequenceEvalParams* params, SequenceTrack* track, float head, float length) {
    if (!ActiveKeyframe(track, head, length)) return;
    TextEffectSettings& fx = params->textEffects;
    const uint64_t applied = params->appliedParams;
    fx.effectsEnabled = 0;
    uint64_t textIds = 0;
    for (int32_t id = 24; id <= 33; ++id) textIds |= Bit(id);
    // With none of the ids 24 to 33 applied, effectsEnabled stays 0 and the other switches are not
    // written.
    if (!(applied & textIds)) return;
    if ((applied & Bit(24)) && fx.thickness != 0) fx.effectsEnabled = 1;
    // White at full alpha is the neutral core colour and turns nothing on.
    if ((applied & Bit(25)) && ((fx.coreColour & 0xFFFFFF) != 0xFFFFFF || fx.coreAlpha != 1)) fx.effectsEnabled = 1;
    // An applied parameter counts only when it is not neutral: a glow start of 0 with an end of 4
    // enables the glow, while 0 and 0 do not.
    fx.glowEnabled = ((applied & Bit(26)) && fx.glowStart != 0) || ((applied & Bit(27)) && fx.glowEnd != 0);
    fx.outlineEnabled = (applied & Bit(29)) && fx.outlineDist != 0;
    fx.dropShadowEnabled = ((applied & Bit(31)) && fx.shadowSoftness != 0) ||
                           ((applied & Bit(32)) && (fx.shadowOffsetX != 0 || fx.shadowOffsetY != 0));
    // Each single effect needs the common switch too, so an outline alone also sets
    // effectsEnabled.
    if (fx.glowEnabled || fx.outlineEnabled || fx.dropShadowEnabled) fx.effectsEnabled = 1;
}
