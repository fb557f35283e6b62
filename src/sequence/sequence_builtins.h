// The sequence reader built-ins: sequence_get_length, sequence_get_fps,
// sequence_get_loopmode, sequence_get_name, sequence_get_tracks,
// sequence_track_get_name, sequence_track_get_type,
// sequence_track_get_animcurves, sequence_track_get_numkeyframes,
// sequence_track_get_keyframe, sequence_track_get_tracks, sequence_get and
// sequence_exists; the writers sequence_length, sequence_fps,
// sequence_loopmode and sequence_name; sequence_create and sequence_destroy
// (not of a sequence from the data); the makers sequence_keyframe_new,
// sequence_keyframedata_new and sequence_track_new; sequence_get_objects
// (the objects that instance tracks name, nested sequences walked once each,
// so a sequence that contains itself ends); and
// sequence_instance_override_object, whose override reaches the instance's
// existing track instances and, before its first update, those it will make
// (registered by sequence_plugin.cpp).
//
// Each sets its result first (the number -1; 0 for
// sequence_track_get_numkeyframes and sequence_track_get_tracks), checks its
// argument count and raises its messages as runtime errors. A sequence
// argument is a name (the first sequence of that name), a sequence struct, or
// a sequence reference bounded by the table's capacity; a track argument is a
// track struct or a track id of the global track map. An argument that names
// nothing returns silently except where a message is listed.
//
// sequence_track_get_keyframe answers a new ds_map of the keyframe ("key",
// "length", "stretch", "disabled" and the fields of the track's type) for
// graphic, audio, real, colour, bool, string, sequence, instance, text and
// particle tracks; -1 for other types, a negative or too large index, and a
// keyframe without any data.
#pragma once

#include <cstdint>

struct RValue;
class ScriptObject;
class Sequence;

// The sequence argument at that position: a name (the first sequence of that
// name), a sequence struct, or a sequence reference or index bounded by the
// table's capacity; null when it names none.
Sequence* Sequence_ResolveArgument(const RValue* args, int32_t position);

#define SEQUENCE_BUILTIN_DECL(name) void name(RValue* result, ScriptObject* self, ScriptObject* other, int32_t argc, RValue* args)
SEQUENCE_BUILTIN_DECL(F_SequenceGetLength);
SEQUENCE_BUILTIN_DECL(F_SequenceGetFps);
SEQUENCE_BUILTIN_DECL(F_SequenceGetLoopmode);
SEQUENCE_BUILTIN_DECL(F_SequenceGetName);
SEQUENCE_BUILTIN_DECL(F_SequenceGetTracks);
SEQUENCE_BUILTIN_DECL(F_SequenceTrackGetName);
SEQUENCE_BUILTIN_DECL(F_SequenceTrackGetType);
SEQUENCE_BUILTIN_DECL(F_SequenceTrackGetAnimcurves);
SEQUENCE_BUILTIN_DECL(F_SequenceTrackGetNumkeyframes);
SEQUENCE_BUILTIN_DECL(F_SequenceTrackGetKeyframe);
SEQUENCE_BUILTIN_DECL(F_SequenceTrackGetTracks);
SEQUENCE_BUILTIN_DECL(F_SequenceGet);
SEQUENCE_BUILTIN_DECL(F_SequenceExists);
SEQUENCE_BUILTIN_DECL(F_SequenceLength);
SEQUENCE_BUILTIN_DECL(F_SequenceFps);
SEQUENCE_BUILTIN_DECL(F_SequenceLoopmode);
SEQUENCE_BUILTIN_DECL(F_SequenceName);
SEQUENCE_BUILTIN_DECL(F_SequenceCreate);
SEQUENCE_BUILTIN_DECL(F_SequenceDestroy);
SEQUENCE_BUILTIN_DECL(F_SequenceKeyframeNew);
SEQUENCE_BUILTIN_DECL(F_SequenceKeyframedataNew);
SEQUENCE_BUILTIN_DECL(F_SequenceTrackNew);
SEQUENCE_BUILTIN_DECL(F_SequenceGetObjects);
SEQUENCE_BUILTIN_DECL(F_SequenceInstanceOverrideObject);
#undef SEQUENCE_BUILTIN_DECL
