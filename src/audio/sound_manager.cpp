// Voices, play, stop, the tick and the sound and voice properties.
#include "audio/sound_manager.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <mutex>

#include "audio/audio_buffer.h"
#include "audio/audio_bus.h"
#include "audio/audio_clock.h"
#include "audio/audio_emitters.h"
#include "audio/mixer.h"
#include "audio/ogg_stream.h"
#include "audio/output_device.h"
#include "audio/source_events.h"
#include "audio/sync_group.h"
#include "audio/sound_tables.h"
#include "core/owning_list.h"

namespace {

// Owned here and deleted only by DestroyVoices. Voices are reused between plays rather than freed,
// and a voice's index in this list equals its source slot.
std::vector<Voice*> g_voices;
// Mixer source ids by slot. Its data pointer is handed to the voice events and to g_ogg, so
// MakeSources sizes it in one go and nothing may grow it afterwards.
std::vector<uint32_t> g_sourceIds;
std::vector<Voice*> g_voiceTable;  // by source slot, for the streaming workers
int32_t g_sourceCount = 0;
// Audio_Init makes one source more than this and then raises the limit to match: 127 gives 128
// sources and a limit of 128. Audio_Shutdown takes the one off again, so the next start also makes
// 128.
int32_t g_voiceLimit = 127;
// Ids from kVoiceIdBase up name one voice and lower ids name a sound; many functions below branch
// on that. The counter isn't reset by a shutdown or a channel count change, so an old voice id
// doesn't come to mean a new play.
int32_t g_nextVoiceId = kVoiceIdBase + 1;
uint32_t g_listenerMask = 1;
// The model number as it was set, kept even when unknown; DistanceModel turns it into the mixer's
// value.
uint32_t g_falloffModel = 0;
bool g_suspended = false;
bool g_running = false;
COggAudio g_ogg;
// Filled by CollectProcessedBuffers and emptied, oldest first, by Audio_TakeQueueEvents.
std::deque<QueueEvent> g_queueEvents;
// Mixer buffers of buffer sounds freed while a queue's source still held
// them, with the script buffer each reads: handed back when the source lets
// the buffer go, and deleted then.
std::vector<std::pair<uint32_t, int32_t>> g_heldBuffers;

ALCdevice_struct* g_device = nullptr;
ALCcontext* g_context = nullptr;
ALCdevice_struct* (*g_openDevice)() = nullptr;
void (*g_closeDevice)(ALCdevice_struct*) = nullptr;

// Sound ids carry their table in the hundred thousands: 1xxxxx buffer sounds, 2xxxxx play queues,
// 3xxxxx streams.
bool IsQueueId(int32_t id) { return id >= 200000 && id < 300000; }
bool Streams(const SoundAsset* s) { return s && (s->streamedExternal || s->compressed); }
// Doesn't check the slot: the voice must have a source (HasSource) and the sources must exist.
uint32_t Src(const Voice* v) { return g_sourceIds[static_cast<size_t>(v->sourceSlot)]; }
bool HasSource(const Voice* v) { return v->sourceSlot >= 0 && v->sourceSlot < g_sourceCount; }

int32_t SourceState(const Voice* v) {
    // Stays 0 for a voice without a source. That equals none of the AL states, so callers see it
    // as neither playing, paused nor stopped.
    int32_t state = 0;
    if (HasSource(v)) alGetSourcei(Src(v), AL_SOURCE_STATE, &state);
    return state;
}

void CollectProcessedBuffers(Voice* v, int32_t queueId, bool shutdown);

// Frees a voice whose source has run out on its own. Reset leaves soundId alone because collecting
// the buffers still needs it, and the collecting must come before AL_BUFFER is set to 0, which
// drops whatever the source still has queued.
void ResetVoice(Voice* v) {
    v->Reset();
    if (v->emitter) v->emitter->RemoveVoice(v);
    CollectProcessedBuffers(v, v->soundId, true);
    if (HasSource(v)) alSourcei(Src(v), AL_BUFFER, 0);
}

// Takes each played-out buffer off the voice's source and releases what stood behind it: a live
// buffer sound is destroyed with its table slot emptied, and a buffer freed earlier but held by
// the source is deleted now. For a queue's voice an event then tells the script which buffer came
// back. `shutdown` is passed on in the event and marks buffers returned by a stop rather than by
// normal play.
void CollectProcessedBuffers(Voice* v, int32_t queueId, bool shutdown) {
    if (!v || !HasSource(v)) return;
    // Null when the queue was freed before its voice stopped. `wanted` is then false, but buffers
    // that go back to the script are still reported.
    SoundAsset* s = Audio_LookupSound(v->soundId);
    const bool wanted = s && s->queueEvents;
    // If the query fails and writes nothing, -1 makes the loop below run zero times.
    int32_t processed = -1;
    alGetSourcei(Src(v), AL_BUFFERS_PROCESSED, &processed);
    for (int32_t i = 0; i < processed; ++i) {
        uint32_t buffer = 0;
        alSourceUnqueueBuffers(Src(v), 1, &buffer);
        int32_t scriptBuffer = -1;
        std::vector<SoundAsset*>& table = Audio_BufferSounds();
        for (size_t k = 0; k < table.size(); ++k) {
            SoundAsset* b = table[k];
            if (!b || b->mixerBuffer != static_cast<int32_t>(buffer)) continue;
            // Rebuilds the sound id from the table slot: slot 3 is sound 100003. Voices playing
            // that sound directly must be stopped before its record is destroyed.
            const int32_t id = static_cast<int32_t>(100000 + k);
            for (Voice* other : g_voices)
                if (other->soundId == id) Voice_Stop(other, true);
            scriptBuffer = b->scriptBuffer;
            SoundAsset_Destroy(b);
            table[k] = nullptr;
            break;
        }
        int32_t heldBuffer = -1;
        // Searched only when no live buffer sound matched. The erase invalidates the iterator, so
        // the break after it must stay.
        for (auto held = g_heldBuffers.begin(); scriptBuffer == -1 && held != g_heldBuffers.end(); ++held) {
            if (held->first != buffer) continue;
            heldBuffer = held->second;
            g_heldBuffers.erase(held);
            // Possible only now: a mixer buffer can't be deleted while a source has it queued, and
            // the call above has just unqueued it.
            alDeleteBuffers(1, &buffer);
            break;
        }
        // A queue that didn't ask for events still gets one when a script buffer is given back;
        // `wanted` travels with the event so that the receiver can tell the two cases apart.
        if (IsQueueId(v->soundId) && (wanted || scriptBuffer >= 0 || heldBuffer >= 0))
            g_queueEvents.push_back({queueId, scriptBuffer, shutdown, heldBuffer, wanted});
    }
}

// The streaming workers read g_voiceTable, so both callers shut g_ogg down first. The table keeps
// its size and just loses its pointers.
void DestroyVoices() {
    for (Voice* v : g_voices) delete v;
    g_voices.clear();
    std::fill(g_voiceTable.begin(), g_voiceTable.end(), nullptr);
}

// Both tables must have their final size before their data pointers go to the voice events and to
// g_ogg, so call this only with no workers running on the previous tables.
void MakeSources(int32_t count) {
    g_sourceCount = count;
    g_sourceIds.assign(static_cast<size_t>(count), 0);
    g_voiceTable.assign(static_cast<size_t>(count), nullptr);
    alGenSources(count, g_sourceIds.data());
    Audio_CheckALError("Generating AL sources");
    Audio_VoiceEvents().SetSourceIds(g_sourceIds.data(), count);
    g_ogg.Init(4, count, g_sourceIds.data(), g_voiceTable.data());
}

// Does nothing when a start never got as far as making sources. Buffers come off before the
// sources go, and the voice events drop their pointer before the ids are cleared. g_sourceCount is
// left as it was, since Audio_Shutdown derives the next voice limit from it; Src must not be used
// again until MakeSources has run.
void DeleteSources() {
    if (g_sourceIds.empty()) return;
    for (uint32_t id : g_sourceIds) alSourcei(id, AL_BUFFER, 0);
    alDeleteSources(static_cast<int32_t>(g_sourceIds.size()), g_sourceIds.data());
    Audio_CheckALError("Deleting AL sources");
    Audio_VoiceEvents().SetSourceIds(nullptr, 0);
    g_sourceIds.clear();
}

// The distance-model value of a falloff model number; -1 when unknown.
int32_t DistanceModel(uint32_t model) {
    // Model 0 is OpenAL's value for no distance attenuation.
    if (model == 0) return 0;
    // Models 1 to 8 run through consecutive values: 1 gives AL_INVERSE_DISTANCE and 3 gives
    // AL_INVERSE_DISTANCE + 2.
    if (model <= 8) return AL_INVERSE_DISTANCE + static_cast<int32_t>(model) - 1;
    return -1;
}

// The voice that a sound's new play takes, or null.
Voice* AllocVoice(int32_t soundId, float priority) {
    // Tries in turn: the queue's own voice, a voice that is idle or whose source has ended, a
    // newly made voice, and last a voice of lower priority, which is stopped for it. A missing
    // sound gets null.
    SoundAsset* s = Audio_LookupSound(soundId);
    if (!s) return nullptr;
    const bool newStreamed = Streams(s);
    // A queue goes back to the voice it already has, whose source holds its buffers. If that voice
    // is still playing or paused the play is refused, so a queue sounds once at a time. A queue
    // with no such voice falls through to the general search.
    if (s->playQueue) {
        for (Voice* v : g_voices) {
            if (v->soundId != soundId || v->stopping != 0) continue;
            if (!v->playing || !Audio_LookupSound(soundId)) return v;
            const int32_t state = SourceState(v);
            if (!Streams(s) && state != AL_PLAYING && state != AL_PAUSED) return v;
            printf("Warning: Can only play one instance of each audio queue.\n");
            return nullptr;
        }
    }
    const size_t count = g_voices.size();
    for (size_t k = 0; k < count; ++k) {
        Voice* v = g_voices[k];
        // A queue's voice may be idle and yet have buffers waiting on its source; taking it for
        // another sound would lose them.
        if (IsQueueId(v->soundId)) {
            int32_t queued = -1;
            alGetSourcei(Src(v), AL_BUFFERS_QUEUED, &queued);
            if (queued > 0) continue;
        }
        if (!v->playing && v->stopping == 0) return v;
        // A stream's end is told by its playing flag, which the worker clears, so the source state
        // isn't consulted for it.
        if (v->streamed) continue;
        const int32_t state = SourceState(v);
        // Still flagged as in use, but the source has run out: nothing clears the flags of an
        // unstreamed voice at that moment, so it is tidied up here when it is needed.
        if (state == AL_STOPPED || state == AL_INITIAL) {
            ResetVoice(v);
            return v;
        }
    }
    // Appending keeps index and slot equal: the sixth voice gets slot 5. Both bounds are checked
    // because the slot must lie within the sources that were made.
    if (static_cast<int32_t>(count) < g_voiceLimit && static_cast<int32_t>(count) < g_sourceCount) {
        Voice* v = OwningList_Append(g_voices);
        v->listenerMask = g_listenerMask;
        v->sourceSlot = static_cast<int32_t>(count);
        g_voiceTable[count] = v;
        return v;
    }
    // Starts at the new play's own priority and compares strictly, so an equal voice keeps its
    // place. With a request of 5 against voices at 3, 1 and 5, the voice at 1 is taken. Voices in
    // a faded stop have -1e9 and so go first.
    float best = priority;
    Voice* candidate = nullptr;
    for (Voice* v : g_voices) {
        // Passed over by the first search although not playing, such as a queue's voice with
        // buffers waiting; the stop makes it give them up.
        if (!v->playing) {
            Voice_Stop(v, true);
            return v;
        }
        // A streamed voice gives way only to a sound that streams as well.
        if (v->priority < best && (!v->streamed || newStreamed)) {
            candidate = v;
            best = v->priority;
        }
    }
    if (!candidate) return nullptr;
    Voice_Stop(candidate, true);
    return candidate;
}

// Writes the source's properties before it plays. Sources pass from one sound to the next, so a
// property left out here keeps the value of the previous play. The voice's emitter must already be
// set, because the gain and pitch products below include it.
void SetupSource(Voice* v, SoundAsset* s, const AudioPlayRequest& r, AudioEmitter* e) {
    const uint32_t src = Src(v);
    if (Streams(s)) {
        // A streamed source plays a chain of short buffers, so a loop flag on the source would
        // repeat those. The loop is handled by g_ogg instead.
        alSourcei(src, AL_LOOPING, 0);
    } else if (!s->playQueue) {
        // Skipped for a play queue: its buffers are already queued on the source, and setting
        // AL_BUFFER would replace them.
        alSourcei(src, AL_BUFFER, s->mixerBuffer);
        // An offset of exactly -1 means "from the sound's stored track position"; any other value
        // is taken as seconds.
        const float offset = v->startOffset == -1.0 ? s->trackPosition : static_cast<float>(v->startOffset);
        alSourcef(src, AL_SEC_OFFSET, offset);
        alSourcei(src, AL_LOOPING, v->loop);
        alSourced(src, AL_LOOP_START_SEC, v->loopStart);
        alSourced(src, AL_LOOP_END_SEC, v->loopEnd);
    }
    alSourcef(src, AL_GAIN, Voice_GetGain(v));
    alSourcef(src, AL_PITCH, Voice_GetPitch(v));
    AudioBusGraph* graph = Audio_BusGraph();
    // The emitter's bus comes first, then the main bus; with no bus graph the source gets null.
    alSourceBus(src, e ? e->GetBus() : graph ? graph->GetMainBus() : nullptr);
    alSetPlayListenerMask(v->listenerMask);
    // Kind 0 has no place in the world: the source sits at the origin relative to the listener, so
    // its distance is 0, and the falloff settings further down are left alone.
    if (r.kind == 0) {
        alSourcef(src, AL_MAX_DISTANCE, 100000.0f);
        alSourcei(src, AL_SOURCE_RELATIVE, 1);
        alSource3f(src, AL_POSITION, 0, 0, 0);
        alSource3f(src, AL_VELOCITY, 0, 0, 0);
        return;
    }
    // Audio_Play has already refused kind 2 without an emitter. Other kinds that reach this point
    // use the position and falloff of the request and don't move.
    const bool onEmitter = r.kind == 2 && e;
    alSourcef(src, AL_MAX_DISTANCE, onEmitter ? e->maxDistance : r.falloffMax);
    alSourcei(src, AL_SOURCE_RELATIVE, 0);
    if (onEmitter) {
        alSource3f(src, AL_POSITION, e->x, e->y, e->z);
        alSource3f(src, AL_VELOCITY, e->vx, e->vy, e->vz);
    } else {
        alSource3f(src, AL_POSITION, r.x, r.y, r.z);
        alSource3f(src, AL_VELOCITY, 0, 0, 0);
    }
    alSourcef(src, AL_REFERENCE_DISTANCE, onEmitter ? e->refDistance : r.falloffRef);
    alSourcef(src, AL_ROLLOFF_FACTOR, onEmitter ? e->falloffFactor : r.falloffFactor);
    alSourcei(src, AL_DISTANCE_MODEL, Audio_GetFalloffModel());
}

// False makes Audio_Play take the voice off its emitter and report failure. A queue just starts
// whatever its source holds; a stream fails when g_ogg answers -1, and a plain sound fails when it
// has no mixer buffer.
bool StartSource(SoundAsset* s, Voice* v) {
    if (s->playQueue) {
        alSetPlayListenerMask(v->listenerMask);
        alSourcePlay(Src(v));
        return true;
    }
    if (Streams(s)) return g_ogg.PlaySound(s, v, -1) != -1;
    if (s->mixerBuffer < 1) return false;
    const int32_t index = v->soundId;
    const std::vector<std::string>& names = Audio_SoundNames();
    if (index >= 0 && static_cast<size_t>(index) < names.size())
        alBufferName(static_cast<uint32_t>(s->mixerBuffer), names[static_cast<size_t>(index)].c_str());
    alSetPlayListenerMask(v->listenerMask);
    alSourcePlay(Src(v));
    return true;
}

// The first voice with this voice id that is playing and not stopping.
template <typename Each>
void ForVoices(int32_t id, Each each) {
    // A voice id reaches at most one voice, already checked as playing and not stopping. A sound
    // id reaches every voice carrying it, idle ones too, so the callback has to check the voice
    // itself.
    if (id >= kVoiceIdBase) {
        if (Voice* v = Audio_FindVoice(id)) each(v);
        return;
    }
    for (Voice* v : g_voices)
        if (v->soundId == id) each(v);
}

// A paused voice keeps its playing flag, so it still counts as playing and its voice isn't handed
// to another play as idle.
void PauseVoice(Voice* v) {
    if (!v || !v->playing || !Audio_LookupSound(v->soundId)) return;
    if (v->streamed) {
        g_ogg.PauseChannel(v->sourceSlot);
    } else if (SourceState(v) == AL_PLAYING) {
        alSourcePause(Src(v));
        // Reading the error also clears it, so the next Audio_CheckALError doesn't report it a
        // second time.
        if (int32_t e = alGetError()) printf("Error pausing sound %d error code %d\n", v->soundId, e);
    }
}

void ResumeVoice(Voice* v) {
    if (!v || !v->playing || !Audio_LookupSound(v->soundId)) return;
    if (v->streamed) {
        // Only a paused source is played again: in OpenAL, playing a source that is already
        // playing restarts it from the beginning.
        g_ogg.ResumeChannel(v->sourceSlot, v);
    } else if (SourceState(v) == AL_PAUSED) {
        alSetPlayListenerMask(v->listenerMask);
        alSourcePlay(Src(v));
        if (int32_t e = alGetError()) printf("Error resuming sound %d error code %d\n", v->soundId, e);
    }
}

// A voice the loop setters reach.
bool Loopable(const Voice* v) { return v && v->playing && v->stopping <= 0 && HasSource(v); }

// The voice a voice-id loop setter acts on: none when its sound is missing or a queue.
Voice* LoopVoice(int32_t id) {
    Voice* v = Audio_FindVoice(id);
    SoundAsset* s = v ? Audio_LookupSound(v->soundId) : nullptr;
    return s && !s->playQueue ? v : nullptr;
}

}  // namespace

