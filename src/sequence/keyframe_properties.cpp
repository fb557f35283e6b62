// The native properties of keyframes, keyframe data and sequence instances.
#include <algorithm>
#include <cmath>

#include "core/console.h"
#include "sequence/animation_curve.h"
#include "sequence/curve_table.h"
#include "sequence/keyframe_store.h"
#include "sequence/property_support.h"
#include "sequence/sequence.h"
#include "sequence/sequence_eval.h"
#include "sequence/sequence_instance.h"
#include "sequence/sequence_manager.h"
#include "sequence/sequence_properties.h"
#include "value/gc_barrier.h"
#include "value/runtime_error.h"
#include "value/script_object.h"
#include "value/shared_array.h"
#include "value/shared_string.h"
#include "value/value_semantics.h"
#include "vm/builtin_variables_services.h"
#include "world/room.h"
#include "world/room_layers.h"

namespace {

// Data classes share one object kind, so for them this check does not tell a text from a colour.
// The table chosen by data kind does that: a property written for T belongs only in tables whose
// objects are of class T.
template <typename T>
T* As(ScriptObject* self, int32_t kind) {
    return self && self->m_Kind == kind ? static_cast<T*>(self) : nullptr;
}

// A getter of an unindexed field of T (object kind K).
#define FIELD_GETTER(name, T, K, expr)                                 \
    SEQUENCE_PROPERTY(name) {                                          \
        (void)other;                                                   \
        T* o = As<T>(self, K);                                         \
        if (o && Prop_Unindexed(Prop_GetIndex(argc, args))) expr;      \
    }
// The body runs with o and v already checked. A return inside it leaves the whole setter, so a
// rejected value skips Touch and the change stamp stays as it was.
#define FIELD_SETTER(name, T, K, body)                                         \
    SEQUENCE_PROPERTY(name) {                                                  \
        (void)other, (void)result;                                             \
        T* o = As<T>(self, K);                                                 \
        const RValue* v = Prop_Value(argc, args);                              \
        if (!o || !v || !Prop_Unindexed(Prop_SetIndex(argc, args))) return;    \
        body;                                                                  \
        o->Touch();                                                            \
    }

// ---- keyframes ------------------------------------------------------------------------------------

constexpr int32_t kKey = kObjectKindKeyframe;
FIELD_GETTER(GetFrame, SequenceKeyframe, kKey, Prop_Real(result, o->m_Time))
FIELD_SETTER(SetFrame, SequenceKeyframe, kKey, o->m_Time = static_cast<float>(Prop_ToReal(v)))
FIELD_GETTER(GetLength, SequenceKeyframe, kKey, Prop_Real(result, o->m_Length))
FIELD_SETTER(SetLength, SequenceKeyframe, kKey, o->m_Length = static_cast<float>(Prop_ToReal(v)))
FIELD_GETTER(GetStretch, SequenceKeyframe, kKey, Prop_Real(result, o->m_Stretch ? 1 : 0))
FIELD_SETTER(SetStretch, SequenceKeyframe, kKey, o->m_Stretch = RValue_ToBool(v))
FIELD_GETTER(GetDisabled, SequenceKeyframe, kKey, Prop_Real(result, o->m_Disabled ? 1 : 0))
FIELD_SETTER(SetDisabled, SequenceKeyframe, kKey, o->m_Disabled = RValue_ToBool(v))

SEQUENCE_PROPERTY(GetChannels) {
    (void)other;
    auto* k = As<SequenceKeyframe>(self, kKey);
    if (!k) return;
    // The entries are copied out of the map first because its slots may have gaps, while the list
    // below needs positions from 0 to size - 1.
    std::vector<std::pair<int32_t, SequenceKeyframeData*>> slots;
    if (k->m_pChannels)
        k->m_pChannels->ForEach([&](int32_t channel, SequenceKeyframeData* d) { slots.push_back({channel, d}); });
    const int32_t index = Prop_GetIndex(argc, args);
    // Indexed: the map's own slot order; whole: by channel number.
    if (index == kArrayIndexNone)
        std::stable_sort(slots.begin(), slots.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // With channel 2 in an earlier slot than channel 0, the whole array lists channel 0 first, but
    // element 0 read by index is the data of channel 2.
    Prop_List(result, index, static_cast<int32_t>(slots.size()),
              [&](int32_t i) { return JS_StructValue(slots[static_cast<size_t>(i)].second); });
}

SEQUENCE_PROPERTY(SetChannels) {
    (void)other, (void)result;
    auto* k = As<SequenceKeyframe>(self, kKey);
    if (!k) return;
    if (Prop_SetIndex(argc, args) != kArrayIndexNone)
        return VM_ErrorText("Can't currently set an individual element of the channels property");
    // The whole array is checked before the keyframe is touched, so one bad entry leaves the old
    // channels in place.
    std::vector<ScriptObject*> data;
    if (!Prop_ObjectArray(Prop_Value(argc, args), kObjectKindKeyframeData, "Invalid array passed to channels property",
                          "Entry %d in array passed to channels property is not an keyframe channel", &data))
        return;
    // The keyframe takes the new map while it is still empty, which deletes the old one. Filling
    // it through SetChannel then gives each data object its write barrier.
    KeyframeChannelMap* fresh = KeyframeChannelMap_Create();
    k->TakeChannels(fresh);
    // The key is the channel number each data object carries, not its place in the array: entries
    // with channels 3 and 0 are stored under 3 and 0, and a new object whose channel was not set
    // goes under -1.
    for (ScriptObject* d : data) {
        auto* datum = static_cast<SequenceKeyframeData*>(d);
        k->SetChannel(datum->m_Channel, datum);
    }
    k->Touch();
}

// ---- keyframe data --------------------------------------------------------------------------------

constexpr int32_t kData = kObjectKindKeyframeData;
using Data = SequenceKeyframeData;

// The member pointer is a template argument, so each field gets its own plain function that fits a
// property row without extra state.
template <typename T, int32_t T::*Field>
SEQUENCE_PROPERTY(GetInt) {
    (void)other;
    auto* d = As<T>(self, kData);
    if (d && Prop_Unindexed(Prop_GetIndex(argc, args))) Prop_Real(result, d->*Field);
}
template <typename T, int32_t T::*Field>
SEQUENCE_PROPERTY(SetInt) {
    (void)other, (void)result;
    auto* d = As<T>(self, kData);
    const RValue* v = Prop_Value(argc, args);
    if (!d || !v || !Prop_Unindexed(Prop_SetIndex(argc, args))) return;
    // The number is stored without a range check, so -1 can be written back to clear an index.
    d->*Field = RValue_ToInt32(v);
    d->Touch();
}

// The data keep an index, and the getter looks the sequence up at each read. The setter takes a
// sequence struct or a number, but stores the index of the sequence it found. A struct of another
// kind or an unknown number raises the error before anything is stored.
FIELD_GETTER(GetSequence, SequenceSequenceKeyframeData, kData,
             Prop_Object(result, SequenceManager().GetSequence(o->m_SequenceIndex)))
FIELD_SETTER(SetSequence, SequenceSequenceKeyframeData, kData, {
    Sequence* s = nullptr;
    if (RValue_Kind(v) == RVK_STRUCT)
        s = As<Sequence>(v->obj, kObjectKindSequence);
    else
        s = SequenceManager().GetSequence(RValue_ToInt32(v));
    if (!s) return VM_ErrorText("Invalid sequence passed to sequence property of keyframe channel");
    o->m_SequenceIndex = s->m_Index;
    GC_WriteBarrier(o, s);
})

FIELD_GETTER(GetText, SequenceTextKeyframeData, kData, Prop_String(result, o->m_pText))
FIELD_SETTER(SetText, SequenceTextKeyframeData, kData, o->SetText(Prop_ToText(v)))
FIELD_GETTER(GetWrap, SequenceTextKeyframeData, kData, Prop_Real(result, o->m_Wrap ? 1 : 0))
FIELD_SETTER(SetWrap, SequenceTextKeyframeData, kData, o->m_Wrap = RValue_ToBool(v) ? 1 : 0)
FIELD_GETTER(GetAlignmentV, SequenceTextKeyframeData, kData, Prop_Int32(result, (o->m_Alignment >> 8) & 0xFF))
FIELD_SETTER(SetAlignmentV, SequenceTextKeyframeData, kData,
             o->m_Alignment = (o->m_Alignment & 0xFF) | ((static_cast<uint32_t>(RValue_ToInt32(v)) & 0xFF) << 8))
FIELD_GETTER(GetAlignmentH, SequenceTextKeyframeData, kData, Prop_Int32(result, o->m_Alignment & 0xFF))
FIELD_SETTER(SetAlignmentH, SequenceTextKeyframeData, kData,
             o->m_Alignment = (o->m_Alignment & ~0xFFu) | (static_cast<uint32_t>(RValue_ToInt32(v)) & 0xFF))

FIELD_GETTER(GetBool, SequenceBoolKeyframeData, kData, Prop_Real(result, o->m_Value ? 1 : 0))
FIELD_SETTER(SetBool, SequenceBoolKeyframeData, kData, o->m_Value = RValue_ToBool(v) ? 1 : 0)
FIELD_GETTER(GetString, SequenceStringKeyframeData, kData, Prop_String(result, o->m_pValue))
FIELD_SETTER(SetString, SequenceStringKeyframeData, kData, o->SetValue(Prop_ToText(v)))

void ClearCurve(SequenceCurveKeyframeData* d) {
    // All three fields are cleared together because GetCurve tries the embedded curve first and
    // then the index; one left behind would still be found there.
    d->m_EmbeddedCurveFlag = 0;
    d->m_CurveIndex = -1;
    d->SetEmbeddedCurve(nullptr);
}

// Writing a plain value drops both curves, so after value is set to 0.5 the curve property looks
// up index -1.
FIELD_GETTER(GetRealValue, SequenceRealKeyframeData, kData, Prop_Real(result, o->m_Value))
FIELD_SETTER(SetRealValue, SequenceRealKeyframeData, kData, {
    o->m_Value = static_cast<float>(Prop_ToReal(v));
    ClearCurve(o);
})

// [alpha, red, green, blue] of a 0xAABBGGRR word, each / 255.
double ColourComponent(uint32_t colour, int32_t i) {
    // Position 0 is alpha, in the top byte, and red sits in the lowest. For 0xFF0000FF the
    // components are 1, 1, 0, 0: opaque red.
    static constexpr int kShift[4] = {24, 0, 8, 16};
    return static_cast<double>((colour >> kShift[i]) & 0xFF) / 255.0;
}

SEQUENCE_PROPERTY(GetColour) {
    (void)other;
    auto* d = As<SequenceColourKeyframeData>(self, kData);
    if (!d) return;
    // The four components are computed on request from the packed word, so a script gets values
    // rather than a view it could write through.
    Prop_List(result, Prop_GetIndex(argc, args), 4,
              [&](int32_t i) { return RValue_MakeReal(ColourComponent(d->m_Colour, i)); });
}

FIELD_SETTER(SetColour, SequenceColourKeyframeData, kData, {
    if (RValue_Kind(v) == RVK_ARRAY) {
        SharedArray* a = v->array;
        // All four components are required; a three-element colour without alpha is refused, and
        // the old colour and curve stay.
        if (!a || SharedArray_GetLength(a) != 4 || !a->elements)
            return VM_ErrorText("Invalid array passed to color property");
        const auto byte = [&](int32_t i) {
            // The product is cut off, not rounded: 0.5 gives 127.5 and is stored as 127. Negative
            // numbers become 0. The mask keeps a component inside its own byte, so 1.5 gives 382
            // and is stored as 126 without spilling into the next one.
            const double x = RValue_ToReal(SharedArray_GetElement(a, i)) * 255;
            return static_cast<uint32_t>(x > 0 ? x : 0) & 0xFF;
        };
        // The array order is alpha, red, green, blue, so element 0 goes to the top byte. [1, 0.5,
        // 0, 0] becomes 0xFF00007F.
        o->m_Colour = byte(1) | byte(2) << 8 | byte(3) << 16 | byte(0) << 24;
    } else {
        // A value that is not an array is taken as the finished 0xAABBGGRR word, with no scaling
        // by 255.
        o->m_Colour = Prop_ToWord(v);
    }
    ClearCurve(o);
})

SEQUENCE_PROPERTY(GetCurve) {
    (void)other;
    auto* d = As<SequenceCurveKeyframeData>(self, kData);
    if (!d || !Prop_Unindexed(Prop_GetIndex(argc, args))) return;
    // The embedded curve wins only when the flag is set and the pointer is present. Otherwise the
    // index decides.
    AnimationCurve* curve = d->m_EmbeddedCurveFlag != 0 && d->m_pEmbeddedCurve ? d->m_pEmbeddedCurve
                                                                                : AnimCurve_Table().GetCurve(d->m_CurveIndex);
    Prop_Object(result, curve);
}

FIELD_SETTER(SetCurve, SequenceCurveKeyframeData, kData, {
    if (auto* curve = RValue_Kind(v) == RVK_STRUCT ? As<AnimationCurve>(v->obj, kObjectKindAnimCurve) : nullptr) {
        // Index -1 marks a curve that is not in the table. No number could find it again, so the
        // data must hold the object itself. A registered curve is kept by its index alone, and an
        // earlier embedded one is let go.
        if (curve->m_Index == -1) {
            o->m_EmbeddedCurveFlag = 1;
            o->SetEmbeddedCurve(curve);
        } else {
            o->m_EmbeddedCurveFlag = 0;
            o->SetEmbeddedCurve(nullptr);
        }
        // For an embedded curve this stores -1, so the index does not go on naming a curve that
        // was registered before.
        o->m_CurveIndex = curve->m_Index;
        GC_WriteBarrier(o, curve);
    } else {
        // Anything that is not an animation curve struct is read as a curve number. The lookup
        // comes first, so an unknown number raises the error with the old index still stored.
        AnimationCurve* named = AnimCurve_Table().GetCurve(RValue_ToInt32(v));
        if (!named) return VM_ErrorText("Invalid curve passed to curve property of keyframe channel");
        o->m_CurveIndex = named->m_Index;
    }
})

SEQUENCE_PROPERTY(GetEvents) {
    (void)other;
    auto* d = As<SequenceMessageEventKeyframeData>(self, kData);
    if (!d) return;
    const int32_t index = Prop_GetIndex(argc, args);
    // kArrayIndexNone asks for the whole list and is exempt from the range check. With 3 messages,
    // indexes 0 to 2 pass, and 3 or -1 raises the error.
    if (index != kArrayIndexNone && (index < 0 || index >= d->m_MessageCount))
        return VM_Error("Trying to access entry %d in an array with %d elements", index, d->m_MessageCount);
    Prop_List(result, index, d->m_MessageCount, [&](int32_t i) {
        // The value starts as undefined so that RValue_SetString works on an initialised one. A
        // message stored as null reads as an empty string.
        RValue text = g_undefinedRV;
        RValue_SetString(&text, d->m_ppMessages[i] ? d->m_ppMessages[i] : "");
        return text;
    });
}

SEQUENCE_PROPERTY(SetEvents) {
    (void)other, (void)result;
    auto* d = As<SequenceMessageEventKeyframeData>(self, kData);
    const RValue* v = Prop_Value(argc, args);
    if (!d || !v) return;
    if (Prop_SetIndex(argc, args) != kArrayIndexNone)
        return VM_ErrorText("Can't currently set an individual element of the events property");
    // A value that is not an array is ignored without an error, and the messages stay.
    if (RValue_Kind(v) != RVK_ARRAY) return;
    SharedArray* a = v->array;
    // A null array counts as length 0. It passes the checks below and empties the message list.
    const int32_t n = a ? SharedArray_GetLength(a) : 0;
    if (n > 0 && !a->elements) return VM_ErrorText("Invalid array passed to events property");
    // The vector holds only pointers to the texts; SetMessages makes the copies the object keeps.
    // Collecting them first means a non-string entry anywhere in the array leaves the old messages
    // untouched.
    std::vector<const char*> texts;
    for (int32_t i = 0; i < n; ++i) {
        const RValue* e = SharedArray_GetElement(a, i);
        if (RValue_Kind(e) != RVK_STRING || !e->str)
            return VM_Error("Entry %d in array passed to events property is not a string", i);
        texts.push_back(Prop_ToText(e));
    }
    d->SetMessages(texts.data(), n);
    d->Touch();
}

// The channel number lives in the base class, so one getter and setter pair serves every data
// kind.
#define CHANNEL_ROW {"channel", GetInt<Data, &Data::m_Channel>, SetInt<Data, &Data::m_Channel>}
#define INT_ROW(name, T, field) {name, GetInt<T, &T::field>, SetInt<T, &T::field>}

// A row joins a script name to its getter and setter. A null setter stands for a property with no
// write function, as in the instance table further down.
constexpr NativeClassProperty kKeyframeRows[] = {
    {"frame", GetFrame, SetFrame},         {"length", GetLength, SetLength},
    {"stretch", GetStretch, SetStretch},   {"disabled", GetDisabled, SetDisabled},
    {"channels", GetChannels, SetChannels},
};
constexpr NativeClassProperty kGraphicRows[] = {CHANNEL_ROW,
                                                INT_ROW("spriteIndex", SequenceGraphicKeyframeData, m_SpriteIndex)};
// These rows belong to keyframe data that name an object. Running sequence instances use
// kInstanceRows2.
constexpr NativeClassProperty kInstanceRows[] = {CHANNEL_ROW,
                                                 INT_ROW("objectIndex", SequenceInstanceKeyframeData, m_ObjectIndex)};
constexpr NativeClassProperty kParticleRows[] = {
    CHANNEL_ROW, INT_ROW("particleSystemIndex", SequenceParticleKeyframeData, m_ParticleSystemIndex)};
constexpr NativeClassProperty kSequenceRows[] = {CHANNEL_ROW, {"sequence", GetSequence, SetSequence}};
constexpr NativeClassProperty kAudioRows[] = {CHANNEL_ROW, INT_ROW("soundIndex", SequenceAudioKeyframeData, m_SoundIndex),
                                              INT_ROW("emitterIndex", SequenceAudioKeyframeData, m_EmitterIndex),
                                              INT_ROW("playbackMode", SequenceAudioKeyframeData, m_PlaybackMode)};
// The two alignment rows share one word, and each setter keeps the other half. With 0x0102 the
// vertical part is 1 and the horizontal 2; setting alignmentV to 2 gives 0x0202.
constexpr NativeClassProperty kTextRows[] = {CHANNEL_ROW,
                                             {"text", GetText, SetText},
                                             {"wrap", GetWrap, SetWrap},
                                             {"alignmentV", GetAlignmentV, SetAlignmentV},
                                             {"alignmentH", GetAlignmentH, SetAlignmentH},
                                             INT_ROW("fontIndex", SequenceTextKeyframeData, m_FontIndex)};
constexpr NativeClassProperty kSpriteFramesRows[] = {
    CHANNEL_ROW, INT_ROW("imageIndex", SequenceSpriteFramesKeyframeData, m_ImageIndex)};
// The name "value" appears in the bool, string and real tables with different functions, so its
// type depends on which table the object's kind selects.
constexpr NativeClassProperty kBoolRows[] = {CHANNEL_ROW, {"value", GetBool, SetBool}};
constexpr NativeClassProperty kStringRows[] = {CHANNEL_ROW, {"value", GetString, SetString}};
// Both spellings lead to the same functions and the same field, so a write through one is seen
// through the other.
constexpr NativeClassProperty kColourRows[] = {CHANNEL_ROW,
                                               {"color", GetColour, SetColour},
                                               {"colour", GetColour, SetColour},
                                               {"curve", GetCurve, SetCurve}};
constexpr NativeClassProperty kRealRows[] = {CHANNEL_ROW, {"value", GetRealValue, SetRealValue}, {"curve", GetCurve, SetCurve}};
constexpr NativeClassProperty kMessageRows[] = {CHANNEL_ROW, {"events", GetEvents, SetEvents}};
constexpr NativeClassProperty kPlainRows[] = {CHANNEL_ROW};

// ---- sequence instances ---------------------------------------------------------------------------

constexpr int32_t kInst = kObjectKindSequenceInstance;

SEQUENCE_PROPERTY(GetInstSequence) {
    (void)other;
    auto* o = As<SequenceInstance>(self, kInst);
    if (!o || !Prop_Unindexed(Prop_GetIndex(argc, args))) return;
    // If the index no longer finds a sequence, the script gets the raw number instead of an
    // object.
    if (Sequence* s = SequenceManager().GetSequence(o->sequence))
        Prop_Object(result, s);
    else
        Prop_Real(result, o->sequence);
}

// Unlike the setter for keyframe data, this one reports a bad value on the console and raises no
// script error. The instance then keeps its sequence and is not touched.
FIELD_SETTER(SetInstSequence, SequenceInstance, kInst, {
    Sequence* s = nullptr;
    if (RValue_Kind(v) == RVK_STRUCT) {
        // A struct value without an object is caught here so that it gets its own message, apart
        // from an object of the wrong kind.
        if (!v->obj) return g_DebugConsole->Output("sequence property - invalid sequence specified\n");
        s = As<Sequence>(v->obj, kObjectKindSequence);
        if (!s) return g_DebugConsole->Output("sequence property - specified object is not a sequence\n");
    } else {
        s = SequenceManager().GetSequence(RValue_ToInt32(v));
        if (!s) return g_DebugConsole->Output("sequence property - specified sequence does not exist\n");
    }
    o->sequence = s->m_Index;
    GC_WriteBarrier(o, s);
    g_DebugConsole->Output("setting sequence ID %d!!!\n", s->m_Index);
})

FIELD_GETTER(GetHead, SequenceInstance, kInst, Prop_Real(result, o->headPosition))
FIELD_SETTER(SetHead, SequenceInstance, kInst, {
    float head = static_cast<float>(std::max(Prop_ToReal(v), 0.0));
    if (const Sequence* s = SequenceManager().GetSequence(o->sequence)) head = std::min(head, s->m_Length);
    o->headPosition = o->previousHead = head;
})
FIELD_GETTER(GetDirection, SequenceInstance, kInst, Prop_Real(result, o->headDirection))
FIELD_SETTER(SetDirection, SequenceInstance, kInst, {
    const double d = Prop_ToReal(v);
    if (d != 0) o->headDirection = d > 0 ? 1.0f : -1.0f;
})
FIELD_GETTER(GetSpeedScale, SequenceInstance, kInst, Prop_Real(result, o->speedScale))
FIELD_SETTER(SetSpeedScale, SequenceInstance, kInst, o->speedScale = static_cast<float>(Prop_ToReal(v)))
FIELD_GETTER(GetInstVolume, SequenceInstance, kInst, Prop_Real(result, o->volume))
FIELD_SETTER(SetInstVolume, SequenceInstance, kInst, o->volume = static_cast<float>(std::max(Prop_ToReal(v), 0.0)))
FIELD_GETTER(GetPaused, SequenceInstance, kInst, Prop_Real(result, o->paused ? 1 : 0))
FIELD_GETTER(GetFinished, SequenceInstance, kInst, Prop_Real(result, o->finished ? 1 : 0))
FIELD_GETTER(GetAsyncLoad, SequenceInstance, kInst, Prop_Real(result, g_EngineDisplay.asyncLoadMap))
FIELD_GETTER(GetEventData, SequenceInstance, kInst, Prop_Real(result, g_EngineDisplay.eventDataMap))

SEQUENCE_PROPERTY(GetActiveTracks) {
    (void)other;
    auto* o = As<SequenceInstance>(self, kInst);
    if (!o) return;
    std::vector<SequenceEvalNode*> nodes;
    // The list follows the next links of the instance's own chain, so it holds the nodes at that
    // level in chain order. Nothing below a node is visited.
    for (SequenceEvalNode* n = o->evalNodes; n; n = n->next) nodes.push_back(n);
    Prop_List(result, Prop_GetIndex(argc, args), static_cast<int32_t>(nodes.size()),
              [&](int32_t i) { return JS_StructValue(nodes[static_cast<size_t>(i)]); });
}

// The element that shows the instance: the kept id while it still does, else
// the first sequence element of the current room that does.
int32_t ElementOf(SequenceInstance* o) {
    CRoom* room = g_RunRoom;
    // Without a current room the remembered id is dropped too, so the next call made in a room has
    // to search again.
    if (!room) return o->elementID = -1;
    // A remembered id is trusted only after three checks: the element is still there, it is a
    // sequence element, and it shows this instance's slot. The id alone could by now belong to an
    // element showing something else.
    const LayerElementRef kept = Layers_FindElement(&room->layers, o->elementID);
    if (kept && kept.element && kept.type == kLayerElementSequence && kept.element->sequenceInstance == o->slotIndex)
        return o->elementID;
    // Layers and their elements are searched in stored order, and the first match is written to
    // elementID. Later calls then succeed on the check above without a search.
    for (RoomLayer& layer : room->layers.layers)
        for (LayerElement& e : layer.elements)
            if (e.type == kLayerElementSequence && e.sequenceInstance == o->slotIndex) return o->elementID = e.id;
    return o->elementID = -1;
}

// Reading this property may update elementID, but it does not touch the change stamp.
FIELD_GETTER(GetElementId, SequenceInstance, kInst, Prop_Real(result, ElementOf(o)))

constexpr NativeClassProperty kInstanceRows2[] = {
    {"sequence", GetInstSequence, SetInstSequence}, {"headPosition", GetHead, SetHead},
    {"headDirection", GetDirection, SetDirection},  {"speedScale", GetSpeedScale, SetSpeedScale},
    {"volume", GetInstVolume, SetInstVolume},       {"paused", GetPaused, nullptr},
    {"finished", GetFinished, nullptr},             {"activeTracks", GetActiveTracks, nullptr},
    {"elementID", GetElementId, nullptr},           {"async_load", GetAsyncLoad, nullptr},
    {"event_data", GetEventData, nullptr},
};

// The count is deduced from the array, so adding a row needs no second edit. The row arrays have
// static storage and outlive any table made from them.
template <size_t N>
PropertyTable Table(const NativeClassProperty (&rows)[N]) {
    return {rows, static_cast<int32_t>(N)};
}

}  // namespace

PropertyTable SequenceProperties_Keyframe() { return Table(kKeyframeRows); }
PropertyTable SequenceProperties_Instance() { return Table(kInstanceRows2); }

PropertyTable SequenceProperties_KeyframeData(int32_t kind) {
    switch (kind) {
        case kKeyframeGraphic: return Table(kGraphicRows);
        case kKeyframeAudio: return Table(kAudioRows);
        // Audio-effect data are objects of the real class, so the real rows fit them unchanged.
        case kKeyframeReal: case kKeyframeAudioEffect: return Table(kRealRows);
        case kKeyframeColour: return Table(kColourRows);
        case kKeyframeBool: return Table(kBoolRows);
        case kKeyframeString: return Table(kStringRows);
        case kKeyframeSequence: return Table(kSequenceRows);
        case kKeyframeSpriteFrames: return Table(kSpriteFramesRows);
        case kKeyframeInstance: return Table(kInstanceRows);
        case kKeyframeMessageEvent: return Table(kMessageRows);
        case kKeyframeText: return Table(kTextRows);
        case kKeyframeParticle: return Table(kParticleRows);
        // Moment data end here and show just their channel natively; their "event" is an ordinary
        // script member added by the constructor.
        default: return Table(kPlainRows);
    }
}
