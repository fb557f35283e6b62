/*
 * Turns Ogg Vorbis data into mixer buffers, either in one go or piece by piece while a source
 * plays. For streams, the manager maps a source slot to a worker and channel and only posts
 * commands there. The worker's next pass takes them, opens the decoder, primes two buffers and
 * from then on refills whichever buffer the source has finished with. FillBuffer does all stream
 * decoding and handles the loop jump; Service decides when it runs and when a channel closes. News
 * travels back through a channel's active flag and the worker's error text, which the manager's
 * Update reads on the caller's thread.
 */
#include "audio/ogg_stream.h"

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
#include "data/file_access.h"

namespace {
// One flag for all workers, read once at the start of a pass, so a pass already running still
// finishes.
std::atomic<bool> g_suspendRequest{false};
std::atomic<bool> g_mainThreadPolling{false};
std::atomic<int64_t> g_decodeLimit{256LL * 1024 * 1024};
std::atomic<OggVoiceEndedFn> g_voiceEnded{nullptr};

using Lock = std::lock_guard<std::recursive_mutex>;

// Falls back to stereo when the stream info is null; the 4-byte frame in DecompressOgg follows the
// same rule.
int32_t FormatFor(const vorbis_info* info) { return info && info->channels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16; }

// A decoder over a sound's image or file, cleared on every path.
struct TempStream {
    // The decoder keeps a pointer to memory, so both live in one object that must stay in place
    // while the stream is open. The open flag is set only after a successful open, because a
    // failed open leaves nothing for ov_clear to release.
    OggVorbis_File vf{};
    OggMemorySource memory;
    bool open = false;
    ~TempStream() {
        if (open) ov_clear(&vf);
    }
};
}  // namespace

void Ogg_SetVoiceEndedHook(OggVoiceEndedFn hook) { g_voiceEnded.store(hook); }
void Ogg_UseMainThreadPolling(bool on) { g_mainThreadPolling.store(on); }
bool Ogg_MainThreadPolling() { return g_mainThreadPolling.load(); }
bool Ogg_SuspendRequested() { return g_suspendRequest.load(); }
// The ceiling is INT32_MAX because the decoded size is passed to alBufferData as a 32-bit count. A
// limit of 0 or less refuses every sound.
void Ogg_SetDecodeLimit(int64_t bytes) { g_decodeLimit.store(std::clamp<int64_t>(bytes, 0, INT32_MAX)); }
int64_t Ogg_DecodeLimit() { return g_decodeLimit.load(); }

// ---- whole sounds ----

uint32_t DecompressOgg(SoundAsset* sound) {
    if (!sound || !sound->data || sound->size <= 0) return 0;
    printf("Decoding ogg %s ...\n", sound->name.c_str());
    TempStream s;
    s.memory = {sound->data, sound->size, 0};
    const int r = ov_open_callbacks(&s.memory, &s.vf, nullptr, 0, Ogg_MemCallbacks());
    if (r < 0) {
        printf("Error %d opening ogg stream for %s\n", r, sound->name.c_str());
        return 0;
    }
    s.open = true;
    const vorbis_info* info = ov_info(&s.vf, -1);
    const int64_t total = ov_pcm_total(&s.vf, -1);
    // Bytes per frame: 2 for mono, 4 for 16-bit stereo. Ten seconds of stereo at 44100 Hz is
    // 441000 frames, so 1764000 bytes are expected.
    const int64_t frame = info && info->channels == 1 ? 2 : 4;
    // A forged or unseekable stream's total is refused like a failed
    // allocation, as is anything above the decode limit.
    const long long size = total < 0 || total > INT64_MAX / frame ? -1LL : static_cast<long long>(frame * total);
    // A size of -1 or 0 gives no block, so an empty stream takes the same failure path as one that
    // is too large.
    void* block = size > 0 && size <= Ogg_DecodeLimit() ? Audio_AlignedAlloc(static_cast<size_t>(size), 16) : nullptr;
    if (!block || !info) {
        printf("ERROR: failed to allocate buffer of %lld bytes for sound %s\n", size, sound->name.c_str());
        return 0;
    }
    int64_t n = 0;
    int link = 0;
    // One read may return far less than was asked for, so reads repeat until the expected size is
    // reached. An error or an early end stops the loop but keeps what was decoded: the buffer is
    // then made from n bytes, not from the expected size.
    while (n < size) {
        const long got = Ogg_Read(&s.vf, static_cast<char*>(block) + n, static_cast<int>(std::min<int64_t>(size - n, INT32_MAX)), &link);
        if (got < 0) printf("ov_read error: %ld\n", got);
        if (got <= 0) break;
        n += got;
    }
    if (n != size) printf("Ogg unexpected decompressed size: %d (expected: %lld)\n", static_cast<int>(n), size);
    uint32_t buffer = 0;
    alGenBuffers(1, &buffer);
    alBufferData(buffer, FormatFor(info), block, static_cast<int32_t>(n), static_cast<int32_t>(info->rate));
    if (Audio_CheckALError("DecompressOgg: alBufferData") != AL_NO_ERROR || !buffer) {
        // Nothing decoded (or no mixer): no buffer, and the block goes.
        if (buffer) alDeleteBuffers(1, &buffer);
        Audio_AlignedFree(block);
        return 0;
    }
    // From here the buffer owns the block, which is why the failure path above frees it and this
    // one must not.
    alBufferOwnData(buffer);
    return buffer;
}

