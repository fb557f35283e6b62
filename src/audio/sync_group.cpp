/*
 * Mixes several Ogg tracks into one AL source, so that they stay in step with each other. Callers
 * only leave requests and sounds behind a mutex; Pass, run by the group's own thread or by Poll,
 * picks them up, decodes the open tracks into one of two output halves and queues that half on the
 * source. Decoders, track gains and output halves are the player's, and positions, state and
 * format are shared under the mutex. Errors travel back through SetError to TakeError, where
 * SyncGroups_Update collects them and removes finished groups. Shutdown has to end the player
 * before Release frees what it works on.
 */
#include "audio/sync_group.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "audio/audio_buffer.h"
#include "audio/audio_clock.h"
#include "audio/mixer.h"
#include "audio/ogg_stream.h"
#include "audio/sound_manager.h"

namespace {
using Lock = std::lock_guard<std::mutex>;

// The output block: two halves of 16 KB from its first 128-byte boundary.
constexpr size_t kOutputBlockBytes = 32895;

// Decides how StartThread behaves: 0 starts the thread, 1 throws as if the system had refused, and
// 2 makes no thread and raises nothing.
std::atomic<int32_t> g_threadStartFailure{0};

// Owns the groups. A group's position is the index scripts use, so a destroyed group leaves a null
// that Audio_CreateSyncGroup fills again.
std::vector<SyncGroup*> g_groups;
int32_t g_debugGroup = -1;

// Gives 0 for other values, which TrackPosition and Audio_PlayInSyncGroup take as a format not
// known yet.
int32_t ChannelsOfFormat(int32_t format) {
    return format == AL_FORMAT_MONO16 ? 1 : format == AL_FORMAT_STEREO16 ? 2 : 0;
}
}  // namespace

void SyncGroup_SetThreadStartFailure(int32_t mode) { g_threadStartFailure.store(mode); }

// ---- the group ----

SyncGroup::~SyncGroup() {
    // Shutdown returns at once when no player was started, so Release is called here for that
    // case. It can run twice because it resets each handle it frees.
    Shutdown();
    Release();
}

// Runs before the player exists and so needs no lock. The tracks are all allocated here, and the
// list keeps its size while the player runs, which lets Pass use track pointers outside the mutex.
bool SyncGroup::Setup(int32_t index, int32_t capacity, bool loop) {
    m_capacity = std::max(capacity, 0);
    m_index = index;
    m_loop = loop;
    m_finished = m_quit = false;
    m_running = false;
    m_tracks.clear();
    for (int32_t i = 0; i < m_capacity; ++i) m_tracks.push_back(std::make_unique<SyncTrack>());
    m_block = Audio_AlignedAlloc(kOutputBlockBytes, 16);
    m_scratch = static_cast<uint8_t*>(Audio_AlignedAlloc(kSyncHalfBytes, 16));
    if (!m_block || !m_scratch) {
        Release();
        return false;
    }
    // Rounds up to a multiple of 128: an address ending in 0x10 moves to 0x80, and one on a
    // boundary stays. The block is 2 * 16384 + 127 bytes, so both halves fit even after the
    // largest shift.
    const uintptr_t at = (reinterpret_cast<uintptr_t>(m_block) + 127) & ~uintptr_t{127};
    m_halves[0] = reinterpret_cast<uint8_t*>(at);
    m_halves[1] = m_halves[0] + kSyncHalfBytes;
    alGenSources(1, &m_source);
    m_sourceMade = m_source != 0;
    // Silent until StartPlaying has both buffers queued and raises the gain to 1.
    alSourcef(m_source, AL_GAIN, 0.0f);
    // Every output channel gets the same gain, with no distance attenuation.
    alSourcei(m_source, AL_DISTANCE_MODEL, 0);
    alSourcei(m_source, AL_DIRECT_OUTPUT, 1);
    alGenBuffers(2, m_buffers);
    m_currentHalf = 0;
    // Pass indexes this by track, so it must be as long as m_tracks.
    m_snapshot.assign(static_cast<size_t>(m_capacity), 0);
    // Stays last, because the player may use everything set above from its first pass on.
    m_threadStarted = StartThread();
    return m_threadStarted;
}