// Fields not set here keep the defaults of AudioPlayRequest.
AudioPlayRequest AudioPlayRequest::ForSound(int32_t sound, bool loop, float priority) {
    AudioPlayRequest r;
    r.sound = sound;
    r.loop = loop;
    r.priority = priority;
    return r;
}

// ---- life cycle ----

namespace {
void SetDeviceFormatFrom(const ALCdevice_struct* device) {
    Audio_SetDeviceFormat({device->frequency, static_cast<uint32_t>(Mixer_ChannelsFromFormat(
                                                  static_cast<int32_t>(device->format)))});
}

void CloseDevice(ALCdevice_struct* device) {
    if (g_closeDevice) g_closeDevice(device);
    else alcCloseDevice(device);
}
}  // namespace

// Set both before Audio_Init. They are read at each open and close, including those of
// Audio_ResetDevice, so a device should be closed by the function that belongs to its opener. Null
// falls back to alcOpenDevice and alcCloseDevice.
void Audio_SetDeviceOpener(ALCdevice_struct* (*open)(), void (*close)(ALCdevice_struct*)) {
    g_openDevice = open;
    g_closeDevice = close;
}

void Audio_Init() {
    // Device and context are made once and kept if they already exist. The device format is
    // published before the context is created.
    if (!g_context) {
        Audio_BusGraphOpen();
        g_device = g_openDevice ? g_openDevice() : alcOpenDevice();
        SetDeviceFormatFrom(g_device);
        g_context = alcCreateContext(g_device);
        alcMakeContextCurrent(g_context);
        Audio_CheckALError("Initialising AL");
    }
    if (!Audio_BusGraph()) Audio_BusGraphOpen();
    Audio_ListenerCreate();
    // 0 makes the first Audio_Tick start the mix time from its own clock reading.
    Mixer_SetLastMixTime(0);
    // The limit must follow g_sourceCount after this, so that AllocVoice can use the extra source
    // as well.
    MakeSources(g_voiceLimit + 1);
    g_voiceLimit = g_sourceCount;
    alDistanceModel(AL_INVERSE_DISTANCE);
    Audio_ListenerSetPosition(0, 0, 0, 0);
    Audio_ListenerSetOrientation(0, 0, 0, 1, 0, 1, 0);
    g_running = true;
    g_suspended = false;
    // Comes last, when the context and the sources that the sounds need are in place.
    Audio_PrepareGroupSounds(0);
    Audio_CheckALError("Audio_Init");
}