// The sound must not be null. The caller closes the file unless ov_open succeeds, after which
// ov_clear closes it.
FILE* Ogg_OpenSoundFile(const SoundAsset* sound) {
    if (sound->resolvedPath) return fopen(sound->path.c_str(), "rb");
    char full[kLoadSavePathMax];
    return LoadSave_MakeBundlePath(full, sound->path.c_str()) == 0 ? fopen(full, "rb") : nullptr;
}

// The sound's fields are written only once the stream has opened and its info is known; every
// earlier return leaves them as they were.
void Ogg_ReadStreamInfo(SoundAsset* sound) {
    if (!sound) return;
    TempStream s;
    if (sound->streamedExternal) {
        if (sound->path.empty()) {
            printf("Warning: No path found for asset '%s'\n", sound->name.c_str());
            return;
        }
        FILE* f = Ogg_OpenSoundFile(sound);
        if (!f) return;
        // A failed ov_open does not take the file over, so it is closed here; after success the
        // TempStream closes it through ov_clear.
        if (ov_open(f, &s.vf, nullptr, 0) < 0) {
            fclose(f);
            return;
        }
    } else {
        s.memory = {sound->data, sound->size, 0};
        if (!sound->data || ov_open_callbacks(&s.memory, &s.vf, nullptr, 0, Ogg_MemCallbacks()) < 0) return;
    }
    s.open = true;
    const int64_t total = ov_pcm_total(&s.vf, -1);
    const vorbis_info* info = ov_info(&s.vf, -1);
    if (!info) return;
    sound->sampleRate = static_cast<int32_t>(info->rate);
    sound->channels = info->channels;
    // An unseekable stream stores the negative code OV_EINVAL here and gets length 0. Otherwise
    // 441000 samples at 44100 Hz give a length of 10 seconds.
    sound->totalSamples = total;
    sound->length = total == OV_EINVAL || info->rate <= 0 ? 0.0f
                                                          : static_cast<float>(total) / static_cast<float>(info->rate);
}

void Ogg_ReadStreamInfoChecked(SoundAsset* sound) {
    if (sound && sound->streamedExternal && sound->path.empty()) {
        printf("Warning: No path found for asset '%s'\n", sound->name.c_str());
        return;
    }
    Ogg_ReadStreamInfo(sound);
}

// ---- channels ----

SOggChannel::SOggChannel() = default;

SOggChannel::~SOggChannel() {
    // The mixer buffers go before the block whose halves hold their samples.
    if (buffersMade) alDeleteBuffers(2, buffers);
    Audio_AlignedFree(block);
    if (decoderOpen) ov_clear(&decoder);
}

bool SOggChannel::Open(uint32_t id) {
    sourceId = id;
    // Takes any error left by earlier calls, so that the check after alGenBuffers speaks for that
    // call alone.
    Audio_CheckALError("SOggChannel before alGenBuffers");
    alGenBuffers(2, buffers);
    if (Audio_CheckALError("SOggChannel alGenBuffers") != AL_NO_ERROR || !buffers[0] || !buffers[1]) return false;
    buffersMade = true;
    block = static_cast<uint8_t*>(Audio_AlignedAlloc(2 * kOggHalfBytes, 16));
    // Each half backs the buffer of the same index for the channel's whole life; FillBuffer relies
    // on that pairing.
    if (!block) return false;
    halves[0] = block;
    halves[1] = block + kOggHalfBytes;
    return true;
}

bool SOggChannel::OpenMemory(SOggThread* worker) {
    // A missing sound or image becomes a source of size 0, so the open fails in the decoder and is
    // reported like any other bad stream. The source is a member because the decoder reads through
    // its address until ov_clear.
    memory = {sound ? sound->data : nullptr, sound && sound->data ? sound->size : 0, 0};
    const int r = ov_open_callbacks(&memory, &decoder, nullptr, 0, Ogg_MemCallbacks());
    if (r < 0) {
        worker->Error("ov_open_callbacks returned %d -> %s\n", r, Ogg_ErrorText(r));
        return false;
    }
    decoderOpen = true;
    state = kOggOpen;
    return true;
}

