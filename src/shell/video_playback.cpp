/*
 * Turns a file name into a running video: the path is resolved, a decoder is opened, and a
 * per-frame update then moves a position in seconds and takes the pictures it has reached. The
 * upper half is a playback object; the lower half wraps one instance in free functions and keeps
 * its state, loop flag and volume in s_player. Sound blocks travel from the decoder through
 * m_queued onto a mixer source, whose progress then drives the position. Without calls to
 * Video_Update an opened file neither posts its start nor reaches its end.
 */
#include "shell/video_playback.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "audio/audio_interface.h"
#include "audio/mixer.h"
#include "core/console.h"
#include "core/timing.h"
#include "data/async_request.h"
#include "data/ds_tables.h"
#include "data/file_access.h"
#include "shell/touch_trace.h"

namespace {
int64_t HostClock() { return FixedClock_Active() ? FixedClock_Now() : Timing_Time(); }
int64_t (*s_clock)() = HostClock;

bool IsRegularFile(const char* path) {
    struct stat st {};
    // A directory fails S_ISREG, so a name that matches a folder falls through to the next
    // candidate.
    return path[0] && stat(path, &st) == 0 && S_ISREG(st.st_mode);
}
}  // namespace

void Video_SetClock(int64_t (*clock)()) { s_clock = clock ? clock : HostClock; }

bool Video_ResolvePath(const std::string& name, std::string* out) {
    char full[kLoadSavePathMax];
    out->clear();
    if (name.empty()) return false;
    // The bundle's file of that name, then the one under "games/" (the
    // program directory is the bundle here), then the name as given, which
    // must lie in the save area (or the bundle, tried first).
    const std::string candidates[2] = {name, "games/" + name};
    // A name starting with a slash skips the "games/" form, which would only prefix an absolute
    // path.
    for (int i = 0; i < (name[0] == '/' ? 1 : 2); ++i) {
        if (LoadSave_MakeBundlePathAsGiven(full, candidates[i].c_str()) == 0 && IsRegularFile(full)) {
            *out = full;
            return true;
        }
    }
    *out = name;
    if (LoadSave_MakeSavePath(full, name.c_str()) == 0 && IsRegularFile(full)) {
        *out = full;
        return true;
    }
    return false;
}

// ---- VideoPlayback ----

int64_t VideoPlayback::Now() const { return m_clock ? m_clock() : s_clock(); }

// The source is stopped and its buffers unqueued before the source itself is deleted, since a
// buffer still attached to a source cannot be deleted.
VideoPlayback::~VideoPlayback() {
    DropSound();
    if (m_source) alDeleteSources(1, &m_source);
    m_decoder.reset();  // joins the worker
}

bool VideoPlayback::Open(const std::string& path, bool sound, std::string* error) {
    m_decoder = VideoDecoder::Open(path, error);
    if (!m_decoder) return false;
    if (sound && m_decoder->HasSound() && !Audio_IsDisabled() && Audio_Interface_Running()) {
        alGenSources(1, &m_source);
        // Without a source the video still plays: a zero m_source makes the position follow the
        // clock alone.
        if (Audio_CheckALError("video sound source") != AL_NO_ERROR) m_source = 0;
        if (m_source) {
            // Running dry while the decoder catches up is no end.
            alSourceHoldEnd(m_source, true);
            alSourcef(m_source, AL_GAIN, m_volume);
        }
    }
    return true;
}

bool VideoPlayback::Ready() {
    double time = 0;
    // PeekTime only asks for a waiting picture's time; the picture stays in the decoder for Update
    // to take.
    return m_hasPicture || (m_decoder && m_decoder->PeekTime(&time));
}

void VideoPlayback::Play() {
    if (m_playing) return;
    m_playing = true;
    // Restarting the anchor here keeps the time spent stopped out of the next Update's step.
    m_anchor = Now();
    if (m_source && !m_queued.empty()) alSourcePlay(m_source);
}

void VideoPlayback::Pause() {
    if (!m_playing) return;
    // Counts the time up to this moment while m_playing is still true. It also has to precede
    // alSourcePause, because its FeedSound may start the source.
    Update();
    m_playing = false;
    if (m_source) alSourcePause(m_source);
}

double VideoPlayback::SoundPosition(bool* playing) {
    *playing = false;
    if (!m_source || m_queued.empty() || !m_decoder) return 0;
    int32_t state = 0;
    alGetSourcei(m_source, AL_SOURCE_STATE, &state);
    int32_t offset = 0;
    alGetSourcei(m_source, AL_SAMPLE_OFFSET, &offset);
    *playing = state == AL_PLAYING;
    // The source's offset counts from the start of the oldest buffer still queued, so that block's
    // time is the base. With a front block at 2.0 s, an offset of 24000 and a rate of 48000, the
    // position is 2.5 s.
    return m_queued.front().time + double(offset) / double(m_decoder->SoundRate());
}