bool Audio_IsRunning() { return g_running; }

// Takes down what Audio_Init made, users before the things they use: the streaming workers and
// sync groups end before their sources are deleted, and the context and device go once no source
// or sound is left. With nothing started, only the sound tables are freed.
void Audio_Shutdown() {
    if (!g_running && !g_device && !g_context) {
        // Sounds read before a start that never came.
        Audio_FreeSoundTables();
        return;
    }
    // A start a refused block ended half way is taken down as a whole one:
    // each step below passes over what that start never made.
    for (Voice* v : g_voices) Voice_Stop(v, true);
    g_ogg.Shutdown();
    SyncGroups_DestroyAll();
    DeleteSources();
    Audio_ListenerFree();
    Audio_FreeEmitters();
    Audio_FreeSoundTables();
    DestroyVoices();
    g_voiceTable.clear();
    Audio_VoiceEvents().FlushAll();
    while (!Audio_VoiceEvents().Ready().empty()) Audio_VoiceEvents().Ready().pop_front();
    g_queueEvents.clear();
    g_heldBuffers.clear();
    // A later start makes as many sources as this one had.
    if (g_sourceCount > 0) g_voiceLimit = g_sourceCount - 1;
    g_sourceCount = 0;
    g_falloffModel = 0;
    g_listenerMask = 1;
    alcMakeContextCurrent(nullptr);
    alcDestroyContext(g_context);
    g_context = nullptr;
    CloseDevice(g_device);
    g_device = nullptr;
    Audio_BusGraphClose();
    Audio_SetDeviceFormat({});
    g_running = false;
}

