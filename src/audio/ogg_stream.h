// Ogg Vorbis sounds for the mixer: decoded whole into one buffer
// (DecompressOgg), probed for their length (Ogg_ReadStreamInfo), or streamed
// while they play by COggAudio.
//
// COggAudio owns a few workers (SOggThread). Worker t of w serves source
// slots t, t + w, t + 2w ... through one streaming channel (SOggChannel) per
// slot; slots from w x (sources / w) on have no channel, and calls for them
// do nothing. Every 16 ms a worker takes the commands the sound manager
// posted (play, loop, start paused, stop, seek), refills each channel's two
// 16 KB mixer buffers from the decoder, requeues them on the source, and
// notices when a stream has ended. Looping streams stop each buffer at the
// loop end, jump to the loop start and record a mark (buffer offset, stream
// position) so that the track position can be followed.
//
// A stream's source holds its end (alSourceHoldEnd) until the last data is
// queued: a source that runs dry before its worker refills it is an
// underrun, played again from the new data and never reported ended.
//
// Threads: workers start when their channels are first needed and are joined
// by Shutdown. With main-thread polling (tests, the file output device, a
// worker whose thread cannot start) no thread runs and Update runs the
// passes from the tick, at most every 16 ms on the audio clock. Each worker's
// recursive mutex guards its channels' commands, pending pointers, active
// flags, loop points, buffer marks and error text; the worker may call the
// mixer while holding it, the mixer never takes it.
#pragma once

#include <atomic>
#include <cstdio>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/ogg_decoder.h"
#include "audio/sound_asset.h"

constexpr int32_t kOggHalfBytes = 16384;
constexpr int64_t kOggPollNanoseconds = 16000000;

// Channel states.
enum : int32_t { kOggClosed = 0, kOggOpening = 1, kOggOpen = 2, kOggPlaying = 3, kOggLooping = 4, kOggEnded = 5 };
// Command bits.
enum : uint8_t { kOggCmdPlay = 0x01, kOggCmdLoop = 0x02, kOggCmdPaused = 0x04, kOggCmdStop = 0x08, kOggCmdSeek = 0x10 };

struct OggBufferMark {
    int64_t offset;    // frames into the buffer
    int64_t position;  // stream position (frames) there
};

// Whole-sound decoding: a buffer that owns the decoded samples, 0 on failure.
// Decoded sizes above the limit (bytes, at most 2^31 - 1) are refused.
uint32_t DecompressOgg(SoundAsset* sound);
void Ogg_SetDecodeLimit(int64_t bytes);
int64_t Ogg_DecodeLimit();
void Ogg_ReadStreamInfo(SoundAsset* sound);
void Ogg_ReadStreamInfoChecked(SoundAsset* sound);

// Runs every worker's passes on the main thread from Update (set before the
// workers start).
void Ogg_UseMainThreadPolling(bool on);
bool Ogg_MainThreadPolling();
// Set while COggAudio is suspended: every player pass answers at once.
bool Ogg_SuspendRequested();
// The file of a sound streamed from a file (a stream's resolved path as it
// is, a game sound's path confined to the bundle); null when it cannot open.
FILE* Ogg_OpenSoundFile(const SoundAsset* sound);

class SOggThread;

class SOggChannel {
public:
    SOggChannel();
    ~SOggChannel();
    SOggChannel(const SOggChannel&) = delete;
    SOggChannel& operator=(const SOggChannel&) = delete;

    bool Open(uint32_t sourceId);
    bool OpenMemory(SOggThread* worker);
    bool OpenFile(const SoundAsset* sound, SOggThread* worker);
    void Close(SOggThread* worker);
    void Start(SOggThread* worker);
    int32_t FillBuffer(SOggThread* worker, uint32_t buffer, bool looping);
    // Fills both buffers from the decoder position and plays them; false when
    // the first yields nothing.
    bool Prime(SOggThread* worker);

