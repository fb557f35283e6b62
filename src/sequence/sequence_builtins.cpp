/*
 * Implements the script functions that read, edit, create and destroy sequences, tracks and
 * keyframes. Each built-in stores a default result first, then checks the argument count and
 * resolves its arguments, so an early return leaves that default in place. Sequences are found
 * through the manager or taken straight from a struct, and tracks likewise by id or struct. Lists
 * go back to the script as arrays, and a keyframe as a newly made map. The object search and the
 * instance override at the end work on whole track trees.
 */
#include "sequence/sequence_builtins.h"

#include <algorithm>
#include <vector>

#include "data/ds_tables.h"
#include "sequence/animation_curve.h"
#include "sequence/curve_table.h"
#include "sequence/keyframe_store.h"
#include "sequence/property_support.h"
#include "sequence/sequence.h"
#include "sequence/sequence_instance.h"
#include "sequence/sequence_manager.h"
#include "sequence/sequence_track.h"
#include "sequence/track_path.h"
#include "value/arg_readers.h"
#include "value/builtin_registry.h"
#include "value/runtime_error.h"
#include "value/rvalue.h"
#include "value/shared_array.h"
#include "value/shared_string.h"
#include "world/object_table.h"

// Accepts a name, a struct or a reference. A struct is settled in its own branch, so one that is
// not a sequence never reaches the reference reader. The position is not checked against the
// argument count, so callers must check the count first.
Sequence* Sequence_ResolveArgument(const RValue* args, int32_t position) {
    CSequenceManager& manager = SequenceManager();
    const RValue* v = &args[position];
    if (RValue_Kind(v) == RVK_STRING) return manager.FindByName(SharedString_Text(v->str));
    if (RValue_Kind(v) == RVK_STRUCT)
        return static_cast<Sequence*>(SequenceObject_FromValue(v, kObjectKindSequence));
    return manager.GetSequence(
        Arg_ReadRefBounded(args, position, REFID_SEQUENCE, manager.SequenceCapacity(), nullptr, 0, 0));
}