bool SOggChannel::OpenFile(const SoundAsset* sound, SOggThread* worker) {
    FILE* f = Ogg_OpenSoundFile(sound);
    if (!f) {
        worker->Error("Could not open Ogg file %s\n", sound->path.c_str());
        return false;
    }
    const int r = ov_open(f, &decoder, nullptr, 0);
    if (r < 0) {
        fclose(f);
        worker->Error("ov_open returned %d -> %s\n", r, Ogg_ErrorText(r));
        return false;
    }
    decoderOpen = true;
    state = kOggOpen;
    return true;
}

// Releases the stream but keeps the mixer buffers and the block for the next play. It leaves the
// active flag alone, so callers clear that themselves when the voice is to be let go. Closing a
// closed channel does nothing.
void SOggChannel::Close(SOggThread* worker) {
    if (state == kOggClosed) return;
    if (sourceId != 0xFFFFFFFFu) {
        // Stopping comes first: it marks all queued buffers as processed, and only processed
        // buffers can be unqueued.
        alSourceStop(sourceId);
        alSourceHoldEnd(sourceId, false);
        int32_t queued = 0;
        alGetSourcei(sourceId, AL_BUFFERS_QUEUED, &queued);
        Lock lock(worker->mutex);
        for (int32_t i = 0; i < queued; ++i) alSourceUnqueueBuffers(sourceId, 1, nullptr);
        marks.clear();
    }
    if (decoderOpen) ov_clear(&decoder);
    decoderOpen = false;
    // The info belongs to the decoder just cleared, so the pointer must not outlive it.
    info = nullptr;
    state = kOggClosed;
    buffersProcessed = 0;
}

// Converts seconds to a frame and keeps it at least one frame before the loop end, so the loop is
// never empty. At 44100 Hz, 1.5 s is frame 66150; with the loop end at 44100 it becomes 44099.
// Until Start has read a rate the call does nothing, and Start then takes the points from the
// voice.
void SOggChannel::SetLoopStart(double seconds) {
    if (rate <= 0) return;
    const int64_t e = loopEnd > 0 ? loopEnd : totalSamples;
    const double v = std::floor(rate * seconds);
    // Negative and NaN values become 0. The 9.0e18 test keeps the cast within int64_t, whose
    // maximum is about 9.22e18.
    const int64_t wanted = v > 0 ? (v < 9.0e18 ? static_cast<int64_t>(v) : INT64_MAX) : 0;
    loopStart = std::min(e < 2 ? 0 : e - 1, wanted);
}

void SOggChannel::SetLoopEnd(double seconds) {
    if (rate <= 0) return;
    const double f = std::floor(rate * seconds);
    int64_t v = f > 0 ? (f < 9.0e18 ? static_cast<int64_t>(f) : INT64_MAX) : 0;
    // Zero stands for the end of the stream.
    if (v == 0) v = totalSamples;
    // Keeps the end between loopStart + 1 and the stream's total. With a total of 100000, a start
    // of 66150 and a wanted end of 44100, the result is 66151.
    loopEnd = std::min(totalSamples, std::max(v, std::min(totalSamples, loopStart + 1)));
}

bool SOggChannel::Prime(SOggThread* worker) {
    currentHalf = 0;
    // Read once so that both fills agree, even if SetLooping changes the state between them.
    const bool looping = state == kOggLooping;
    if (FillBuffer(worker, buffers[0], looping) <= 0) return false;
    const int32_t second = FillBuffer(worker, buffers[1], looping);
    // The hold is set before playing even when a short sound fits in the first buffer. Service
    // drops it once a later fill returns nothing, and only then can the stream end.
    alSourceHoldEnd(sourceId, true);
    alSourceQueueBuffers(sourceId, second > 0 ? 2 : 1, buffers);
    // Each alSourcePlay in this code is preceded by setting the listener mask, which applies to
    // the play that follows.
    alSetPlayListenerMask(listenerMask);
    alSourcePlay(sourceId);
    return true;
}