bool SyncGroup::StartThread() {
    m_polled = Ogg_MainThreadPolling();
    // Set before the thread starts, because the thread clears it on its way out and a later write
    // here would undo that.
    m_running = true;
    // A polled group has no thread; SyncGroups_Update drives it through Poll.
    if (m_polled) {
        m_lastPoll = 0;
        return true;
    }
    const int32_t failure = g_threadStartFailure.load();
    bool raised = false;
    try {
        if (failure == 1) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        // Mode 2 stands for a platform that refuses silently: no thread, no error.
        if (failure == 0) {
            m_thread = std::thread([this] {
                using Clock = std::chrono::steady_clock;
                for (;;) {
                    const auto t0 = Clock::now();
                    if (Pass()) break;
                    // Passes are 16 ms apart, counted from the start of each: a pass of 5 ms
                    // sleeps for 11, and one that took longer than 16 is followed by the next at
                    // once.
                    const auto next = t0 + std::chrono::milliseconds(16);
                    if (next > Clock::now()) std::this_thread::sleep_until(next);
                }
                m_running = false;
            });
        }
    } catch (const std::system_error&) {
        raised = true;
    }
    if (!raised && m_thread.joinable()) return true;
    // With or without an error the group is left released: its tracks and
    // mixer objects are gone and no operation reaches them.
    printf("Error: Ogg sync thread was not created\n");
    m_running = false;
    Release();
    return false;
}

// The player must have ended. The source is stopped first because AL unqueues only buffers that
// are done, and the buffers are deleted only after the source has let go of them.
void SyncGroup::Release() {
    if (m_sourceMade) {
        alSourceStop(m_source);
        int32_t queued = 0;
        alGetSourcei(m_source, AL_BUFFERS_QUEUED, &queued);
        for (int32_t i = 0; i < queued; ++i) alSourceUnqueueBuffers(m_source, 1, nullptr);
        alSourcei(m_source, AL_BUFFER, 0);
    }
    if (m_buffers[0] || m_buffers[1]) alDeleteBuffers(2, m_buffers);
    if (m_sourceMade) alDeleteSources(1, &m_source);
    m_buffers[0] = m_buffers[1] = 0;
    m_source = 0;
    m_sourceMade = false;
    {
        Lock lock(m_mutex);
        for (auto it = m_tracks.rbegin(); it != m_tracks.rend(); ++it) CloseTrack(it->get());
        m_tracks.clear();
        m_snapshot.clear();
        m_count = 0;
        m_capacity = 0;
    }
    Audio_AlignedFree(m_block);
    Audio_AlignedFree(m_scratch);
    m_block = nullptr;
    m_scratch = nullptr;
    m_halves[0] = m_halves[1] = nullptr;
    m_threadStarted = false;
}

// Claims the next track and returns its index, or -1 when the group is full or released. The sound
// goes into pendingSound, not sound, because the player reads sound without the lock.
int32_t SyncGroup::AddTrack(SoundAsset* sound) {
    Lock lock(m_mutex);
    if (!m_threadStarted) return -1;
    if (m_count >= m_capacity) {
        printf("Warning: Audio sync groups cannot contain more than %d tracks.\n", m_capacity);
        return -1;
    }
    const int32_t index = m_count++;
    // The first track sets the rate and format that Audio_PlayInSyncGroup compares later sounds
    // with. StartPlaying sets both again from the decoder.
    if (m_rate == 0) m_rate = sound->sampleRate;
    if (m_format == 0) m_format = sound->channels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16;
    SyncTrack* t = m_tracks[static_cast<size_t>(index)].get();
    t->pendingTrackPosition = 0.0f;
    t->pendingSound = sound;
    t->active = true;
    // Tells the next Pass to take pendingSound over.
    t->command = 1;
    t->listenerMask = 1;
    return index;
}

// There is one command field, so a later request replaces one not yet picked up: Start and then
// Stop between two passes leaves only the Stop. A group without tracks ignores Start.
void SyncGroup::Start() {
    Lock lock(m_mutex);
    if (m_count > 0) m_command = kSyncCmdStart;
}

void SyncGroup::Stop() {
    Lock lock(m_mutex);
    m_command = kSyncCmdStop;
}

void SyncGroup::Pause() {
    Lock lock(m_mutex);
    m_command = kSyncCmdPause;
}

void SyncGroup::Resume() {
    Lock lock(m_mutex);
    m_command = kSyncCmdResume;
}

// Locked because the player changes m_state during its passes.
int32_t SyncGroup::GetState() {
    Lock lock(m_mutex);
    return m_state;
}

int32_t SyncGroup::TrackCount() {
    Lock lock(m_mutex);
    return m_count;
}

int32_t SyncGroup::Rate() {
    Lock lock(m_mutex);
    return m_rate;
}

int32_t SyncGroup::Channels() {
    Lock lock(m_mutex);
    return ChannelsOfFormat(m_format);
}

int32_t SyncGroup::Underruns() {
    Lock lock(m_mutex);
    return m_underruns;
}

// Takes the mutex, which is not recursive, so it must not be called with the lock held.
int64_t SyncGroup::GetLongestTrack() {
    Lock lock(m_mutex);
    int64_t longest = 0;
    for (int32_t i = 0; i < m_count; ++i) {
        const SyncTrack* t = m_tracks[static_cast<size_t>(i)].get();
        // A length of INT64_MAX is left out, as it would otherwise beat every real length.
        if (t->syncLength != INT64_MAX) longest = std::max(longest, t->syncLength);
    }
    return longest;
}