namespace {

SequenceTrack* TrackArg(const RValue* args, int32_t position) {
    if (auto* track = static_cast<SequenceTrack*>(SequenceObject_FromValue(&args[position], kObjectKindSequenceTrack)))
        return track;
    // Whatever did not give a track object is read as an integer track id.
    return SequenceManager().FindTrack(Arg_ReadInt32(args, position));
}

// Follows the sibling links only, so children are left out; a script reaches them by asking each
// track in turn. A null first track gives an empty array.
RValue TrackIds(SequenceTrack* first) {
    std::vector<RValue> ids;
    for (SequenceTrack* t = first; t; t = t->m_pNext) ids.push_back(RValue_MakeReal(t->m_Id));
    return Prop_ArrayOf(ids);
}

bool CountIs(int32_t argc, int32_t expected, const char* name) {
    if (argc == expected) return true;
    VM_Error("%s() - wrong number of arguments", name);
    return false;
}

// "curve_index" of real data: the owned curve of that index when the data
// embeds its curve, else the registered one; -1 when none is found.
double CurveIndexOf(SequenceTrack* track, const SequenceCurveKeyframeData* data) {
    // -1 stands for no curve, so neither lookup is tried with it.
    if (data->m_CurveIndex == -1) return -1;
    // The flag decides what the index refers to: the curves owned by this track, or the global
    // curve table. The same number can name different curves in the two.
    const AnimationCurve* curve = data->m_EmbeddedCurveFlag != 0 ? track->FindOwnedCurve(data->m_CurveIndex)
                                                                  : AnimCurve_Table().GetCurve(data->m_CurveIndex);
    // Reports the index held by the curve that was found, so data naming a curve that cannot be
    // found gives -1 and not the stored number.
    return curve ? curve->m_Index : -1;
}

// The type-specific entries of a keyframe map; false for an unserved type.
bool AddTypeEntries(int32_t map, SequenceTrack* track, SequenceKeyframeData* data) {
    // The track type alone selects the cast, without a look at the data's own kind, so the data
    // must be of the class that belongs to the track's type. The types served here must stay the
    // same as in ServesKeyframeMaps.
    switch (track->m_Type) {
        case kTrackGraphic:
            DsMap_AddReal(map, "sprite_index", static_cast<SequenceGraphicKeyframeData*>(data)->m_SpriteIndex);
            return true;
        case kTrackAudio: {
            auto* audio = static_cast<SequenceAudioKeyframeData*>(data);
            DsMap_AddReal(map, "sound_index", audio->m_SoundIndex);
            DsMap_AddReal(map, "emitter_index", audio->m_EmitterIndex);
            DsMap_AddReal(map, "mode", audio->m_PlaybackMode);
            return true;
        }
        case kTrackReal: {
            auto* real = static_cast<SequenceRealKeyframeData*>(data);
            DsMap_AddReal(map, "value", real->m_Value);
            DsMap_AddReal(map, "curve_index", CurveIndexOf(track, real));
            return true;
        }
        case kTrackColour:
            DsMap_AddReal(map, "value", static_cast<SequenceColourKeyframeData*>(data)->m_Colour);
            return true;
        case kTrackBool: DsMap_AddReal(map, "value", static_cast<SequenceBoolKeyframeData*>(data)->m_Value); return true;
        case kTrackString: {
            const char* text = static_cast<SequenceStringKeyframeData*>(data)->m_pValue;
            // Null text is entered as an empty string, so the key is present in the map either
            // way.
            DsMap_AddString(map, "value", text ? text : "");
            return true;
        }
        case kTrackSequence:
            DsMap_AddReal(map, "sequence_index", static_cast<SequenceSequenceKeyframeData*>(data)->m_SequenceIndex);
            return true;
        case kTrackInstance:
            DsMap_AddReal(map, "object_index", static_cast<SequenceInstanceKeyframeData*>(data)->m_ObjectIndex);
            return true;
        case kTrackText: {
            auto* text = static_cast<SequenceTextKeyframeData*>(data);
            DsMap_AddString(map, "text", text->m_pText ? text->m_pText : "");
            DsMap_AddReal(map, "wrap", text->m_Wrap ? 1 : 0);
            // Two alignments share one number, the vertical in bits 8 to 15 and the horizontal in
            // bits 0 to 7. For example 0x0102 gives alignmentV 1 and alignmentH 2.
            DsMap_AddReal(map, "alignmentV", (text->m_Alignment >> 8) & 0xFF);
            DsMap_AddReal(map, "alignmentH", text->m_Alignment & 0xFF);
            DsMap_AddReal(map, "font_index", text->m_FontIndex);
            return true;
        }
        case kTrackParticle:
            DsMap_AddReal(map, "particle_index",
                          static_cast<SequenceParticleKeyframeData*>(data)->m_ParticleSystemIndex);
            return true;
        default: return false;
    }
}

// Lets the caller turn down a type before a map exists. A type added to AddTypeEntries has to be
// added here too, or its keyframes are refused.
bool ServesKeyframeMaps(int32_t type) {
    switch (type) {
        case kTrackGraphic: case kTrackAudio: case kTrackReal: case kTrackColour: case kTrackBool:
        case kTrackString: case kTrackSequence: case kTrackInstance: case kTrackText: case kTrackParticle:
            return true;
        default: return false;
    }
}

}  // namespace

// The readers of one sequence field.
#define SEQUENCE_READER(fn, name, expr)                       \
    WF_BUILTIN(fn) {                                     \
        *result = RValue_MakeReal(-1.0);                       \
        if (!CountIs(argc, 1, name)) return;                   \
        if (Sequence* sequence = Sequence_ResolveArgument(args, 0)) expr;   \
    }