// Takes a channel whose decoder is open to a playing source. Loop points and position must be set
// before Prime, since the first fill already uses them.
void SOggChannel::Start(SOggThread* worker) {
    state = loop ? kOggLooping : kOggPlaying;
    {
        Lock lock(worker->mutex);
        info = ov_info(&decoder, -1);
        rate = info ? static_cast<int32_t>(info->rate) : 0;
    }
    buffersProcessed = 0;
    // Drops any older error, so the two reports below concern their own calls.
    alGetError();
    alSourcei(sourceId, AL_BUFFER, 0);
    if (const int32_t e = alGetError()) worker->Error("AL Error %x detaching buffer", e);
    // Looping is done by FillBuffer within the decoded data. A looping source would repeat its
    // queue and not hand buffers back as processed.
    alSourcei(sourceId, AL_LOOPING, 0);
    if (const int32_t e = alGetError()) worker->Error("AL Error %x set looping to false", e);
    if (startOffsetMs > 0) {
        const int64_t m = Ogg_TimeTotalMs(&decoder);
        if (startOffsetMs < m) {
            Ogg_TimeSeekMs(&decoder, startOffsetMs);
        } else {
            // A start at or past the end goes to the end: 12000 ms in a 10000 ms stream becomes
            // 10000. Prime then reads nothing and the channel closes, even for a looping voice,
            // because the position is no longer below the loop end.
            startOffsetMs = static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(m, 0), INT32_MAX));
            Ogg_SeekToEnd(&decoder);
        }
    }
    decoderPosition = ov_pcm_tell(&decoder);
    {
        Lock lock(worker->mutex);
        totalSamples = ov_pcm_total(&decoder, -1);
        // The full range is set first, so that SetLoopStart is clamped against this stream's end
        // and not the previous one's.
        loopStart = 0;
        loopEnd = totalSamples;
        if (voice) {
            SetLoopStart(voice->GetLoopStart());
            SetLoopEnd(voice->GetLoopEnd());
        }
    }
    if (!Prime(worker)) {
        Close(worker);
        Lock lock(worker->mutex);
        // Clearing active is what lets Update reset the voice.
        active = false;
    }
}

// Decodes up to 16384 bytes into the buffer's half, jumping back at the loop end as often as
// needed, and returns the bytes stored. Both the end of the stream and a decoder error return 0,
// which Service treats as the end. The buffer must be off the queue, and queuing it is left to the
// caller.
int32_t SOggChannel::FillBuffer(SOggThread* worker, uint32_t buffer, bool looping) {
    // Each buffer has its own half, so a half is rewritten only while its
    // buffer is off the queue.
    const int32_t h = buffer == buffers[1] ? 1 : 0;
    uint8_t* out = halves[h];
    // Bytes per frame, used to convert between the byte count sum and the frame positions p, t, ls
    // and le.
    const int64_t f = 2LL * (info ? info->channels : 2);
    int64_t p = decoderPosition;
    int64_t ls, le;
    {
        Lock lock(worker->mutex);
        // Copied together under the mutex, so one fill works with a matching pair of loop points;
        // a change from the main thread counts from the next fill.
        ls = loopStart;
        le = loopEnd > 0 ? loopEnd : totalSamples;
    }
    std::vector<OggBufferMark> bufferMarks{{0, p}};
    int64_t sum = 0;
    int link = 0;
    for (;;) {
        // A position at or past the loop end is outside the loop: such a stream plays on to its
        // real end and stops there.
        const bool in = looping && ls <= p && p < le;
        int64_t request = kOggHalfBytes - sum;
        // Reads no further than the loop end. In stereo, with an empty half and 1000 frames left
        // in the loop, this is min(4096, 1000) x 4 = 4000 bytes; after the jump 3096 frames of the
        // half remain to be filled from the loop start.
        if (in) request = std::min(kOggHalfBytes / f - sum / f, le - p) * f;
        const long r = Ogg_Read(&decoder, reinterpret_cast<char*>(out + sum), static_cast<int>(request), &link);
        if (r < 0) {
            worker->Error("ov_read returned %ld -> %s\n", r, Ogg_ErrorText(static_cast<int32_t>(r)));
            currentHalf ^= 1;
            // Data already decoded in this fill is dropped: it is neither given to the buffer nor
            // marked.
            return 0;
        }
        // Back to the loop start with a mark there; false when the seek failed.
        auto jump = [&](int64_t* t) {
            const int e = ov_pcm_seek(&decoder, ls);
            if (e != 0) {
                worker->Error("ov_pcm_seek returned %d -> %s\n", e, Ogg_ErrorText(e));
                return false;
            }
            *t = ov_pcm_tell(&decoder);
            // The mark holds the position the decoder reports after the seek. In the 1000-frame
            // case above it is offset 1000 with the loop start as its position.
            bufferMarks.push_back({sum / f, *t});
            return true;
        };
        int64_t t = p;
        if (r == 0) {
            // The data ran out before the loop end was reached, so an active loop jumps back here
            // too.
            if (!in || !jump(&t)) break;
            // Without this test, a loop start that yields no data would jump to itself forever.
            if (p == ls) break;  // nothing to read at the loop start either
        } else {
            sum += r;
            t = ov_pcm_tell(&decoder);
            // Only a read that crosses the loop end jumps. If the seek fails, the loop ends but
            // the data read so far is still used.
            if (looping && p < le && t >= le && !jump(&t)) break;
        }
        if (sum >= kOggHalfBytes) break;
        p = t;
    }
    if (sum > 0) {
        Lock lock(worker->mutex);
        alBufferData(buffer, FormatFor(info), out, static_cast<int32_t>(sum), info ? static_cast<int32_t>(info->rate) : 0);
        // Asked of the decoder again, because the loop may have left after a jump without updating
        // p. The next fill starts here.
        decoderPosition = ov_pcm_tell(&decoder);
        // One list per filled buffer, in queue order; Service drops the front list when it
        // unqueues the oldest buffer.
        marks.push_back(std::move(bufferMarks));
    }
    currentHalf ^= 1;
    return static_cast<int32_t>(sum);
}

