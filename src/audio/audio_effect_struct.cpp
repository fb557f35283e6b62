/*
 * Implements the script's effect structs, which keep the parameter values and a list of the engine
 * instances made from them. A script write passes through a setter to SetParam, which limits the
 * value, and StoreAndForward then saves it and sends it to every listed instance. AttachInstance
 * builds an instance from the saved values when a bus takes the effect, and DetachInstance
 * releases it again. An equaliser also holds eight band structs, which are effects of their own
 * and get their own instances when it is attached.
 */
#include "audio/audio_effect_struct.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "audio/audio_bus.h"
#include "audio/audio_bus_struct.h"
#include "audio/audio_interface.h"
#include "value/gc_barrier.h"
#include "value/member_protocol.h"
#include "value/rvalue.h"

namespace {
// This and kTypeEQ repeat kEffectTypeCount and kEffectEQ and have to follow them.
constexpr int32_t kTypeCount = 12;
constexpr int32_t kTypeEQ = 10;
constexpr int32_t kBandCount = 8;
// The equaliser's bands: member name and type, in band order.
constexpr const char* kBandNames[kBandCount] = {"locut", "loshelf", "eq1", "eq2", "eq3", "eq4", "hishelf", "hicut"};
// In order kEffectHPF2, kEffectLoShelf, four times kEffectPeakEQ, kEffectHiShelf and kEffectLPF2.
// The position is the band number, so it has to agree with kBandNames and with the switch in
// Create.
constexpr int32_t kBandTypes[kBandCount] = {3, 9, 7, 7, 7, 7, 8, 4};

// Plain pointers to the structs made by CreateAndTrack; the destructor takes them out. An
// equaliser's bands come from Create and are not counted.
std::vector<AudioEffectStruct*>& Registry() {
    static std::vector<AudioEffectStruct*> live;
    return live;
}

bool IsFilter(int32_t type) { return type == 3 || type == 4 || type == 7 || type == 8 || type == 9; }

AudioEffectStruct* Self(ScriptObject* self) { return AudioEffectStruct_From(self); }

void GetType(ScriptObject* self, ScriptObject*, RValue* result, int32_t, RValue**) {
    AudioEffectStruct* e = Self(self);
    RValue_Free(result);
    *result = RValue_MakeInt32(e ? e->GetType() : -1);
}

void GetBypass(ScriptObject* self, ScriptObject*, RValue* result, int32_t, RValue**) {
    AudioEffectStruct* e = Self(self);
    RValue_Free(result);
    *result = RValue_MakeBool(e && e->GetParamValues()[0] != 0.0);
}

void SetBypass(ScriptObject* self, ScriptObject*, RValue*, int32_t argc, RValue** args) {
    AudioEffectStruct* e = Self(self);
    if (e && argc > 0) e->SetParam(0, RValue_ToBool(args[0]) ? 1.0f : 0.0f);
}

// A property function is not told which parameter it serves, so each index gets its own
// instantiation and kGetters and kSetters map the index to it.
template <int32_t I>
void GetParam(ScriptObject* self, ScriptObject*, RValue* result, int32_t, RValue**) {
    AudioEffectStruct* e = Self(self);
    RValue_Free(result);
    const bool has = e && static_cast<int32_t>(e->GetParamValues().size()) > I;
    *result = RValue_MakeReal(has ? e->GetParamValues()[I] : 0.0);
}

template <int32_t I>
void SetParam(ScriptObject* self, ScriptObject*, RValue*, int32_t argc, RValue** args) {
    AudioEffectStruct* e = Self(self);
    if (!e || argc < 1) return;
    const double v = args[0]->kind == RVK_NUMBER ? args[0]->real : RValue_ToReal(args[0]);
    e->SetParam(I, static_cast<float>(v));
}

template <int32_t I>
void GetBand(ScriptObject* self, ScriptObject*, RValue* result, int32_t, RValue**) {
    AudioEffectStruct* e = Self(self);
    RValue_Free(result);
    AudioStruct_Write(result, e ? e->GetBand(I) : nullptr);
}

constexpr PropertyFn kGetters[kMaxEffectParams] = {GetBypass,   GetParam<1>, GetParam<2>, GetParam<3>,
                                                   GetParam<4>, GetParam<5>, GetParam<6>};
constexpr PropertyFn kSetters[kMaxEffectParams] = {SetBypass,   SetParam<1>, SetParam<2>, SetParam<3>,
                                                   SetParam<4>, SetParam<5>, SetParam<6>};
constexpr PropertyFn kBandGetters[kBandCount] = {GetBand<0>, GetBand<1>, GetBand<2>, GetBand<3>,
                                                 GetBand<4>, GetBand<5>, GetBand<6>, GetBand<7>};

// Each type's member table ("type", "bypass", then its parameters or, for the
// equaliser, its bands), its prototype and its prototype's name.
struct ClassInfo {
    // The equaliser needs the most rows, ten: type, bypass and eight bands. Seven parameters,
    // bypass among them, plus type take eight.
    NativeClassProperty members[2 + kBandCount];
    int32_t rows = 0;
    ScriptObject* prototype = nullptr;
    std::string prototypeName;
};

// Built on first use, with rows 0 meaning not built yet. The static array keeps the member table,
// the prototype pointer and the name at fixed addresses for the class set-up. The type is not
// checked here, so it has to be within 0..11.
ClassInfo& Class(int32_t type) {
    static ClassInfo classes[kTypeCount];
    ClassInfo& c = classes[type];
    if (c.rows == 0) {
        int32_t count = 0;
        const AudioParamDesc* descs = AudioEffect_ParamDescs(type, &count);
        c.members[c.rows++] = {"type", GetType, nullptr};
        for (int32_t i = 0; i < count; ++i) c.members[c.rows++] = {descs[i].name, kGetters[i], kSetters[i]};
        if (type == kTypeEQ)
            for (int32_t b = 0; b < kBandCount; ++b) c.members[c.rows++] = {kBandNames[b], kBandGetters[b], nullptr};
        c.prototypeName = std::string(AudioEffect_ClassName(type)) + "Prototype";
    }
    return c;
}

// A member of the initialiser as a number, when it has one.
bool ReadInitialiser(ScriptObject* init, const char* name, double* out) {
    // On this path out is untouched, so the default that Create put there stands.
    if (!init || !JS_HasProperty(init, name)) return false;
    RValue v;
    JS_GetProperty(init, &v, name);
    *out = v.kind == RVK_NUMBER ? v.real : RValue_ToReal(&v);
    RValue_Free(&v);
    return true;
}
}  // namespace

