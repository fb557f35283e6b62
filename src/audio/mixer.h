// The software mixer: sources, buffers, one listener and one context behind
// an interface shaped like the classic 3D audio library's (its names and
// enumeration values), mixing every playing source into the block an output
// device asks for. Sources are resampled by 14-bit fixed-point linear
// interpolation, attenuated by their distance model and cone, panned through
// the device's 512-direction table, ramped from the previous block's gains,
// added into their bus, and the bus graph (audio_bus.h) turns the buses into
// the output block. After each block the position update advances every
// playing source and hands the ones that ran out to the voice-finish queue.
//
// Buffers point at the caller's memory (no copy): a caller may rewrite or
// free it only while no playing source has it current or queued.
//
// Threads: every interface call takes the context mutex for its whole
// duration; the device thread's mixing pass takes it (then the graph's) while
// it gathers and mixes sources. The last error, the tick time and the last
// mix time are atomics read and written without the mutex.
#pragma once

#include <cstddef>
#include <cstdint>

#include "audio/output_device.h"

// ---- enumerations ----
constexpr int32_t AL_NO_ERROR = 0;
constexpr int32_t AL_INVALID_NAME = 0xA001;
constexpr int32_t AL_INVALID_ENUM = 0xA002;
constexpr int32_t AL_INVALID_VALUE = 0xA003;

constexpr int32_t AL_INITIAL = 0x1011;
constexpr int32_t AL_PLAYING = 0x1012;
constexpr int32_t AL_PAUSED = 0x1013;
constexpr int32_t AL_STOPPED = 0x1014;

constexpr int32_t AL_SOURCE_RELATIVE = 0x202;
constexpr int32_t AL_CONE_INNER_ANGLE = 0x1001;
constexpr int32_t AL_CONE_OUTER_ANGLE = 0x1002;
constexpr int32_t AL_PITCH = 0x1003;
constexpr int32_t AL_POSITION = 0x1004;
constexpr int32_t AL_DIRECTION = 0x1005;
constexpr int32_t AL_VELOCITY = 0x1006;
constexpr int32_t AL_LOOPING = 0x1007;
constexpr int32_t AL_BUFFER = 0x1009;
constexpr int32_t AL_GAIN = 0x100A;
constexpr int32_t AL_MIN_GAIN = 0x100D;
constexpr int32_t AL_MAX_GAIN = 0x100E;
constexpr int32_t AL_ORIENTATION = 0x100F;
constexpr int32_t AL_SOURCE_STATE = 0x1010;
constexpr int32_t AL_BUFFERS_QUEUED = 0x1015;
constexpr int32_t AL_BUFFERS_PROCESSED = 0x1016;
constexpr int32_t AL_LOOP_START_SEC = 0x1018;
constexpr int32_t AL_LOOP_END_SEC = 0x1019;
constexpr int32_t AL_REFERENCE_DISTANCE = 0x1020;
constexpr int32_t AL_ROLLOFF_FACTOR = 0x1021;
constexpr int32_t AL_CONE_OUTER_GAIN = 0x1022;
constexpr int32_t AL_MAX_DISTANCE = 0x1023;
constexpr int32_t AL_SEC_OFFSET = 0x1024;
constexpr int32_t AL_SAMPLE_OFFSET = 0x1025;
constexpr int32_t AL_BYTE_OFFSET = 0x1026;
constexpr int32_t AL_SOURCE_TYPE = 0x1027;
constexpr int32_t AL_UNDETERMINED = 0x1030;
constexpr int32_t AL_FREQUENCY = 0x2001;
constexpr int32_t AL_BITS = 0x2002;
constexpr int32_t AL_CHANNELS = 0x2003;
constexpr int32_t AL_SIZE = 0x2004;
constexpr int32_t AL_DOPPLER_FACTOR = 0xC000;
constexpr int32_t AL_DISTANCE_MODEL = 0xD000;
constexpr int32_t AL_INVERSE_DISTANCE = 0xD001;
constexpr int32_t AL_INVERSE_DISTANCE_CLAMPED = 0xD002;
constexpr int32_t AL_LINEAR_DISTANCE = 0xD003;
constexpr int32_t AL_LINEAR_DISTANCE_CLAMPED = 0xD004;
constexpr int32_t AL_EXPONENT_DISTANCE = 0xD005;
constexpr int32_t AL_EXPONENT_DISTANCE_CLAMPED = 0xD006;
constexpr int32_t AL_INVERSE_DISTANCE_FADED = 0xD007;
constexpr int32_t AL_EXPONENT_DISTANCE_FADED = 0xD008;
constexpr int32_t AL_DIRECT_OUTPUT = 0xE000;

constexpr int32_t AL_FORMAT_MONO8 = 0x1100;
constexpr int32_t AL_FORMAT_MONO16 = 0x1101;
constexpr int32_t AL_FORMAT_STEREO8 = 0x1102;
constexpr int32_t AL_FORMAT_STEREO16 = 0x1103;
constexpr int32_t AL_FORMAT_QUAD32 = 0x1206;
constexpr int32_t AL_FORMAT_51CHN32 = 0x120C;
constexpr int32_t AL_FORMAT_61CHN32 = 0x120F;
constexpr int32_t AL_FORMAT_71CHN32 = 0x1212;
constexpr int32_t AL_FORMAT_MONO_FLOAT32 = 0x10010;
constexpr int32_t AL_FORMAT_STEREO_FLOAT32 = 0x10011;
constexpr int32_t AL_FORMAT_MONO_DOUBLE = 0x10012;
constexpr int32_t AL_FORMAT_STEREO_DOUBLE = 0x10013;