// In these readers the expression runs only with a resolved sequence; a wrong count or a failed
// lookup leaves -1. An unnamed sequence gives an empty string, which a script can tell from that
// -1.
SEQUENCE_READER(F_SequenceGetLength, "sequence_get_length", *result = RValue_MakeReal(sequence->m_Length))
SEQUENCE_READER(F_SequenceGetFps, "sequence_get_fps", *result = RValue_MakeReal(sequence->m_PlaybackSpeed))
SEQUENCE_READER(F_SequenceGetLoopmode, "sequence_get_loopmode", *result = RValue_MakeReal(sequence->m_LoopMode))
SEQUENCE_READER(F_SequenceGetName, "sequence_get_name",
                RValue_SetString(result, sequence->m_pName ? sequence->m_pName : ""))
SEQUENCE_READER(F_SequenceGetTracks, "sequence_get_tracks", *result = TrackIds(sequence->m_pFirstTrack))

WF_BUILTIN(F_SequenceTrackGetName) {
    *result = RValue_MakeReal(-1.0);
    if (!CountIs(argc, 1, "sequence_track_get_name")) return;
    if (SequenceTrack* track = TrackArg(args, 0)) RValue_SetString(result, track->m_pName ? track->m_pName : "");
}

WF_BUILTIN(F_SequenceTrackGetType) {
    *result = RValue_MakeReal(-1.0);
    if (!CountIs(argc, 1, "sequence_track_get_type")) return;
    if (SequenceTrack* track = TrackArg(args, 0)) *result = RValue_MakeReal(track->m_Type);
}

WF_BUILTIN(F_SequenceTrackGetAnimcurves) {
    *result = RValue_MakeReal(-1.0);
    if (!CountIs(argc, 1, "sequence_track_get_animcurves")) return;
    SequenceTrack* track = TrackArg(args, 0);
    if (!track) return;
    std::vector<RValue> refs;
    // Each reference carries the curve's own index, not its position i in the track's list.
    for (int32_t i = 0; i < track->m_OwnedCurveCount; ++i)
        refs.push_back(RValue_MakeRef(REFID_ANIMCURVE, track->m_ppOwnedCurves[i]->m_Index));
    *result = Prop_ArrayOf(refs);
}

// The default here is 0, not -1, so a track that cannot be resolved looks the same as one without
// keyframes.
WF_BUILTIN(F_SequenceTrackGetNumkeyframes) {
    *result = RValue_MakeReal(0.0);
    if (!CountIs(argc, 1, "sequence_track_get_numkeyframes")) return;
    if (SequenceTrack* track = TrackArg(args, 0)) *result = RValue_MakeReal(track->GetNumKeyframes());
}

// Every check comes before the map is created, so the paths that return -1 leave no map behind. A
// successful call makes a new map each time, and nothing here destroys it, so it belongs to the
// script.
WF_BUILTIN(F_SequenceTrackGetKeyframe) {
    *result = RValue_MakeReal(-1.0);
    if (!CountIs(argc, 2, "sequence_track_get_keyframe")) return;
    const int32_t index = Arg_ReadInt32(args, 1);
    if (index < 0) return;
    SequenceTrack* track = TrackArg(args, 0);
    // With 3 keyframes the indices 0 to 2 pass and 3 gives -1, without an error from this
    // function. Negative ones were turned away above.
    if (!track || !ServesKeyframeMaps(track->m_Type) || index >= track->GetNumKeyframes()) return;
    SequenceKeyframeStore* store = track->GetKeyframeStore();
    SequenceKeyframe* keyframe = store ? store->GetKeyframe(index) : nullptr;
    // Only the first data entry is described; a keyframe with several channels does not show the
    // others in the map.
    SequenceKeyframeData* data = keyframe ? keyframe->FirstData() : nullptr;
    // A keyframe without data has nothing of its type to give.
    if (!data) return;
    // The leading 4 must match the number of entries that follow, each made of a key, a number and
    // a null pointer. The flags are turned into 1.0 or 0.0 so that they are passed as doubles like
    // the rest.
    const int32_t map = DsMap_CreateWithEntries(4, "key", static_cast<double>(keyframe->m_Time), nullptr, "length",
                                                static_cast<double>(keyframe->m_Length), nullptr, "stretch",
                                                keyframe->m_Stretch ? 1.0 : 0.0, nullptr, "disabled",
                                                keyframe->m_Disabled ? 1.0 : 0.0, nullptr);
    // The returned flag needs no test, because ServesKeyframeMaps has already accepted the type.
    AddTypeEntries(map, track, data);
    *result = RValue_MakeReal(map);
}