double SyncGroup::TrackPosition() {
    int32_t a, c;
    int64_t p;
    {
        Lock lock(m_mutex);
        if (!m_threadStarted) return -1.0;
        a = m_rate;
        c = ChannelsOfFormat(m_format);
        p = m_position;
    }
    if (a <= 0 || c <= 0) return -1.0;
    int32_t o = 0, q = 0, d = 0;
    alGetSourcei(m_source, AL_SAMPLE_OFFSET, &o);
    alGetSourcei(m_source, AL_BUFFERS_QUEUED, &q);
    alGetSourcei(m_source, AL_BUFFERS_PROCESSED, &d);
    // m_position counts what has been decoded, which runs ahead of what is heard. The halves not
    // yet played are taken off and the offset into the current one is added. In mono a half holds
    // 8192 samples: position 24576, two halves waiting and offset 1000 give 9192, or about 0.21 s
    // at 44100 Hz.
    int64_t g = o + p - static_cast<int64_t>(std::max(q - d, 0)) * (kSyncHalfBytes / 2 / c);
    // Just after a loop wraps, the queued halves still belong to the previous round. A result of
    // -11384 with a longest track of 100000 becomes 88616.
    if (m_loop && g < 0) g += GetLongestTrack();
    return static_cast<double>(g) / a;
}

// Takes the lock itself, so the player must call it without holding it. One message is cut at 255
// characters.
void SyncGroup::SetError(const char* format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    Lock lock(m_mutex);
    // The text kept for TakeError stops at 2047 characters: with 2000 waiting, only 47 more are
    // added.
    const size_t room = m_errorText.size() < 2047 ? 2047 - m_errorText.size() : 0;
    m_errorText.append(text, std::min(room, strlen(text)));
    m_errorPending = true;
}

// Returns whether the group is finished, not whether there was an error. A failed read is printed
// and the group plays on, while a track that fails to open finishes it.
bool SyncGroup::TakeError() {
    Lock lock(m_mutex);
    if (m_errorPending) {
        printf("Error (thread index %d): ", m_index);
        printf("%s", m_errorText.c_str());
        m_errorText.clear();
        m_errorPending = false;
    }
    return m_finished;
}

void SyncGroup::Shutdown() {
    // A second call ends here, since Release clears m_threadStarted.
    if (!m_threadStarted) return;
    {
        Lock lock(m_mutex);
        m_quit = true;
    }
    // The join comes after the lock is released, because the Pass it waits for needs the mutex to
    // see m_quit.
    if (m_thread.joinable()) m_thread.join();
    else if (m_running) Pass();  // a polled player closes its tracks here
    m_running = false;
    {
        Lock lock(m_mutex);
        if (m_errorPending) printf("%s", m_errorText.c_str());
        m_errorText.clear();
        m_errorPending = false;
    }
    Release();
}

// Does the thread's work for a polled group, at most once per kOggPollNanoseconds. When Pass
// returns true the tracks are closed, and clearing m_running ends the polling.
void SyncGroup::Poll() {
    if (!m_polled || !m_running) return;
    const int64_t now = AudioClock_Now();
    if (now - m_lastPoll < kOggPollNanoseconds) return;
    m_lastPoll = now;
    if (Pass()) m_running = false;
}

void SyncGroup::GetDebugInfo(SyncGroupDebugInfo* info) {
    if (!m_sourceMade) return;
    int32_t state = 0, offset = 0;
    alGetSourcei(m_source, AL_BUFFERS_QUEUED, &info->buffersQueued);
    alGetSourcei(m_source, AL_SOURCE_STATE, &state);
    alGetSourcei(m_source, AL_SAMPLE_OFFSET, &offset);
    // Turns AL's constants into 0 to 3: initial 0, playing 1, paused 2, stopped 3. A value outside
    // that range gives 0.
    info->sourceState = state >= AL_INITIAL && state <= AL_STOPPED ? state - AL_INITIAL : 0;
    std::vector<SoundAsset*> sounds;
    {
        Lock lock(m_mutex);
        info->trackCount = m_count;
        info->position = m_position;
        info->rate = m_rate;
        info->underruns = m_underruns;
        const int32_t firstChannels =
            m_count > 0 && m_tracks[0]->pendingSound ? std::max(m_tracks[0]->pendingSound->channels, 1) : 1;
        // Channels times two bytes times the sample offset, as a share of one half: in mono,
        // offset 4096 gives 8192 / 16384 = 0.5.
        if (info->buffersQueued > 0)
            info->playedFraction = 2.0f * static_cast<float>(firstChannels) * static_cast<float>(offset) / kSyncHalfBytes;
        for (int32_t i = 0; i < m_count; ++i) {
            const SyncTrack* t = m_tracks[static_cast<size_t>(i)].get();
            SyncGroupDebugTrack d;
            d.index = i;
            // The track's length is its stream's total once it has started.
            d.syncLength = t->syncLength;
            d.totalSamples = state == AL_PLAYING || state == AL_PAUSED || state == AL_STOPPED
                                 ? (t->syncLength == INT64_MAX ? 0 : t->syncLength)
                                 : 0;
            info->tracks.push_back(d);
            sounds.push_back(t->pendingSound);
        }
    }
    // Runs after the lock is released, so that reading stream info does not hold up the player.
    // sounds[i] belongs to tracks[i], so info->tracks must have been empty on entry.
    for (size_t i = 0; i < sounds.size(); ++i) {
        SoundAsset* s = sounds[i];
        SyncGroupDebugTrack& d = info->tracks[i];
        if (!s) {
            d.name = "NULL";
            continue;
        }
        if (s->sampleRate <= 0) Ogg_ReadStreamInfoChecked(s);
        d.name = s->name;
        d.channels = s->channels;
        d.rate = s->sampleRate;
        d.muted = s->gain.Get() == 0.0f;
    }
}

