// Output devices: what the software mixer writes into. ALCdevice_struct
// carries the format, rate and panning state the mixer reads; subclasses
// move the mixed blocks somewhere: the null device mixes on a thread of its
// own at the device rate and throws the blocks away (so sounds keep their
// timing and report their ends with no output); the pull device mixes when
// its owner asks (tests, file output); the platform device hands blocks to
// whatever output the platform layer installed (AudioOutputServices).
//
// Opening, resetting and closing happen on the game thread; mixing happens
// on the device's thread through Mixer_MixPass and
// Mixer_UpdateSourcePositions, which take the mixer's locks.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

constexpr int32_t kSpeakerSlots = 9;
constexpr int32_t kPanningDirections = 512;

// Channel ids of the speaker order and the panning table.
enum SpeakerChannel : uint32_t {
    kSpeakerFL = 0, kSpeakerFR = 1, kSpeakerFC = 2, kSpeakerLFE = 3, kSpeakerBL = 4,
    kSpeakerBR = 5, kSpeakerBC = 6, kSpeakerSL = 7, kSpeakerSR = 8,
};

// NOLINTNEXTLINE(readability-identifier-naming): the mixer interface's own name
class ALCdevice_struct {
public:
    virtual ~ALCdevice_struct() = default;
    // The output order of the channels of multichannel formats.
    virtual void setSpeakerOrder();
    // 0 on success.
    virtual int openPlayback(const char*) { return 0; }
    virtual void closePlayback() {}
    virtual int resetPlayback() { return 0; }
    virtual int startPlayback() { return 0; }
    virtual void stopPlayback() {}
    virtual void close() {}
    virtual void reopenDefaultDevice() {}

    // Set (from any thread) when the output this device plays through went
    // away; the sound manager's tick takes it and replaces the device.
    std::atomic<bool> resetRequested{false};
    uint32_t format = 0x1103;  // stereo 16-bit
    uint32_t frequency = 48000;
    uint32_t updateSize = 1600;
    uint32_t listenerMask = 1;
    uint32_t pannedSpeakers = 2;
    uint32_t speakerOrder[kSpeakerSlots] = {};
    float panning[kPanningDirections][kSpeakerSlots] = {};
};

// The dummy output: a thread mixes whole blocks of the update size as the
// audio clock passes, sleeping 1 ms while less than a block is due, and
// catching up with several blocks when it fell behind.
class ALCdevice_null : public ALCdevice_struct {
public:
    ~ALCdevice_null() override;
    int startPlayback() override;
    void stopPlayback() override;

    // One turn of the thread's loop: mixes every whole block due at `now`
    // since `*start` and moves *start on; returns the blocks mixed. The
    // thread calls it; tests call it with a fake clock.
    int32_t MixDue(int64_t now, int64_t* start);

private:
    void Run();
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    void* m_block = nullptr;
};

// Mixes only when asked: Pull mixes `frames` frames into `out` (the device
// format's bytes per frame each) and advances the sources.
class ALCdevice_pull : public ALCdevice_struct {
public:
    void Pull(void* out, uint32_t frames);
};

// What the platform layer offers the audio engine for its output: a device
// that calls `render` on its own thread for every block of interleaved
// 32-bit floats it wants. open returns false when no output can be made and
// otherwise reports the rate and channel count it granted.
using AudioRenderFn = void (*)(void* user, float* out, uint32_t frames);
struct AudioOutputServices {
    bool (*open)(uint32_t rate, uint32_t channels, AudioRenderFn render, void* user, uint32_t* grantedRate,
                 uint32_t* grantedChannels);
    void (*start)();
    void (*stop)();
    void (*close)();
};
void Audio_SetOutputServices(const AudioOutputServices& services);
const AudioOutputServices& Audio_GetOutputServices();
// The platform output opened with `user` is gone (its hardware was
// removed): that device asks for a reset. Any thread.
void Audio_OutputLost(void* user);

// The platform output, float32 at the rate and channel count granted.
class ALCdevice_platform : public ALCdevice_struct {
public:
    ~ALCdevice_platform() override;
    int openPlayback(const char* name) override;
    void closePlayback() override;
    // The channel count granted picks the float format; an unhandled count
    // prints a warning and runs stereo.
    int resetPlayback() override;
    int startPlayback() override;
    void stopPlayback() override;
    void close() override { closePlayback(); }
    void reopenDefaultDevice() override;

private:
    static void Render(void* user, float* out, uint32_t frames);
    bool m_open = false;
    uint32_t m_channels = 2;
};

// Which device alcOpenDevice makes (the host's choice; recording takes no
// platform input on the null device).
enum class AudioDeviceKind { Platform, Null, Pull };
void Audio_SetDeviceKind(AudioDeviceKind kind);
AudioDeviceKind Audio_GetDeviceKind();

// Makes the chosen device and runs openPlayback("null"), Mixer_InitPanning,
// resetPlayback and startPlayback, stopping at the first failure; then prints
// the fallback line and brings up a null device instead. Never null.
ALCdevice_struct* alcOpenDevice();
// stopPlayback, closePlayback, delete.
void alcCloseDevice(ALCdevice_struct* device);
// After an interruption of the platform's audio: the current context's device
// opens its output again.
void QBAL_ReopenDevice();
// Only ALC_CAPTURE_SAMPLES: out receives the device's recorded samples (none
// before recording exists); other parameters print a line.
void alcGetIntegerv(ALCdevice_struct* device, int32_t param, int32_t count, int32_t* out);
// "QBOpenAL Device" for ALC_DEVICE_SPECIFIER with a device; "default" for
// ALC_CAPTURE_DEVICE_SPECIFIER without one; otherwise a line and null.
const char* alcGetString(ALCdevice_struct* device, int32_t param);

// The store of recorded 16-bit samples: one producer, one consumer, a mutex
// per call. One byte always stays free.
class CaptureRingBuffer {
public:
    explicit CaptureRingBuffer(uint64_t size);
    ~CaptureRingBuffer();
    CaptureRingBuffer(const CaptureRingBuffer&) = delete;
    CaptureRingBuffer& operator=(const CaptureRingBuffer&) = delete;
    uint32_t Available();
    uint32_t Write(const void* data, uint32_t n);
    uint32_t Read(void* out, uint32_t n);

private:
    std::mutex m_mutex;
    uint8_t* m_storage = nullptr;
    uint64_t m_size = 0;
    uint32_t m_read = 0;
    uint32_t m_write = 0;
};
