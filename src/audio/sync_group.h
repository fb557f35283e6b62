// Sync groups: several Ogg Vorbis sounds (tracks) played in lock step, for
// example the layers of a piece of music faded in and out. The tracks are
// decoded together, mixed into one 16-bit stream and played through a single
// mixer source, so they can never drift apart.
//
// Each group has a player whose pass runs every 16 ms: it takes the one
// pending command (start, stop, pause, resume), and while the group plays it
// refills whichever of the source's two 16 KB buffers the mixer has
// processed. Every track of a group has the rate and channel count of the
// first; a group holds at most its capacity of tracks and keeps them until it
// is destroyed. A looping group's tracks loop; a group that does not loop
// goes back to state 0 once every track has ended and the queued data has
// played.
//
// Threads: the player normally runs on a thread of its own. With main-thread
// polling (Ogg_UseMainThreadPolling: tests and the file output device) no
// thread runs and SyncGroups_Update runs the passes from the audio tick, at
// most every 16 ms on the audio clock, so the output follows the game's
// time exactly. The main thread talks to a player only through the fields
// under the group's mutex (command, state, counts, positions, error text,
// the tracks' pending fields); only the player touches the group's mixer
// source and buffers after set-up, and its tracks' decoders.
//
// A group whose player could not start has released its tracks and mixer
// objects: it stays in the table (its index names it) but refuses tracks,
// never plays and reports no position.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/ogg_decoder.h"
#include "audio/sound_asset.h"

constexpr int32_t kSyncHalfBytes = 16384;

// Group states and commands.
enum : int32_t { kSyncStopped = 0, kSyncPlaying = 1, kSyncPaused = 2 };
enum : int32_t { kSyncCmdNone = 0, kSyncCmdStop = 1, kSyncCmdStart = 2, kSyncCmdPause = 3, kSyncCmdResume = 4 };

// One track: a decoder over its sound, with the gain and position the player
// keeps for it.
struct SyncTrack {
    OggVorbis_File decoder{};
    bool decoderOpen = false;
    OggMemorySource memory;
    const vorbis_info* info = nullptr;
    SoundAsset* sound = nullptr;
    int32_t state = 0;  // 0 closed, 3 playing, 4 playing and looping
    // Under the group's mutex.
    bool active = false;
    uint8_t command = 0;
    SoundAsset* pendingSound = nullptr;
    uint32_t listenerMask = 1;
    float pendingTrackPosition = 0.0f;
    int32_t buffersProcessed = 0;
    int32_t startPositionMs = 0;
    float gain = 1.0f;
    int64_t syncPosition = 0;         // frames decoded (modulo the length when looping)
    int64_t syncLength = INT64_MAX;   // the stream's frames once started
};

struct SyncGroupDebugInfo;

class SyncGroup {
public:
    SyncGroup() = default;
    ~SyncGroup();
    SyncGroup(const SyncGroup&) = delete;
    SyncGroup& operator=(const SyncGroup&) = delete;

    // Makes the tracks, the output block, the mixer source and buffers, and
    // starts the player; false (everything released) when it cannot start.
    bool Setup(int32_t index, int32_t capacity, bool loop);
    // The track index, or -1 when the group is full (after the warning) or
    // has no player.
    int32_t AddTrack(SoundAsset* sound);
    void Start();
    void Stop();
    void Pause();
    void Resume();
    int32_t GetState();
    int32_t TrackCount();
    bool Started() const { return m_threadStarted; }
    // The largest track length (frames) among the tracks in use.
    int64_t GetLongestTrack();
    // Seconds into the group's output, or -1.
    double TrackPosition();
    int32_t Rate();
    // 1 mono, 2 stereo, 0 before the first track.
    int32_t Channels();
    int32_t Underruns();
    void GetDebugInfo(SyncGroupDebugInfo* info);

