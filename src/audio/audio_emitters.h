// Emitters and the listener: the points in space that sounds play on, and
// the one ear. An emitter carries its position, velocity, falloff, gain,
// pitch, listener mask, the voices playing on it and the bus it feeds (the
// main bus unless routed elsewhere); the mixer works out attenuation and
// panning from these. Emitter records are never freed while audio runs: a
// freed index is handed out again, lowest first. Results are 0 for success
// and 1 for failure unless stated. Main thread only.
#pragma once

#include <cstdint>
#include <vector>

class AudioBus;
class Voice;

class AudioEmitter {
public:
    float x = 0, y = 0, z = 0;
    float vx = 0, vy = 0, vz = 0;
    bool inUse = false;
    float refDistance = 100, maxDistance = 100000, falloffFactor = 1;
    float gain = 1, pitch = 1;
    uint32_t listenerMask = 1;
    std::vector<Voice*> voices;
    AudioBus* bus = nullptr;

    void Reset();
    void AddVoice(Voice* voice);
    void RemoveVoice(Voice* voice);
    AudioBus* GetBus() const { return bus; }
    // Called by the routing below with the bus graph's mutex held.
    void SetBus(AudioBus* newBus);
};

int32_t Audio_EmitterCreate();
int32_t Audio_EmitterFree(int32_t index);
bool Audio_EmitterExists(int32_t index);
int32_t Audio_EmitterSetPosition(int32_t index, double x, double y, double z);
int32_t Audio_EmitterGetPosition(int32_t index, float* xyz);
int32_t Audio_EmitterSetVelocity(int32_t index, double x, double y, double z);
int32_t Audio_EmitterGetVelocity(int32_t index, float* xyz);
int32_t Audio_EmitterSetFalloff(int32_t index, double ref, double max, double factor);
int32_t Audio_EmitterSetGain(int32_t index, double gain);
int32_t Audio_EmitterGetGain(int32_t index, float* gain);
int32_t Audio_EmitterSetPitch(int32_t index, double pitch);
int32_t Audio_EmitterGetPitch(int32_t index, float* pitch);
int32_t Audio_EmitterSetListenerMask(int32_t index, uint32_t mask);
int32_t Audio_EmitterGetListenerMask(int32_t index, uint32_t* mask);
int32_t Audio_EmitterSetBus(int32_t index, int32_t busId);
int32_t Audio_EmitterGetBus(int32_t index, int32_t* busId);
// Count in use; the highest index (-1 for none) and the table size.
int32_t Audio_GetEmitterCounts(int32_t* highest, int32_t* size);
// The record of an index in use; null for -1, for one not in use and (after
// the warning) for one outside the table.
AudioEmitter* Audio_GetActiveEmitter(int32_t index);
// Every record, for the tick's position pass.
const std::vector<AudioEmitter*>& Audio_Emitters();
// The index of every emitter in use that feeds the bus of that id, in table
// order; none for a missing bus. (A bus's own list is in joining order, and
// the main bus's may hold freed emitters.)
std::vector<int32_t> Audio_BusGetEmitterIds(int32_t busId);
// The emitter leaves its bus's list and joins the main bus's (graph mutex taken here).
void Audio_RouteEmitterToMain(AudioEmitter* emitter);
// Frees every record (shutdown).
void Audio_FreeEmitters();

struct AudioListener {
    float position[3] = {0, 0, 0};
    float velocity[3] = {0, 0, 0};
    float lookAt[3] = {0, 0, 1};
    float up[3] = {0, 1, 0};
    float gain = 1;
};
// Made by Audio_Init, freed by Audio_Shutdown; null in between.
AudioListener* Audio_Listener();
void Audio_ListenerCreate();
void Audio_ListenerFree();
// Every tick: position, velocity and orientation to the mixer.
void Audio_ListenerApply();
void Audio_ListenerSetGain(float gain);
// Listener 0 only; others do nothing (GetData: 1).
void Audio_ListenerSetPosition(int32_t index, double x, double y, double z);
void Audio_ListenerSetVelocity(int32_t index, double x, double y, double z);
void Audio_ListenerSetOrientation(int32_t index, double lx, double ly, double lz, double ux, double uy, double uz);
int32_t Audio_ListenerGetData(int32_t index, float* twelve);