// ---- tracks (player side) ----

bool SyncGroup::OpenTrack(SyncTrack* t) {
    SoundAsset* s = t->sound;
    if (!s) return false;
    int r;
    if (s->streamedExternal) {
        FILE* f = Ogg_OpenSoundFile(s);
        if (!f) return false;
        r = ov_open(f, &t->decoder, nullptr, 0);
        // After a successful ov_open the decoder owns the file and ov_clear closes it. After a
        // failure it is still ours to close.
        if (r < 0) fclose(f);
    } else {
        // The decoder keeps the address of t->memory, so this has to be a member of the track and
        // not a local. A sound without data reads as empty.
        t->memory = {s->data, s->data ? s->size : 0, 0};
        r = ov_open_callbacks(&t->memory, &t->decoder, nullptr, 0, Ogg_MemCallbacks());
    }
    if (r < 0) return false;
    t->decoderOpen = true;
    return true;
}

// Takes no lock, so StopPlaying and Release can call it while they hold the mutex. The fields
// active and syncPosition are left to the callers.
void SyncGroup::CloseTrack(SyncTrack* t) {
    if (t->decoderOpen) ov_clear(&t->decoder);
    t->decoderOpen = false;
    t->info = nullptr;
    t->state = 0;
    t->buffersProcessed = 0;
}

// Decodes up to one half of the track and adds it into the current output
// half with the gain moving from the last block's to the sound's; the bytes
// decoded.
int32_t SyncGroup::DecodeTrack(SyncTrack* t) {
    int32_t sum = 0;
    int link = 0;
    bool wrapped = false;
    // One read may return less than asked, so it is repeated until the half is full, the track
    // ends or an error occurs.
    while (sum < kSyncHalfBytes) {
        const long r = Ogg_Read(&t->decoder, reinterpret_cast<char*>(m_scratch + sum), kSyncHalfBytes - sum, &link);
        if (r < 0) {
            SetError("ov_read returned %ld -> %s\n", r, Ogg_ErrorText(static_cast<int32_t>(r)));
            // Both callers close a track on 0. What this call had decoded before the error is not
            // mixed in.
            return 0;
        }
        if (r == 0) {
            // Two ends in a row: an empty stream has nothing to loop.
            if (!m_loop || wrapped) break;
            const int64_t p = ov_pcm_tell(&t->decoder);
            // With a known length the target is the end position modulo that length: ending at
            // 100000 in a track of 100000 goes back to 0. A length of 0 stays where it is, and -1
            // goes to the start.
            const int64_t target = t->syncLength == 0 ? p : t->syncLength == -1 ? 0 : p % t->syncLength;
            const int e = ov_pcm_seek(&t->decoder, target);
            if (e != 0) {
                SetError("ov_pcm_seek returned %d -> %s\n", e, "Unknown return/error code.");
                break;
            }
            wrapped = true;
            continue;
        }
        wrapped = false;
        sum += static_cast<int32_t>(r);
    }
    if (sum <= 0) return sum;
    const float g0 = t->gain;
    const float g1 = t->sound ? t->sound->gain.Get() : 1.0f;
    const int32_t n = sum / 2;
    const auto* in = reinterpret_cast<const int16_t*>(m_scratch);
    auto* out = reinterpret_cast<int16_t*>(m_halves[m_currentHalf]);
    for (int32_t k = 0; k < n; ++k) {
        // The gain moves evenly over the block, so a volume change makes no audible step. Going
        // from 0.5 to 1.0 over 8192 values, value 4096 gets 0.75.
        const float g = g0 + (g1 - g0) * static_cast<float>(k) / static_cast<float>(n);
        // Adds to what earlier tracks left in this half, so the half must be cleared before the
        // first track. Sums are held in range: 30000 + 5000 becomes 32767.
        const float v = std::trunc(static_cast<float>(in[k]) * g + static_cast<float>(out[k]));
        out[k] = static_cast<int16_t>(std::clamp(v, -32767.0f, 32767.0f));
    }
    t->gain = g1;
    const int32_t channels = t->info ? t->info->channels : 1;
    Lock lock(m_mutex);
    // Turns bytes into samples per channel: 16384 bytes of stereo are 4096. In a looping track of
    // 100000, position 98000 then becomes 2096.
    t->syncPosition += sum / (2 * std::max(channels, 1));
    if (m_loop && t->syncLength > 0) t->syncPosition %= t->syncLength;
    return sum;
}

