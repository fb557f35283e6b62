/*
 * Turns the sequence chunk of a game file into Sequence objects and, in a later pass, turns their
 * function ids and names into callable methods. Sequence_LoadChunk walks the offset table and
 * gives a record its own cursor; Sequence_Load then reads the fields, keyframes and track tree
 * strictly in file order, so a reader that consumed one word too many or too few would shift what
 * follows it. Counts are tested with Fits before the loops that use them, while plain fields are
 * read in batches and Ok() is asked afterwards. Objects abandoned on a failed read are left to the
 * collector. Sequence_Prepare needs the script functions to exist, which is why it is separate
 * from the load.
 */
#include "sequence/sequence_loader.h"

#include <cstring>
#include <vector>

#include "runner/game_data_reader.h"
#include "runner/game_file.h"
#include "sequence/animation_curve.h"
#include "sequence/curve_table.h"
#include "sequence/keyframe_store.h"
#include "sequence/sequence.h"
#include "sequence/sequence_data_cursor.h"
#include "sequence/sequence_manager.h"
#include "sequence/sequence_track.h"
#include "value/builtin_registry.h"
#include "value/gc_barrier.h"
#include "value/rvalue.h"
#include "value/script_object.h"
#include "vm/type_builtins.h"

namespace {

// Set by the first chunk, even one that is then refused or lists nothing, and cleared by
// Sequence_ResetLoad.
bool s_sequencesRead = false;

// The fixed parts of the records, the least each can take in the file.
constexpr uint64_t kKeyframeHeaderSize = 20;
// Eight fields of four bytes, with a text counted as four: type name, name, sub-type, traits, hold
// flag and three counts, so 8 x 4 = 32. The keyframe header above is five such fields, 20 bytes.
constexpr uint64_t kTrackHeaderSize = 32;
constexpr uint64_t kEventEntrySize = 8;

// What a moment or message event in the last 0.0002 frames of the sequence
// is moved to: the sequence's end, so that the playing head meets it.
float SnapToLength(float t, float length) {
    // Both ends are exclusive. With a length of 60, a time of 59.9999 becomes 60, while 59.5, 60
    // and 60.5 stay as they are.
    const float lowest = length + -0.0002f;
    return lowest < t && t < length ? length : t;
}

// The smallest channel entry of a keyframe kind.
uint64_t EntrySize(int32_t kind) {
    // The channel number takes 4 bytes and the fields follow: audio has three (4 + 12 = 16), text
    // has four (4 + 16 = 20), and the default kinds have one (8). An embedded curve or a list of
    // messages comes on top, so this is a lower bound for the count check and not a stride.
    switch (kind) {
        case kKeyframeAudio: case kKeyframeReal: case kKeyframeColour: case kKeyframeAudioEffect: return 16;
        case kKeyframeText: return 20;
        default: return 8;
    }
}

// The fields of one channel entry after its channel number; false when the
// entry does not fit (the data object is the collector's then).
bool ReadEntry(SequenceDataCursor& in, SequenceKeyframeData* data) {
    // The cases must read exactly the fields their kind has in the file, in this order, because
    // the next entry starts where this one stops.
    switch (data->m_DataKind) {
        case kKeyframeGraphic: static_cast<SequenceGraphicKeyframeData*>(data)->m_SpriteIndex = in.I32(); break;
        case kKeyframeInstance: static_cast<SequenceInstanceKeyframeData*>(data)->m_ObjectIndex = in.I32(); break;
        case kKeyframeParticle:
            static_cast<SequenceParticleKeyframeData*>(data)->m_ParticleSystemIndex = in.I32();
            break;
        case kKeyframeSequence: static_cast<SequenceSequenceKeyframeData*>(data)->m_SequenceIndex = in.I32(); break;
        case kKeyframeSpriteFrames:
            static_cast<SequenceSpriteFramesKeyframeData*>(data)->m_ImageIndex = in.I32();
            break;
        case kKeyframeBool:
            // The file holds a whole word but the low byte is what is kept: 257 is stored as 1,
            // 256 as 0.
            static_cast<SequenceBoolKeyframeData*>(data)->m_Value = static_cast<uint8_t>(in.U32() & 0xFF);
            break;
        case kKeyframeString: static_cast<SequenceStringKeyframeData*>(data)->SetValue(in.Text()); break;
        case kKeyframeAudio: {
            auto* audio = static_cast<SequenceAudioKeyframeData*>(data);
            audio->m_SoundIndex = in.I32();
            audio->m_EmitterIndex = in.I32();
            audio->m_PlaybackMode = in.I32();
            break;
        }
        case kKeyframeReal: case kKeyframeAudioEffect: case kKeyframeColour: {
            // The three curve kinds share a layout of value, embedded flag and curve index. An
            // audio effect stores its number through the real class; a colour keeps its word as an
            // integer, without a float conversion.
            SequenceCurveKeyframeData* curve = data->AsCurveData();
            if (data->m_DataKind == kKeyframeColour)
                static_cast<SequenceColourKeyframeData*>(data)->m_Colour = in.U32();
            else
                static_cast<SequenceRealKeyframeData*>(data)->m_Value = in.F32();
            curve->m_EmbeddedCurveFlag = in.I32();
            curve->m_CurveIndex = in.I32();
            // A non-zero flag means the curve's record stands inline right here and has to be
            // consumed. Ok() is asked first so that a flag from a failed read does not start a
            // curve read.
            if (curve->m_EmbeddedCurveFlag != 0 && in.Ok()) {
                AnimationCurve* embedded = AnimationCurve_Read(in, false);
                if (!embedded) return false;
                curve->SetEmbeddedCurve(embedded);
            }
            break;
        }
        case kKeyframeText: {
            auto* text = static_cast<SequenceTextKeyframeData*>(data);
            text->SetText(in.Text());
            // Any word other than 1 turns wrapping off, so 2 gives 0.
            text->m_Wrap = in.U32() == 1 ? 1 : 0;
            text->m_Alignment = in.U32();
            text->m_FontIndex = in.I32();
            break;
        }
        case kKeyframeMessageEvent: {
            const int32_t count = in.I32();
            // The sign is tested before the cast, as -1 would turn into 4294967295. Both tests
            // come before the vector is sized from the count.
            if (count < 0 || !in.Fits(static_cast<uint32_t>(count), 4)) return false;
            std::vector<const char*> messages(static_cast<size_t>(count));
            for (const char*& m : messages) m = in.Text();
            static_cast<SequenceMessageEventKeyframeData*>(data)->SetMessages(messages.data(), count);
            break;
        }
        case kKeyframeMoment:
            // One name whatever the count, when the count is 1 or more.
            if (in.I32() >= 1) static_cast<SequenceMomentKeyframeData*>(data)->SetFunctionName(in.Text());
            break;
        default: break;
    }
    // Covers the reads of the case above, which do not check themselves one by one.
    return in.Ok();
}

// Keyframe count and records into a store. Message events and moments are
// snapped to the sequence's end and lose their length. A keyframe at the
// time of one already stored is dropped.
bool ReadKeyframes(SequenceDataCursor& in, SequenceKeyframeStore* store, int32_t kind, const float* snapLength) {
    const uint32_t count = in.U32();
    if (!in.Fits(count, kKeyframeHeaderSize)) return false;
    for (uint32_t k = 0; k < count; ++k) {
        float time = in.F32();
        float length = in.F32();
        const bool stretch = in.U32() != 0;
        const bool disabled = in.U32() != 0;
        const uint32_t channels = in.U32();
        // Tested per keyframe, since the check before the loop covers the fixed headers alone.
        // Three audio entries, for example, need at least 3 x 16 = 48 bytes.
        if (!in.Fits(channels, EntrySize(kind))) return false;
        // Snapping comes before the store sees the time. With a length of 60, events at 59.9999
        // and 60 both arrive as 60, and the later one is dropped as a duplicate.
        if (snapLength) {
            time = SnapToLength(time, *snapLength);
            length = 0;
        }
        KeyframeChannelMap* map = KeyframeChannelMap_Create();
        for (uint32_t c = 0; c < channels; ++c) {
            const int32_t channel = in.I32();
            SequenceKeyframeData* data = SequenceKeyframeData_Create(kind);
            data->m_Channel = channel;
            map->Insert(channel, data);
            // No keyframe has taken the map yet, so it is deleted here on failure.
            if (!ReadEntry(in, data)) {
                delete map;
                return false;
            }
        }
        // The store takes the map over when it answers true; when it refuses the keyframe, the map
        // still belongs to this function.
        if (!store->AddKeyframe(stretch, disabled, map, time, length)) delete map;
    }
    return in.Ok();
}

// The track types that read keyframes (the others have none in the data).
bool ReadsKeyframes(int32_t type) {
    switch (type) {
        case kTrackClipMask: case kTrackClipMaskMask: case kTrackClipMaskSubject: case kTrackGroup: return false;
        default: return true;
    }
}

// The type name less its two-character prefix, matched against the data names.
int32_t TrackTypeOf(const char* stored) {
    // The length test makes stored + 2 valid; a name of exactly two characters leaves an empty
    // text to match. A negative result tells the caller that the type is unknown.
    if (!stored || strlen(stored) < 2) return -1;
    return SequenceTrack_TypeFromDataName(stored + 2);
}

// Four bytes is the least a trait takes. A link is followed by a second word, its index, and so
// takes eight; an unknown kind is passed over after its one word. The final Ok() catches links
// that run past the end.
bool ReadTraits(SequenceDataCursor& in, SequenceTrack* track, uint32_t count) {
    if (!in.Fits(count, 4)) return false;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t kind = in.U32();
        if (kind == kTraitLink)
            track->AddTrait(kTraitLink, in.I32());
        else if (kind == kTraitHidden || kind == kTraitDisabled)
            track->AddTrait(static_cast<int32_t>(kind));
    }
    return in.Ok();
}