// Ends the threads but leaves the voices, sources and sound tables in place.
void Audio_StopThreads() {
    // The output first: its mixing reads what the other threads fill.
    if (g_device) g_device->stopPlayback();
    g_ogg.Shutdown();
    SyncGroups_DestroyAll();
    AudioGroups_JoinLoaders();
}

// While the flag is set Audio_Tick returns at once, so faded stops, gain ramps and queue events
// wait until Audio_ResumeOutput.
void Audio_SuspendOutput() {
    printf("Suspending Audio...\n");
    g_suspended = true;
    g_ogg.Suspend();
    printf("Audio Suspended\n");
}

void Audio_ResumeOutput() {
    // Without a suspend before it, a resume mustn't reach g_ogg.
    if (!g_suspended) return;
    g_suspended = false;
    g_ogg.Resume();
}

// Swaps the device under a living context, so voices, sources and buffers carry over. The new
// format is stored before the buses are told, since it is what they are given. Does nothing before
// a start.
void Audio_ResetDevice() {
    if (!g_device || !g_context) return;
    // Closing stops the device's mixing first (its thread joined, its output
    // callback returned), so no pass still runs on the device being freed.
    CloseDevice(g_device);
    g_device = g_openDevice ? g_openDevice() : alcOpenDevice();
    alcSetContextsDevice(g_context, g_device);
    SetDeviceFormatFrom(g_device);
    if (AudioBusGraph* graph = Audio_BusGraph()) graph->DeviceChanged(Audio_GetDeviceFormat());
}

void Audio_HandleInterruption() {
    if (g_context && g_device) QBAL_ReopenDevice();
}

void Audio_SetChannelNum(int32_t n) {
    int32_t m = n > 2 ? n : 2;
    // Adds the count's remainder by four: 8 stays 8, 6 becomes 8 and 5 becomes 6. The smallest
    // result is 4, from any n up to 2.
    m = m + (m & 3);
    // Compared after the adjustment, so asking for the current count again doesn't cut off every
    // sound.
    if (m == g_sourceCount || !g_running) return;
    printf("Audio setting channel count to %d\n", m);
    for (Voice* v : g_voices) Voice_Stop(v, true);
    g_ogg.Shutdown();
    SyncGroups_DestroyAll();
    // Voice_Stop returns early for a stream without taking it off its emitter, so this is done
    // here before DestroyVoices deletes the voices that emitters point to.
    for (Voice* v : g_voices)
        if (v->emitter) v->emitter->RemoveVoice(v);
    DeleteSources();
    DestroyVoices();
    Audio_VoiceEvents().FlushAll();
    MakeSources(m);
    g_voiceLimit = m;
}

int32_t Audio_GetSourceCount() { return g_sourceCount; }
int32_t Audio_SyncGroupTrackCapacity() {
    // Served channels divided evenly among the workers; the test avoids a division by zero before
    // g_ogg is started.
    return g_ogg.WorkerCount() > 0 ? g_ogg.ServedChannels() / g_ogg.WorkerCount() : 0;
}
int32_t Audio_GetVoiceCount() { return static_cast<int32_t>(g_voices.size()); }
// The index must be from 0 to Audio_GetVoiceCount() - 1; it isn't checked.
Voice* Audio_VoiceAt(int32_t index) { return g_voices[static_cast<size_t>(index)]; }
uint32_t Audio_SourceId(int32_t index) {
    return index >= 0 && index < g_sourceCount ? g_sourceIds[static_cast<size_t>(index)] : 0;
}

// One step of the audio on the caller's thread. The order matters: gain ramps move on before the
// gains are written to the sources, and faded stops are finished before emitters are walked, so an
// ended voice doesn't get a position.
void Audio_Tick() {
    if (!g_running || g_suspended) return;
    // The exchange takes the request and clears it in one atomic step, so one request gives one
    // reset and a request made during the reset waits for the next tick.
    if (g_device && g_device->resetRequested.exchange(false)) Audio_ResetDevice();
    Audio_VoiceEvents().Drain();
    const int64_t now = AudioClock_Now();
    if (Mixer_LastMixTime() == 0) Mixer_SetLastMixTime(now);
    Mixer_SetTickTime(now);
    AudioGroups_Tick();
    Audio_ListenerApply();
    Audio_CheckALError("Audio_Tick Start");
    g_ogg.Update();
    SyncGroups_Update();
    // Destroyed streams go once no streaming channel plays them.
    std::vector<SoundAsset*>& streams = Audio_Streams();
    for (SoundAsset*& stream : streams) {
        // Tried again on each tick until g_ogg lets the sound go. The slot is nulled rather than
        // erased because stream ids are built from slot numbers.
        if (stream && stream->removed && g_ogg.ReleaseSound(stream)) {
            SoundAsset_Destroy(stream);
            stream = nullptr;
        }
    }
    TimedGain_UpdateRunning();
    for (Voice* v : g_voices) {
        if (v->stopping != 0) {
            // A faded stop begins at 1. The next tick moves it to 2; the one after sees 2 and
            // stops the voice for good, so the source runs on at gain 0 in between. An unstreamed
            // voice is then back at 0, while a stream, whose stop goes through g_ogg, stays at 3
            // until one more tick clears it.
            const int32_t c = v->stopping;
            v->stopping = c >= 3 ? 0 : c + 1;
            if (c == 2) Voice_Stop(v, true);
        } else if (v->playing && HasSource(v)) {
            alSourcef(Src(v), AL_GAIN, Voice_GetGain(v));
        }
    }
    for (AudioEmitter* e : Audio_Emitters()) {
        if (!e->inUse) continue;
        // A reference, so that the emitter's own entry is nulled when its voice has ended; the
        // list keeps its length while it is being walked.
        for (Voice*& v : e->voices) {
            if (!v) continue;
            SoundAsset* s = v->playing ? Audio_LookupSound(v->soundId) : nullptr;
            // Left at 0 for a stream, which the test below accepts on its playing flag alone.
            const int32_t state = s && !v->streamed ? SourceState(v) : 0;
            if (s && HasSource(v) && (v->streamed || state == AL_PLAYING || state == AL_PAUSED)) {
                alSource3f(Src(v), AL_POSITION, e->x, e->y, e->z);
                alSource3f(Src(v), AL_VELOCITY, e->vx, e->vy, e->vz);
                if (int32_t err = alGetError()) printf("Error updating audio emitter %d\n", err);
            } else {
                // The voice has ended or its sound is gone. Clearing its emitter link keeps the
                // emitter's gain and pitch out of the voice's next use.
                v->playing = false;
                v->stopping = 0;
                v->finishing = false;
                v->emitter = nullptr;
                v = nullptr;
            }
        }
    }
    const std::vector<SoundAsset*>& queues = Audio_PlayQueues();
    for (size_t i = 0; i < queues.size(); ++i) {
        if (!queues[i]) continue;
        // Queue ids are 200000 plus the table slot. AllocVoice lets a queue sound once at a time,
        // so the first voice that isn't stopping is the one to collect from.
        const int32_t id = static_cast<int32_t>(200000 + i);
        for (Voice* v : g_voices) {
            if (v->soundId == id && v->stopping == 0) {
                CollectProcessedBuffers(v, id, false);
                break;
            }
        }
    }
    Audio_CheckALError("Audio_Tick End");
}