AudioEffectStruct* AudioEffectStruct_From(ScriptObject* obj) {
    return obj && obj->m_Kind == kObjectKindAudioEffect ? static_cast<AudioEffectStruct*>(obj) : nullptr;
}

AudioEffectStruct::AudioEffectStruct(int32_t type) : ScriptObject(0, kDefaultKindUnset), m_type(type) {
    m_Kind = kObjectKindAudioEffect;
    RegisterWithCollector();
    ClassInfo& c = Class(type);
    ScriptObject_SetupNativeClass(this, &c.prototype, AudioEffect_ClassName(type), c.prototypeName.c_str(),
                                  c.members, c.rows);
    int32_t count = 0;
    AudioEffect_ParamDescs(type, &count);
    // The zeros only size the list, and may lie outside a parameter's range; Create then sends
    // every value through SetParam.
    m_values.assign(count, 0.0);
}

AudioEffectStruct::~AudioEffectStruct() {
    for (int32_t id : m_instances) Audio_EffectFree(id);
    auto& live = Registry();
    live.erase(std::remove(live.begin(), live.end(), this), live.end());
}

bool AudioEffectStruct::Mark(uint32_t* bitmap, int32_t bitCount) {
    return AudioStruct_Mark(this, m_bands, bitmap, bitCount);
}

void AudioEffectStruct::Free(bool keep) { FreeContentsAndDelete(keep, nullptr); }
void AudioEffectStruct::FreeDeferred(bool keep, GCDecrefList* list) { FreeContentsAndDelete(keep, list); }