bool ReadOwnedResources(SequenceDataCursor& in, SequenceTrack* track, uint32_t count) {
    if (!in.Fits(count, 4)) return false;
    for (uint32_t i = 0; i < count; ++i) {
        const char* name = in.Text();
        if (!in.Ok()) return false;
        // Other resource names are skipped with nothing read after them; a curve's record follows
        // its name directly.
        if (!name || strcmp(name, "WFAnimCurve") != 0) continue;
        AnimationCurve* curve = AnimationCurve_Read(in, true);
        if (!curve) return false;
        track->AddOwnedCurve(curve);
    }
    return in.Ok();
}

// Binds a function id as a method with no target; false when `method` made none.
bool MethodOf(int32_t functionId, RValue* out) {
    RValue args[2] = {g_undefinedRV, RValue_MakeReal(functionId)};
    F_Method(out, nullptr, nullptr, 2, args);
    // On true the caller owns the value in `out` and must free it. On false it has been freed
    // already and must not be used.
    if (RValue_Kind(out) == RVK_STRUCT && out->obj && out->obj->m_Kind == OBJKIND_METHOD) return true;
    RValue_Free(out);
    return false;
}

// Indexed by the event index from the file, so the order is part of the format. Sequence_Prepare's
// upper bound of 6 goes with these seven names, and the two must change together.
const char* const kEventMembers[] = {
    "event_create", "event_destroy", "event_clean_up", "event_step", "event_step_begin", "event_step_end",
    "event_async_system",
};

}  // namespace