// ---- sounds ----

SoundAsset* Audio_LookupSound(int32_t id) {
    if (id < 0) return nullptr;
    // 200003 splits into table 2 and slot 3. A quotient other than 1, 2 or 3 ends up in the sound
    // table, so callers must turn a voice id into its sound id first.
    const int32_t q = id / 100000, r = id % 100000;
    std::vector<SoundAsset*>* table = q == 1   ? &Audio_BufferSounds()
                                      : q == 2 ? &Audio_PlayQueues()
                                      : q == 3 ? &Audio_Streams()
                                               : &Audio_SoundTable();
    if (static_cast<size_t>(r) >= table->size()) {
        printf("vector\n");
        return nullptr;
    }
    SoundAsset* s = (*table)[static_cast<size_t>(r)];
    // A destroyed stream reads as missing at once, although its record lives on until Audio_Tick
    // can free it.
    if (s && q == 3 && s->removed) return nullptr;
    return s;
}

int32_t Audio_GetQueueEventCount() { return static_cast<int32_t>(g_queueEvents.size()); }

// Writes at most `count` events, oldest first, and leaves the rest of `dest` untouched when fewer
// are waiting.
void Audio_TakeQueueEvents(QueueEvent* dest, int32_t count) {
    for (int32_t i = 0; i < count && !g_queueEvents.empty(); ++i) {
        dest[i] = g_queueEvents.front();
        g_queueEvents.pop_front();
    }
}

// Returns the script buffer the sound was made from, or -1 when the id names no buffer sound;
// `stillQueued` is written only on success and may be null. If it comes back true, the script
// buffer is still being read, and CollectProcessedBuffers reports it later.
int32_t Audio_FreeBufferSound(int32_t id, bool* stillQueued) {
    std::vector<SoundAsset*>& table = Audio_BufferSounds();
    if (id < 100000) return -1;
    const size_t slot = static_cast<size_t>(id - 100000);
    if (slot >= table.size() || !table[slot]) return -1;
    for (Voice* v : g_voices)
        if (v->soundId == id) Voice_Stop(v, true);
    // Both fields are read out first because the record is gone after SoundAsset_Destroy.
    const int32_t scriptBuffer = table[slot]->scriptBuffer;
    const int32_t mixerBuffer = table[slot]->mixerBuffer;
    SoundAsset_Destroy(table[slot]);  // the mixer keeps a buffer a source has queued
    table[slot] = nullptr;
    // Asked after the destroy: a mixer buffer that still exists then is one that a source has
    // queued.
    const bool held = mixerBuffer > 0 && alIsBuffer(static_cast<uint32_t>(mixerBuffer));
    if (held) g_heldBuffers.emplace_back(static_cast<uint32_t>(mixerBuffer), scriptBuffer);
    if (stillQueued) *stillQueued = held;
    return scriptBuffer;
}

int32_t Audio_GetSoundCount() {
    int32_t n = 0;
    for (auto* table : {&Audio_SoundTable(), &Audio_BufferSounds(), &Audio_PlayQueues(), &Audio_Streams()})
        for (SoundAsset* s : *table) n += s != nullptr;
    return n;
}

// `dest` needs room for Audio_GetSoundCount() ids. The order of the tables must match the
// quotients in Audio_LookupSound, since each table adds 100000 to the base.
void Audio_GetSoundIds(int32_t* dest) {
    int32_t base = 0, n = 0;
    for (auto* table : {&Audio_SoundTable(), &Audio_BufferSounds(), &Audio_PlayQueues(), &Audio_Streams()}) {
        for (size_t i = 0; i < table->size(); ++i)
            if ((*table)[i]) dest[n++] = base + static_cast<int32_t>(i);
        base += 100000;
    }
}

// -1 for a missing sound, 1 for one played from a file, and 0 for the rest, including compressed
// sounds streamed from memory.
int32_t Audio_GetType(int32_t id) {
    SoundAsset* s = Audio_LookupSound(id);
    return !s ? -1 : s->streamedExternal ? 1 : 0;
}

// The pointer belongs to the sound's record and is good only as long as that record and its path
// stay unchanged.
const char* Audio_GetStreamPath(int32_t id) {
    SoundAsset* s = Audio_LookupSound(id);
    return s && s->streamedExternal && !s->path.empty() ? s->path.c_str() : nullptr;
}

// ---- voices ----

float Voice_GetGain(const Voice* v) {
    // The product of the voice, sound, emitter and group gains, where a missing sound or emitter
    // counts as 1: 0.5 x 0.8 x 1 x 0.5 gives 0.2. The listener's master gain isn't part of it.
    SoundAsset* s = Audio_LookupSound(v->soundId);
    return v->gain.Get() * (s ? s->gain.Get() : 1.0f) * (v->emitter ? v->emitter->gain : 1.0f) *
           (s ? AudioGroups_Gain(s->groupId) : 1.0f);
}

float Voice_GetPitch(const Voice* v) {
    SoundAsset* s = Audio_LookupSound(v->soundId);
    return v->pitch * (s ? s->pitch : 1.0f) * (v->emitter ? v->emitter->pitch : 1.0f);
}

// A voice stops being found as soon as its faded stop begins, so its id is dead to the setters and
// getters below while the source is still running out.
Voice* Audio_FindVoice(int32_t voiceId) {
    for (Voice* v : g_voices)
        if (v->playing && v->stopping == 0 && v->voiceId == voiceId) return v;
    return nullptr;
}