void VideoPlayback::DropSound() {
    if (!m_source) {
        m_queued.clear();
        return;
    }
    alSourceStop(m_source);
    for (Queued& q : m_queued) {
        uint32_t id = 0;
        alSourceUnqueueBuffers(m_source, 1, &id);
        alDeleteBuffers(1, &q.buffer);
    }
    m_queued.clear();
}

// Unqueues in the order of m_queued, oldest first, so the front entry stays the buffer that
// SoundPosition measures from.
void VideoPlayback::ReclaimSound() {
    if (!m_source) return;
    // The buffers the mixer has finished with.
    int32_t processed = 0;
    alGetSourcei(m_source, AL_BUFFERS_PROCESSED, &processed);
    for (int32_t i = 0; i < processed && !m_queued.empty(); ++i) {
        uint32_t id = 0;
        alSourceUnqueueBuffers(m_source, 1, &id);
        alDeleteBuffers(1, &m_queued.front().buffer);
        m_queued.erase(m_queued.begin());
    }
}

void VideoPlayback::FeedSound() {
    std::vector<VideoSound> blocks = m_decoder->TakeSound();
    if (!m_source) return;  // silent: the decoded sound goes
    const int32_t channels = m_decoder->SoundChannels();
    for (VideoSound& block : blocks) {
        Queued q{0, std::move(block.samples), block.time};
        alGenBuffers(1, &q.buffer);
        alBufferData(q.buffer, channels == 2 ? AL_FORMAT_STEREO16 : AL_FORMAT_MONO16, q.samples.data(),
                     int32_t(q.samples.size() * sizeof(int16_t)), m_decoder->SoundRate());
        alSourceQueueBuffers(m_source, 1, &q.buffer);
        // Moving the vector hands over its storage, so the sample address given to alBufferData
        // stays valid for as long as the entry is queued.
        m_queued.push_back(std::move(q));
    }
    // Starts the source for the first blocks after Play or a seek, and again if it has stopped.
    // While paused, blocks are queued but stay silent.
    if (m_playing && !m_queued.empty()) {
        int32_t state = 0;
        alGetSourcei(m_source, AL_SOURCE_STATE, &state);
        if (state != AL_PLAYING) alSourcePlay(m_source);
    }
}

void VideoPlayback::Update() {
    if (!m_decoder) return;
    const int64_t now = Now();
    // Finished buffers go first, so that an emptied queue hands the position back to the clock.
    ReclaimSound();
    if (m_playing) {
        bool soundPlaying = false;
        const double sound = SoundPosition(&soundPlaying);
        // The sound's position replaces the old one outright, which keeps the pictures in step
        // with what is heard. Otherwise the elapsed microseconds are added: a step of 16000 adds
        // 0.016 s.
        if (soundPlaying) m_position = sound;
        else m_position += double(now - m_anchor) / 1e6;
    }
    // The anchor moves even while paused or led by sound, so the clock never adds that time a
    // second time.
    m_anchor = now;
    VideoPicture next;
    // The limit of 1e300 makes the first picture due whatever its time; after it the real position
    // decides. If several are due, the loop runs through them and the last one stays.
    while (m_decoder->TakeDue(m_hasPicture ? m_position : 1e300, &next)) {
        m_picture = std::move(next);
        m_shownUntil = m_picture.time + m_picture.duration;
        // A file whose first picture is at 0.04 s starts there rather than at 0; a position
        // already further on is kept.
        if (!m_hasPicture) m_position = std::max(m_position, m_picture.time);
        m_hasPicture = true;
        ++m_serial;
    }
    FeedSound();
}

bool VideoPlayback::Ended() {
    // Played-out buffers are removed first, so an empty queue below means that the sound has
    // finished.
    ReclaimSound();
    if (!m_decoder || !m_decoder->Finished()) return false;
    // A millisecond's slack: the sum of a picture's time and duration may
    // round just past the clock that reaches it.
    if (m_position < m_shownUntil - 1e-3) return false;
    if (!m_source || m_queued.empty()) return true;
    // The sound plays out as well.
    int32_t state = 0;
    alGetSourcei(m_source, AL_SOURCE_STATE, &state);
    return state != AL_PLAYING;
}

// Queued blocks belong to the old position and are dropped before the decoder moves. m_playing is
// untouched: a paused video stays paused, and a playing one gets its sound restarted by FeedSound.
void VideoPlayback::SeekTo(double seconds) {
    if (!m_decoder) return;
    seconds = std::max(0.0, seconds);
    DropSound();
    m_decoder->Seek(seconds);
    m_position = seconds;
    m_shownUntil = seconds;
    m_anchor = Now();
}

void VideoPlayback::SetVolume(float volume) {
    // Negative, infinite and NaN volumes become 0; values above 1 pass through. The value is kept,
    // so one set before Open reaches the source that Open makes.
    m_volume = std::isfinite(volume) ? std::max(volume, 0.0f) : 0.0f;
    if (m_source) alSourcef(m_source, AL_GAIN, m_volume);
}