SequenceTrack* SequenceTrackFactory_Create(SequenceDataCursor& in, int32_t depth) {
    const char* typeName = in.Text();
    const int32_t type = TrackTypeOf(typeName);
    if (!in.Ok()) return nullptr;
    // Top-level tracks come in at depth 0, so depths 0 to 63 pass and a track at depth 64 is
    // refused. This also bounds the recursion below.
    if (type < 0 || depth >= kSequenceMaxTrackDepth) return nullptr;
    SequenceTrack* track = SequenceTrack_Create(type);
    track->SetName(in.Text());
    track->m_SubType = in.I32();
    track->m_Traits = in.I32();
    track->m_ParamHold = in.U32() != 0;
    // The three counts stand together ahead of the lists they describe, so all are read before the
    // first list. The lists then follow as traits, resources and children.
    const uint32_t traits = in.U32();
    const uint32_t resources = in.U32();
    const uint32_t children = in.U32();
    if (!in.Ok() || !ReadTraits(in, track, traits) || !ReadOwnedResources(in, track, resources)) return nullptr;
    if (!in.Fits(children, kTrackHeaderSize)) return nullptr;
    // A child's call consumes its whole subtree, which leaves the cursor at the next sibling. This
    // track's own keyframes come after the last child.
    for (uint32_t c = 0; c < children; ++c) {
        SequenceTrack* child = SequenceTrackFactory_Create(in, depth + 1);
        if (!child) return nullptr;
        track->AddChild(child);
    }
    if (!ReadsKeyframes(type)) return track;
    // Keyframes start on a four-byte boundary: a cursor at 41 moves on to 44. Tracks without
    // keyframes return before this and leave the cursor where it is.
    in.AlignTo4();
    SequenceKeyframeStore* store = track->GetKeyframeStore();
    // Without a snap length, track keyframes keep their time and length as stored.
    if (!ReadKeyframes(in, store, SequenceTrack_KeyframeKind(type), nullptr)) return nullptr;
    return track;
}

