/*
 * Keeps the table of emitter records and the one listener, and passes changes on to the mixer. An
 * index becomes a record through Audio_GetActiveEmitter; setters store the value in the record
 * and, for falloff, gain, pitch and listener mask, also push it to the sources of the voices live
 * on it. An emitter changes bus through Route, which edits the buses' lists under the graph mutex
 * and then moves the sources. Listener position, velocity and orientation wait for the next
 * Audio_ListenerApply, while the listener's gain is sent at once.
 */
#include "audio/audio_emitters.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>

#include "audio/audio_bus.h"
#include "audio/mixer.h"
#include "audio/sound_manager.h"

namespace {
// An emitter's index is its place here, so records are reused in place and not erased one by one,
// which would shift the indices scripts hold. The vector holds pointers, so a record's address
// stays the same when it grows.
std::vector<AudioEmitter*> g_emitters;
std::unique_ptr<AudioListener> g_listener;

// A voice an emitter's setters reach: playing, not stopping, with a source.
bool Live(const Voice* v) { return v && v->playing && v->stopping == 0 && v->sourceSlot >= 0; }

// The record of an index, warning for one outside the table; null for -1.
AudioEmitter* Record(int32_t index) {
    if (index == -1) return nullptr;
    if (index < 0 || static_cast<size_t>(index) >= g_emitters.size()) {
        printf("Warning: Invalid audio emitter index (%d)\n", index);
        return nullptr;
    }
    return g_emitters[static_cast<size_t>(index)];
}

// Moves the emitter to `bus` (the main bus when null) and its voices' sources with it.
void Route(AudioEmitter* e, AudioBus* bus) {
    // With no bus graph the emitter keeps the bus it had, which for a new record is null;
    // Audio_EmitterGetBus reports that as a failure.
    AudioBusGraph* graph = Audio_BusGraph();
    if (!graph) return;
    {
        std::lock_guard<std::mutex> lock(AudioBus_GraphMutex());
        if (!bus) bus = graph->GetMainBus();
        // Leaving the old list, joining the new one and changing the pointer happen under one
        // lock, so another holder of the mutex never sees the emitter between buses.
        if (e->bus) e->bus->RemoveEmitter(e);
        if (bus) bus->AddEmitter(e);
        e->bus = bus;
    }
    // The mixer's lock comes before the graph's: the sources follow after it is released.
    for (Voice* v : e->voices)
        if (v && v->sourceSlot >= 0) alSourceBus(Audio_SourceId(v->sourceSlot), e->bus);
}
}  // namespace

void AudioEmitter::Reset() {
    x = y = z = vx = vy = vz = 0;
    inUse = false;
    refDistance = 100;
    maxDistance = 100000;
    falloffFactor = 1;
    gain = pitch = 1;
    listenerMask = Audio_GetListenerMask();
    // The voices go before the routing, so Route finds no sources to move and changes nothing but
    // the list membership and the bus pointer.
    voices.clear();
    Route(this, nullptr);
}

void AudioEmitter::AddVoice(Voice* voice) {
    // A slot emptied by RemoveVoice, or whose voice has ended, is used again before the list
    // grows: with A playing, an empty slot and B playing, a new C lands between A and B.
    for (Voice*& slot : voices) {
        if (!slot || !slot->playing) {
            slot = voice;
            return;
        }
    }
    voices.push_back(voice);
}

void AudioEmitter::RemoveVoice(Voice* voice) {
    // The slot is blanked, not erased, so a loop over voices that is still running keeps valid
    // iterators; loops must therefore test for null. A voice not on this emitter is left
    // untouched.
    auto it = std::find(voices.begin(), voices.end(), voice);
    if (it == voices.end()) return;
    *it = nullptr;
    voice->emitter = nullptr;
}

void AudioEmitter::SetBus(AudioBus* newBus) { Route(this, newBus); }

int32_t Audio_EmitterCreate() {
    // With indices 0 to 2 in the table and 1 freed, the next call returns 1 and the one after it
    // 3. Reset runs before reuse, so the former owner's settings do not carry over.
    for (size_t i = 0; i < g_emitters.size(); ++i) {
        if (!g_emitters[i]->inUse) {
            g_emitters[i]->Reset();
            g_emitters[i]->inUse = true;
            return static_cast<int32_t>(i);
        }
    }
    auto* e = new AudioEmitter();
    e->Reset();
    e->inUse = true;
    g_emitters.push_back(e);
    return static_cast<int32_t>(g_emitters.size() - 1);
}

AudioEmitter* Audio_GetActiveEmitter(int32_t index) {
    AudioEmitter* e = Record(index);
    return e && e->inUse ? e : nullptr;
}

