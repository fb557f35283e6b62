// The sound manager: the main-thread core of the audio engine. It owns the
// audio ids, the sound tables (game sounds, buffer sounds, play queues,
// streams), the audio groups with their group files, and the voices: one per
// playing sound, voice k bound to mixer source k for its whole life, taken by
// reuse, growth or priority stealing. Once a frame Audio_Tick drains the
// voice-finish queue, advances groups and gain ramps, turns faded stops into
// real ones and pushes gains and emitter positions to the sources.
//
// Audio ids: 0..99999 sounds of the game; 100000 + i buffer sounds,
// 200000 + i play queues, 300000 + i streams; from 400000 on voices (handed
// out from 400001, never reused). An operation taking an id treats one at or
// above the base as a voice and anything below as every voice of a sound.
//
// Untyped input: the readers and the group files bound every offset, count,
// text (with its NUL) and audio image by the size of the file that holds
// them, in 64-bit arithmetic; a forged value fails the read with a message
// on standard output, and nothing is half-registered.
//
// Threads: everything here belongs to the main thread, except a group's
// loader thread, which only prepares the group's sounds (the mixer locks
// itself) and then raises the group's done flag.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "audio/sound_asset.h"

class ALCdevice_struct;

constexpr int32_t kVoiceIdBase = 400000;

// ---- play requests ----
struct AudioPlayRequest {
    int32_t kind = 0;  // 0 plain, 1 at a point, 2 on an emitter
    float x = 0, y = 0, z = 0;
    float falloffRef = 0, falloffMax = 1, falloffFactor = 1;
    int32_t sound = -1;
    int32_t emitter = -1;
    float priority = 0;
    bool loop = false;
    float gain = 1, offset = -1, pitch = 1;
    uint32_t listenerMask = 1;
    static AudioPlayRequest ForSound(int32_t sound, bool loop, float priority);
};

// ---- life cycle ----
// Opens the output device and mixer context (again after a shutdown, from
// the voice limit the process keeps), makes the bus graph, the listener and
// the sources, and prepares the sounds of group 0.
void Audio_Init();
void Audio_Shutdown();
// Stops every thread of the engine: the output device's mixing, the stream
// workers, the sync groups' players (the groups go with them) and the group
// loaders; the voices, sounds, sources and the bus graph stay, so that the
// end of the process may free them with no thread reading them. A later
// Audio_Shutdown still releases everything. Needs no memory.
void Audio_StopThreads();
bool Audio_IsRunning();
void Audio_Tick();
void Audio_SuspendOutput();
void Audio_ResumeOutput();
// After the platform's audio was interrupted: the output device opens again.
void Audio_HandleInterruption();
// Replaces the output device (its output went away): the old one stops and
// is closed and released, a new one opens as at start-up (falling back to the
// null device), and the bus graph and its effects take the new format.
// Audio_Tick runs it when the device asked for a reset.
void Audio_ResetDevice();
// The output device Audio_Init opens; null: alcOpenDevice's choice.
void Audio_SetDeviceOpener(ALCdevice_struct* (*open)(), void (*close)(ALCdevice_struct*));
// Rebuilds voices and sources for a channel count (rounded as the engine does).
void Audio_SetChannelNum(int32_t count);
int32_t Audio_GetSourceCount();
// Tracks a sync group holds: the streaming channels per worker.
int32_t Audio_SyncGroupTrackCapacity();
int32_t Audio_GetVoiceCount();

// ---- sounds ----
SoundAsset* Audio_LookupSound(int32_t id);
// Buffer sounds, play queues and streams: their owners fill these tables.
std::vector<SoundAsset*>& Audio_BufferSounds();
std::vector<SoundAsset*>& Audio_PlayQueues();
std::vector<SoundAsset*>& Audio_Streams();
// A play-queue buffer handed back: the script buffer it came from (-1 when
// no buffer sound had it) and whether the queue's voice was stopped. A buffer
// sound freed while queued leaves the event's buffer -1, but its script
// buffer stays in use until here: `heldBuffer` names it. Every buffer a
// queue's source lets go gets a record, so that its script buffer's use is
// handed back; `post` is clear when no event goes to the script (the queue
// was freed before its voice let the buffer go, or it asked for none).
struct QueueEvent {
    int32_t queueId;
    int32_t bufferId;
    bool shutdown;
    int32_t heldBuffer = -1;
    bool post = true;
};
int32_t Audio_GetQueueEventCount();
// Moves `count` records (at most the list's) out of the list, oldest first.
void Audio_TakeQueueEvents(QueueEvent* dest, int32_t count);
// Stops its voices and destroys it: the script buffer id it was made from,
// -1 when the id names no buffer sound. `*stillQueued` (when given) is set
// when a play queue's source still holds its mixer buffer, which then keeps
// pointing at the script buffer's bytes until the queue hands it back (the
// event's `heldBuffer`).
int32_t Audio_FreeBufferSound(int32_t id, bool* stillQueued = nullptr);
int32_t Audio_GetSoundCount();
// Every id of a non-empty slot: sounds, buffer sounds, play queues, streams.
void Audio_GetSoundIds(int32_t* dest);
int32_t Audio_GetType(int32_t id);
const char* Audio_GetStreamPath(int32_t id);
int32_t Audio_FindSoundByName(const char* name);
void Audio_CreateSoundBuffer(SoundAsset* sound);