// Holds the lock only around shared fields, not while decoding, so callers on the main thread
// don't wait for a whole half to be decoded.
void SyncGroup::DecodeTracks() {
    int32_t count;
    {
        Lock lock(m_mutex);
        count = m_count;
    }
    for (int32_t i = 0; i < count; ++i) {
        SyncTrack* t = m_tracks[static_cast<size_t>(i)].get();
        {
            Lock lock(m_mutex);
            if (!t->active) continue;
        }
        if (!t->decoderOpen) continue;
        ++t->buffersProcessed;
        // Brings the decoder back to the position that DecodeTrack has counted, unless that lies
        // beyond the track's length.
        if (ov_pcm_tell(&t->decoder) != t->syncPosition && t->syncLength >= t->syncPosition)
            ov_pcm_seek(&t->decoder, t->syncPosition);
        // A last, partly filled half still returns more than 0, so a track that ends is closed one
        // refill later.
        if (DecodeTrack(t) <= 0 || t->state == 5) {
            CloseTrack(t);
            Lock lock(m_mutex);
            // Keeps the ended track out of later refills until StartPlaying opens it again.
            t->active = false;
        }
    }
    Lock lock(m_mutex);
    int64_t length = 0, position = 0;
    for (int32_t i = 0; i < m_count; ++i) {
        const SyncTrack* t = m_tracks[static_cast<size_t>(i)].get();
        length = std::max(length, t->syncLength);
        position = std::max(position, t->syncPosition);
    }
    // The group stands where its furthest track does, but not beyond the longest length: lengths
    // 50000 and 80000 with positions 50000 and 81920 give 80000.
    m_position = std::min(length, position);
}

// Clears the buffer's half, decodes every track into it and hands it to the
// buffer.
void SyncGroup::Refill(uint32_t buffer) {
    // Each buffer keeps to its own half, so refilling one does not write over the data given to
    // the other.
    m_currentHalf = buffer == m_buffers[1] ? 1 : 0;
    // Tracks are added onto this silence, and where they end early it remains as padding.
    memset(m_halves[m_currentHalf], 0, kSyncHalfBytes);
    DecodeTracks();
    int32_t format, rate;
    {
        Lock lock(m_mutex);
        format = m_format;
        rate = m_rate;
    }
    alBufferData(buffer, format, m_halves[m_currentHalf], kSyncHalfBytes, rate);
}