// Gives the direct children only. A track without children yields an empty array, while a track
// that cannot be resolved yields 0.
WF_BUILTIN(F_SequenceTrackGetTracks) {
    *result = RValue_MakeReal(0.0);
    if (argc != 1) {
        VM_Error("sequence_track_get_tracks() - wrong number of arguments");
        return;
    }
    if (SequenceTrack* track = TrackArg(args, 0)) *result = TrackIds(track->m_pFirstChild);
}

WF_BUILTIN(F_SequenceGet) {
    *result = RValue_MakeReal(-1.0);
    if (argc != 1) {
        VM_Error("sequence_get() - requires a sequence ID");
        return;
    }
    Sequence* sequence = Sequence_ResolveArgument(args, 0);
    if (!sequence) {
        VM_Error("sequence_get() - specified sequence not valid");
        return;
    }
    *result = SequenceObject_Value(sequence);
}

WF_BUILTIN(F_SequenceExists) {
    *result = RValue_MakeReal(-1.0);
    if (argc != 1) {
        VM_Error("sequence_exists() - requires a sequence ID or struct");
        return;
    }
    CSequenceManager& manager = SequenceManager();
    bool exists;
    if (RValue_Kind(&args[0]) == RVK_STRUCT) {
        ScriptObject* obj = args[0].obj;
        // The kind is tested before the table is asked. A struct can outlive its table entry, so a
        // sequence that a script still holds after destroying it counts as not existing.
        exists = obj && obj->m_Kind == kObjectKindSequence && manager.HasSequence(obj);
    } else {
        exists = manager.GetSequence(SequenceRef_ReadQuiet(args, 0, REFID_SEQUENCE, manager.SequenceCapacity())) != nullptr;
    }
    *result = RValue_MakeReal(exists ? 1.0 : 0.0);
}

// ---- the writers and makers -------------------------------------------------------------------------

#define SEQUENCE_WRITER(fn, name, expr)                      \
    WF_BUILTIN(fn) {                                         \
        *result = RValue_MakeReal(-1.0);                     \
        if (!CountIs(argc, 2, name)) return;                 \
        if (Sequence* sequence = Sequence_ResolveArgument(args, 0)) expr; \
    }

// The writers leave the result at -1 after a successful write too, so it says nothing about
// success. Lengths are read as whole numbers and held at 0 or above: 60 is stored as 60 and -5 as
// 0. The playback speed has the same lower limit but may be fractional.
SEQUENCE_WRITER(F_SequenceLength, "sequence_length", {
    const int32_t length = Arg_ReadInt32(args, 1);
    sequence->m_Length = static_cast<float>(length > 0 ? length : 0);
})
SEQUENCE_WRITER(F_SequenceFps, "sequence_fps", sequence->m_PlaybackSpeed = std::max(Arg_ReadFloat(args, 1), 0.0f))
SEQUENCE_WRITER(F_SequenceLoopmode, "sequence_loopmode", sequence->m_LoopMode = Arg_ReadInt32(args, 1))
SEQUENCE_WRITER(F_SequenceName, "sequence_name", sequence->SetName(Arg_ReadString(args, 1)))

WF_BUILTIN(F_SequenceCreate) {
    (void)argc, (void)args;
    *result = RValue_MakeReal(-1.0);
    Sequence* sequence = SequenceManager().NewSequence();
    if (!sequence) {
        VM_Error("sequence_create() - could not create new sequence");
        return;
    }
    *result = SequenceObject_Value(sequence);
}