constexpr int32_t ALC_DEVICE_SPECIFIER = 0x1005;
constexpr int32_t ALC_CAPTURE_DEVICE_SPECIFIER = 0x310;

class AudioBus;
struct ALCcontext;

int32_t Mixer_ChannelsFromFormat(int32_t format);
int32_t Mixer_BytesFromFormat(int32_t format);

// ---- context ----
ALCcontext* alcCreateContext(ALCdevice_struct* device);
bool alcMakeContextCurrent(ALCcontext* context);
void alcDestroyContext(ALCcontext* context);
ALCcontext* alcGetCurrentContext();
ALCdevice_struct* alcGetContextsDevice(ALCcontext* context);
void alcSetContextsDevice(ALCcontext* context, ALCdevice_struct* device);
int32_t alGetError();
void alDistanceModel(int32_t model);
void alSetPlayListenerMask(uint32_t mask);

// ---- listener ----
void alListenerf(int32_t param, float value);
void alListener3f(int32_t param, float x, float y, float z);
void alListenerfv(int32_t param, const float* values);

// ---- buffers ----
void alGenBuffers(int32_t n, uint32_t* ids);
// Skips buffers in use, and buffers a source has current or queued.
void alDeleteBuffers(int32_t n, const uint32_t* ids);
bool alIsBuffer(uint32_t id);
void alBufferData(uint32_t id, int32_t format, const void* data, int32_t size, int32_t frequency);
void alBufferOwnData(uint32_t id);
void alBufferName(uint32_t id, const char* name);
void alGetBufferi(uint32_t id, int32_t param, int32_t* out);
// The samples a buffer points at (null without a buffer or data); for
// inspection only, under the same rule as the caller's memory above.
const void* Mixer_BufferData(uint32_t id);

// ---- sources ----
void alGenSources(int32_t n, uint32_t* ids);
void alDeleteSources(int32_t n, const uint32_t* ids);
void alSourcePlay(uint32_t id);
void alSourcePause(uint32_t id);
void alSourceStop(uint32_t id);
void alSourceListenerMask(uint32_t id, uint32_t mask);
// While held, a source that runs out of queued data stops without being
// reported ended: its producer (a stream still decoding) refills and plays it
// again. Releasing the hold of a source that stopped that way, and was not
// played or stopped since, reports its end then.
void alSourceHoldEnd(uint32_t id, bool hold);
void alSourceBus(uint32_t id, AudioBus* bus);
void alSourceQueueBuffers(uint32_t id, int32_t n, const uint32_t* ids);
void alSourceUnqueueBuffers(uint32_t id, int32_t n, uint32_t* ids);
void alSourcei(uint32_t id, int32_t param, int32_t value);
void alSourcef(uint32_t id, int32_t param, float value);
void alSource3f(uint32_t id, int32_t param, float x, float y, float z);
void alSourced(uint32_t id, int32_t param, double seconds);
void alGetSourcei(uint32_t id, int32_t param, int32_t* out);
void alGetSourcef(uint32_t id, int32_t param, float* out);

// ---- mixing (output device thread) ----
// One block of `frames` frames in the device's format (16-bit or 32-bit
// float, interleaved); the output is untouched without a context, graph or
// main bus.
void Mixer_MixPass(ALCdevice_struct* device, void* output, uint32_t frames);
// Must follow every Mixer_MixPass with the same frame count.
void Mixer_UpdateSourcePositions(ALCdevice_struct* device, uint32_t frames);
// The speaker order and panning table of the device's current format.
void Mixer_InitPanning(ALCdevice_struct* device);

// ---- configuration ----
// Where the mixer's configuration values come from: the lookup answers the
// value stored for (section, key), or null when there is none. The engine
// keeps no mixer configuration, so with no lookup installed every read gives
// its default; tests install one to reach the readers behind it.
using MixerConfigLookup = const char* (*)(const char* section, const char* key);
void Mixer_SetConfigLookup(MixerConfigLookup lookup);
const char* Mixer_ConfigString(const char* section, const char* key, const char* fallback);
// "1", "true", "yes" and "on" (any case) read as true, other values as false.
bool Mixer_ConfigBool(const char* section, const char* key, bool fallback);

// One panned speaker of a layout: its channel id and angle in degrees
// (positive to the right).
struct MixerSpeaker {
    uint32_t channel;
    float angle;
};
// The "layout" override: a comma-separated list of speaker=angle items
// ("fl=-30, fr=30"; names "fl"/"front-left" .. "sr"/"side-right") whose
// angles replace those of the ring's speakers. An unknown name prints
// "Unknown speaker for layout: \"name\"", an angle outside -180..180 prints
// "Invalid angle for speaker \"name\": angle" and keeps the old one; only the
// first 255 characters of the value are read.
void Mixer_SetSpeakerLayout(MixerSpeaker* ring, size_t count);
// Reads and clears the last error; prints "OpenAL error: %d (%s)" when set.
int32_t Audio_CheckALError(const char* label);

// The shared clock values (audio clock nanoseconds): the sound manager's tick
// time, which stamps plays, and the end of the last mixing pass.
void Mixer_SetTickTime(int64_t nanoseconds);
int64_t Mixer_TickTime();
void Mixer_SetLastMixTime(int64_t nanoseconds);
int64_t Mixer_LastMixTime();
