// The native properties of animation curves, their channels and points.
// Every edit marks what it changed, so that the samples and the value-track
// caches built from it are made again at their next use.
#include <vector>

#include "sequence/animation_curve.h"
#include "sequence/property_support.h"
#include "sequence/sequence_properties.h"
#include "value/runtime_error.h"
#include "value/script_object.h"
#include "value/shared_string.h"
#include "value/value_semantics.h"

namespace {

// The cast is unchecked, so the kind passed must be the one that belongs to T. On null the
// accessors return without touching the result or the object.
template <typename T>
T* As(ScriptObject* self, int32_t kind) {
    return self && self->m_Kind == kind ? static_cast<T*>(self) : nullptr;
}

// The error call may return, so callers must stop on false. An empty list rejects every index, 0
// included.
bool EntryInRange(int32_t index, int32_t count) {
    if (index >= 0 && index < count) return true;
    VM_Error("Trying to access entry %d in an array with %d elements", index, count);
    return false;
}

template <typename Item>
void GetList(RValue* result, int32_t index, int32_t count, Item* const* items) {
    // kArrayIndexNone asks for the whole list and therefore skips the range check.
    if (index != kArrayIndexNone && !EntryInRange(index, count)) return;
    Prop_List(result, index, count, [&](int32_t i) { return JS_StructValue(items[i]); });
}

// ---- curves ---------------------------------------------------------------------------------------

constexpr int32_t kCurve = kObjectKindAnimCurve, kChannel = kObjectKindAnimCurveChannel, kPoint = kObjectKindCurvePoint;

SEQUENCE_PROPERTY(GetCurveName) {
    (void)other;
    auto* c = As<AnimationCurve>(self, kCurve);
    if (c && Prop_Unindexed(Prop_GetIndex(argc, args))) Prop_String(result, c->m_pName);
}

SEQUENCE_PROPERTY(SetCurveName) {
    (void)other, (void)result;
    auto* c = As<AnimationCurve>(self, kCurve);
    const RValue* v = Prop_Value(argc, args);
    // Object, value and index are all checked before the first change, so a refused call leaves
    // the curve as it was.
    if (!c || !v || !Prop_Unindexed(Prop_SetIndex(argc, args))) return;
    c->SetName(Prop_ToText(v));
    c->IsChangedSince(c->m_ChangeStamp);  // takes in its channels' stamps first
    c->Touch();
}

SEQUENCE_PROPERTY(GetCurveChannels) {
    (void)other;
    if (auto* c = As<AnimationCurve>(self, kCurve))
        GetList(result, Prop_GetIndex(argc, args), c->m_ChannelCount,
                                                                c->m_ppChannels);
}

// Replaces the whole list; a write to a single element is refused with an error.
SEQUENCE_PROPERTY(SetCurveChannels) {
    (void)other, (void)result;
    auto* c = As<AnimationCurve>(self, kCurve);
    if (!c) return;
    if (Prop_SetIndex(argc, args) != kArrayIndexNone)
        return VM_ErrorText("Can't currently set an individual element of the channels property");
    // Entries are collected and checked before the curve is touched, so one bad entry leaves the
    // old channels in place.
    std::vector<ScriptObject*> entries;
    if (!Prop_ObjectArray(Prop_Value(argc, args), kChannel, "Invalid array passed to channels property",
                          "Entry %d in array passed to channels property is not an animation curve channel", &entries))
        return;
    // Copied pointer by pointer, because an array of base pointers cannot be used as an array of
    // derived ones. An empty array is valid and empties the curve.
    std::vector<AnimationCurveChannel*> channels;
    for (ScriptObject* e : entries) channels.push_back(static_cast<AnimationCurveChannel*>(e));
    c->SetChannels(channels.data(), static_cast<int32_t>(channels.size()));
    // The new channels' stamps are taken in before the curve gets its own, in the same order as in
    // the name setter.
    c->IsChangedSince(c->m_ChangeStamp);
    c->Touch();
}

// ---- channels -------------------------------------------------------------------------------------

SEQUENCE_PROPERTY(GetChannelName) {
    (void)other;
    auto* c = As<AnimationCurveChannel>(self, kChannel);
    if (c && Prop_Unindexed(Prop_GetIndex(argc, args))) Prop_String(result, c->m_pName);
}

SEQUENCE_PROPERTY(SetChannelName) {
    (void)other, (void)result;
    auto* c = As<AnimationCurveChannel>(self, kChannel);
    const RValue* v = Prop_Value(argc, args);
    if (!c || !v || !Prop_Unindexed(Prop_SetIndex(argc, args))) return;
    c->SetName(Prop_ToText(v));
    // The samples are brought up to date before the channel's stamp moves on.
    c->UpdateSamples();
    // Touching first would hide a pending point edit: with the channel at stamp 5 and a point at
    // 8, moving the channel to 9 makes the point look old to UpdateSamples.
    c->Touch();
}

// The field is a template argument, so one body serves both type and iterations as a plain
// function for the property table.
template <int32_t AnimationCurveChannel::*Field>
SEQUENCE_PROPERTY(GetChannelInt) {
    (void)other;
    auto* c = As<AnimationCurveChannel>(self, kChannel);
    if (c && Prop_Unindexed(Prop_GetIndex(argc, args))) Prop_Real(result, c->*Field);
}

// The number is stored without a range check. The build copes with odd ones: an unknown type
// samples as linear, and iterations below 1 leave only the last point of a spline.
template <int32_t AnimationCurveChannel::*Field>
SEQUENCE_PROPERTY(SetChannelInt) {
    (void)other, (void)result;
    auto* c = As<AnimationCurveChannel>(self, kChannel);
    const RValue* v = Prop_Value(argc, args);
    if (!c || !v || !Prop_Unindexed(Prop_SetIndex(argc, args))) return;
    c->*Field = RValue_ToInt32(v);
    // Type and iterations shape the samples, but no point has changed, so the stamp check would
    // keep the old ones. A count of 0 forces the build.
    c->m_SampleCount = 0;
    c->Touch();
}

SEQUENCE_PROPERTY(GetPoints) {
    (void)other;
    if (auto* c = As<AnimationCurveChannel>(self, kChannel))
        GetList(result, Prop_GetIndex(argc, args), c->m_PointCount, c->m_ppPoints);
}

SEQUENCE_PROPERTY(SetPoints) {
    (void)other, (void)result;
    auto* c = As<AnimationCurveChannel>(self, kChannel);
    if (!c) return;
    if (Prop_SetIndex(argc, args) != kArrayIndexNone)
        return VM_ErrorText("Can't currently set an individual element of the points property");
    // As for channels, the whole array must pass before the old points are replaced.
    std::vector<ScriptObject*> entries;
    if (!Prop_ObjectArray(Prop_Value(argc, args), kPoint, "Invalid array passed to points property",
                          "Entry %d in array passed to points property is not a point", &entries))
        return;
    std::vector<CurvePoint*> points;
    for (ScriptObject* e : entries) points.push_back(static_cast<CurvePoint*>(e));
    c->SetPoints(points.data(), static_cast<int32_t>(points.size()));
    c->m_SampleCount = 0;
    // No UpdateSamples is needed before this, unlike in the name setter, because the samples are
    // already dropped and will be built from the new points.
    c->Touch();
}

// ---- points -------------------------------------------------------------------------------------

template <float CurvePoint::*Field>
SEQUENCE_PROPERTY(GetPointField) {
    (void)other;
    auto* p = As<CurvePoint>(self, kPoint);
    if (p && Prop_Unindexed(Prop_GetIndex(argc, args))) Prop_Real(result, p->*Field);
}

template <float CurvePoint::*Field>
SEQUENCE_PROPERTY(SetPointField) {
    (void)other, (void)result;
    auto* p = As<CurvePoint>(self, kPoint);
    const RValue* v = Prop_Value(argc, args);
    if (!p || !v || !Prop_Unindexed(Prop_SetIndex(argc, args))) return;
    // Narrowed to float, so a script reading the property back can get a slightly different
    // number, as with 0.1.
    p->*Field = static_cast<float>(Prop_ToReal(v));
    // A point does not know its channels. They find the newer stamp when they next check their
    // points, so one edit reaches each channel that shares the point.
    p->Touch();
}

// Each row holds the script name, the getter and the setter, in that order.
constexpr NativeClassProperty kCurveRows[] = {{"name", GetCurveName, SetCurveName},
                                              {"channels", GetCurveChannels, SetCurveChannels}};
constexpr NativeClassProperty kChannelRows[] = {
    {"name", GetChannelName, SetChannelName},
    {"type", GetChannelInt<&AnimationCurveChannel::m_Type>, SetChannelInt<&AnimationCurveChannel::m_Type>},
    {"iterations", GetChannelInt<&AnimationCurveChannel::m_Iterations>,
     SetChannelInt<&AnimationCurveChannel::m_Iterations>},
    {"points", GetPoints, SetPoints},
};
// The Bezier handles have no row here, so these properties reach only position and value.
constexpr NativeClassProperty kPointRows[] = {
    {"posx", GetPointField<&CurvePoint::m_PosX>, SetPointField<&CurvePoint::m_PosX>},
    {"value", GetPointField<&CurvePoint::m_Value>, SetPointField<&CurvePoint::m_Value>},
};

}  // namespace

// The row counts here and below are written by hand and must follow the tables: a row added
// without raising its count stays out of reach, and a count too high reads past the end. The
// tables are static, so they outlive the call.
PropertyTable SequenceProperties_Curve() { return {kCurveRows, 2}; }
PropertyTable SequenceProperties_CurveChannel() { return {kChannelRows, 4}; }
PropertyTable SequenceProperties_CurvePoint() { return {kPointRows, 2}; }