WF_BUILTIN(F_SequenceDestroy) {
    *result = RValue_MakeReal(-1.0);
    if (argc != 1) {
        VM_Error("sequence_destroy() - requires a sequence ID or object");
        return;
    }
    Sequence* sequence = Sequence_ResolveArgument(args, 0);
    if (!sequence) {
        VM_Error("sequence_destroy() - specified sequence not valid");
        return;
    }
    // Sequences that came from the data are refused before the table is touched, so they stay
    // available to lookups.
    if (sequence->m_FromData) {
        VM_Error("sequence_destroy() - can't delete a sequence created in the IDE");
        return;
    }
    // This removes the table entry and deletes nothing here, so structs held by scripts stay
    // usable. The collector's later Free or ClearWeakRefs calls RemoveSequence again, which must
    // therefore accept a sequence that has already left the table.
    SequenceManager().RemoveSequence(sequence);
}

namespace {

// The keyframe data kinds that scripts may make: 1 to 7 and 13 to 18.
bool IsMadeKeyframeKind(int32_t kind) { return (kind >= 1 && kind <= 7) || (kind >= 13 && kind <= 18); }

// A type argument read after the count check: `countMessage` names the built-in.
bool TypeArg(int32_t argc, const RValue* args, const char* countMessage, int32_t* type) {
    // The type is written only on success. Callers pass an uninitialised variable, so they must
    // return when this gives false.
    if (argc != 1) {
        // The message goes through "%s" so that its text is never taken as a format string.
        VM_Error("%s", countMessage);
        return false;
    }
    *type = Arg_ReadInt32(args, 0);
    return true;
}

}  // namespace

WF_BUILTIN(F_SequenceKeyframeNew) {
    *result = RValue_MakeReal(-1.0);
    int32_t kind;
    if (!TypeArg(argc, args, "sequencekeyframe_new() - requires a type parameter", &kind)) return;
    // Constructing a keyframe cannot report a bad kind by returning null, so the kind is tested
    // first.
    if (!IsMadeKeyframeKind(kind)) {
        VM_Error("Unsupported keyframe type");
        return;
    }
    *result = SequenceObject_Value(new SequenceKeyframe(kind));
}

WF_BUILTIN(F_SequenceKeyframedataNew) {
    *result = RValue_MakeReal(-1.0);
    int32_t kind;
    if (!TypeArg(argc, args, "sequencekeyframedata_new() - requires a type parameter", &kind)) return;
    // A kind outside the permitted ranges and a null from the factory both end in the same error
    // below.
    SequenceKeyframeData* data = IsMadeKeyframeKind(kind) ? SequenceKeyframeData_Create(kind) : nullptr;
    if (!data) {
        VM_Error("Unsupported keyframe type");
        return;
    }
    *result = SequenceObject_Value(data);
}

WF_BUILTIN(F_SequenceTrackNew) {
    *result = RValue_MakeReal(-1.0);
    int32_t type;
    if (!TypeArg(argc, args, "sequencetrack_new() - requires a type parameter", &type)) return;
    // Type numbers 12, 15 and 16 name no track.
    SequenceTrack* track = type == 12 || type == 15 || type == 16 ? nullptr : SequenceTrack_Create(type);
    // Covers the three excluded numbers as well as a null from the factory.
    if (!track) {
        VM_Error("Unsupported track type");
        return;
    }
    *result = SequenceObject_Value(track);
}