// ---- workers ----

void SOggThread::Error(const char* format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    Lock lock(mutex);
    errorPending = true;
    const size_t room = errorText.size() < 2047 ? 2047 - errorText.size() : 0;
    errorText.append(text, std::min(room, strlen(text)));
}

bool SOggThread::Start(int32_t t, int32_t w, int32_t c, const uint32_t* sourceIds, int32_t sourceCount) {
    // The last slot must lie inside the source table. Worker 1 of 4 with 3 channels serves slots
    // 1, 5 and 9, so it needs at least 10 sources. On false the worker stays unstarted and
    // GetChannel gives null.
    if (c <= 0 || !sourceIds || t + w * (c - 1) >= sourceCount) return false;
    Lock lock(mutex);
    threadIndex = t;
    bool made = true;
    for (int32_t k = 0; k < c; ++k) {
        auto channel = std::make_unique<SOggChannel>();
        channel->sourceSlot = t + k * w;
        // Open stands before the && so that every channel is opened even after one has failed.
        made = channel->Open(sourceIds[channel->sourceSlot]) && made;
        channels.push_back(std::move(channel));
    }
    snapshot.assign(static_cast<size_t>(c), 0);
    stopRequest = false;
    suspended = false;
    errorPending = false;
    errorText.clear();
    started = true;
    if (!made) {
        printf("Error: Ogg thread was not created, swapping to main thread polling\n");
        g_mainThreadPolling = true;
    }
    // Fixed for this worker from here on; changing the global setting later affects only workers
    // started afterwards.
    polled = g_mainThreadPolling.load();
    if (!polled) {
        try {
            // The mutex is still held, so the thread's first pass waits at its lock until this
            // set-up is complete.
            thread = std::thread([this] { Main(); });
        } catch (const std::system_error&) {
            // No thread: the main thread runs this worker's passes instead.
            polled = true;
        }
    }
    return true;
}

// Passes are spaced 16 ms from start to start: one taking 5 ms is followed by 11 ms of sleep, and
// one taking 20 ms by the next pass at once, with no catching up. A full stereo half at 44100 Hz
// lasts about 93 ms, which leaves several passes to refill it.
void SOggThread::Main() {
    using Clock = std::chrono::steady_clock;
    auto t0 = Clock::now();
    while (Service() != 1) {
        const auto next = t0 + std::chrono::milliseconds(16);
        if (next > Clock::now()) std::this_thread::sleep_until(next);
        t0 = Clock::now();
    }
}

void SOggThread::Shutdown() {
    if (!started) return;
    {
        Lock lock(mutex);
        stopRequest = true;
    }
    // The mutex is released before the join because the last pass needs it to close the channels.
    // They are destroyed only after that pass.
    if (thread.joinable()) thread.join();
    else Service();  // a polled worker closes its channels here
    channels.clear();
    snapshot.clear();
    started = false;
    polled = false;
}

// Posts a play for the next pass. It assigns the command, replacing anything still waiting, while
// the flags after it are added. A looping voice starting at 2.5 s posts 0x01 + 0x10 + 0x02 = 0x13.
// The sound must not be null.
void SOggThread::Play(SOggChannel* ch, SoundAsset* sound, Voice* voice) {
    Lock lock(mutex);
    ch->command = kOggCmdPlay;
    ch->listenerMask = voice ? voice->GetListenerMask() : 1;
    const double s = voice ? voice->GetStartOffset() : 0.0;
    ch->pendingTrackPosition = static_cast<float>(s);
    if (s > 0) ch->command |= kOggCmdSeek;
    if (voice && voice->loop) ch->command |= kOggCmdLoop;
    ch->pendingSound = sound;
    ch->pendingVoice = voice;
    // Set when posting, not when playback begins, so that Update does not reset the voice while
    // the command waits.
    ch->active = true;
    ch->buffersProcessed = 0;
    alBufferName(ch->buffers[0], sound->name.c_str());
    alBufferName(ch->buffers[1], sound->name.c_str());
}

