// The native properties of sequences, tracks and keyframe stores.
#include "sequence/sequence_properties.h"

#include <algorithm>

#include "core/console.h"
#include "sequence/keyframe_store.h"
#include "sequence/property_support.h"
#include "sequence/sequence.h"
#include "sequence/sequence_track.h"
#include "value/gc_barrier.h"
#include "value/runtime_error.h"
#include "value/script_object.h"
#include "value/shared_array.h"
#include "value/value_semantics.h"

namespace {

// The static_cast rests on m_Kind alone, so the kind test has to come first. Null or an object of
// another kind gives null, which the property functions take as nothing to do.
Sequence* AsSequence(ScriptObject* self) {
    return self && self->m_Kind == kObjectKindSequence ? static_cast<Sequence*>(self) : nullptr;
}
SequenceTrack* AsTrack(ScriptObject* self) {
    return self && self->m_Kind == kObjectKindSequenceTrack ? static_cast<SequenceTrack*>(self) : nullptr;
}

// ---- shared by sequences, tracks and stores -------------------------------------------------

void GetTrackList(SequenceTrack* first, RValue* result, int32_t index) {
    // The tracks are a linked list, so they are copied into a vector first to let Prop_List reach
    // one by its index. The walk ends only at a null m_pNext, which is why SetTrackList must never
    // close a loop.
    std::vector<SequenceTrack*> tracks;
    for (SequenceTrack* t = first; t; t = t->m_pNext) tracks.push_back(t);
    Prop_List(result, index, static_cast<int32_t>(tracks.size()),
              [&](int32_t i) { return JS_StructValue(tracks[static_cast<size_t>(i)]); });
}

// Replaces a track list (a sequence's, or a track's children with `parent`)
// by the array's tracks in order. A track given twice, or a track among its
// own parent's ancestors, would close the list or the tree into a loop: such
// entries are passed over.
void SetTrackList(ScriptObject* holder, SequenceTrack** first, SequenceTrack** last, SequenceTrack* parent,
                  int32_t argc, RValue** args) {
    // Only the whole list can be assigned; `tracks[2] = t` ends here with an error and the list as
    // it was.
    if (Prop_SetIndex(argc, args) != kArrayIndexNone) {
        VM_ErrorText("Can't currently set an individual element of the tracks property");
        return;
    }
    std::vector<ScriptObject*> entries;
    // The whole array is checked before any link is changed, so a bad entry leaves the old list
    // intact.
    if (!Prop_ObjectArray(Prop_Value(argc, args), kObjectKindSequenceTrack, "Invalid array passed to tracks property",
                          "Entry %d in array passed to tracks property is not a track", &entries))
        return;
    std::vector<SequenceTrack*> tracks;
    for (ScriptObject* e : entries) {
        auto* track = static_cast<SequenceTrack*>(e);
        bool loops = std::find(tracks.begin(), tracks.end(), track) != tracks.end();
        // The walk starts at `parent` itself, so a track cannot become its own child either. If A
        // is the parent and B is A's parent, the array [C, C, B, A] leaves just C. For a sequence
        // `parent` is null and only the duplicate test counts.
        for (SequenceTrack* up = parent; up && !loops; up = up->m_pParent) loops = up == track;
        if (!loops) tracks.push_back(track);
    }
    *first = *last = nullptr;
    SequenceTrack* previous = nullptr;
    // Parent, previous and next are all overwritten, so links a track kept from an earlier place
    // in a list do not survive here. An empty array skips the loop and leaves both ends null.
    for (SequenceTrack* track : tracks) {
        track->m_pParent = parent;
        track->m_pPrev = previous;
        track->m_pNext = nullptr;
        if (previous) {
            previous->m_pNext = track;
            GC_WriteBarrier(previous, track);
        } else {
            *first = track;
        }
        // The collector is told of the holder's link to every track, not just the first, besides
        // the links between neighbours and up to the parent.
        GC_WriteBarrier(holder, track);
        if (parent) GC_WriteBarrier(track, parent);
        previous = track;
    }
    *last = previous;
    if (auto* object = dynamic_cast<SequenceObject*>(holder)) object->Touch();
}

// `index` chooses between the whole list and one keyframe, as Prop_List reads it; kArrayIndexNone
// stands for no index. `store` must not be null, so callers test it first.
void GetKeyframes(SequenceKeyframeStore* store, RValue* result, int32_t index) {
    Prop_List(result, index, store->GetKeyframeCount(),
              [&](int32_t i) { return JS_StructValue(store->GetKeyframe(i)); });
}

// Stores the array's keyframes in its order (the order is the caller's to keep).
void SetKeyframes(SequenceKeyframeStore* store, const RValue* value) {
    // Keyframes are gathered here first and stored only once all have passed, so an invalid entry
    // halfway through leaves the store unchanged.
    std::vector<ScriptObject*> entries;
    // A value that is not an array is ignored without an error, while an array value with a null
    // or empty array goes on and empties the store.
    if (!value || RValue_Kind(value) != RVK_ARRAY) return;
    const int32_t n = value->array ? SharedArray_GetLength(value->array) : 0;
    for (int32_t i = 0; i < n; ++i) {
        const RValue* e = SharedArray_GetElement(value->array, i);
        // The kind test must pass before the cast to SequenceKeyframe further down, which checks
        // nothing itself.
        if (RValue_Kind(e) != RVK_STRUCT || !e->obj || e->obj->m_Kind != kObjectKindKeyframe) {
            VM_ErrorText("Invalid value found in keyframe array passed to keyframes property");
            return;
        }
        entries.push_back(e->obj);
    }
    // Only the count goes back to 0; the buffer and its capacity stay for reuse, and
    // SequenceList_Reserve is asked for room before each append.
    store->m_Count = 0;
    for (ScriptObject* e : entries) {
        SequenceList_Reserve(store->m_ppKeyframes, store->m_Count, store->m_Capacity);
        store->m_ppKeyframes[store->m_Count++] = static_cast<SequenceKeyframe*>(e);
        GC_WriteBarrier(store, e);
    }
    store->Touch();
}

// True when the assignment names no index. Otherwise the error has already been raised and the
// caller has only to stop.
bool NoKeyframeIndex(int32_t argc, RValue** args) {
    if (Prop_SetIndex(argc, args) == kArrayIndexNone) return true;
    VM_ErrorText("Can't currently set an individual element of the keyframes property");
    return false;
}

// ---- Sequence -----------------------------------------------------------------------------------

#define SEQUENCE_GETTER(name, expr)                                           \
    SEQUENCE_PROPERTY(name) {                                                 \
        (void)other;                                                          \
        Sequence* s = AsSequence(self);                                       \
        if (s && Prop_Unindexed(Prop_GetIndex(argc, args))) expr;             \
    }
// `body` is pasted into the function itself, so a `return` inside it leaves the setter before
// Touch. The range checks below use this to refuse a value without marking the sequence as
// changed. `v` is known to be non-null when the body runs.
#define SEQUENCE_SETTER(name, body)                                           \
    SEQUENCE_PROPERTY(name) {                                                 \
        (void)other, (void)result;                                            \
        Sequence* s = AsSequence(self);                                       \
        const RValue* v = Prop_Value(argc, args);                             \
        if (!s || !v || !Prop_Unindexed(Prop_SetIndex(argc, args))) return;   \
        body;                                                                 \
        s->Touch();                                                           \
    }

// A getter writes `result` only for a real sequence read without an element index; otherwise
// `result` stays as the caller gave it.
SEQUENCE_GETTER(GetName, Prop_String(result, s->m_pName))
SEQUENCE_SETTER(SetName, s->SetName(Prop_ToText(v)))
SEQUENCE_GETTER(GetLoopmode, Prop_Real(result, s->m_LoopMode))
SEQUENCE_SETTER(SetLoopmode, {
    const int32_t mode = RValue_ToInt32(v);
    if (mode < 0 || mode > 2) {
        // Modes outside 0 to 2 are only logged, with the value as given and not as converted, and
        // the old mode stays.
        g_DebugConsole->Output("Trying to set loopmode property of sequence to out-of-bounds value %f\n",
                               Prop_ToReal(v));
        return;
    }
    s->m_LoopMode = mode;
})
SEQUENCE_GETTER(GetPlaybackSpeed, Prop_Real(result, s->m_PlaybackSpeed))
SEQUENCE_SETTER(SetPlaybackSpeed, s->m_PlaybackSpeed = static_cast<float>(Prop_ToReal(v)))
SEQUENCE_GETTER(GetPlaybackSpeedType, Prop_Real(result, s->m_PlaybackSpeedType))
SEQUENCE_SETTER(SetPlaybackSpeedType, {
    const int32_t type = RValue_ToInt32(v);
    if (type != 0 && type != 1) {
        // Only 0 and 1 are stored: UpdateInstance reads 0 as a speed per second, which it divides
        // by the fps, and any other type as a speed per update.
        g_DebugConsole->Output("Trying to set playbackSpeedType property of sequence to out-of-bounds value %f\n",
                               Prop_ToReal(v));
        return;
    }
    s->m_PlaybackSpeedType = type;
})
SEQUENCE_GETTER(GetLength, Prop_Real(result, s->m_Length))
SEQUENCE_SETTER(SetLength, s->m_Length = static_cast<float>(std::max(Prop_ToReal(v), 0.0)))
SEQUENCE_GETTER(GetXOrigin, Prop_Real(result, s->m_XOrigin))
SEQUENCE_SETTER(SetXOrigin, s->m_XOrigin = static_cast<float>(Prop_ToReal(v)))
SEQUENCE_GETTER(GetYOrigin, Prop_Real(result, s->m_YOrigin))
SEQUENCE_SETTER(SetYOrigin, s->m_YOrigin = static_cast<float>(Prop_ToReal(v)))
SEQUENCE_GETTER(GetVolume, Prop_Real(result, s->m_Volume))
SEQUENCE_SETTER(SetVolume, s->m_Volume = static_cast<float>(std::max(Prop_ToReal(v), 0.0)))

template <SequenceKeyframeStore* Sequence::*Store>
SEQUENCE_PROPERTY(GetSequenceKeyframes) {
    (void)other;
    Sequence* s = AsSequence(self);
    if (!s || !Prop_Unindexed(Prop_GetIndex(argc, args))) return;
    // A missing store reads as -1 rather than as an empty array, so a script can tell the two
    // apart.
    if (!(s->*Store)) return Prop_Real(result, -1);
    // An element index was ruled out above, so the whole list is asked for.
    GetKeyframes(s->*Store, result, kArrayIndexNone);
}

// The store is chosen by a member pointer at compile time, so one body serves both the
// message-event and the moment keyframes and each still has a plain function address for the
// property table.
template <SequenceKeyframeStore* Sequence::*Store>
SEQUENCE_PROPERTY(SetSequenceKeyframes) {
    (void)other, (void)result;
    Sequence* s = AsSequence(self);
    if (!s || !NoKeyframeIndex(argc, args)) return;
    // Reading a missing store gives -1, but writing to one is an error, as there is nowhere to put
    // the keyframes.
    if (!(s->*Store)) return VM_ErrorText("Sequence data is corrupted");
    SetKeyframes(s->*Store, Prop_Value(argc, args));
}

SEQUENCE_PROPERTY(GetSequenceTracks) {
    (void)other;
    // The index goes through to the list, so a single track can be read although it cannot be
    // assigned.
    if (Sequence* s = AsSequence(self)) GetTrackList(s->m_pFirstTrack, result, Prop_GetIndex(argc, args));
}

SEQUENCE_PROPERTY(SetSequenceTracks) {
    (void)other, (void)result;
    // The null parent marks these as top-level tracks: each one's m_pParent is cleared, even if it
    // was a child of another track before.
    if (Sequence* s = AsSequence(self)) SetTrackList(s, &s->m_pFirstTrack, &s->m_pLastTrack, nullptr, argc, args);
}

// ---- tracks -------------------------------------------------------------------------------------

#define TRACK_GETTER(name, expr)                                              \
    SEQUENCE_PROPERTY(name) {                                                 \
        (void)other;                                                          \
        SequenceTrack* t = AsTrack(self);                                     \
        if (t && Prop_Unindexed(Prop_GetIndex(argc, args))) expr;             \
    }
// Works like SEQUENCE_SETTER, with the track as the object that is touched: a `return` in the body
// skips Touch.
#define TRACK_SETTER(name, body)                                              \
    SEQUENCE_PROPERTY(name) {                                                 \
        (void)other, (void)result;                                            \
        SequenceTrack* t = AsTrack(self);                                     \
        const RValue* v = Prop_Value(argc, args);                             \
        if (!t || !v || !Prop_Unindexed(Prop_SetIndex(argc, args))) return;   \
        body;                                                                 \
        t->Touch();                                                           \
    }

TRACK_GETTER(GetType, Prop_Real(result, t->m_Type))
TRACK_GETTER(GetTrackName, Prop_String(result, t->m_pName))
TRACK_SETTER(SetTrackName, t->SetParameterName(Prop_ToText(v)))
TRACK_GETTER(GetSubType, Prop_Real(result, t->m_SubType))
TRACK_GETTER(GetTraits, Prop_Int32(result, t->m_Traits))
TRACK_SETTER(SetTraits, t->m_Traits = RValue_ToInt32(v))
TRACK_GETTER(GetVisible, Prop_Real(result, t->IsVisible() ? 1 : 0))
TRACK_SETTER(SetVisible, t->SetVisible(RValue_ToBool(v)))
TRACK_GETTER(GetEnabled, Prop_Real(result, t->IsEnabled() ? 1 : 0))
TRACK_SETTER(SetEnabled, t->SetEnabled(RValue_ToBool(v)))
TRACK_GETTER(GetLinked, Prop_Real(result, t->GetLinkedTrack() ? 1 : 0))
TRACK_GETTER(GetLinkedTrack, Prop_Object(result, t->GetLinkedTrack()))

SEQUENCE_PROPERTY(GetChildTracks) {
    (void)other;
    if (SequenceTrack* t = AsTrack(self)) GetTrackList(t->m_pFirstChild, result, Prop_GetIndex(argc, args));
}

SEQUENCE_PROPERTY(SetChildTracks) {
    (void)other, (void)result;
    // The track is passed both as holder of the list and as parent, so the children point back to
    // it and its ancestors are barred from the array.
    if (SequenceTrack* t = AsTrack(self)) SetTrackList(t, &t->m_pFirstChild, &t->m_pLastChild, t, argc, args);
}

SEQUENCE_PROPERTY(GetTrackKeyframes) {
    (void)other;
    SequenceTrack* t = AsTrack(self);
    if (!t) return;
    SequenceKeyframeStore* store = t->GetKeyframeStore();
    const int32_t index = Prop_GetIndex(argc, args);
    // Without a store a plain read gives -1, while a read with an index leaves `result` alone.
    if (!store) {
        if (Prop_Unindexed(index)) Prop_Real(result, -1);
        return;
    }
    GetKeyframes(store, result, index);
}

SEQUENCE_PROPERTY(SetTrackKeyframes) {
    (void)other, (void)result;
    SequenceTrack* t = AsTrack(self);
    // The index test raises its own error, so an indexed assignment is reported as such before the
    // store is looked at.
    if (!t || !NoKeyframeIndex(argc, args)) return;
    SequenceKeyframeStore* store = t->GetKeyframeStore();
    if (!store) return VM_ErrorText("Track data is corrupted");
    SetKeyframes(store, Prop_Value(argc, args));
}

// AsTrack proves only that the object is a track, not which class of track. The cast relies on
// this property being listed in kValueTrackRows alone, so keep it out of TRACK_BASE_ROWS; the mask
// and subject properties depend on kClipMaskRows in the same way.
TRACK_GETTER(GetInterpolation, Prop_Real(result, static_cast<SequenceValueTrack*>(t)->m_Interpolation))
TRACK_SETTER(SetInterpolation, {
    const int32_t mode = RValue_ToInt32(v);
    // Another mode is logged and the `return` leaves the setter before Touch, so the track stays
    // as it was.
    if (mode != 0 && mode != 1) {
        g_DebugConsole->Output("Trying to set interpolation property of track to out-of-bounds value %f\n",
                               Prop_ToReal(v));
        return;
    }
    static_cast<SequenceValueTrack*>(t)->m_Interpolation = mode;
})

TRACK_GETTER(GetMask, Prop_Object(result, static_cast<SequenceClipMaskTrack*>(t)->Mask()))
TRACK_GETTER(GetSubject, Prop_Object(result, static_cast<SequenceClipMaskTrack*>(t)->Subject()))

// Puts `track` in the place of the clip-mask track's first child of its
// type, or at the front of its children when it has none.
void SetClipChild(SequenceTrack* clip, const RValue* v, int32_t type, const char* message) {
    // A value that is not a struct, or a struct that is not a track, becomes null and fails the
    // test below along with tracks of the wrong type, so one message covers all three cases.
    SequenceTrack* track = v && RValue_Kind(v) == RVK_STRUCT ? AsTrack(v->obj) : nullptr;
    if (!track || track->m_Type != type) return VM_ErrorText(message);
    SequenceTrack* old = type == kTrackClipMaskMask ? static_cast<SequenceClipMaskTrack*>(clip)->Mask()
                                                    : static_cast<SequenceClipMaskTrack*>(clip)->Subject();
    // Needed before the relinking: if both were the same track, the last steps would clear the
    // links and parent of the track just put in place.
    if (old == track) return;
    if (!old) {
        SequenceTrackList_PushFront(clip, &clip->m_pFirstChild, &clip->m_pLastChild, track);
        track->m_pParent = clip;
        GC_WriteBarrier(track, clip);
        return;
    }
    // The new track takes over the old one's neighbours. With children [S, M1] and M2 set as mask,
    // M2 gets S as previous, S points on to M2, and the list becomes [S, M2].
    track->m_pPrev = old->m_pPrev;
    track->m_pNext = old->m_pNext;
    if (track->m_pPrev) track->m_pPrev->m_pNext = track, GC_WriteBarrier(track->m_pPrev, track);
    if (track->m_pNext) track->m_pNext->m_pPrev = track, GC_WriteBarrier(track->m_pNext, track);
    // The list's ends are moved separately, as the neighbour steps do not touch them. When the old
    // track was the only child, both ends change.
    if (clip->m_pFirstChild == old) clip->m_pFirstChild = track;
    if (clip->m_pLastChild == old) clip->m_pLastChild = track;
    track->m_pParent = clip;
    GC_WriteBarrier(clip, track);
    GC_WriteBarrier(track, clip);
    // The old track is cut loose entirely, so walking from it no longer leads into this list. This
    // has to follow the steps above, which read its links.
    old->m_pNext = old->m_pPrev = nullptr;
    old->m_pParent = nullptr;
}

TRACK_SETTER(SetMask, SetClipChild(t, v, kTrackClipMaskMask, "Attempting to set mask track to an invalid value"))
TRACK_SETTER(SetSubject,
             SetClipChild(t, v, kTrackClipMaskSubject, "Attempting to set subject track to an invalid value"))

// ---- the keyframe store's own "keyframes" -----------------------------------------------------------

SEQUENCE_PROPERTY(GetStoreKeyframes) {
    (void)other;
    // Here `self` is the store and not its track, and its kind is tested before the cast. The
    // index is passed on, so one keyframe can be read alone.
    if (self && self->m_Kind == kObjectKindKeyframeStore)
        GetKeyframes(static_cast<SequenceKeyframeStore*>(self), result, Prop_GetIndex(argc, args));
}

SEQUENCE_PROPERTY(SetStoreKeyframes) {
    (void)other, (void)result;
    // The kind is tested first, so the index error is raised only for a real store.
    if (self && self->m_Kind == kObjectKindKeyframeStore && NoKeyframeIndex(argc, args))
        SetKeyframes(static_cast<SequenceKeyframeStore*>(self), Prop_Value(argc, args));
}

// A macro because the rows are spliced into several constexpr arrays, which cannot be joined
// otherwise in an initialiser. It ends without a comma, so that more rows can follow it. A null in
// the third place means the property has no setter here.
#define TRACK_BASE_ROWS                                                                                   \
    {"type", GetType, nullptr}, {"name", GetTrackName, SetTrackName}, {"subType", GetSubType, nullptr},    \
        {"traits", GetTraits, SetTraits}, {"tracks", GetChildTracks, SetChildTracks},                      \
        {"visible", GetVisible, SetVisible}, {"enabled", GetEnabled, SetEnabled},                          \
        {"linked", GetLinked, nullptr}, {"linkedTrack", GetLinkedTrack, nullptr},                          \
        {"keyframes", GetTrackKeyframes, SetTrackKeyframes}

constexpr NativeClassProperty kSequenceRows[] = {
    {"name", GetName, SetName},
    {"loopmode", GetLoopmode, SetLoopmode},
    {"playbackSpeed", GetPlaybackSpeed, SetPlaybackSpeed},
    {"playbackSpeedType", GetPlaybackSpeedType, SetPlaybackSpeedType},
    {"length", GetLength, SetLength},
    {"xorigin", GetXOrigin, SetXOrigin},
    {"yorigin", GetYOrigin, SetYOrigin},
    {"volume", GetVolume, SetVolume},
    {"messageEventKeyframes", GetSequenceKeyframes<&Sequence::m_pMessageEventKeyframes>,
     SetSequenceKeyframes<&Sequence::m_pMessageEventKeyframes>},
    {"momentKeyframes", GetSequenceKeyframes<&Sequence::m_pMomentKeyframes>,
     SetSequenceKeyframes<&Sequence::m_pMomentKeyframes>},
    {"tracks", GetSequenceTracks, SetSequenceTracks},
};
constexpr NativeClassProperty kTrackRows[] = {TRACK_BASE_ROWS};
constexpr NativeClassProperty kValueTrackRows[] = {TRACK_BASE_ROWS, {"interpolation", GetInterpolation, SetInterpolation}};
// The extra rows are what keeps Mask() and Subject() to clip-mask tracks, since their getters cast
// without testing the track's type.
constexpr NativeClassProperty kClipMaskRows[] = {TRACK_BASE_ROWS, {"mask", GetMask, SetMask},
                                                 {"subject", GetSubject, SetSubject}};

// N is deduced from the array, so the count follows when rows are added or removed. The arrays
// have static storage, so a table stays valid for the whole run.
template <size_t N>
PropertyTable Table(const NativeClassProperty (&rows)[N]) {
    return {rows, static_cast<int32_t>(N)};
}

}  // namespace

PropertyTable SequenceProperties_Sequence() { return Table(kSequenceRows); }
PropertyTable SequenceProperties_Track() { return Table(kTrackRows); }
PropertyTable SequenceProperties_ValueTrack() { return Table(kValueTrackRows); }
PropertyTable SequenceProperties_ClipMaskTrack() { return Table(kClipMaskRows); }

// Stores get their one property added to the object itself instead of through a table, so this has
// to be called for each store that should offer `keyframes`.
void SequenceProperties_AddStoreKeyframes(ScriptObject* store) {
    ScriptObject_AddNativeProperty(store, "keyframes", false, GetStoreKeyframes, SetStoreKeyframes, 0);
}
