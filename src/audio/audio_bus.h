// The bus graph that every mixed block runs through: one main bus that feeds
// the output and further buses that feed the main bus. A bus holds up to
// eight effect slots and a gain stage; the graph owns every engine effect
// instance by id, and a slot shares the instance it holds, so emptying a slot
// never ends an instance and an instance a slot holds outlives its map entry.
//
// Threads: the mixer thread calls Prepare, GetMixBuffer, GetMainBus,
// AudioBus::GetBuffer and Process while it holds AudioBus_GraphMutex() for a
// whole block. The game thread takes the same mutex for every change of the
// structure the mixer walks (slots, the bus list, emitter lists, device
// changes), so a block sees one consistent graph. Bypass and gain are written
// without the mutex (atomics) and a block reads whichever value is current.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "audio/audio_buffer.h"
#include "audio/audio_effect.h"
#include "audio/simple_effects.h"

class AudioEmitter;

constexpr int32_t kBusEffectSlots = 8;

// The one mutex of the graph; after the mixer context's mutex in lock order.
std::mutex& AudioBus_GraphMutex();

class AudioBus {
public:
    // Takes the next id of the counter of the graph being made.
    explicit AudioBus(int32_t id);

    int32_t GetId() const { return m_id; }
    bool GetBypass() const { return m_bypass.load(std::memory_order_relaxed); }
    void SetBypass(bool bypass) { m_bypass.store(bypass, std::memory_order_relaxed); }
    float GetGain() const { return m_gain.GetGain(); }
    void SetGain(float gain) { m_gain.SetGain(gain); }

    // Empty for a slot outside 0..7.
    std::shared_ptr<AudioEffect> GetEffectSlot(int32_t slot) const;
    // Ignored outside 0..7; the swap happens under the graph mutex and the old
    // owner is dropped after it is released.
    void SetEffectSlot(int32_t slot, std::shared_ptr<AudioEffect> effect);

    AudioBuffer& GetBuffer() { return m_buffer; }
    const std::vector<AudioEmitter*>& GetEmitters() const { return m_emitters; }
    // Appended unless present. Callers hold the graph mutex.
    void AddEmitter(AudioEmitter* emitter);
    // Removes the first entry of it. Callers hold the graph mutex.
    void RemoveEmitter(AudioEmitter* emitter);

    // Runs the slots' effects, then the gain stage, in place; nothing when
    // bypassed, or when the bus is not the main bus and no emitter feeds it.
    void Process(int32_t channels, int32_t frames);

private:
    const int32_t m_id;
    std::atomic<bool> m_bypass{false};
    GainEffect m_gain;
    std::array<std::shared_ptr<AudioEffect>, kBusEffectSlots> m_slots;
    AudioBuffer m_buffer;
    std::vector<AudioEmitter*> m_emitters;
};

class AudioBusGraph {
public:
    AudioBusGraph();
    // The main bus and every bus still listed are released; the effect map's
    // owners are dropped.
    ~AudioBusGraph();
    AudioBusGraph(const AudioBusGraph&) = delete;
    AudioBusGraph& operator=(const AudioBusGraph&) = delete;

    AudioBus* GetMainBus() { return m_main.get(); }
    AudioBuffer& GetMixBuffer() { return m_mix; }
    const std::vector<std::unique_ptr<AudioBus>>& Buses() const { return m_buses; }

    // The main bus when the id matches it, else the first listed bus with it.
    AudioBus* FindBus(int32_t id);
    // Appends a new bus (under the mutex) and returns its id.
    int32_t CreateBus();
    // Nothing for a bus not in the list; else, under the mutex, the bus is
    // deleted and unlisted, the others keep their order. Its emitters would
    // go back to the main bus once emitters route themselves.
    void DestroyBus(AudioBus* bus);

    // Mixer thread: the mix buffer to (source channels, frames), every bus
    // buffer to (device channels, frames), all cleared.
    void Prepare(int32_t sourceChannels, int32_t deviceChannels, int32_t frames);
    // Mixer thread: every listed bus is processed and added into the main
    // bus, then the main bus is processed and added into `output`. Without
    // channels or frames only the processing happens.
    void Process(float* output, int32_t channels, int32_t frames);

    // A new effect instance of the type and parameter values, entered under
    // its own id; -1 for an unknown type.
    int32_t CreateEffect(int32_t type, const double* values);
    void FreeEffect(int32_t id);
    std::shared_ptr<AudioEffect> FindEffect(int32_t id) const;
    // Under the mutex, every effect instance learns the new format.
    void DeviceChanged(const AudioDeviceFormat& format);

private:
    int32_t m_nextBusId = 0;
    std::unique_ptr<AudioBus> m_main;
    std::vector<std::unique_ptr<AudioBus>> m_buses;
    AudioBuffer m_mix;
    std::unordered_map<int32_t, std::shared_ptr<AudioEffect>> m_effects;
};

// ---- the sound manager's bus operations (game thread, on the one graph) ----

// The graph the mixer runs; null until made. Audio_BusGraphOpen makes it
// (buses counted from 0 again), Audio_BusGraphClose destroys it.
AudioBusGraph* Audio_BusGraph();
void Audio_BusGraphOpen();
void Audio_BusGraphClose();

int32_t Audio_BusCreate();
// Nothing for id 0 or without a graph.
void Audio_BusDestroy(int32_t id);
// 1 when no bus has the id; parameter 0 bypass (0 or 1), 1 gain; another
// parameter gives 0 and leaves dest untouched.
int32_t Audio_BusGetParam(int32_t id, int32_t param, double* dest);
void Audio_BusSetParam(int32_t id, int32_t param, double value);
void Audio_BusSetEffect(int32_t busId, int32_t slot, int32_t effectId);
// -1 without the bus; else the slot is emptied and the id of what it held
// (-1 for nothing) returned.
int32_t Audio_BusClearEffect(int32_t busId, int32_t slot);
int32_t Audio_EffectCreate(int32_t type, const double* values);
void Audio_EffectFree(int32_t id);
void Audio_EffectSetParam(int32_t id, int32_t param, double value);
// Band `band` of the equaliser instance `eqId` becomes the instance `effectId`
// (none when it names no instance); nothing when eqId names no equaliser.
void Audio_EffectSetEQBand(int32_t eqId, int32_t band, int32_t effectId);
// The device's sample rate; 0 without a device.
uint32_t Audio_GetDeviceSampleRate();