void SyncGroup::StartPlaying(int32_t sourceState) {
    // A source that is playing or paused is left alone, so a second Start does not begin the
    // tracks anew.
    if (sourceState != AL_STOPPED && sourceState != AL_INITIAL) return;
    memset(m_halves[0], 0, kSyncHalfBytes);
    memset(m_halves[1], 0, kSyncHalfBytes);
    int32_t count;
    {
        Lock lock(m_mutex);
        for (auto& t : m_tracks) t->syncPosition = 0;
        m_position = 0;
        count = m_count;
    }
    m_currentHalf = 0;
    bool failed = false;
    for (int32_t i = 0; i < count && !failed; ++i) {
        SyncTrack* t = m_tracks[static_cast<size_t>(i)].get();
        if (!t->sound) continue;
        // Starting at the sound's current gain means that the first block has no ramp.
        t->gain = t->sound->gain.Get();
        // A track can still be open from an earlier start, and opening over a live decoder would
        // lose what it holds.
        if (t->decoderOpen) CloseTrack(t);
        if (!OpenTrack(t)) {
            failed = true;
            break;
        }
        {
            Lock lock(m_mutex);
            t->active = true;
            t->syncLength = ov_pcm_total(&t->decoder, -1);
        }
        t->state = m_loop ? 4 : 3;
        t->info = ov_info(&t->decoder, -1);
        t->buffersProcessed = 0;
        // A track with nothing to decode is closed, but unlike one that cannot be opened it does
        // not fail the group.
        if (DecodeTrack(t) <= 0) {
            CloseTrack(t);
            Lock lock(m_mutex);
            t->active = false;
        }
    }
    // One track that cannot be opened ends the whole group. With m_finished set, the next Pass
    // closes the tracks already opened, and TakeError tells SyncGroups_Update to destroy the
    // group.
    if (failed) {
        SetError("failed to open stream file!");
        Lock lock(m_mutex);
        m_finished = true;
        return;
    }
    int32_t format, rate;
    {
        Lock lock(m_mutex);
        const SyncTrack* first = m_tracks.empty() ? nullptr : m_tracks[0].get();
        // The decoder's own figures replace those AddTrack took from the asset. Track 0 decides
        // for the whole group; if it was closed above, the earlier values stay.
        if (first && first->info) {
            m_format = first->info->channels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16;
            m_rate = static_cast<int32_t>(first->info->rate);
        }
        format = m_format;
        rate = m_rate;
        int64_t longest = 0, furthest = 0;
        for (int32_t i = 0; i < m_count; ++i) {
            const SyncTrack* t = m_tracks[static_cast<size_t>(i)].get();
            if (t->syncLength != INT64_MAX) longest = std::max(longest, t->syncLength);
            furthest = std::max(furthest, t->syncPosition);
        }
        m_position = std::min(longest, furthest);
    }
    // The loop above has already mixed the first half, and Refill decodes the second, so the
    // source starts with both buffers full. In stereo at 44100 Hz each lasts about 93 ms, which
    // leaves several passes of 16 ms to refill one.
    alBufferData(m_buffers[0], format, m_halves[0], kSyncHalfBytes, rate);
    Refill(m_buffers[1]);
    alSourceQueueBuffers(m_source, 2, m_buffers);
    alSourcef(m_source, AL_GAIN, 1.0f);
    alSourcePlay(m_source);
    alSourceListenerMask(m_source, 1);
    m_currentHalf = 0;
    // The Pass that called this read the source state beforehand and still sees it as not playing.
    // With m_restarted false, its restart further down is not counted as an underrun.
    m_restarted = false;
    Lock lock(m_mutex);
    m_state = kSyncPlaying;
}

void SyncGroup::StopPlaying() {
    alSourceStop(m_source);
    int32_t queued = 0;
    alGetSourcei(m_source, AL_BUFFERS_QUEUED, &queued);
    // Stopping marks the queued buffers as done, so they can all be taken off. None may remain,
    // because the next StartPlaying queues the same two again.
    for (int32_t i = 0; i < queued; ++i) alSourceUnqueueBuffers(m_source, 1, nullptr);
    Lock lock(m_mutex);
    for (int32_t i = 0; i < m_count; ++i) {
        SyncTrack* t = m_tracks[static_cast<size_t>(i)].get();
        if (t->state != 0 || t->decoderOpen) CloseTrack(t);
        t->active = false;
        t->syncPosition = 0;
    }
    m_position = 0;
    m_state = kSyncStopped;
}

void SyncGroup::Leave() {
    int32_t state = 0;
    alGetSourcei(m_source, AL_SOURCE_STATE, &state);
    if (state == AL_PLAYING || state == AL_PAUSED) alSourceStop(m_source);
    StopPlaying();
}

