/*
 * Mixes audio through a graph of buses, each with effect slots and a gain, and offers the rest of
 * the engine functions that find buses and effects by id. For a block, Prepare sizes the buffers;
 * Process then runs the side buses, sums them into the main bus and adds that to the output. One
 * mutex guards changes to the graph pointer, the bus list and the effect slots, but Prepare and
 * Process do not take it themselves. Audio_BusGraphOpen has to run first, since without a graph
 * the id functions do nothing or return a failure value.
 */
#include "audio/audio_bus.h"

#include <algorithm>

#include "audio/audio_emitters.h"
#include "audio/biquad_effects.h"

namespace {
// Null before opening and after closing, which is why the id functions below test it first.
std::unique_ptr<AudioBusGraph> g_graph;

// Whole-block float sums the compiler can vectorise.
void AddInto(float* __restrict dest, const float* __restrict src, int64_t count) {
    // __restrict promises that the two blocks do not overlap; calling this with overlapping
    // buffers is undefined behaviour.
    for (int64_t i = 0; i < count; ++i) dest[i] += src[i];
}
}  // namespace

std::mutex& AudioBus_GraphMutex() {
    // Created on first use, so it is ready however early it is asked for. It is not recursive:
    // code holding it must not call SetEffectSlot, CreateBus, DestroyBus or DeviceChanged.
    static std::mutex mutex;
    return mutex;
}

AudioBus::AudioBus(int32_t id) : m_id(id) {}

std::shared_ptr<AudioEffect> AudioBus::GetEffectSlot(int32_t slot) const {
    // An index out of range looks the same as an empty slot to the caller.
    if (slot < 0 || slot >= kBusEffectSlots) return nullptr;
    return m_slots[static_cast<size_t>(slot)];
}

void AudioBus::SetEffectSlot(int32_t slot, std::shared_ptr<AudioEffect> effect) {
    if (slot < 0 || slot >= kBusEffectSlots) return;
    {
        // Held only for the pointer swap. Passing null empties the slot by the same route.
        std::lock_guard<std::mutex> lock(AudioBus_GraphMutex());
        m_slots[static_cast<size_t>(slot)].swap(effect);
    }
    // `effect` now holds the old owner, dropped here outside the lock.
}

void AudioBus::AddEmitter(AudioEmitter* emitter) {
    // An emitter is listed at most once, so a single RemoveEmitter is enough to take it off. The
    // list does not own its emitters.
    if (std::find(m_emitters.begin(), m_emitters.end(), emitter) == m_emitters.end()) m_emitters.push_back(emitter);
}

void AudioBus::RemoveEmitter(AudioEmitter* emitter) {
    auto it = std::find(m_emitters.begin(), m_emitters.end(), emitter);
    if (it != m_emitters.end()) m_emitters.erase(it);
}

void AudioBus::Process(int32_t channels, int32_t frames) {
    // Bypass skips both the effects and the gain but leaves the samples in the buffer, and the
    // graph still sums them.
    if (GetBypass()) return;
    // A side bus without emitters does no work. Bus 0 is exempt because it is fed by the other
    // buses, not only by emitters.
    if (m_id != 0 && m_emitters.empty()) return;
    float* samples = m_buffer.GetData();
    for (const std::shared_ptr<AudioEffect>& effect : m_slots)
        if (effect) effect->Process(samples, channels, frames);
    // Gain comes after the effects, so changing it does not alter the level that the effects
    // receive.
    m_gain.Process(samples, channels, frames);
}

// The main bus takes the first id. Members are initialised in declaration order, so m_nextBusId
// must be declared before m_main.
AudioBusGraph::AudioBusGraph() : m_main(std::make_unique<AudioBus>(m_nextBusId++)) {}

// Buses still listed at shutdown are released with the graph; their script
// structs, which may outlive it, then find no engine bus by their id.
AudioBusGraph::~AudioBusGraph() = default;

