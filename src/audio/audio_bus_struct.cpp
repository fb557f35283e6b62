/*
 * Backs the script's bus structs: the property functions turn the script object into an
 * AudioBusStruct by its kind and reach the engine bus through its id. Reads of bypass and gain ask
 * the engine, while writes go through SetParam, which limits the value, keeps a copy and sends it
 * on. An effect is held twice, as a struct pointer here and as an engine instance in the bus slot,
 * and SetEffect changes both together.
 */
#include "audio/audio_bus_struct.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <unordered_map>

#include "audio/audio_bus.h"
#include "audio/audio_effect_struct.h"
#include "audio/audio_interface.h"
#include "value/array_values.h"
#include "value/gc_barrier.h"
#include "value/object_container.h"
#include "value/runtime_error.h"
#include "value/rvalue.h"
#include "value/variable_slots.h"

namespace {
ScriptObject* g_prototype = nullptr;
AudioBusStruct* g_main = nullptr;
// Holds plain pointers that own nothing, so the destructor has to erase its entry or FindById
// would hand out a deleted struct. The main struct is not entered here, which is why FindById
// tests it first.
std::unordered_map<int32_t, AudioBusStruct*>& BusMap() {
    static std::unordered_map<int32_t, AudioBusStruct*> map;
    return map;
}

// Has to equal the length of m_effects and kBusEffectSlots, since the same slot number indexes the
// struct and the engine bus.
constexpr int32_t kSlots = 8;

// The kind check is what makes the cast valid; for another object the getters fall back to a
// default and the setters change nothing.
AudioBusStruct* Self(ScriptObject* self) {
    return self && self->m_Kind == kObjectKindAudioBus ? static_cast<AudioBusStruct*>(self) : nullptr;
}

void GetBypass(ScriptObject* self, ScriptObject*, RValue* result, int32_t, RValue**) {
    AudioBusStruct* bus = Self(self);
    RValue_Free(result);
    *result = RValue_MakeBool(bus && Audio_Interface_BusGetParam(bus->GetBusId(), 0) != 0.0);
}

void SetBypass(ScriptObject* self, ScriptObject*, RValue*, int32_t argc, RValue** args) {
    AudioBusStruct* bus = Self(self);
    if (bus && argc > 0) bus->SetParam(0, RValue_ToBool(args[0]) ? 1.0f : 0.0f);
}

void GetGain(ScriptObject* self, ScriptObject*, RValue* result, int32_t, RValue**) {
    AudioBusStruct* bus = Self(self);
    RValue_Free(result);
    *result = RValue_MakeReal(bus ? Audio_Interface_BusGetParam(bus->GetBusId(), 1) : 0.0);
}

void SetGain(ScriptObject* self, ScriptObject*, RValue*, int32_t argc, RValue** args) {
    AudioBusStruct* bus = Self(self);
    if (!bus || argc < 1) return;
    const double value = args[0]->kind == RVK_NUMBER ? args[0]->real : RValue_ToReal(args[0]);
    bus->SetParam(1, static_cast<float>(value));
}

void GetEffects(ScriptObject* self, ScriptObject*, RValue* result, int32_t argc, RValue** args) {
    AudioBusStruct* bus = Self(self);
    const int32_t index = argc > 0 ? Property_Index(args[0]) : kArrayIndexNone;
    RValue_Free(result);
    // Without an index the property builds a new array on every read, so storing into that array
    // does not alter the bus.
    if (index == kArrayIndexNone) {
        RValue_MakeArray(result, 0);
        for (int32_t i = 0; i < kSlots; ++i) {
            RValue element;
            AudioStruct_Write(&element, bus ? bus->GetEffect(i) : nullptr);
            RValue_ArrayPush(result, &element);
        }
        return;
    }
    // Index 8 and up is an error, while a negative index passes this test and reads as undefined.
    if (index > kSlots - 1) {
        *result = RValue_MakeUndefined();
        VM_Error("Invalid index %d for array of size %d.", index, kSlots);
        return;
    }
    AudioStruct_Write(result, bus && index >= 0 ? bus->GetEffect(index) : nullptr);
}

void SetEffects(ScriptObject* self, ScriptObject*, RValue*, int32_t argc, RValue** args) {
    AudioBusStruct* bus = Self(self);
    const int32_t index = argc > 1 ? Property_Index(args[1]) : kArrayIndexNone;
    if (index == kArrayIndexNone) {
        VM_Error("Cannot overwrite Struct.AudioBus.effects - access elements by index.");
        return;
    }
    if (index > kSlots - 1) {
        VM_Error("Invalid index %d for array of size %d.", index, kSlots);
        return;
    }
    const RValue* value = args[0];
    ScriptObject* effect = nullptr;
    // Undefined is accepted and leaves effect null, which empties the slot; a rejected value
    // returns before the bus is touched.
    if (value->kind == RVK_STRUCT && value->obj && value->obj->m_Kind == kObjectKindAudioEffect) {
        effect = value->obj;
    } else if (value->kind != RVK_UNDEFINED) {
        VM_Error("Elements in AudioBus.effects must be either of type Struct.AudioEffect or undefined.");
        return;
    }
    if (bus && index >= 0) bus->SetEffect(index, effect);
}

constexpr NativeClassProperty kMembers[] = {
    {"bypass", GetBypass, SetBypass},
    {"gain", GetGain, SetGain},
    {"effects", GetEffects, SetEffects},
};
}  // namespace