    OggVorbis_File decoder{};
    bool decoderOpen = false;
    vorbis_info* info = nullptr;
    uint8_t* block = nullptr;
    uint8_t* halves[2] = {nullptr, nullptr};
    int32_t currentHalf = 0;
    uint32_t buffers[2] = {0, 0};
    uint32_t sourceId = 0xFFFFFFFFu;
    int32_t sourceSlot = -1;
    SoundAsset* sound = nullptr;
    Voice* voice = nullptr;
    OggMemorySource memory;
    std::atomic<int32_t> state{kOggClosed};
    std::atomic<int32_t> loop{0};
    int32_t startOffsetMs = 0;
    int64_t decoderPosition = 0;
    int64_t totalSamples = 0;
    int64_t loopStart = 0, loopEnd = 0;
    std::deque<std::vector<OggBufferMark>> marks;
    bool buffersMade = false;
    bool active = false;
    uint8_t command = 0;
    SoundAsset* pendingSound = nullptr;
    Voice* pendingVoice = nullptr;
    std::atomic<uint32_t> listenerMask{1};
    std::atomic<int32_t> buffersProcessed{0};
    int32_t startPositionMs = 0;
    float pendingTrackPosition = 0.0f;
    int32_t rate = 0;  // the stream's rate, for loop points (under the mutex)

    void SetLoopStart(double seconds);
    void SetLoopEnd(double seconds);
};

class SOggThread {
public:
    SOggThread() = default;
    ~SOggThread() { Shutdown(); }
    SOggThread(const SOggThread&) = delete;
    SOggThread& operator=(const SOggThread&) = delete;

    // Worker t of w with c channels over the sources of the table.
    bool Start(int32_t t, int32_t w, int32_t c, const uint32_t* sourceIds, int32_t sourceCount);
    // One pass; 1 when the worker must end.
    int32_t Service();
    void Shutdown();
    // Main thread: prints a pending error, polls when polling.
    void Tick();
    void Error(const char* format, ...) __attribute__((format(printf, 2, 3)));

    void Play(SOggChannel* channel, SoundAsset* sound, Voice* voice);

    int64_t lastPoll = 0;
    std::string errorText;
    bool errorPending = false;
    std::atomic<bool> stopRequest{false};
    bool started = false;
    bool polled = false;  // passes run by the main thread
    std::vector<std::unique_ptr<SOggChannel>> channels;
    int32_t threadIndex = -1;
    std::vector<uint8_t> snapshot;
    std::recursive_mutex mutex;
    std::thread thread;
    std::atomic<bool> suspended{false};

private:
    void Main();
};

class COggAudio {
public:
    ~COggAudio() { Shutdown(); }
    // The sound manager's source-id table and voice table (slot-indexed).
    void Init(int32_t workers, int32_t sources, const uint32_t* sourceIds, Voice* const* voices);
    void Shutdown();

    // The channel's index within its worker, or -1.
    int32_t PlaySound(SoundAsset* sound, Voice* voice, int32_t syncGroup);
    void StopChannel(int32_t slot);
    void SetTrackPosition(int32_t slot, double seconds);
    void PauseChannel(int32_t slot);
    void ResumeChannel(int32_t slot, Voice* voice);
    void SetLooping(int32_t slot, bool flag);
    void SetLoopStart(int32_t slot, double seconds);
    void SetLoopEnd(int32_t slot, double seconds);
    // The slot's channel (its worker started when needed), null without one.
    SOggChannel* GetChannel(int32_t slot, SOggThread** worker = nullptr);
    // The slot's channel when its worker has started, else null.
    SOggChannel* FindChannel(int32_t slot, int32_t syncGroup = -1);
    void Suspend();
    void Resume();
    void Update();
    // True when no channel plays `sound` any more; the channels then forget it.
    bool ReleaseSound(const SoundAsset* sound);

    int32_t WorkerCount() const { return static_cast<int32_t>(m_workers.size()); }
    int32_t ServedChannels() const { return m_served; }
    SOggThread* Worker(int32_t i) { return m_workers[static_cast<size_t>(i)].get(); }

private:
    template <typename Change>
    void WithChannel(int32_t slot, Change change);

    std::vector<std::unique_ptr<SOggThread>> m_workers;
    int32_t m_served = 0;
    int32_t m_sources = 0;
    const uint32_t* m_sourceIds = nullptr;
    Voice* const* m_voices = nullptr;
};