// ---- the process-wide player ----

namespace {
constexpr int32_t kVideoEvent = 70;

// Loop and volume outlive a close and apply to the next file; state and status are reset with each
// one.
struct Player {
    std::unique_ptr<VideoPlayback> playback;
    int32_t state = 0;
    double status = -2;
    bool loop = false;
    double volume = 1.0;
};
Player s_player;

void Post(const char* type) {
    LoadSave_QueueAsyncEvent(DsMap_CreateWithEntries(1, "type", 0.0, type), kVideoEvent);
}
}  // namespace

void Video_Open(const char* path) {
    s_player.status = -2;
    s_player.playback.reset();  // joins the previous file's worker
    s_player.state = 1;
    std::string file;
    const std::string name = path ? path : "";
    if (!Video_ResolvePath(name, &file)) {
        g_DebugConsole->Output("Error reaching video resource %s error:%s\n", file.c_str(), "no such file");
        g_DebugConsole->Output("Error attempting to play media\n");
        return;
    }
    auto playback = std::make_unique<VideoPlayback>();
    playback->SetVolume(float(s_player.volume));
    std::string error;
    if (!playback->Open(file, true, &error)) {
        g_DebugConsole->Output("Error attempting to play media\n");
        g_DebugConsole->Output("%s: %s\n", file.c_str(), error.c_str());
        return;
    }
    // Stored only after a successful Open, so a playback held here has a decoder.
    s_player.playback = std::move(playback);
}

void Video_Close() {
    s_player.state = 0;
    s_player.status = -2;
    s_player.playback.reset();
}

// Copies the picture's full pixel array, so the caller's buffer must hold at least that many
// bytes. With no picture yet it returns false and leaves the buffer alone.
bool Video_CopyFrame(uint8_t* buffer) {
    VideoPlayback* p = s_player.playback.get();
    const VideoPicture* picture = p ? p->Current() : nullptr;
    if (!picture || picture->rgba.empty() || !buffer) return false;
    memcpy(buffer, picture->rgba.data(), picture->rgba.size());
    return true;
}

double Video_GetWidth() { return s_player.playback ? s_player.playback->Width() : 0; }
double Video_GetHeight() { return s_player.playback ? s_player.playback->Height() : 0; }
double Video_GetPlaybackStatus() { return s_player.playback ? s_player.status : -2; }

void Video_Pause() {
    if (!s_player.playback) return;
    s_player.state = 3;
    s_player.playback->Pause();
}

void Video_Resume() {
    if (!s_player.playback) return;
    s_player.state = 2;
    s_player.playback->Play();
}

void Video_EnableLoop(double value) { s_player.loop = value >= 0.5; }
double Video_IsLooping() { return s_player.loop ? 1 : 0; }

void Video_SeekTo(double milliseconds) {
    // Whole milliseconds; a position that is not a number is the start.
    if (!s_player.playback) return;
    // Both ends are clamped before the fraction is cut: 1234.7 seeks to 1.234 s and -5 to the
    // start.
    const double ms = std::isfinite(milliseconds) ? std::clamp(milliseconds, 0.0, 1e15) : 0.0;
    s_player.playback->SeekTo(std::trunc(ms) / 1000.0);
}

double Video_GetDuration() { return s_player.playback ? double(float(s_player.playback->Duration())) * 1000.0 : 0; }
double Video_GetPosition() { return s_player.playback ? double(float(s_player.playback->Position())) * 1000.0 : 0; }
double Video_GetState() { return s_player.state; }
double Video_GetFormat() { return 0; }

void Video_SetVolume(double volume) {
    // Keeps the value as given, so after a volume of -1 Video_GetVolume returns -1 while the
    // playback uses 0.
    s_player.volume = volume;
    if (s_player.playback) s_player.playback->SetVolume(float(volume));
}
double Video_GetVolume() { return s_player.volume; }

uint32_t Video_SoundSource() { return s_player.playback ? s_player.playback->SoundSource() : 0; }

void Video_Update() {
    VideoPlayback* p = s_player.playback.get();
    if (!p) return;
    if (s_player.state == 1) {
        if (!p->Ready()) return;
        g_DebugConsole->Output("Ready to play, adding output to item\n");
        p->Play();
        s_player.status = 0;
        p->SetVolume(float(s_player.volume));
        s_player.state = 2;
        Post("video_start");
    }
    // Runs in the paused state too, which still takes due pictures and queues sound without moving
    // the position. On the starting frame it takes the first picture.
    p->Update();
    if (s_player.state != 2 || !p->Ended()) return;
    // A loop stays in state 2 and posts nothing, so repeats bring no further start or end event.
    if (s_player.loop) {
        p->SeekTo(0);
        return;
    }
    s_player.status = -2;
    // Destroys the object p points to, so p must not be used after this call. The end event is
    // queued with the player already in state 0.
    Video_Close();
    Post("video_end");
}