AudioBusStruct::AudioBusStruct(int32_t busId) : ScriptObject(0, kDefaultKindUnset), m_busId(busId) {
    m_Kind = kObjectKindAudioBus;
    RegisterWithCollector();
    ScriptObject_SetupNativeClass(this, &g_prototype, "AudioBus", "AudioBusPrototype", kMembers,
                                  static_cast<int32_t>(std::size(kMembers)));
}

AudioBusStruct::~AudioBusStruct() {
    if (this != g_main) {
        Audio_Interface_BusFree(m_busId);
        Unregister(m_busId);
    }
}

// Marking the slots' structs keeps an effect alive that a script has placed and no longer refers
// to.
bool AudioBusStruct::Mark(uint32_t* bitmap, int32_t bitCount) {
    return AudioStruct_Mark(this, m_effects, bitmap, bitCount);
}

void AudioBusStruct::Free(bool keep) { FreeContentsAndDelete(keep, nullptr); }
void AudioBusStruct::FreeDeferred(bool keep, GCDecrefList* list) { FreeContentsAndDelete(keep, list); }

AudioBusStruct* AudioBusStruct::CreateMain() {
    if (!g_main) {
        g_main = new AudioBusStruct(0);
        ObjectContainer_Add(g_main);
    }
    return g_main;
}

void AudioBusStruct::ReleaseMain() {
    if (!g_main) return;
    if (ObjectContainer_Contains(g_main)) ObjectContainer_Remove(g_main);
    g_main = nullptr;
}

AudioBusStruct* AudioBusStruct::Create() {
    auto* bus = new AudioBusStruct(Audio_BusCreate());
    BusMap()[bus->m_busId] = bus;
    return bus;
}

AudioBusStruct* AudioBusStruct::GetMain() { return g_main; }

AudioBusStruct* AudioBusStruct::FindById(int32_t id) {
    if (g_main && g_main->m_busId == id) return g_main;
    auto it = BusMap().find(id);
    return it == BusMap().end() ? nullptr : it->second;
}

void AudioBusStruct::Unregister(int32_t id) { BusMap().erase(id); }

ScriptObject* AudioBusStruct::GetEffect(int32_t slot) const {
    return slot >= 0 && slot < kSlots ? m_effects[slot] : nullptr;
}

// One effect struct may sit in several slots, as every placement makes its own engine instance:
// put in slots 0 and 1, it has two instances with separate state. Placing the struct a slot
// already holds drops the old instance and binds a new one.
void AudioBusStruct::SetEffect(int32_t slot, ScriptObject* effect) {
    if (slot < 0 || slot >= kSlots) return;
    // The slot is emptied first because this call returns the id of the old instance, which is
    // then released through the struct held here or, when none is held, directly.
    const int32_t old = Audio_BusClearEffect(m_busId, slot);
    if (AudioEffectStruct* held = AudioEffectStruct_From(m_effects[slot]))
        held->DetachInstance(old);
    else if (old != -1)
        Audio_EffectFree(old);
    m_effects[slot] = effect;
    if (!effect) return;
    GC_WriteBarrier(this, effect);
    if (AudioEffectStruct* placed = AudioEffectStruct_From(effect)) Audio_BusSetEffect(m_busId, slot, placed->AttachInstance());
}

void AudioBusStruct::SetParam(int32_t index, float value) {
    int32_t count = 0;
    const AudioParamDesc* descs = AudioBus_ParamDescs(&count);
    if (index < 0 || index >= count) return;
    const AudioParamDesc& d = descs[index];
    float v = value;
    if (v > d.maximum) v = d.maximum;
    // Written as a negation so that NaN, which passes the test above unchanged, ends at the
    // minimum.
    if (!(v >= d.minimum)) v = d.minimum;
    if (d.integer) v = std::floor(v);
    m_params[index] = v;
    Audio_Interface_BusSetParam(m_busId, index, v);
}

void AudioStruct_Write(RValue* out, ScriptObject* obj) {
    if (!obj) {
        *out = RValue_MakeUndefined();
        return;
    }
    // The old content of out is overwritten without being freed, so the getters call RValue_Free
    // on their result first.
    out->obj = obj;
    out->flags = 0;
    out->kind = RVK_STRUCT;
}

// Disabled audio gives null even if g_main is still set.
ScriptObject* AudioBusStruct_Main() { return Audio_IsDisabled() ? nullptr : AudioBusStruct::GetMain(); }
