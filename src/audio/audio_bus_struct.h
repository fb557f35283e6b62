// The script side of a bus: struct class "AudioBus" (object kind 26,
// prototype "AudioBusPrototype") with the members bypass, gain and effects.
// The main bus's struct exists from audio start-up to teardown and is what
// audio_bus_main reads; a struct made for another bus destroys its engine bus
// when the collector frees it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "value/script_object.h"

struct RValue;

constexpr int32_t kObjectKindAudioBus = 26;
constexpr int32_t kObjectKindAudioEffect = 27;

class AudioBusStruct : public ScriptObject {
public:
    explicit AudioBusStruct(int32_t busId);
    // Frees its engine bus and leaves the bus-id map.
    ~AudioBusStruct() override;

    bool Mark(uint32_t* bitmap, int32_t bitCount) override;
    void Free(bool keep) override;
    void FreeDeferred(bool keep, GCDecrefList* list) override;

    // The main bus's struct, held alive by the object container.
    static AudioBusStruct* CreateMain();
    // A new engine bus and its struct, entered in the bus-id map.
    static AudioBusStruct* Create();
    static AudioBusStruct* GetMain();
    // Lets go of the main struct (audio teardown).
    static void ReleaseMain();
    static AudioBusStruct* FindById(int32_t id);
    static void Unregister(int32_t id);

    int32_t GetBusId() const { return m_busId; }
    ScriptObject* GetEffect(int32_t slot) const;
    // Empties the engine slot (the struct that made its effect lets it go),
    // then holds the effect struct (or none) and binds a new engine instance
    // of it into the slot.
    void SetEffect(int32_t slot, ScriptObject* effect);
    // Clamped to the parameter's range (floored unless it is the gain),
    // stored and sent to the engine bus.
    void SetParam(int32_t index, float value);
    const double* GetParamValues() const { return m_params; }

private:
    int32_t m_busId;
    double m_params[2] = {0.0, 1.0};
    ScriptObject* m_effects[8] = {};
};

// A struct value of the object, undefined for null (the audio structs' getters and built-ins).
void AudioStruct_Write(RValue* out, ScriptObject* obj);
// The object's own mark, then, when it was marked, the children it holds.
template <typename T, size_t N>
bool AudioStruct_Mark(ScriptObject* self, T* const (&children)[N], uint32_t* bitmap, int32_t bitCount) {
    const bool marked = self->ScriptObject::Mark(bitmap, bitCount);
    if (marked)
        for (T* child : children)
            if (child) child->Mark(bitmap, bitCount);
    return marked;
}

// audio_bus_main: the main struct, or null while audio is not running.
ScriptObject* AudioBusStruct_Main();
