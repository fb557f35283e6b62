// The audio facade: the one doorway into the audio engine for the built-ins,
// the runner and the platform. Every operation first tests whether audio is
// disabled (the "-noaudio" switch) and then gives a fixed neutral value
// without touching the engine.
#pragma once

#include <cstdint>
#include <vector>

class ScriptObject;
class AudioBusStruct;
class AudioEffectStruct;
struct AudioPlayRequest;

// True for the whole run when the runner was started with "-noaudio".
bool Audio_IsDisabled();
// Audio is enabled and the engine started.
bool Audio_Interface_Running();

// Start-up: the sound manager on the host's chosen output, then the main bus
// struct. Teardown: the reverse.
void Audio_Interface_Init();
void Audio_Interface_Shutdown();
// The end of the process: recording input and every thread of the engine
// stop (Audio_StopThreads) before what they read is freed.
void Audio_Interface_StopThreads();
// Once a frame: the sound manager's tick, then the finished voices (event
// 80), loaded groups (event 72) and freed group data.
void Audio_Interface_Update();
// Loads the group's file; false when no load will follow (nothing will be posted).
bool Audio_Interface_GroupLoad(int32_t id);

// 20 x log10(x); negative infinity while audio is disabled.
double Audio_Interface_LinToDb(double x);
// 10^(x / 20); 0 while audio is disabled.
double Audio_Interface_DbToLin(double x);

// A bus parameter (0 bypass, 1 gain); 0 while audio is disabled or when no
// bus has the id.
double Audio_Interface_BusGetParam(int32_t busId, int32_t param);
void Audio_Interface_BusSetParam(int32_t busId, int32_t param, double value);
// The engine bus of a freed bus struct goes; the main bus stays.
void Audio_Interface_BusFree(int32_t busId);

// Event 75 "audio_system_status": "available", or "unavailable" while disabled.
void Audio_Interface_PostSystemStatus();
// The game ends (restart or teardown): every voice stops at once.
void Audio_Interface_EndGame();
bool Audio_Interface_IsAvailable();

// ---- playing ----
AudioPlayRequest Audio_Interface_DefaultPlayParams();
// Keys "sound", "priority", "loop", "gain", "offset", "pitch",
// "listener_mask", then "position" (a struct of x, y, z, falloff_ref,
// falloff_max, falloff_fac: kind 1) or else "emitter" (kind 2).
AudioPlayRequest Audio_Interface_PlayParamsFromStruct(ScriptObject* params);
// The voice id, -1 when nothing plays (always while disabled).
int32_t Audio_Interface_PlaySound(const AudioPlayRequest& params);
bool Audio_Interface_SoundExists(int32_t id);
// The sound's name, "<undefined>" when it has none.
const char* Audio_Interface_GetSoundName(int32_t id);
// The index of the sound with that asset name, -1 when none.
int32_t Audio_Interface_FindSound(const char* name);
// Grows ids to at least the sound count and writes every sound id from its start.
void Audio_Interface_GetSoundIds(std::vector<int32_t>* ids);

// ---- emitters: a failure raises "Audio emitter with index %d does not exist!" ----
int32_t Audio_Interface_EmitterCreate();
// Reports a failed emitter operation (the script error above); false on failure.
bool Audio_Interface_EmitterCheck(int32_t emitter, int32_t failed);
// The bus struct an emitter feeds, null when none or disabled.
ScriptObject* Audio_Interface_EmitterGetBus(int32_t emitter);

// ---- buses, effects, groups ----
ScriptObject* Audio_Interface_BusCreate();
std::vector<int32_t> Audio_Interface_BusGetEmitters(AudioBusStruct* bus);
void Audio_Interface_BusClearEmitters(AudioBusStruct* bus);
// A new effect struct (null for a bad type or while disabled).
ScriptObject* Audio_Interface_EffectCreate(int32_t type, ScriptObject* initialiser);
std::vector<int32_t> Audio_Interface_GroupGetAssets(int32_t group);

// The ds_map {"name", "mask", "index"} of a listener; -1 when it is bad.
int32_t Audio_Interface_GetListenerInfo(int32_t listener);
// The ds_map of a listener's twelve position, velocity and orientation values; -1 when bad.
int32_t Audio_Interface_ListenerGetData(int32_t listener);

// ---- debug displays: the overlay's window-flag word ----
// Buffer sounds and play queues: script errors for bad arguments (then -1,
// false or 0); each made buffer sound or queued buffer raises its script
// buffer's use count, each one freed or handed back lowers it.
int32_t Audio_Interface_CreateBufferSound(int32_t bufferId, int32_t format, int32_t rate, int32_t offset,
                                          int32_t length, int32_t layout);
bool Audio_Interface_FreeBufferSound(int32_t id);
int32_t Audio_Interface_CreatePlayQueue(int32_t format, int32_t rate, int32_t layout, bool events);
int32_t Audio_Interface_FreePlayQueue(int32_t queueId);
int32_t Audio_Interface_QueueSound(int32_t queueId, int32_t bufferId, int32_t offset, int32_t length);
// A stream of an Ogg file of the save area, else of the bundle (a script
// error when neither has it).
int32_t Audio_Interface_CreateStream(const char* path);
int32_t Audio_Interface_DestroyStream(int32_t id);
// Recording from the capture device; each frame's samples come as event 73.
int32_t Audio_Interface_StartRecording(int32_t device);
int32_t Audio_Interface_StopRecording(int32_t recorder);
int32_t Audio_Interface_GetRecorderCount();
// A ds_map of the device, or -1.
int32_t Audio_Interface_GetRecorderInfo(int32_t device);
// Event 74 for every queue buffer handed back since the last call.
void Audio_Interface_PostQueueEvents();
void Audio_Interface_SetDebug(bool on);
void Audio_Interface_SyncGroupDebug(int32_t group);
uint32_t Audio_Interface_DebugFlags();

// The platform's interruptions and the window's hide and show: every sound
// pauses (and, when asked, the output suspends); then the output resumes and
// every sound with it.
void Runner_AudioInterruptBegin(bool suspend);
void Runner_AudioInterruptEnd();