// Checks the request, takes a voice, fills it in, sets up its source and starts it. Returns the
// new voice id, or -1 when refused. The voice is marked as playing only once the source has
// started.
int32_t Audio_Play(const AudioPlayRequest& r) {
    if (!g_running) return -1;
    SoundAsset* s = Audio_LookupSound(r.sound);
    if (!s) {
        printf("Error: No sound found for asset index %d\n", r.sound);
        return -1;
    }
    if (!Audio_GroupIsLoaded(s->groupId)) {
        const char* name = Audio_GetName(r.sound);
        printf("Error: Audio group for %s (%d) is not loaded\n", name ? name : "", s->groupId);
        return -1;
    }
    AudioEmitter* e = r.kind == 2 ? Audio_GetActiveEmitter(r.emitter) : nullptr;
    if (r.kind == 2 && !e) {
        printf("Error: No emitter found for index %d\n", r.emitter);
        return -1;
    }
    Voice* v = AllocVoice(r.sound, r.priority);
    if (!v) return -1;
    Audio_CheckALError("Before playing sound");
    // A voice taken over from another play may still carry the stop count of that play, which
    // would make the tick cut the new one short.
    v->stopping = 0;
    v->voiceId = g_nextVoiceId++;
    v->soundId = r.sound;
    v->priority = r.priority;
    // Looping is not available to a queue, whatever the request says.
    v->loop = r.loop && !s->playQueue;
    v->gain.Set(0, r.gain);
    v->startOffset = r.offset;
    v->pitch = r.pitch;
    v->listenerMask = r.listenerMask;
    // Must precede SetupSource, which reads the emitter through Voice_GetGain and Voice_GetPitch.
    v->emitter = e;
    v->loopStart = s->loopStart;
    v->loopEnd = s->loopEnd;
    if (e) e->AddVoice(v);
    SetupSource(v, s, r, e);
    if (!StartSource(s, v)) {
        if (v->emitter) v->emitter->RemoveVoice(v);
        return -1;
    }
    v->finishing = false;
    v->streamed = Streams(s);
    v->playing = true;
    Audio_CheckALError("After playing sound");
    // Queues report through g_queueEvents instead, so they aren't entered among the voice events.
    if (!IsQueueId(r.sound)) Audio_VoiceEvents().Push(v->sourceSlot, v->voiceId, r.sound);
    return v->voiceId;
}

// Without `immediate` the voice is silenced and counted down by Audio_Tick, which then calls back
// with `immediate` set. An immediate stop ends a plain source here, but only asks g_ogg to end a
// stream. A queue's voice is handled even when it isn't playing, since its source may still hold
// buffers.
void Voice_Stop(Voice* v, bool immediate) {
    if (!v || (!v->playing && !IsQueueId(v->soundId))) return;
    if (!immediate) {
        // A second faded stop mustn't set the count back to 1 and so prolong the first.
        if (v->stopping != 0) return;
        v->stopping = 1;
        v->gain.Set(0, 0);
        // Puts the voice first in line when AllocVoice has to take one over.
        v->priority = -1e9f;
        if (HasSource(v)) alSourcef(Src(v), AL_GAIN, Voice_GetGain(v));
        if (!IsQueueId(v->soundId)) Audio_VoiceEvents().MarkStopped(v->sourceSlot);
        return;
    }
    // A faded stop has already marked its event, so the mark is made only for a voice that wasn't
    // stopping.
    if (!IsQueueId(v->soundId) && v->stopping <= 0) Audio_VoiceEvents().MarkStopped(v->sourceSlot);
    v->finishing = true;
    SoundAsset* s = Audio_LookupSound(v->soundId);
    // A queue's voice outlives a freed queue only while it stops: it still
    // lets its buffers go.
    if (!s && !IsQueueId(v->soundId)) return;
    if (Streams(s)) {
        // Returns with the playing flag and the emitter link still set; they are cleared when the
        // stream has really ended on its worker.
        g_ogg.StopChannel(v->sourceSlot);
        return;
    }
    if (HasSource(v)) {
        // Stopping a source marks all its queued buffers as processed, so the collecting below
        // gets every one of them back. That is why it must come between the stop and the AL_BUFFER
        // reset.
        alSourceStop(Src(v));
        if (int32_t e = alGetError()) printf("Error stopping sound %d error code %d\n", v->soundId, e);
    }
    v->playing = false;
    v->stopping = 0;
    v->finishing = false;
    if (v->emitter) v->emitter->RemoveVoice(v);
    CollectProcessedBuffers(v, v->soundId, true);
    if (HasSource(v)) alSourcei(Src(v), AL_BUFFER, 0);
}

// Stops are the faded kind. For a sound id, voices already in an immediate stop are passed over.
void Audio_StopSound(int32_t id) {
    if (id >= kVoiceIdBase) {
        Voice_Stop(Audio_FindVoice(id), false);
        return;
    }
    for (Voice* v : g_voices)
        if (v->soundId == id && !v->finishing) Voice_Stop(v, false);
}

void Audio_StopAll(bool immediate) {
    for (Voice* v : g_voices) Voice_Stop(v, immediate);
}

void Audio_PauseSound(int32_t id) { ForVoices(id, PauseVoice); }
void Audio_ResumeSound(int32_t id) { ForVoices(id, ResumeVoice); }

void Audio_PauseAll() {
    for (Voice* v : g_voices)
        if (v->playing) PauseVoice(v);
}

void Audio_ResumeAll() {
    for (Voice* v : g_voices)
        if (v->playing) ResumeVoice(v);
}

// An unknown number is stored but doesn't reach the mixer, which keeps the model it had.
void Audio_SetFalloffModel(uint32_t model) {
    g_falloffModel = model;
    const int32_t value = DistanceModel(model);
    if (value < 0) printf("Attempting to set audio falloff to unknown model\n");
    else alDistanceModel(value);
}

// Gives the mixer's value, not the model number that was set, and -1 for an unknown one.
int32_t Audio_GetFalloffModel() {
    const int32_t value = DistanceModel(g_falloffModel);
    if (value < 0) printf("Audio falloff is an unknown model\n");
    return value;
}

// ---- properties ----

bool Audio_IsPlaying(int32_t id) {
    // Paused counts as playing, and a voice in a faded stop doesn't. A stream is judged by its
    // flag alone.
    auto playing = [](const Voice* v) {
        if (v->stopping != 0 || !v->playing || !Audio_LookupSound(v->soundId)) return false;
        const int32_t state = v->streamed ? 0 : SourceState(v);
        return v->streamed || state == AL_PLAYING || state == AL_PAUSED;
    };
    if (id >= kVoiceIdBase) {
        Voice* v = Audio_FindVoice(id);
        return v && playing(v);
    }
    for (Voice* v : g_voices)
        if (v->soundId == id && playing(v)) return true;
    return false;
}

bool Audio_IsPaused(int32_t id) {
    if (id >= kVoiceIdBase) {
        Voice* v = Audio_FindVoice(id);
        return v && SourceState(v) == AL_PAUSED;
    }
    for (Voice* v : g_voices)
        if (v->soundId == id && v->playing && SourceState(v) == AL_PAUSED) return true;
    return false;
}

// A sound id exists while its record does, a voice id only while its voice is playing or paused.
bool Audio_SoundExists(int32_t id) {
    if (id < kVoiceIdBase) return Audio_LookupSound(id) != nullptr;
    return Audio_IsPlaying(id);
}

const char* Audio_GetName(int32_t id) {
    if (id >= kVoiceIdBase) {
        Voice* v = Audio_FindVoice(id);
        if (!v) return nullptr;
        id = v->soundId;
    }
    const std::vector<std::string>& names = Audio_SoundNames();
    // Buffer sounds, queues and streams have no name in this list and normally give null. The list
    // and the sound table are indexed alike, so the table must be at least as long as the list.
    if (id < 0 || static_cast<size_t>(id) >= names.size() || !Audio_SoundTable()[static_cast<size_t>(id)])
        return nullptr;
    return names[static_cast<size_t>(id)].c_str();
}