// One step of the player: take the requests, run the command, then refill what has played. True
// means that the group is over and that Pass must not run again.
bool SyncGroup::Pass() {
    // Returns before anything is taken, so requests made during a suspension wait for the first
    // pass after it.
    if (Ogg_SuspendRequested()) return false;
    bool quit, finished;
    int32_t command;
    {
        Lock lock(m_mutex);
        quit = m_quit;
        finished = m_finished;
        command = m_command;
        // Read and cleared under one lock, so a command runs once and one given later is kept for
        // the next pass.
        m_command = kSyncCmdNone;
        for (size_t i = 0; i < m_tracks.size(); ++i) {
            SyncTrack* t = m_tracks[i].get();
            m_snapshot[i] = t->command;
            if (t->command) {
                // The player's own copy changes only here, which is why it can use t->sound
                // without the lock afterwards.
                t->sound = t->pendingSound;
                const double ms = static_cast<double>(t->pendingTrackPosition) * 1000.0;
                // The limits keep the cast in range: 1.5 s gives 1500, zero and negative values
                // give 0, and very large ones stop at 2147483647.
                t->startPositionMs = ms > 0 ? static_cast<int32_t>(std::min(ms, 2147483647.0)) : 0;
            }
            t->command = 0;
        }
    }
    int32_t sourceState = 0;
    alGetSourcei(m_source, AL_SOURCE_STATE, &sourceState);
    if (quit || finished) {
        Leave();
        return true;
    }
    switch (command) {
        case kSyncCmdStart:
            // A paused group holds its place even when its source ran dry.
            if (GetState() != kSyncPaused) StartPlaying(sourceState);
            break;
        case kSyncCmdStop: StopPlaying(); break;
        case kSyncCmdPause: {
            // The group's state decides, not the source's: a source that ran
            // dry reads as stopped until the refill below restarts it, and a
            // pause asked in that gap must still hold.
            Lock lock(m_mutex);
            if (m_state == kSyncPlaying) {
                if (sourceState == AL_PLAYING) alSourcePause(m_source);
                m_state = kSyncPaused;
            }
            break;
        }
        case kSyncCmdResume: {
            Lock lock(m_mutex);
            if (m_state == kSyncPaused) {
                // A source paused while dry restarts with the next refill.
                if (sourceState == AL_PAUSED) {
                    alSourcePlay(m_source);
                    alSourceListenerMask(m_source, 1);
                }
                m_state = kSyncPlaying;
            }
            break;
        }
        default: break;
    }
    int32_t state;
    bool anyOpen = false;
    {
        Lock lock(m_mutex);
        state = m_state;
        for (int32_t i = 0; i < m_count; ++i) anyOpen = anyOpen || m_tracks[static_cast<size_t>(i)]->decoderOpen;
    }
    if (state != kSyncPlaying) {
        // Cleared while the group is not playing, so the restart after a resume is not taken for
        // an underrun.
        m_restarted = false;
        return false;
    }
    int32_t processed = 0;
    alGetSourcei(m_source, AL_BUFFERS_PROCESSED, &processed);
    if (anyOpen) {
        for (int32_t k = 0; k < processed; ++k) {
            uint32_t buffer = 0;
            alSourceUnqueueBuffers(m_source, 1, &buffer);
            if (!buffer) continue;
            // Each buffer goes back to the end of the queue as soon as it is refilled, so the two
            // halves keep their order.
            Refill(buffer);
            alSourceQueueBuffers(m_source, 1, &buffer);
        }
        if (sourceState != AL_PLAYING) {
            // The source ran dry before it was refilled (or has just started).
            if (m_restarted) {
                Lock lock(m_mutex);
                // Counted only when the source had already been restarted since the group began to
                // play, so its first start does not add to the total.
                ++m_underruns;
            }
            m_restarted = true;
            alSourcePlay(m_source);
            alSourceListenerMask(m_source, 1);
        }
        return false;
    }
    // With no open track left, played buffers come off without a refill. The group turns to
    // stopped only when the queue is empty, so the last decoded half is heard to its end.
    for (int32_t k = 0; k < processed; ++k) alSourceUnqueueBuffers(m_source, 1, nullptr);
    int32_t queued = 0;
    alGetSourcei(m_source, AL_BUFFERS_QUEUED, &queued);
    if (queued == 0) {
        // Every track has ended and the queued data has played.
        Lock lock(m_mutex);
        m_state = kSyncStopped;
    }
    return false;
}

// ---- the table ----

SyncGroup* Audio_FindSyncGroup(int32_t index) {
    return index >= 0 && static_cast<size_t>(index) < g_groups.size() ? g_groups[static_cast<size_t>(index)]
                                                                       : nullptr;
}

int32_t Audio_CreateSyncGroup(bool loop) {
    size_t slot = 0;
    while (slot < g_groups.size() && g_groups[slot]) ++slot;
    // Each group holds a player thread and a mixer source, made at a script's
    // request: past the cap the request is refused rather than letting a
    // runaway script exhaust the process's threads.
    if (slot >= size_t{kSyncGroupLimit}) {
        printf("Error: no more than %d audio sync groups can exist at once\n", kSyncGroupLimit);
        return -1;
    }
    if (slot == g_groups.size()) g_groups.push_back(nullptr);
    auto* group = new SyncGroup();
    g_groups[slot] = group;
    // A group whose Setup fails still keeps its slot and index. It has been released, so AddTrack
    // refuses sounds and TrackPosition gives -1.
    group->Setup(static_cast<int32_t>(slot), Audio_SyncGroupTrackCapacity(), loop);
    Audio_CheckALError("QBAL_SyncGroupCreate");
    return static_cast<int32_t>(slot);
}

void Audio_DestroySyncGroup(int32_t index) {
    SyncGroup* group = Audio_FindSyncGroup(index);
    if (!group) return;
    group->Shutdown();
    delete group;
    // The slot is emptied, not erased, so the other groups keep their indexes.
    g_groups[static_cast<size_t>(index)] = nullptr;
}