    void SetError(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Prints a pending error; true when the group has finished (a track
    // could not open) and must go.
    bool TakeError();
    // Ends the player (its last pass closes every track) and releases.
    void Shutdown();

    // One pass of the player; true when the player must end.
    bool Pass();
    // Polled groups: a pass when 16 ms have passed on the audio clock.
    void Poll();

private:
    void Release();
    bool StartThread();
    void StartPlaying(int32_t sourceState);
    void StopPlaying();
    void Leave();
    void CloseTrack(SyncTrack* t);
    bool OpenTrack(SyncTrack* t);
    int32_t DecodeTrack(SyncTrack* t);
    void DecodeTracks();
    void Refill(uint32_t buffer);

    std::string m_errorText;
    bool m_errorPending = false;
    bool m_finished = false;
    bool m_quit = false;
    bool m_threadStarted = false;
    std::vector<std::unique_ptr<SyncTrack>> m_tracks;
    int32_t m_capacity = 0;
    int32_t m_count = 0;
    int32_t m_index = -1;
    int64_t m_position = 0;
    int32_t m_underruns = 0;
    int32_t m_rate = 0;
    int32_t m_format = 0;
    std::vector<uint8_t> m_snapshot;
    std::mutex m_mutex;
    std::thread m_thread;
    std::atomic<bool> m_running{false};
    bool m_polled = false;
    int64_t m_lastPoll = 0;
    int32_t m_state = kSyncStopped;
    int32_t m_command = kSyncCmdNone;
    bool m_loop = false;
    void* m_block = nullptr;
    uint8_t* m_halves[2] = {nullptr, nullptr};
    uint8_t* m_scratch = nullptr;  // one track's decoded block, then mixed into the half
    uint32_t m_buffers[2] = {0, 0};
    uint32_t m_source = 0;
    bool m_sourceMade = false;
    int32_t m_currentHalf = 0;
    bool m_restarted = false;  // the source was played again since the group began playing
};

// Test hook: how the player thread is started. 0 starts it; 1 refuses with
// an error (as the platform does when it cannot make a thread); 2 refuses
// without one.
void SyncGroup_SetThreadStartFailure(int32_t mode);

// ---- the table (main thread; an index that names no group does nothing
// and answers 0, false or -1) ----
// The most groups alive at once: each has a thread of its own.
constexpr int32_t kSyncGroupLimit = 128;
// The new group's index, or -1 with a message when kSyncGroupLimit are alive.
int32_t Audio_CreateSyncGroup(bool loop);
void Audio_DestroySyncGroup(int32_t index);
// The track index, or -1 with the engine's message.
int32_t Audio_PlayInSyncGroup(int32_t group, int32_t soundId);
void Audio_StartSyncGroup(int32_t index);
void Audio_StopSyncGroup(int32_t index);
void Audio_PauseSyncGroup(int32_t index);
void Audio_ResumeSyncGroup(int32_t index);
bool Audio_SyncGroupIsPlaying(int32_t index);
bool Audio_SyncGroupIsPaused(int32_t index);
double Audio_SyncGroupGetTrackPos(int32_t index);
// The group shown by the debug display (-1 none).
void Audio_SyncGroupDebug(int32_t index);

// What the debug display shows of the debugged group.
struct SyncGroupDebugTrack {
    int32_t index = 0;
    std::string name;       // "NULL" without a sound
    int32_t channels = 1;   // 1 and 44100 without a sound
    int32_t rate = 44100;
    int64_t totalSamples = 0;  // while the source is playing, paused or stopped
    int64_t syncLength = 0;
    bool muted = false;        // the sound's gain is 0
};
struct SyncGroupDebugInfo {
    int32_t groupSlots = 0;
    int32_t debugIndex = -1;
    // The debugged group's, when it exists.
    int32_t buffersQueued = 0;
    int32_t sourceState = 0;  // 0..3 for initial, playing, paused, stopped
    int32_t trackCount = 0;
    int64_t position = 0;
    int32_t rate = 0;
    int32_t underruns = 0;
    float playedFraction = 0.0f;  // of the current buffer
    std::vector<SyncGroupDebugTrack> tracks;
};
// The debugged group's track count (0 without one).
int32_t Audio_GetSyncGroupDebugTrackCount();
void Audio_GetSyncGroupDebugInfo(SyncGroupDebugInfo* info);
// Null when the index names no group.
SyncGroup* Audio_FindSyncGroup(int32_t index);
// The audio tick: pending errors printed, finished groups removed, polled
// groups served.
void SyncGroups_Update();
// Every group shut down and freed (audio shutdown, a new voice limit).
void SyncGroups_DestroyAll();