int32_t Audio_EmitterFree(int32_t index) {
    AudioEmitter* e = Audio_GetActiveEmitter(index);
    if (!e) return 1;
    // The voices are stopped while the record still counts as in use; then it goes to the main
    // bus, so the bus it fed no longer lists it. A second free of the same index returns 1.
    for (Voice* v : e->voices)
        if (Live(v)) Voice_Stop(Audio_FindVoice(v->voiceId), false);
    Route(e, nullptr);
    e->inUse = false;
    return 0;
}

bool Audio_EmitterExists(int32_t index) { return Audio_GetActiveEmitter(index) != nullptr; }

namespace {
// 1 without an active emitter of that index; else `change` runs on it and 0.
template <typename Change>
int32_t WithEmitter(int32_t index, Change change) {
    AudioEmitter* e = Audio_GetActiveEmitter(index);
    if (!e) return 1;
    change(e);
    return 0;
}

// Every voice the setters reach, with its source id.
template <typename Each>
void EachLive(AudioEmitter* e, Each each) {
    for (Voice* v : e->voices)
        if (Live(v)) each(v, Audio_SourceId(v->sourceSlot));
}
}  // namespace

int32_t Audio_EmitterSetPosition(int32_t index, double x, double y, double z) {
    return WithEmitter(index, [&](AudioEmitter* e) { e->x = float(x), e->y = float(y), e->z = float(z); });
}

int32_t Audio_EmitterGetPosition(int32_t index, float* xyz) {
    return WithEmitter(index, [&](AudioEmitter* e) { xyz[0] = e->x, xyz[1] = e->y, xyz[2] = e->z; });
}

int32_t Audio_EmitterSetVelocity(int32_t index, double x, double y, double z) {
    return WithEmitter(index, [&](AudioEmitter* e) { e->vx = float(x), e->vy = float(y), e->vz = float(z); });
}

int32_t Audio_EmitterGetVelocity(int32_t index, float* xyz) {
    return WithEmitter(index, [&](AudioEmitter* e) { xyz[0] = e->vx, xyz[1] = e->vy, xyz[2] = e->vz; });
}

int32_t Audio_EmitterSetFalloff(int32_t index, double ref, double max, double factor) {
    return WithEmitter(index, [&](AudioEmitter* e) {
        e->refDistance = float(ref), e->maxDistance = float(max), e->falloffFactor = float(factor);
        EachLive(e, [e](Voice*, uint32_t s) {
            alSourcef(s, AL_REFERENCE_DISTANCE, e->refDistance);
            alSourcef(s, AL_MAX_DISTANCE, e->maxDistance);
            alSourcef(s, AL_ROLLOFF_FACTOR, e->falloffFactor);
        });
    });
}

int32_t Audio_EmitterSetGain(int32_t index, double gain) {
    return WithEmitter(index, [&](AudioEmitter* e) {
        // A negative gain counts as 0, so -0.5 is stored as silence. The sources get the result of
        // Voice_GetGain for their voice, not this number itself, and it is asked for after the
        // store so that it can reflect the new gain.
        e->gain = std::max(float(gain), 0.0f);
        EachLive(e, [](Voice* v, uint32_t s) { alSourcef(s, AL_GAIN, Voice_GetGain(v)); });
    });
}

int32_t Audio_EmitterGetGain(int32_t index, float* gain) {
    return WithEmitter(index, [&](AudioEmitter* e) { *gain = e->gain; });
}

int32_t Audio_EmitterSetPitch(int32_t index, double pitch) {
    return WithEmitter(index, [&](AudioEmitter* e) {
        e->pitch = std::max(float(pitch), 0.0f);
        EachLive(e, [](Voice* v, uint32_t s) { alSourcef(s, AL_PITCH, Voice_GetPitch(v)); });
    });
}

int32_t Audio_EmitterGetPitch(int32_t index, float* pitch) {
    return WithEmitter(index, [&](AudioEmitter* e) { *pitch = e->pitch; });
}

int32_t Audio_EmitterSetListenerMask(int32_t index, uint32_t mask) {
    return WithEmitter(index, [&](AudioEmitter* e) {
        e->listenerMask = mask;
        // The mask goes to the voice record as well as to its source, so the two agree.
        EachLive(e, [mask](Voice* v, uint32_t s) {
            v->listenerMask = mask;
            alSourceListenerMask(s, mask);
        });
    });
}

int32_t Audio_EmitterGetListenerMask(int32_t index, uint32_t* mask) {
    return WithEmitter(index, [&](AudioEmitter* e) { *mask = e->listenerMask; });
}

int32_t Audio_EmitterSetBus(int32_t index, int32_t busId) {
    AudioBusGraph* graph = Audio_BusGraph();
    AudioBus* bus = graph ? graph->FindBus(busId) : nullptr;
    if (!bus || index == -1) return 1;
    AudioEmitter* e = Audio_GetActiveEmitter(index);
    if (!e) return 1;
    e->SetBus(bus);
    return 0;
}