AudioBus* AudioBusGraph::FindBus(int32_t id) {
    if (m_main->GetId() == id) return m_main.get();
    for (const std::unique_ptr<AudioBus>& bus : m_buses)
        if (bus->GetId() == id) return bus.get();
    return nullptr;
}

int32_t AudioBusGraph::CreateBus() {
    // The bus is built before the lock is taken, so only the list change happens under it.
    auto bus = std::make_unique<AudioBus>(m_nextBusId++);
    const int32_t id = bus->GetId();
    std::lock_guard<std::mutex> lock(AudioBus_GraphMutex());
    m_buses.push_back(std::move(bus));
    return id;
}

void AudioBusGraph::DestroyBus(AudioBus* bus) {
    // Declared outside the inner block so that the bus is destroyed after the lock is released.
    std::unique_ptr<AudioBus> dead;
    {
        std::lock_guard<std::mutex> lock(AudioBus_GraphMutex());
        auto it = std::find_if(m_buses.begin(), m_buses.end(),
                               [bus](const std::unique_ptr<AudioBus>& b) { return b.get() == bus; });
        if (it == m_buses.end()) return;
        dead = std::move(*it);
        m_buses.erase(it);
    }
}

void AudioBusGraph::Prepare(int32_t sourceChannels, int32_t deviceChannels, int32_t frames) {
    // The mix buffer uses the source channel count, while every bus buffer uses the device's.
    m_mix.Resize(sourceChannels, frames);
    m_main->GetBuffer().Resize(deviceChannels, frames);
    for (const std::unique_ptr<AudioBus>& bus : m_buses) bus->GetBuffer().Resize(deviceChannels, frames);
}

void AudioBusGraph::Process(float* output, int32_t channels, int32_t frames) {
    const bool add = channels > 0 && frames > 0;
    // Widened to 64 bits before multiplying. Stereo with 512 frames gives 1024 samples to add.
    const int64_t count = add ? static_cast<int64_t>(channels) * frames : 0;
    float* main = m_main->GetBuffer().GetData();
    for (const std::unique_ptr<AudioBus>& bus : m_buses) {
        bus->Process(channels, frames);
        // Side buses are added before the main bus is processed, so the main effects and gain
        // apply to all of them.
        if (add) AddInto(main, bus->GetBuffer().GetData(), count);
    }
    m_main->Process(channels, frames);
    // Adds to what the output already holds instead of replacing it.
    if (add) AddInto(output, main, count);
}

int32_t AudioBusGraph::CreateEffect(int32_t type, const double* values) {
    const AudioDeviceFormat format = Audio_GetDeviceFormat();
    std::shared_ptr<AudioEffect> effect = AudioEffect_Create(type, values, &format);
    if (!effect) return -1;
    const int32_t id = effect->GetId();
    m_effects.max_load_factor(1.0f);
    m_effects[id] = std::move(effect);
    return id;
}

// Drops only the table's share: an effect still held by a bus slot lives on and keeps processing.
void AudioBusGraph::FreeEffect(int32_t id) { m_effects.erase(id); }

std::shared_ptr<AudioEffect> AudioBusGraph::FindEffect(int32_t id) const {
    auto it = m_effects.find(id);
    return it == m_effects.end() ? nullptr : it->second;
}

void AudioBusGraph::DeviceChanged(const AudioDeviceFormat& format) {
    std::lock_guard<std::mutex> lock(AudioBus_GraphMutex());
    for (auto& entry : m_effects) entry.second->OnDeviceChanged(format);
}

AudioBusGraph* Audio_BusGraph() { return g_graph.get(); }

void Audio_BusGraphOpen() {
    // The new graph is declared before the lock, so after the swap a previous graph is destroyed
    // once the lock is released.
    auto graph = std::make_unique<AudioBusGraph>();
    std::lock_guard<std::mutex> lock(AudioBus_GraphMutex());
    g_graph.swap(graph);
}

void Audio_BusGraphClose() {
    // Locals are destroyed in reverse order, so declaring this before the lock lets the graph die
    // after unlocking.
    std::unique_ptr<AudioBusGraph> dead;
    std::lock_guard<std::mutex> lock(AudioBus_GraphMutex());
    dead.swap(g_graph);
}