bool Sequence_Load(Sequence* sequence, SequenceDataCursor& in) {
    sequence->SetName(in.Text());
    sequence->m_LoopMode = in.I32();
    sequence->m_PlaybackSpeed = in.F32();
    sequence->m_PlaybackSpeedType = in.I32();
    sequence->m_Length = in.F32();
    sequence->m_XOrigin = static_cast<float>(in.I32());
    sequence->m_YOrigin = static_cast<float>(in.I32());
    sequence->m_Volume = in.F32();
    // Must pass before the length is used, as both event lists below are snapped to it.
    if (!in.Ok()) return false;
    const float length = sequence->m_Length;
    if (!ReadKeyframes(in, sequence->m_pMessageEventKeyframes, kKeyframeMessageEvent, &length)) return false;

    const uint32_t tracks = in.U32();
    if (!in.Fits(tracks, kTrackHeaderSize)) return false;
    for (uint32_t t = 0; t < tracks; ++t) {
        SequenceTrack* track = SequenceTrackFactory_Create(in, 0);
        if (!track) return false;
        sequence->AddTrack(track);
    }

    const uint32_t entries = in.U32();
    if (!in.Fits(entries, kEventEntrySize)) return false;
    for (uint32_t e = 0; e < entries; ++e) {
        const int32_t eventIndex = in.I32();
        const char* name = in.Text();
        if (!in.Ok()) return false;
        if (!name || !*name) continue;
        // Counts named entries, bound or not. Of three entries, one with an empty name and one
        // naming an unknown function, two are counted and one is bound.
        ++sequence->m_EventFunctionCount;
        int32_t id = -1;
        // The name is not kept, so a function unknown at this point stays unbound; functions have
        // to be registered before sequences are loaded.
        if (eventIndex == -1 || !Function_Lookup(name, &id)) continue;
        // When an event index occurs twice, the later entry replaces the earlier one.
        if (int32_t* bound = sequence->m_EventFunctions.Find(eventIndex))
            *bound = id;
        else
            sequence->m_EventFunctions.Insert(eventIndex, id);
    }
    return ReadKeyframes(in, sequence->m_pMomentKeyframes, kKeyframeMoment, &length);
}