// Works in two rounds: first the commands taken from each channel, then the upkeep of every open
// stream. The mutex is held only for short stretches, so decoding does not block callers posting
// commands.
int32_t SOggThread::Service() {
    // Doubles as the answer Suspend waits for. A suspended pass returns before taking commands, so
    // they stay posted.
    suspended = g_suspendRequest.load();
    if (suspended) return 0;
    bool stop;
    {
        Lock lock(mutex);
        stop = stopRequest;
        for (size_t i = 0; i < channels.size(); ++i) {
            SOggChannel* ch = channels[i].get();
            // Taking and clearing a command under one lock means that anything posted later waits
            // for the next pass.
            snapshot[i] = ch->command;
            if (ch->command) {
                ch->sound = ch->pendingSound;
                ch->voice = ch->pendingVoice;
                const double ms = static_cast<double>(ch->pendingTrackPosition) * 1000.0;
                // Seconds to milliseconds, 2.5 giving 2500. Negative and NaN positions become 0,
                // and large ones stop at the 32-bit maximum.
                ch->startPositionMs = ms > 0 ? static_cast<int32_t>(std::min(ms, 2147483647.0)) : 0;
            }
            ch->command = 0;
        }
    }
    if (stop) {
        Lock lock(mutex);
        for (auto& ch : channels) {
            if (ch->state != kOggClosed) ch->Close(this);
            ch->active = false;
        }
        return 1;
    }
    for (size_t i = 0; i < channels.size(); ++i) {
        SOggChannel* ch = channels[i].get();
        const uint8_t c = snapshot[i];
        const int32_t state = ch->state;
        if (state == kOggOpening) continue;
        if (state == kOggOpen) {
            ch->Start(this);
            continue;
        }
        if (state == kOggClosed && c == 0) continue;
        // A play on a busy channel closes the old stream first, since the decoder, source and
        // buffers are shared by both.
        if ((c == kOggCmdStop || (c & kOggCmdPlay)) && state != kOggClosed) ch->Close(this);
        if (c == kOggCmdStop) {
            Lock lock(mutex);
            // Needed for a closed channel too: a stop posted before the worker saw the play
            // replaces it, and active would otherwise stay set from Play.
            ch->active = false;
        }
        if (c & kOggCmdPlay) {
            ch->state = kOggOpening;
            ch->loop = (c & kOggCmdLoop) ? 1 : 0;
            ch->startOffsetMs = (c & kOggCmdSeek) ? ch->startPositionMs : 0;
            bool opened = false;
            if (ch->sound && ch->sound->streamedExternal) opened = ch->OpenFile(ch->sound, this);
            else if (ch->sound) opened = ch->OpenMemory(this);
            if (opened && ch->state == kOggOpen) {
                ch->Start(this);
                // Start sets the source playing, so a start in pause is a pause straight after it.
                // When Prime found no data the channel is closed again and there is nothing to
                // pause.
                if ((c & kOggCmdPaused) && ch->state != kOggClosed) alSourcePause(ch->sourceId);
            } else {
                if (ch->decoderOpen) ov_clear(&ch->decoder);
                ch->decoderOpen = false;
                ch->state = kOggClosed;
                // Nothing will play: the tick frees the voice.
                Lock lock(mutex);
                ch->active = false;
                continue;
            }
        } else if ((c & kOggCmdSeek) && ch->state != kOggClosed) {
            int32_t before = 0;
            // Remembered because Prime plays the source, and a paused stream must be paused again
            // after the seek.
            alGetSourcei(ch->sourceId, AL_SOURCE_STATE, &before);
            alSourceStop(ch->sourceId);
            int32_t queued = 0;
            alGetSourcei(ch->sourceId, AL_BUFFERS_QUEUED, &queued);
            {
                Lock lock(mutex);
                for (int32_t k = 0; k < queued; ++k) alSourceUnqueueBuffers(ch->sourceId, 1, nullptr);
                ch->buffersProcessed = 0;
                ch->marks.clear();
            }
            Ogg_TimeSeekMs(&ch->decoder, ch->startPositionMs);
            // FillBuffer starts from this value, so it must follow the seek before Prime runs.
            ch->decoderPosition = ov_pcm_tell(&ch->decoder);
            // A seek back into an ended stream has data again.
            if (ch->state == kOggEnded) ch->state = ch->loop ? kOggLooping : kOggPlaying;
            if (!ch->Prime(this)) {
                ch->Close(this);
                Lock lock(mutex);
                ch->active = false;
            } else {
                alSourcef(ch->sourceId, AL_SAMPLE_OFFSET, 0.0f);
                if (before == AL_PAUSED) alSourcePause(ch->sourceId);
            }
        }
    }
    for (auto& chp : channels) {
        SOggChannel* ch = chp.get();
        if (ch->state == kOggClosed) continue;
        int32_t processed = 0;
        alGetSourcei(ch->sourceId, AL_BUFFERS_PROCESSED, &processed);
        for (int32_t k = 0; k < processed; ++k) {
            uint32_t buffer = 0;
            {
                Lock lock(mutex);
                alSourceUnqueueBuffers(ch->sourceId, 1, &buffer);
                if (!ch->marks.empty()) ch->marks.pop_front();
            }
            ++ch->buffersProcessed;
            if (!buffer) continue;
            // An ended stream only gives its buffers back. A buffer that cannot be refilled stays
            // off the queue, and what is still queued plays out.
            if (ch->state == kOggEnded || ch->FillBuffer(this, buffer, ch->state == kOggLooping) <= 0) {
                if (ch->state != kOggEnded) {
                    ch->state = kOggEnded;
                    // The last data is queued: running out now is the end.
                    alSourceHoldEnd(ch->sourceId, false);
                }
            } else {
                alSourceQueueBuffers(ch->sourceId, 1, &buffer);
            }
        }
        int32_t sourceState = 0;
        // Asked after the refills. Stopped then means either that the last data has played or that
        // the source ran dry; a paused source is left alone.
        alGetSourcei(ch->sourceId, AL_SOURCE_STATE, &sourceState);
        if (sourceState != AL_STOPPED) continue;
        if (ch->state == kOggEnded) {
            ch->Close(this);
            Lock lock(mutex);
            ch->active = false;
            if (ch->voice) {
                // The hook runs with this worker's mutex held and before playing is cleared, on
                // the worker's thread or, when polled, on the thread calling Update.
                if (OggVoiceEndedFn hook = g_voiceEnded.load()) hook(ch->voice);
                ch->voice->playing = false;
            }
        } else {
            // An underrun: the source ran dry before new data was queued.
            alSetPlayListenerMask(ch->listenerMask);
            alSourcePlay(ch->sourceId);
        }
    }
    return 0;
}