int32_t Audio_BusCreate() { return g_graph ? g_graph->CreateBus() : -1; }

void Audio_BusDestroy(int32_t id) {
    // The main bus cannot be destroyed; it is refused here by id and again below by pointer.
    if (id == 0 || !g_graph) return;
    AudioBus* bus = g_graph->FindBus(id);
    if (!bus || bus == g_graph->GetMainBus()) return;
    // Its emitters, and the sources of their voices, feed the main bus again.
    const std::vector<AudioEmitter*> emitters = bus->GetEmitters();
    // Loops over a copy, so a change to the bus's own list during rerouting does not disturb it.
    // Emitters must leave before the bus is freed.
    for (AudioEmitter* e : emitters) Audio_RouteEmitterToMain(e);
    g_graph->DestroyBus(bus);
}

int32_t Audio_BusGetParam(int32_t id, int32_t param, double* dest) {
    AudioBus* bus = g_graph ? g_graph->FindBus(id) : nullptr;
    // 1 means that no such bus exists. An unknown param returns 0 and leaves *dest unchanged.
    if (!bus) return 1;
    if (param == 0) *dest = bus->GetBypass() ? 1.0 : 0.0;
    else if (param == 1) *dest = bus->GetGain();
    return 0;
}

void Audio_BusSetParam(int32_t id, int32_t param, double value) {
    AudioBus* bus = g_graph ? g_graph->FindBus(id) : nullptr;
    if (!bus) return;
    if (param == 0) bus->SetBypass(value != 0.0);
    else if (param == 1) bus->SetGain(static_cast<float>(value));
}

void Audio_BusSetEffect(int32_t busId, int32_t slot, int32_t effectId) {
    AudioBus* bus = g_graph ? g_graph->FindBus(busId) : nullptr;
    if (!bus) return;
    std::shared_ptr<AudioEffect> effect = g_graph->FindEffect(effectId);
    // An unknown effect id leaves the slot as it was; emptying a slot is done by
    // Audio_BusClearEffect.
    if (effect) bus->SetEffectSlot(slot, std::move(effect));
}

int32_t Audio_BusClearEffect(int32_t busId, int32_t slot) {
    AudioBus* bus = g_graph ? g_graph->FindBus(busId) : nullptr;
    if (!bus) return -1;
    // Holding a share keeps the effect alive past the clearing, so its id can still be returned.
    // An empty or invalid slot gives -1.
    std::shared_ptr<AudioEffect> held = bus->GetEffectSlot(slot);
    bus->SetEffectSlot(slot, nullptr);
    return held ? held->GetId() : -1;
}

int32_t Audio_EffectCreate(int32_t type, const double* values) {
    return g_graph ? g_graph->CreateEffect(type, values) : -1;
}

void Audio_EffectFree(int32_t id) {
    if (g_graph) g_graph->FreeEffect(id);
}

void Audio_EffectSetParam(int32_t id, int32_t param, double value) {
    if (!g_graph) return;
    // The local share keeps the effect alive during the call.
    if (std::shared_ptr<AudioEffect> effect = g_graph->FindEffect(id)) effect->SetParam(param, static_cast<float>(value));
}

void Audio_EffectSetEQBand(int32_t eqId, int32_t band, int32_t effectId) {
    if (!g_graph) return;
    std::shared_ptr<AudioEffect> eq = g_graph->FindEffect(eqId);
    auto* equaliser = dynamic_cast<EQEffect*>(eq.get());
    // Catches both an unknown id and an effect of another type, as the cast yields null for each.
    if (!equaliser) return;
    std::shared_ptr<AudioEffect> effect = g_graph->FindEffect(effectId);
    // The equaliser may already run on a bus: its bands change between blocks.
    std::lock_guard<std::mutex> lock(AudioBus_GraphMutex());
    equaliser->SetBand(band, effect);
}

uint32_t Audio_GetDeviceSampleRate() { return Audio_GetDeviceFormat().sampleRate; }