int32_t Audio_PlayInSyncGroup(int32_t groupIndex, int32_t soundId) {
    // A voice id names the sound its voice plays.
    int32_t id = soundId;
    if (id >= kVoiceIdBase) {
        const Voice* v = Audio_FindVoice(id);
        id = v ? v->soundId : -1;
    }
    SoundAsset* s = id >= 0 ? Audio_LookupSound(id) : nullptr;
    if (!s) {
        printf("Error: no sound exists for soundid %d\n", soundId);
        return -1;
    }
    // The player decodes Ogg data itself, from a file or from memory, so sounds meant to play from
    // a ready AL buffer are refused.
    if (!s->streamedExternal && !s->compressed) {
        printf("Error: cannot play uncompressed sounds in a sync group\n");
        return -1;
    }
    const char* known = Audio_GetName(id);
    const std::string name = known ? known : s->name;
    // A sound kept in memory is read from its group's file block, which is there only while the
    // group is loaded.
    if (!Audio_GroupIsLoaded(s->groupId)) {
        printf("%s: Audio Group %d is not loaded\n", name.c_str(), s->groupId);
        return -1;
    }
    SyncGroup* group = Audio_FindSyncGroup(groupIndex);
    // A missing group gives -1 and a group without tracks gives 0. Both skip the two comparisons
    // below, so the first track is free to set the rate and channel count.
    const int32_t groupRate = group ? group->Rate() : -1;
    const int32_t groupChannels = group ? group->Channels() : -1;
    // The asset's rate and channels may not have been read yet, and the comparisons below need
    // them.
    if (s->sampleRate <= 0) Ogg_ReadStreamInfoChecked(s);
    if (groupRate > 0 && groupRate != s->sampleRate) {
        printf("Error: Cannot mix assets of differing sample rates in a sync group.\nNote: Sync group %d uses assets "
               "with a sample rate of %dHz, but asset %s has a sample rate of %dHz\n",
               groupIndex, groupRate, name.c_str(), s->sampleRate);
        return -1;
    }
    if (groupChannels > 0 && groupChannels != s->channels) {
        printf("Error: Cannot mix assets of differing channel formats in a sync group.\nNote: Sync group %d uses "
               "assets with %d channel(s), but asset %s has %d channel(s)\n",
               groupIndex, groupChannels, name.c_str(), s->channels);
        return -1;
    }
    if (s->streamedExternal && s->path.empty()) {
        printf("COggAudio::PlaySound- could not find audio file for sound %s\n", s->name.c_str());
        return -1;
    }
    if (!group) return 0;
    return group->AddTrack(s);
}

void Audio_StartSyncGroup(int32_t index) {
    if (SyncGroup* g = Audio_FindSyncGroup(index)) g->Start();
}
void Audio_StopSyncGroup(int32_t index) {
    if (SyncGroup* g = Audio_FindSyncGroup(index)) g->Stop();
}
void Audio_PauseSyncGroup(int32_t index) {
    if (SyncGroup* g = Audio_FindSyncGroup(index)) g->Pause();
}
void Audio_ResumeSyncGroup(int32_t index) {
    if (SyncGroup* g = Audio_FindSyncGroup(index)) g->Resume();
}

// A paused group counts as playing too; Audio_SyncGroupIsPaused tells the two apart.
bool Audio_SyncGroupIsPlaying(int32_t index) {
    SyncGroup* g = Audio_FindSyncGroup(index);
    const int32_t state = g ? g->GetState() : kSyncStopped;
    return state == kSyncPlaying || state == kSyncPaused;
}

bool Audio_SyncGroupIsPaused(int32_t index) {
    SyncGroup* g = Audio_FindSyncGroup(index);
    return g && g->GetState() == kSyncPaused;
}

double Audio_SyncGroupGetTrackPos(int32_t index) {
    SyncGroup* g = Audio_FindSyncGroup(index);
    return g ? g->TrackPosition() : -1.0;
}

void Audio_SyncGroupDebug(int32_t index) { g_debugGroup = index; }

int32_t Audio_GetSyncGroupDebugTrackCount() {
    SyncGroup* g = Audio_FindSyncGroup(g_debugGroup);
    return g ? g->TrackCount() : 0;
}

// The struct is reset first because GetDebugInfo appends its tracks and returns early for a group
// without a source.
void Audio_GetSyncGroupDebugInfo(SyncGroupDebugInfo* info) {
    *info = SyncGroupDebugInfo{};
    info->groupSlots = static_cast<int32_t>(g_groups.size());
    info->debugIndex = g_debugGroup;
    if (SyncGroup* g = Audio_FindSyncGroup(g_debugGroup)) g->GetDebugInfo(info);
}

void SyncGroups_Update() {
    for (size_t i = 0; i < g_groups.size(); ++i) {
        SyncGroup* g = g_groups[i];
        if (!g) continue;
        // Checked before Poll: once the group is finished, it is shut down and its slot freed for
        // a new one.
        if (g->TakeError()) {
            g->Shutdown();
            delete g;
            g_groups[i] = nullptr;
            continue;
        }
        g->Poll();
    }
}

// Ends every player before the table is emptied, so indexes start from 0 again. The debug index is
// reset too, or it would point at whichever group next takes that slot.
void SyncGroups_DestroyAll() {
    for (SyncGroup*& g : g_groups) {
        if (!g) continue;
        g->Shutdown();
        delete g;
        g = nullptr;
    }
    g_groups.clear();
    g_debugGroup = -1;
}