// A polled pass runs inside this lock and takes the mutex again, which works because it is
// recursive.
void SOggThread::Tick() {
    Lock lock(mutex);
    if (errorPending) {
        printf("Error (thread index %d): ", threadIndex);
        printf("%s", errorText.c_str());
        errorText.clear();
        errorPending = false;
    }
    if (polled) {
        const int64_t now = AudioClock_Now();
        // True from exactly 16 ms on: a gap of 15999999 ns waits, 16000000 ns runs a pass.
        if (now - lastPoll > kOggPollNanoseconds - 1) {
            lastPoll = now;
            Service();
        }
    }
}

// ---- the manager ----

void COggAudio::Init(int32_t workers, int32_t sources, const uint32_t* sourceIds, Voice* const* voices) {
    Shutdown();
    m_sources = std::max(sources, 0);
    // Both tables are kept by pointer, so they must outlive the workers.
    m_sourceIds = sourceIds;
    m_voices = voices;
    const int32_t w = std::max(workers, 1);
    for (int32_t i = 0; i < w; ++i) m_workers.push_back(std::make_unique<SOggThread>());
    // Rounded down to equal shares: 10 sources and 4 workers give 4 x 2 = 8, so slots 8 and 9 get
    // no channel.
    m_served = w * (m_sources / w);
}

void COggAudio::Shutdown() {
    for (auto& worker : m_workers) worker->Shutdown();
    m_workers.clear();
    m_served = 0;
}

// With 4 workers, slot 6 maps to worker 2 (6 % 4) and its channel 1 (6 / 4). An unstarted worker
// is started here, so any call through WithChannel, even a stop, can start one.
SOggChannel* COggAudio::GetChannel(int32_t slot, SOggThread** worker) {
    if (m_workers.empty() || slot < 0 || slot >= m_served) return nullptr;
    const int32_t w = WorkerCount();
    SOggThread* t = m_workers[static_cast<size_t>(slot % w)].get();
    if (!t->started) t->Start(slot % w, w, m_sources / w, m_sourceIds, m_sources);
    const auto index = static_cast<size_t>(slot / w);
    if (!t->started || index >= t->channels.size()) return nullptr;
    if (worker) *worker = t;
    return t->channels[index].get();
}

SOggChannel* COggAudio::FindChannel(int32_t slot, int32_t) {
    if (m_workers.empty() || slot < 0 || slot >= m_served) return nullptr;
    const int32_t w = WorkerCount();
    SOggThread* t = m_workers[static_cast<size_t>(slot % w)].get();
    const auto index = static_cast<size_t>(slot / w);
    return t->started && index < t->channels.size() ? t->channels[index].get() : nullptr;
}

int32_t COggAudio::PlaySound(SoundAsset* sound, Voice* voice, int32_t syncGroup) {
    if (!sound) return -1;
    if (sound->streamedExternal && sound->path.empty()) {
        printf("COggAudio::PlaySound- could not find audio file for sound %s\n", sound->name.c_str());
        return -1;
    }
    if (syncGroup != -1) return 0;  // no sync-group table yet
    SOggThread* t = nullptr;
    SOggChannel* ch = voice ? GetChannel(voice->sourceSlot, &t) : nullptr;
    if (!ch) return -1;
    t->Play(ch, sound, voice);
    return voice->sourceSlot / WorkerCount();
}

