// Parameter tracks: the real, colour, bool, string and audio-effect children
// of a track, each driving the parameter its id names (sequence_track.h,
// SequenceTrack_ParameterIdFromName). Applying them at a head position
// writes the values into the track's parameter block (eval_params.h), or,
// for audio-effect children of an audio track, sets the parameters of the
// audio track's bus (id 34) or of an effect in that bus (ids 35 to 45).
//
// Held parameters: a child with the parameter-hold flag is applied once and
// then left alone while its id stays in the block's held set (the caller's
// keep mask decides what stays held from pass to pass; the origin, id 16,
// is never held). A child without the flag releases its id. A held child is
// not applied when an earlier child of the same pass applied its id.
//
// Audio: the bus and each effect struct are made on first need (none while
// audio is disabled, and then nothing is applied); an audio track's bus has
// 8 effect slots, and a ninth effect raises a runtime error. Main thread.
#pragma once

#include <cstdint>

#include "audio/audio_param_tables.h"

class SequenceTrack;
class SequenceAudioTrack;
class ScriptObject;
struct SequenceEvalParams;

constexpr int32_t kAudioTrackEffectSlots = 8;

// Applies every enabled parameter child of `track` at time t of a sequence
// of length `length`. `keep`: the parent block's held set | ~its applied
// set, or all bits for a track without parent. Clears the block's origin,
// applied set and valueGivenBits first.
void SequenceTrack_ApplyParameterTracks(SequenceTrack* track, SequenceEvalParams* params, uint64_t keep, float t,
                                        float length);

// Puts the effect into the highest empty slot of the audio track's bus (made
// when missing); with all 8 slots taken, raises "Failed to push effect to
// bus. ...".
void AudioTrack_PushEffect(SequenceAudioTrack* track, ScriptObject* effect);
// Slots 7, 6, ... take the effects of the audio-effect children in child
// order; the slots left below are emptied. A ninth effect raises "Failed to
// assign effect to bus. ...".
void AudioTrack_AssignEffects(SequenceAudioTrack* track);

// The effect type a parameter id (35 to 45) drives, -1 for any other id.
int32_t SequenceAudioEffect_TypeForParameter(int32_t id);
// The descriptor of parameter `index` of the bus (id 34) or of the effect
// type of the id; null when the id names neither or the index is out of range.
const AudioParamDesc* SequenceAudioEffect_ParamDesc(int32_t id, int32_t index);