// ---- the readers (chunk bodies; offsets count from `base`, `fileSize` bytes) ----
// False when audio is disabled (nothing read) or on a forged value (message printed).
bool Audio_LoadSounds(const uint8_t* body, uint32_t bodySize, const uint8_t* base, uint64_t fileSize);
bool Audio_LoadGroups(const uint8_t* body, uint32_t bodySize, const uint8_t* base, uint64_t fileSize);
bool Audio_LoadWaves(const uint8_t* body, uint32_t bodySize, const uint8_t* base, uint64_t fileSize, int32_t group);
// The game file's chunk handlers for SOND, AGRP and AUDO.
void Audio_InstallChunkHandlers();

// ---- audio groups ----
int32_t Audio_GroupCount();
bool Audio_GroupIsLoaded(int32_t id);
bool Audio_GroupIsUnloaded(int32_t id);
double Audio_GroupLoadProgress(int32_t id);
const char* Audio_GroupGetName(int32_t id);
bool Audio_GroupBeginLoad(int32_t id, uint8_t* data);
bool Audio_GroupUnload(int32_t id);
void Audio_GroupStopAll(int32_t id);
bool Audio_GroupHasNoVoices(int32_t id);
void Audio_GroupSetGain(int32_t id, float gain, int32_t ms);
float Audio_GroupGetGain(int32_t id);
int32_t Audio_GroupGetSoundCount(int32_t id);
void Audio_GroupGetSoundIds(int32_t id, int32_t* dest);
int32_t Audio_SoundGetAudioGroup(int32_t id);
int32_t Audio_PopLoadedGroup();
uint8_t* Audio_PopReleasedGroupData();
// Reads "audiogroup<id>.dat" from the bundle, checks it and starts its load;
// false when nothing will load (no event will come).
bool Audio_GroupLoadFile(int32_t id);

// ---- voices ----
int32_t Audio_Play(const AudioPlayRequest& request);
void Audio_StopSound(int32_t id);
void Audio_StopAll(bool immediate);
void Audio_PauseSound(int32_t id);
void Audio_ResumeSound(int32_t id);
void Audio_PauseAll();
void Audio_ResumeAll();
void Audio_SetFalloffModel(uint32_t model);
int32_t Audio_GetFalloffModel();
float Voice_GetGain(const Voice* voice);
float Voice_GetPitch(const Voice* voice);
// Faded (immediate false) or immediate stop of one voice.
void Voice_Stop(Voice* voice, bool immediate);
// The voice of a voice id: playing, not stopping; null when none.
Voice* Audio_FindVoice(int32_t voiceId);
Voice* Audio_VoiceAt(int32_t index);
uint32_t Audio_SourceId(int32_t index);

// ---- properties ----
bool Audio_IsPlaying(int32_t id);
bool Audio_IsPaused(int32_t id);
bool Audio_SoundExists(int32_t id);
const char* Audio_GetName(int32_t id);
float Audio_SoundLength(int32_t id);
void Audio_SoundSetGain(int32_t id, float gain, int32_t ms);
float Audio_SoundGetGain(int32_t id);
void Audio_SoundSetPitch(int32_t id, float pitch);
float Audio_SoundGetPitch(int32_t id);
void Audio_SetMasterGain(int32_t listener, float gain);
float Audio_GetMasterGain(int32_t listener);
uint32_t Audio_SoundGetListenerMask(int32_t id);
void Audio_SoundSetListenerMask(int32_t id, uint32_t mask);
uint32_t Audio_GetListenerMask();
void Audio_SetListenerMask(uint32_t mask);
int32_t Audio_GetListenerCount();
// True on failure.
bool Audio_GetListenerInfo(int32_t listener, std::string* name, int32_t* mask, int32_t* index);
float Audio_SoundGetTrackPosition(int32_t id);
void Audio_SoundSetTrackPosition(int32_t id, float seconds);
bool Audio_SoundGetLoop(int32_t id);
void Audio_SoundSetLoop(int32_t id, bool loop);
double Audio_SoundGetLoopStart(int32_t id);
void Audio_SoundSetLoopStart(int32_t id, double seconds);
double Audio_SoundGetLoopEnd(int32_t id);
void Audio_SoundSetLoopEnd(int32_t id, double seconds);