int32_t Audio_EmitterGetBus(int32_t index, int32_t* busId) {
    AudioEmitter* e = Audio_GetActiveEmitter(index);
    if (!e || !e->bus) return 1;
    *busId = e->bus->GetId();
    return 0;
}

int32_t Audio_GetEmitterCounts(int32_t* highest, int32_t* size) {
    int32_t count = 0;
    // Freed records stay in the table, so with four records and one freed the result is 3, while
    // highest is 3 and size is 4.
    for (const AudioEmitter* e : g_emitters) count += e->inUse;
    *highest = static_cast<int32_t>(g_emitters.size()) - 1;
    *size = static_cast<int32_t>(g_emitters.size());
    return count;
}

const std::vector<AudioEmitter*>& Audio_Emitters() { return g_emitters; }

std::vector<int32_t> Audio_BusGetEmitterIds(int32_t busId) {
    std::vector<int32_t> ids;
    AudioBusGraph* graph = Audio_BusGraph();
    const AudioBus* bus = graph ? graph->FindBus(busId) : nullptr;
    if (!bus) return ids;
    // The result is a separate list, so a caller may reroute emitters while walking it, as
    // Audio_Interface_BusClearEmitters does.
    for (size_t i = 0; i < g_emitters.size(); ++i)
        if (g_emitters[i]->inUse && g_emitters[i]->bus == bus) ids.push_back(static_cast<int32_t>(i));
    return ids;
}

void Audio_RouteEmitterToMain(AudioEmitter* emitter) { Route(emitter, nullptr); }

void Audio_FreeEmitters() {
    {
        // The records leave their buses' lists before the deletes, or the buses would be left
        // holding pointers to freed memory.
        std::lock_guard<std::mutex> lock(AudioBus_GraphMutex());
        for (AudioEmitter* e : g_emitters)
            if (e->bus) e->bus->RemoveEmitter(e);
    }
    for (AudioEmitter* e : g_emitters) delete e;
    g_emitters.clear();
}

// ---- the listener ----

AudioListener* Audio_Listener() { return g_listener.get(); }

void Audio_ListenerCreate() {
    if (!g_listener) g_listener = std::make_unique<AudioListener>();
}

void Audio_ListenerFree() { g_listener.reset(); }

void Audio_ListenerApply() {
    AudioListener* l = g_listener.get();
    // The calls below need a current context. alGetError also clears the error it returns, so
    // asking after each call ties each message to its own call.
    if (!l || !alcGetCurrentContext()) return;
    alListener3f(AL_POSITION, l->position[0], l->position[1], l->position[2]);
    if (int32_t e = alGetError()) printf("Error setting listener position %d\n", e);
    alListener3f(AL_VELOCITY, l->velocity[0], l->velocity[1], l->velocity[2]);
    if (int32_t e = alGetError()) printf("Error setting listener velocity %d\n", e);
    const float orientation[6] = {l->lookAt[0], l->lookAt[1], l->lookAt[2], l->up[0], l->up[1], l->up[2]};
    alListenerfv(AL_ORIENTATION, orientation);
    if (int32_t e = alGetError()) printf("Error setting listener orientation %d\n", e);
}

void Audio_ListenerSetGain(float gain) {
    if (!g_listener) return;
    g_listener->gain = gain;
    alListenerf(AL_GAIN, gain);
}

void Audio_ListenerSetPosition(int32_t index, double x, double y, double z) {
    if (index != 0 || !g_listener) return;
    g_listener->position[0] = float(x), g_listener->position[1] = float(y), g_listener->position[2] = float(z);
}

void Audio_ListenerSetVelocity(int32_t index, double x, double y, double z) {
    if (index != 0 || !g_listener) return;
    g_listener->velocity[0] = float(x), g_listener->velocity[1] = float(y), g_listener->velocity[2] = float(z);
}

void Audio_ListenerSetOrientation(int32_t index, double lx, double ly, double lz, double ux, double uy, double uz) {
    if (index != 0 || !g_listener) return;
    AudioListener* l = g_listener.get();
    l->lookAt[0] = float(lx), l->lookAt[1] = float(ly), l->lookAt[2] = float(lz);
    l->up[0] = float(ux), l->up[1] = float(uy), l->up[2] = float(uz);
}

int32_t Audio_ListenerGetData(int32_t index, float* twelve) {
    if (index != 0 || !g_listener) return 1;
    const AudioListener* l = g_listener.get();
    // Triples in this order: p = 2 and i = 1 gives twelve[7], the y of lookAt.
    // Audio_Interface_ListenerGetData names the values by these places, so the two must match.
    const float* parts[4] = {l->position, l->velocity, l->lookAt, l->up};
    for (int p = 0; p < 4; ++p)
        for (int i = 0; i < 3; ++i) twelve[p * 3 + i] = parts[p][i];
    return 0;
}