float Audio_SoundLength(int32_t id) {
    if (id >= kVoiceIdBase) {
        Voice* v = Audio_FindVoice(id);
        if (!v) return -1;
        id = v->soundId;
    }
    SoundAsset* s = Audio_LookupSound(id);
    if (!s) return -1;
    // Once known, the length is kept in the record and the work below isn't repeated.
    if (s->length > 0) return s->length;
    if (Streams(s)) {
        Ogg_ReadStreamInfo(s);
        return s->length;
    }
    if (s->mixerBuffer <= 0) return s->length;
    const uint32_t b = static_cast<uint32_t>(s->mixerBuffer);
    int32_t size = 0, bits = 0, channels = 0, frequency = 0;
    // Clears any older error, so that the test after the four queries speaks only for them.
    alGetError();
    alGetBufferi(b, AL_SIZE, &size);
    alGetBufferi(b, AL_BITS, &bits);
    alGetBufferi(b, AL_CHANNELS, &channels);
    alGetBufferi(b, AL_FREQUENCY, &frequency);
    if (alGetError() != AL_NO_ERROR) return -1;
    // 352800 bytes in 2 channels at 16 bits are 176400 bytes per channel and 88200 frames, which
    // at 44100 Hz last 2 seconds. Zero channels or fewer than 8 bits give 0 frames instead of a
    // division by zero.
    const uint32_t perChannel = channels ? uint32_t(size) / uint32_t(channels) : 0;
    const uint32_t bytes = uint32_t(bits) / 8;
    const uint32_t frames = bytes ? perChannel / bytes : 0;
    s->length = static_cast<float>(frames) / static_cast<float>(frequency);
    s->sampleRate = frequency;
    return s->length;
}

void Audio_SoundSetGain(int32_t id, float gain, int32_t ms) {
    gain = std::max(gain, 0.0f);
    if (id < kVoiceIdBase) {
        SoundAsset* s = Audio_LookupSound(id);
        if (!s) return;
        s->gain.Set(ms, gain);
        // A ramp is left to Audio_Tick, which writes the gain to playing sources on each pass;
        // only a change without a ramp is pushed to them straight away.
        if (ms != 0) return;
        for (Voice* v : g_voices)
            if (v->soundId == id && v->playing && v->stopping == 0 && HasSource(v))
                alSourcef(Src(v), AL_GAIN, Voice_GetGain(v));
        return;
    }
    Voice* v = Audio_FindVoice(id);
    if (!v) return;
    v->gain.Set(ms, gain);
    if (ms == 0 && HasSource(v)) alSourcef(Src(v), AL_GAIN, Voice_GetGain(v));
}

// The sound's or voice's own gain, not the product the source plays at; 0 when nothing is found.
float Audio_SoundGetGain(int32_t id) {
    if (id >= kVoiceIdBase) {
        Voice* v = Audio_FindVoice(id);
        return v ? v->gain.Get() : 0.0f;
    }
    SoundAsset* s = Audio_LookupSound(id);
    return s ? s->gain.Get() : 0.0f;
}

void Audio_SoundSetPitch(int32_t id, float pitch) {
    // The range is about 1/256 to 256, eight octaves either way. Unlike the gain, pitch isn't
    // rewritten by the tick, so the setter has to push it to the sources itself.
    pitch = std::min(std::max(pitch, 0.0039f), 256.0f);
    if (id < kVoiceIdBase) {
        SoundAsset* s = Audio_LookupSound(id);
        if (!s) return;
        s->pitch = pitch;
        for (Voice* v : g_voices)
            if (v->soundId == id && v->playing && v->stopping == 0 && HasSource(v))
                alSourcef(Src(v), AL_PITCH, Voice_GetPitch(v));
        return;
    }
    Voice* v = Audio_FindVoice(id);
    if (!v) return;
    v->pitch = pitch;
    if (HasSource(v)) alSourcef(Src(v), AL_PITCH, Voice_GetPitch(v));
}

float Audio_SoundGetPitch(int32_t id) {
    if (id >= kVoiceIdBase) {
        Voice* v = Audio_FindVoice(id);
        return v ? v->pitch : 1.0f;
    }
    SoundAsset* s = Audio_LookupSound(id);
    return s ? s->pitch : 1.0f;
}

void Audio_SetMasterGain(int32_t listener, float gain) {
    if (listener == 0) Audio_ListenerSetGain(std::max(gain, 0.0f));
}

float Audio_GetMasterGain(int32_t listener) {
    AudioListener* l = Audio_Listener();
    return listener == 0 && l ? l->gain : 0.0f;
}

uint32_t Audio_SoundGetListenerMask(int32_t id) {
    if (id < kVoiceIdBase) return 1;
    Voice* v = Audio_FindVoice(id);
    return v ? v->listenerMask : 1;
}

void Audio_SoundSetListenerMask(int32_t id, uint32_t mask) {
    if (id < kVoiceIdBase) return;
    Voice* v = Audio_FindVoice(id);
    if (!v) return;
    v->listenerMask = mask;
    if (HasSource(v)) alSourceListenerMask(Src(v), mask);
}

uint32_t Audio_GetListenerMask() { return g_listenerMask; }
void Audio_SetListenerMask(uint32_t mask) { g_listenerMask = mask; }
int32_t Audio_GetListenerCount() { return 1; }

// Returns true when there is no such listener, with the outputs untouched, and false once they are
// filled in.
bool Audio_GetListenerInfo(int32_t listener, std::string* name, int32_t* mask, int32_t* index) {
    if (listener != 0) return true;
    *name = "default";
    *mask = 1;
    *index = 0;
    return false;
}

void Audio_SoundSetTrackPosition(int32_t id, float seconds) {
    seconds = std::max(seconds, 0.0f);
    if (id < kVoiceIdBase) {
        if (IsQueueId(id)) {
            printf("Error: audio_sound_set_track_position not supported on sound queues.\n");
            return;
        }
        SoundAsset* s = Audio_LookupSound(id);
        // Affects later plays with an offset of -1, not voices already sounding. A position at or
        // past the end is ignored, and so is one for a missing sound, whose length reads as -1.
        if (s && seconds < Audio_SoundLength(id)) s->trackPosition = seconds;
        return;
    }
    Voice* v = Audio_FindVoice(id);
    if (!v || !Audio_LookupSound(v->soundId)) return;
    if (v->streamed) {
        g_ogg.SetTrackPosition(v->sourceSlot, seconds);
        return;
    }
    const int32_t state = SourceState(v);
    if (state != AL_PLAYING && state != AL_PAUSED) return;
    alSourcef(Src(v), AL_SEC_OFFSET, seconds);
    Audio_CheckALError("Set track position failed");
}