AudioEffectStruct* AudioEffectStruct::Create(int32_t type, ScriptObject* init) {
    if (type < 0 || type >= kTypeCount) return nullptr;
    auto* e = new AudioEffectStruct(type);
    int32_t count = 0;
    const AudioParamDesc* descs = AudioEffect_ParamDescs(type, &count);
    for (int32_t i = 0; i < count; ++i) {
        // Bypass starts at 0 whatever the table's default says, unless the initialiser sets it.
        double v = i == 0 ? 0.0 : descs[i].defaultValue;
        ReadInitialiser(init, descs[i].name, &v);
        e->SetParam(i, static_cast<float>(v));
    }
    if (type != kTypeEQ) return e;
    for (int32_t b = 0; b < kBandCount; ++b) {
        ScriptObject* bandInit = nullptr;
        if (init) {
            RValue v;
            JS_Object_GetHook(init, &v, kBandNames[b]);
            if (v.kind == RVK_STRUCT) bandInit = v.obj;
        }
        AudioEffectStruct* band = Create(kBandTypes[b], bandInit);
        e->m_bands[b] = band;
        // A band with its own initialiser struct keeps the values read from it; the presets below
        // are for the other bands.
        if (bandInit) continue;
        // The decibel presets apply when the equaliser has no initialiser at all; with one that
        // merely leaves this band out, the gain is 1.
        const auto gain = [&](double db) { return init ? 1.0f : static_cast<float>(Audio_Interface_DbToLin(db)); };
        switch (b) {
        case 0: band->SetParam(1, 10.0f); band->SetParam(2, 1.0f); break;
        case 1: band->SetParam(1, 200.0f); band->SetParam(3, gain(12.0)); break;
        case 2: band->SetParam(1, 500.0f); band->SetParam(3, gain(-24.0)); break;
        case 3: band->SetParam(1, 1000.0f); band->SetParam(3, 1.0f); break;
        case 4: band->SetParam(1, 2000.0f); band->SetParam(3, 1.0f); break;
        case 5: band->SetParam(1, 3000.0f); band->SetParam(3, 1.0f); break;
        case 6: band->SetParam(1, 5000.0f); band->SetParam(3, gain(18.0)); break;
        // SetParam still caps this maximum at half the device rate or 20000, whichever is lower.
        default: band->SetParam(1, band->GetParamDescs()[1].maximum); band->SetParam(2, 1.0f); break;
        }
    }
    for (AudioEffectStruct* band : e->m_bands) GC_WriteBarrier(e, band);
    return e;
}

AudioEffectStruct* AudioEffectStruct::CreateAndTrack(int32_t type, ScriptObject* init) {
    AudioEffectStruct* e = Create(type, init);
    if (e) Registry().push_back(e);
    return e;
}

int32_t AudioEffectStruct::TrackedCount() { return static_cast<int32_t>(Registry().size()); }

const AudioParamDesc* AudioEffectStruct::GetParamDescs() const { return AudioEffect_ParamDescs(m_type, nullptr); }

AudioEffectStruct* AudioEffectStruct::GetBand(int32_t band) const {
    return band >= 0 && band < kBandCount ? m_bands[band] : nullptr;
}

// Listing the id is what lets later parameter changes reach the instance. The equaliser's own
// instance comes first because its id is needed to bind the bands, so attaching one equaliser
// makes nine instances.
int32_t AudioEffectStruct::AttachInstance() {
    const int32_t id = Audio_EffectCreate(m_type, m_values.data());
    m_instances.push_back(id);
    if (m_type == kTypeEQ)
        for (int32_t b = 0; b < kBandCount; ++b)
            if (m_bands[b]) Audio_EffectSetEQBand(id, b, m_bands[b]->AttachInstance());
    return id;
}

void AudioEffectStruct::DetachInstance(int32_t id) {
    auto it = std::find(m_instances.begin(), m_instances.end(), id);
    // An id missing from the list is left alone, so the bus struct can pass whatever id its engine
    // slot held.
    if (it == m_instances.end()) return;
    Audio_EffectFree(id);
    m_instances.erase(it);
}

void AudioEffectStruct::SetParam(int32_t index, float value) {
    if (index < 0 || index >= static_cast<int32_t>(m_values.size())) return;
    // Parameter 1 of these types is limited by the device instead of the table. At a rate of 48000
    // the cap is 20000; at 22050 it is 11025, so 15000 is stored as 11025. The lower bound is
    // applied last and wins over a smaller cap, so a rate of 0 gives 10.
    if (index == 1 && IsFilter(m_type)) {
        const float half = static_cast<float>(Audio_GetDeviceSampleRate()) * 0.5f;
        float v = std::min(std::min(half, 20000.0f), value);
        v = std::max(v, 10.0f);
        // std::min returns its first argument when the second is NaN, so without this test NaN
        // would be stored as the cap.
        if (std::isnan(value)) v = 10.0f;
        StoreAndForward(index, v);
        return;
    }
    const AudioParamDesc& d = GetParamDescs()[index];
    float v = std::min(d.maximum, value);
    v = std::max(d.minimum, v);
    // As above, NaN would otherwise come out of std::min as the maximum.
    if (std::isnan(value)) v = d.minimum;
    double stored = v;
    if (d.integer) stored = std::floor(stored);
    StoreAndForward(index, stored);
}

// The saved copy also serves the getters and instances attached later, so it is updated even when
// no instance exists.
void AudioEffectStruct::StoreAndForward(int32_t index, double value) {
    m_values[index] = value;
    for (int32_t id : m_instances) Audio_EffectSetParam(id, index, value);
}
