// The native property tables of the sequence and curve script classes
// (sequence_classes.cpp gives each class its table).
//
// Sequences: name, loopmode (0 to 2; another value is refused with a line on
// the debug console), playbackSpeed, playbackSpeedType (0 or 1, the same),
// length and volume (not below 0), xorigin, yorigin, messageEventKeyframes,
// momentKeyframes and tracks. Tracks: type, name (the parameter id follows
// it), subType, traits, tracks, visible, enabled, linked, linkedTrack,
// keyframes (the store of the link chain's last track); value tracks add
// interpolation (0 or 1, as loopmode), clip-mask tracks mask and subject. A
// keyframe store carries its own "keyframes". Keyframes, keyframe data,
// sequence instances, evaluation nodes and curves: see their files.
//
// Array properties give new arrays and take whole arrays, every entry checked
// before anything changes; a track list set from an array that names a track
// twice, or an ancestor of the track, passes over those entries (the list or
// the tree would close into a loop).
#pragma once

#include <cstdint>

class ScriptObject;
struct NativeClassProperty;

struct PropertyTable {
    const NativeClassProperty* rows;
    int32_t count;
};

PropertyTable SequenceProperties_Sequence();
PropertyTable SequenceProperties_Track();
PropertyTable SequenceProperties_ValueTrack();
PropertyTable SequenceProperties_ClipMaskTrack();
PropertyTable SequenceProperties_Keyframe();
// Keyframe data of a data kind (kKeyframe*).
PropertyTable SequenceProperties_KeyframeData(int32_t kind);
PropertyTable SequenceProperties_Instance();
PropertyTable SequenceProperties_EvalNode();
PropertyTable SequenceProperties_Curve();
PropertyTable SequenceProperties_CurveChannel();
PropertyTable SequenceProperties_CurvePoint();

void SequenceProperties_AddStoreKeyframes(ScriptObject* store);