// A sound id gives the stored start position; a voice id or a queue gives where its source is now.
// For a stream the source knows only its place among the queued buffers, so the marks kept by the
// worker translate that into a place in the sound.
float Audio_SoundGetTrackPosition(int32_t id) {
    Voice* v = nullptr;
    if (id >= kVoiceIdBase) {
        v = Audio_FindVoice(id);
        if (!v) return 0;
        id = v->soundId;
    } else if (IsQueueId(id)) {
        for (Voice* each : g_voices)
            if (each->soundId == id && each->stopping == 0) {
                v = each;
                break;
            }
        if (!v) return 0;
    } else {
        SoundAsset* s = Audio_LookupSound(id);
        return s ? s->trackPosition : 0.0f;
    }
    SoundAsset* s = Audio_LookupSound(id);
    if (!s || !HasSource(v)) return 0;
    if (!v->streamed) {
        float seconds = 0;
        alGetSourcef(Src(v), AL_SEC_OFFSET, &seconds);
        return seconds;
    }
    if (v->finishing) return 0;
    if (s->sampleRate <= 0) Ogg_ReadStreamInfo(s);
    SOggChannel* ch = g_ogg.FindChannel(v->sourceSlot);
    if (!ch || s->sampleRate <= 0 || g_ogg.WorkerCount() == 0) return 0;
    // Slots are dealt out among the workers by remainder: with 4 workers, slot 6 belongs to worker
    // 2.
    SOggThread* worker = g_ogg.Worker(v->sourceSlot % g_ogg.WorkerCount());
    std::deque<std::vector<OggBufferMark>> marks;
    int32_t offset = 0, queued = 0, processed = 0;
    {
        // The worker refills the queue under this mutex. Copying the marks and reading the source
        // in one hold makes them agree; the sums afterwards work on the copy without blocking the
        // worker.
        std::lock_guard<std::recursive_mutex> lock(worker->mutex);
        marks = ch->marks;
        alGetSourcei(Src(v), AL_SAMPLE_OFFSET, &offset);
        alGetSourcei(Src(v), AL_BUFFERS_QUEUED, &queued);
        alGetSourcei(Src(v), AL_BUFFERS_PROCESSED, &processed);
    }
    const int32_t n = static_cast<int32_t>(marks.size());
    if (n <= 0) return 0;
    // Entries follow the queued buffers, and those played out but not yet unqueued come first, so
    // the processed count is the index of the one now sounding. It is clamped in case everything
    // has been played.
    const std::vector<OggBufferMark>& entry = marks[static_cast<size_t>(std::min(std::max(processed, 0), n - 1))];
    int64_t sample = offset;
    if (!entry.empty() && offset >= entry.front().offset) {
        const OggBufferMark* mark = &entry.front();
        // Takes the last mark at or before the offset, since a buffer can span a jump such as a
        // loop. With marks at offset 0 for sample 44000 and offset 1000 for sample 0, an offset of
        // 1500 gives sample 500.
        for (const OggBufferMark& m : entry)
            if (m.offset <= offset) mark = &m;
        sample = mark->position + (offset - mark->offset);
    }
    return static_cast<float>(sample) / static_cast<float>(s->sampleRate);
}

bool Audio_SoundGetLoop(int32_t id) {
    if (id < kVoiceIdBase) return false;
    Voice* v = Audio_FindVoice(id);
    return Loopable(v) && v->loop;
}

void Audio_SoundSetLoop(int32_t id, bool loop) {
    if (id < kVoiceIdBase) return;
    Voice* v = LoopVoice(id);
    if (!Loopable(v)) return;
    v->loop = loop;
    // A stream's loop is kept by its channel; its source must stay unlooped, as SetupSource left
    // it.
    if (v->streamed) g_ogg.SetLooping(v->sourceSlot, loop);
    else alSourcei(Src(v), AL_LOOPING, loop);
}

namespace {
void VoiceSetLoopStart(Voice* v, double s) {
    if (!Loopable(v)) return;
    // The start may not pass the loop end or, where that is 0, the end of the sound: with an end
    // of 8, a start of 10 becomes 8.
    const double limit = v->loopEnd > 0 ? v->loopEnd : Audio_SoundLength(v->soundId);
    s = std::min(std::max(s, 0.0), limit);
    v->loopStart = s;
    if (v->streamed) g_ogg.SetLoopStart(v->sourceSlot, s);
    else alSourced(Src(v), AL_LOOP_START_SEC, s);
}

void VoiceSetLoopEnd(Voice* v, double e) {
    if (!Loopable(v)) return;
    // A positive end can't lie before the loop start, while zero or less means the whole sound.
    // With a start of 2 and a length of 10, an end of 1 becomes 2, 12 becomes 10 and -1 becomes 0.
    const double base = e > 0 ? v->loopStart : 0.0;
    const double length = Audio_SoundLength(v->soundId);
    e = base < e ? e : base;
    if (e > length) e = length;
    v->loopEnd = e;
    if (v->streamed) g_ogg.SetLoopEnd(v->sourceSlot, e);
    else alSourced(Src(v), AL_LOOP_END_SEC, e);
}

// The sound record a sound-id loop setter acts on (not a queue), its length known.
SoundAsset* LoopSound(int32_t id) {
    SoundAsset* s = Audio_LookupSound(id);
    if (!s || s->playQueue) return nullptr;
    // The length serves as the upper limit in both setters, so it is worked out now if no one has
    // asked for it yet.
    if (s->length <= 0) Audio_SoundLength(id);
    return s;
}
}  // namespace

double Audio_SoundGetLoopStart(int32_t id) {
    if (id >= kVoiceIdBase) {
        Voice* v = Audio_FindVoice(id);
        return Loopable(v) ? v->loopStart : 0.0;
    }
    SoundAsset* s = Audio_LookupSound(id);
    return s ? s->loopStart : 0.0;
}

double Audio_SoundGetLoopEnd(int32_t id) {
    if (id >= kVoiceIdBase) {
        Voice* v = Audio_FindVoice(id);
        return Loopable(v) ? v->loopEnd : 0.0;
    }
    SoundAsset* s = Audio_LookupSound(id);
    return s ? s->loopEnd : 0.0;
}

// A voice id changes that voice alone. A sound id changes the record, which later plays copy, and
// then the voices now playing it, each limited again by its own loop end.
void Audio_SoundSetLoopStart(int32_t id, double seconds) {
    if (id >= kVoiceIdBase) {
        if (Voice* v = LoopVoice(id)) VoiceSetLoopStart(v, seconds);
        return;
    }
    SoundAsset* s = LoopSound(id);
    if (!s) return;
    const double limit = s->loopEnd > 0 ? s->loopEnd : s->length;
    seconds = std::max(seconds, 0.0);
    if (seconds > limit) seconds = limit;
    s->loopStart = seconds;
    for (Voice* v : g_voices)
        if (v->soundId == id) VoiceSetLoopStart(v, seconds);
}

void Audio_SoundSetLoopEnd(int32_t id, double seconds) {
    if (id >= kVoiceIdBase) {
        if (Voice* v = LoopVoice(id)) VoiceSetLoopEnd(v, seconds);
        return;
    }
    SoundAsset* s = LoopSound(id);
    if (!s) return;
    // Same limits as VoiceSetLoopEnd, applied to the record; each playing voice then applies them
    // once more with its own loop start.
    const double base = seconds <= 0 ? 0.0 : s->loopStart;
    seconds = base < seconds ? seconds : base;
    if (seconds > s->length) seconds = s->length;
    s->loopEnd = seconds;
    for (Voice* v : g_voices)
        if (v->soundId == id) VoiceSetLoopEnd(v, seconds);
}