namespace {

// The objects that instance tracks name, under nested sequences too, each
// once in the order met. A sequence already on the walk is not entered again,
// so a sequence that contains itself ends.
void CollectObjects(SequenceTrack* first, std::vector<const Sequence*>* walked, std::vector<int32_t>* objects) {
    // The walk is depth first: a track's own keyframes, with any nested sequences they name, then
    // its children, then its next sibling. That fixes the order of the objects in the result. Both
    // lists are shared by all levels of the recursion.
    CSequenceManager& manager = SequenceManager();
    for (SequenceTrack* track = first; track; track = track->m_pNext) {
        SequenceKeyframeStore* store = track->OwnKeyframeStore();
        const bool nesting = track->m_Type == kTrackSequence, instances = track->m_Type == kTrackInstance;
        // The store and type tests sit in the loop condition, so a track of another type or
        // without a store skips its keyframes but still has its children walked below.
        for (int32_t i = 0; store && (nesting || instances) && i < store->GetKeyframeCount(); ++i) {
            SequenceKeyframe* keyframe = store->GetKeyframe(i);
            if (!keyframe || !keyframe->m_pChannels) continue;
            keyframe->m_pChannels->ForEach([&](int32_t, SequenceKeyframeData* data) {
                if (!data) return;
                // The data's kind is checked as well as the track's type, because the static_cast
                // that follows verifies nothing.
                if (nesting && data->m_DataKind == kKeyframeSequence) {
                    const Sequence* nested =
                        manager.GetSequence(static_cast<SequenceSequenceKeyframeData*>(data)->m_SequenceIndex);
                    // This return leaves only the lambda, so the walk carries on with the next
                    // channel.
                    if (!nested || std::find(walked->begin(), walked->end(), nested) != walked->end()) return;
                    // The entry has to be made before the recursion. If A holds B and B holds A,
                    // the list starts as A, grows to A, B on entering B, and the key that names A
                    // is then skipped. Entries are never taken off, so a sequence nested twice is
                    // walked once, which loses nothing because each object is listed once anyway.
                    walked->push_back(nested);
                    CollectObjects(nested->m_pFirstTrack, walked, objects);
                } else if (instances && data->m_DataKind == kKeyframeInstance) {
                    const int32_t object = static_cast<SequenceInstanceKeyframeData*>(data)->m_ObjectIndex;
                    // -1 means no object. The linear search keeps the first occurrence, so keys
                    // naming 5, 3, 5 give 5, 3.
                    if (object != -1 && std::find(objects->begin(), objects->end(), object) == objects->end())
                        objects->push_back(object);
                }
            });
        }
        // Children are walked whatever the parent's type, so an instance track inside a group is
        // found too. A null first child ends the call at once.
        CollectObjects(track->m_pFirstChild, walked, objects);
    }
}

}  // namespace

WF_BUILTIN(F_SequenceGetObjects) {
    *result = RValue_MakeReal(-1.0);
    if (!CountIs(argc, 1, "sequence_get_objects")) return;
    Sequence* sequence = Sequence_ResolveArgument(args, 0);
    if (!sequence) return;
    // The starting sequence counts as walked from the outset, so a nested key that names it is not
    // entered.
    std::vector<const Sequence*> walked{sequence};
    std::vector<int32_t> objects;
    CollectObjects(sequence->m_pFirstTrack, &walked, &objects);
    std::vector<RValue> refs;
    // An empty object list still gives an array, so -1 is left for a wrong count or an unresolved
    // sequence.
    for (int32_t object : objects) refs.push_back(RValue_MakeRef(REFID_OBJECT, object));
    *result = Prop_ArrayOf(refs);
}

WF_BUILTIN(F_SequenceInstanceOverrideObject) {
    *result = RValue_MakeReal(-1.0);
    if (!CountIs(argc, 3, "sequence_instance_override_object")) return;
    auto* instance =
        static_cast<SequenceInstance*>(SequenceObject_FromValue(&args[0], kObjectKindSequenceInstance));
    if (!instance) {
        VM_Error("sequence_instance_override_object() - specified sequence instance is not valid");
        return;
    }
    // The instance holds its sequence by index, and the sequence may have left the table since. In
    // that case the call ends with -1 and no error of its own.
    Sequence* sequence = SequenceManager().GetSequence(instance->sequence);
    if (!sequence) return;
    // The object to be replaced is read as a reference bounded by the object table, while the
    // replacement is read as a plain integer.
    const int32_t object = Arg_ReadRefBounded(args, 1, REFID_OBJECT, Object_TableLength(), nullptr, 0, 0);
    const int32_t replacement = Arg_ReadInt32(args, 2);
    // The scope is a named local so that it lasts until the function returns and covers the whole
    // of CreateTrackInstances; an unnamed temporary would end before that call.
    TrackPathScope scope(sequence);
    instance->CreateTrackInstances(sequence->m_pFirstTrack, object, replacement, -1);
}