bool Sequence_LoadChunk(uint8_t* body, uint32_t size, uint8_t* base) {
    if (s_sequencesRead) {
        GameFile_Refuse("a second SEQN chunk");
        return false;
    }
    s_sequencesRead = true;
    if (size < 8) return true;  // the version word alone lists no sequences
    DataReader chunk(body, size);
    // The count is at byte 4 and the offsets start at byte 8, four bytes apiece, so a count of 3
    // needs a body of 20 bytes.
    const uint32_t count = chunk.U32(4);
    if (!chunk.ok || !chunk.Table(8, count, 4)) {
        GameFile_Refuse("SEQN count %u does not fit its chunk", count);
        return false;
    }
    // Offsets count from the start of the file and not from the chunk, hence a second reader over
    // the whole file.
    DataReader file(base, g_GameFileSize);
    CSequenceManager& manager = SequenceManager();
    for (uint32_t i = 0; i < count; ++i) {
        // The slot is taken before the offset is looked at. Skipping an entry with offset 0 here
        // would move the later sequences down, and references by index would reach the wrong ones.
        Sequence* sequence = manager.NewSequence();
        sequence->m_FromData = true;
        const uint32_t offset = chunk.U32(8 + uint64_t{4} * i);
        if (offset == 0) continue;
        SequenceDataCursor in(file, offset);
        if (!Sequence_Load(sequence, in)) {
            GameFile_Refuse("SEQN sequence %u cannot be read: %s", i,
                            in.Ok() ? "a track type that is none of the sixteen, or nested too deep"
                                    : "a record does not fit the file");
            return false;
        }
    }
    return true;
}

void Sequence_ResetLoad() { s_sequencesRead = false; }

void Sequence_Prepare(Sequence* sequence) {
    // Event function entries, in the map's slot order.
    struct Binding {
        int32_t eventIndex, functionId;
    };
    // The entries are copied out first, so members are added to the sequence after the walk over
    // its map has ended.
    std::vector<Binding> bindings;
    sequence->m_EventFunctions.ForEach([&](int32_t key, int32_t value) { bindings.push_back({key, value}); });
    for (const Binding& b : bindings) {
        if (b.eventIndex < 0 || b.eventIndex > 6) continue;  // counted, bound to nothing
        RValue method;
        if (!MethodOf(b.functionId, &method)) continue;
        ScriptObject_AddMemberValue(sequence, kEventMembers[b.eventIndex], &method, 0);
        // Frees this function's own value. The `continue` above must skip it, because MethodOf has
        // already freed the value when it answers false.
        RValue_Free(&method);
    }

    SequenceKeyframeStore* moments = sequence->m_pMomentKeyframes;
    for (int32_t k = 0; k < moments->GetKeyframeCount(); ++k) {
        // Null for a keyframe that was stored with no channels.
        SequenceKeyframeData* first = moments->GetKeyframe(k)->FirstData();
        if (!first || first->m_DataKind != kKeyframeMoment) continue;
        auto* moment = static_cast<SequenceMomentKeyframeData*>(first);
        if (!moment->m_pFunctionName) continue;
        int32_t id = -1;
        RValue method;
        // The order matters: MethodOf needs the id that the lookup fills in, and `method` holds a
        // value to free only when both succeed.
        if (Function_Lookup(moment->m_pFunctionName, &id) && MethodOf(id, &method)) {
            ScriptObject_AddMemberValue(moment, "event", &method, 0);
            RValue_Free(&method);
        }
        // The name is dropped whether or not it was bound, so a second pass skips this moment at
        // the null test above.
        moment->SetFunctionName(nullptr);
    }
}

bool Sequence_PrepareAll() {
    CSequenceManager& manager = SequenceManager();
    for (int32_t i = 0; i < manager.SequenceCapacity(); ++i)
        if (Sequence* sequence = manager.GetSequence(i)) Sequence_Prepare(sequence);
    // Sprite sequences sit in no slot, so the loop above does not reach them.
    for (int32_t i = 0; i < manager.SpriteSequenceCount(); ++i) Sequence_Prepare(manager.SpriteSequence(i));
    return true;
}