// Runs `change` on the slot's channel under its worker's mutex; nothing for
// a slot without a channel.
template <typename Change>
void COggAudio::WithChannel(int32_t slot, Change change) {
    // The change runs with the mutex held, so a pass sees either all of it or none.
    SOggThread* t = nullptr;
    SOggChannel* ch = GetChannel(slot, &t);
    if (!ch) return;
    Lock lock(t->mutex);
    change(ch);
}

void COggAudio::StopChannel(int32_t slot) {
    // Assigned, not added: a play that has not been taken yet is cancelled.
    WithChannel(slot, [](SOggChannel* ch) { ch->command = kOggCmdStop; });
}

void COggAudio::SetTrackPosition(int32_t slot, double seconds) {
    WithChannel(slot, [seconds](SOggChannel* ch) {
        // Added to the command, so a play still waiting is kept and starts from this position.
        ch->command |= kOggCmdSeek;
        ch->pendingTrackPosition = static_cast<float>(seconds);
    });
}

void COggAudio::PauseChannel(int32_t slot) {
    WithChannel(slot, [](SOggChannel* ch) {
        int32_t state = 0;
        alGetSourcei(ch->sourceId, AL_SOURCE_STATE, &state);
        // A playing source pauses at once. If the play is still waiting, the pause travels with it
        // as a flag.
        if (state == AL_PLAYING) alSourcePause(ch->sourceId);
        else if (state != AL_PAUSED && (ch->command & kOggCmdPlay)) ch->command |= kOggCmdPaused;
    });
}

void COggAudio::ResumeChannel(int32_t slot, Voice* voice) {
    WithChannel(slot, [voice](SOggChannel* ch) {
        int32_t state = 0;
        alGetSourcei(ch->sourceId, AL_SOURCE_STATE, &state);
        if (state == AL_PAUSED) {
            alSetPlayListenerMask(voice ? voice->GetListenerMask() : ch->listenerMask.load());
            alSourcePlay(ch->sourceId);
        } else if (state != AL_PLAYING && (ch->command & kOggCmdPlay)) {
            // Withdraws a pause that was still waiting along with its play.
            ch->command &= static_cast<uint8_t>(~kOggCmdPaused);
        }
    });
}

void COggAudio::SetLooping(int32_t slot, bool flag) {
    WithChannel(slot, [flag](SOggChannel* ch) {
        ch->loop = flag ? 1 : 0;
        const int32_t state = ch->state;
        // Takes effect at the next fill; data already queued is unchanged. An ended stream keeps
        // its state and is not revived.
        if (state == kOggPlaying || state == kOggLooping) ch->state = flag ? kOggLooping : kOggPlaying;
    });
}

void COggAudio::SetLoopStart(int32_t slot, double seconds) {
    WithChannel(slot, [seconds](SOggChannel* ch) { ch->SetLoopStart(seconds); });
}

void COggAudio::SetLoopEnd(int32_t slot, double seconds) {
    WithChannel(slot, [seconds](SOggChannel* ch) { ch->SetLoopEnd(seconds); });
}

// Returns once each threaded worker has begun a pass that saw the request, so its earlier pass is
// finished. Do not call it holding a worker's mutex: a pass blocked on that mutex would never
// answer. Sources are not paused, so queued data plays on, and one that runs dry is restarted by a
// pass after Resume.
void COggAudio::Suspend() {
    g_suspendRequest = true;
    for (auto& t : m_workers) {
        if (!t->started || !t->thread.joinable()) continue;
        while (!t->suspended.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        printf("Ogg thread %d suspended\n", t->threadIndex);
    }
}

void COggAudio::Resume() { g_suspendRequest = false; }

bool COggAudio::ReleaseSound(const SoundAsset* sound) {
    // Two rounds make it all or nothing: when one channel still uses the sound, no channel has
    // forgotten it yet.
    for (auto& t : m_workers) {
        Lock lock(t->mutex);
        for (auto& ch : t->channels)
            if (ch->sound == sound && ch->state != kOggClosed) return false;
    }
    for (auto& t : m_workers) {
        Lock lock(t->mutex);
        for (auto& ch : t->channels)
            if (ch->sound == sound) ch->sound = nullptr;
    }
    return true;
}

void COggAudio::Update() {
    for (auto& t : m_workers) {
        if (!t->started) continue;
        // Comes first, so a polled pass that clears active is acted on in this same update.
        t->Tick();
        if (!m_voices) continue;
        for (auto& ch : t->channels) {
            if (ch->sourceSlot < 0 || ch->sourceSlot >= m_sources) continue;
            Voice* v = m_voices[ch->sourceSlot];
            // Slots are shared with voices that are not streamed, and those are left alone.
            if (!v || !v->playing || !v->streamed) continue;
            Lock lock(t->mutex);
            // Reset runs with the worker's mutex held.
            if (!ch->active) v->Reset();
        }
    }
}
