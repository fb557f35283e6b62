/*
 * Joins the script functions to the audio engine: checks arguments and raises script errors, calls
 * the engine, and turns what comes back into ds maps, structs and async events. Calls are held
 * back either by the noAudio switch alone or by Running, which also needs the engine started; they
 * then do nothing or return a neutral value such as -1 or null. Audio_Interface_Update carries the
 * other direction, running the engine's tick and then queuing events for ended voices, queue
 * buffers, loaded groups and recorded data. Buffer sounds and play queues count their hold on a
 * script buffer in m_Users, lowered again through ReleaseBufferUse.
 */
#include "audio/audio_interface.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "audio/audio_buffer.h"
#include "audio/audio_bus.h"
#include "audio/audio_bus_struct.h"
#include "audio/audio_effect_struct.h"
#include "audio/audio_emitters.h"
#include "audio/audio_output_choice.h"
#include "audio/audio_recording.h"
#include "audio/audio_streams.h"
#include "audio/buffer_sounds.h"
#include "audio/sound_manager.h"
#include "audio/sync_group.h"
#include "audio/source_events.h"
#include "core/console.h"
#include "core/memory_manager.h"
#include "data/async_request.h"
#include "data/buffer.h"
#include "data/buffer_table.h"
#include "data/ds_tables.h"
#include "data/file_access.h"
#include "value/member_protocol.h"
#include "value/runtime_error.h"
#include "value/rvalue.h"
#include "runner/command_line.h"

namespace {
constexpr int32_t kEventSaveLoad = 72;
constexpr int32_t kEventPlayback = 74;
constexpr int32_t kEventRecording = 73;
constexpr int32_t kEventPlaybackEnded = 80;
constexpr int32_t kEventSystem = 75;
constexpr uint32_t kDebugAudioWindow = 0x40000010;
constexpr uint32_t kDebugSyncWindow = 0x40000020;

bool Running() { return !Audio_IsDisabled() && Audio_IsRunning(); }

// Streamed sounds whose file was found once; never tested again.
std::set<int32_t>& VerifiedStreams() {
    static std::set<int32_t> verified;
    return verified;
}

// A member of a play-parameter struct, false when unset.
bool Member(ScriptObject* obj, const char* name, RValue* out) {
    JS_Object_GetHook(obj, out, name);
    return out->kind != RVK_UNSET;
}

double MemberReal(ScriptObject* obj, const char* name, double fallback) {
    RValue v;
    // The fallback is for a member that is not there; one that is there but is not a number is
    // converted instead.
    if (!Member(obj, name, &v)) return fallback;
    return v.kind == RVK_NUMBER ? v.real : RValue_ToReal(&v);
}

int32_t MemberInt(ScriptObject* obj, const char* name, int32_t fallback) {
    RValue v;
    if (!Member(obj, name, &v)) return fallback;
    return v.kind == RVK_NUMBER ? static_cast<int32_t>(v.real) : RValue_ToInt32(&v);
}
}  // namespace

bool Audio_IsDisabled() { return g_RunnerSwitches.noAudio; }
bool Audio_Interface_Running() { return Running(); }

void Audio_Interface_Init() {
    if (Audio_IsDisabled()) return;
    // The device functions are registered before Audio_Init, so they are known by the time it
    // runs; the main bus struct is made after it, once the engine has been started.
    Audio_SetDeviceOpener(AudioOutput_Open, AudioOutput_Close);
    Audio_Init();
    AudioBusStruct::CreateMain();
}

void Audio_Interface_Shutdown() {
    if (Audio_IsDisabled()) return;
    // A game whose load failed read sounds but never started audio: they go too.
    if (Audio_IsRunning()) AudioBusStruct::ReleaseMain();
    Audio_StopAllRecordings();
    Audio_Shutdown();
}

void Audio_Interface_StopThreads() {
    if (Audio_IsDisabled()) return;
    // Ends the recordings and the engine's threads but, unlike Audio_Interface_Shutdown, neither
    // releases the main bus struct nor calls Audio_Shutdown.
    Audio_StopAllRecordings();
    Audio_StopThreads();
}

void Audio_Interface_Update() {
    if (Audio_IsDisabled() || !Audio_IsRunning()) return;
    // The tick comes first, so events it raises are queued in this same update and not one later.
    Audio_Tick();
    SourceEvent e;
    while (Audio_PopVoiceEvent(&e) == 0) {
        // Entries come in threes: key, number, text, where a null text makes the entry a number.
        // "sound_id" carries the id of the voice that ended and "asset_id" the sound it played.
        const int32_t map = DsMap_CreateWithEntries(3, "sound_id", double(e.voiceId), nullptr, "asset_id",
                                                    double(e.soundId), nullptr, "was_stopped", double(e.stopped),
                                                    nullptr);
        LoadSave_QueueAsyncEvent(map, kEventPlaybackEnded);
    }
    Audio_Interface_PostQueueEvents();
    for (int32_t id = Audio_PopLoadedGroup(); id != -1; id = Audio_PopLoadedGroup()) {
        const int32_t map =
            DsMap_CreateWithEntries(2, "type", 0.0, "audiogroup_load", "group_id", double(id), nullptr);
        LoadSave_QueueAsyncEvent(map, kEventSaveLoad);
    }
    while (uint8_t* block = Audio_PopReleasedGroupData()) MemoryManager::Free(block);
    // Capture is pumped before the loop, so the byte counts read there can include what has just
    // come in.
    Audio_PumpCapture();
    for (int32_t i = 0; i < Audio_GetRecorderListSize(); ++i) {
        const int32_t n = Audio_GetRecorderAvailableBytes(i);
        if (n <= 0) continue;
        const int32_t buffer = Buffer_Create(n, BUFFER_FAST, 0);
        IBuffer* b = Buffer_Get(buffer);
        if (!b) continue;
        Audio_ReadRecorderData(i, b->m_pData, std::min(n, b->m_Size));
        // The bytes went straight into the block, past the buffer's own write functions, so the
        // used size is set here by hand; CheckedBuffer, for one, takes a used size of 0 for an
        // empty buffer. Read and size are both limited to m_Size in case the buffer is smaller
        // than n.
        b->m_UsedSize = std::min(n, b->m_Size);
        const int32_t map = DsMap_CreateWithEntries(3, "buffer_id", double(buffer), nullptr, "channel_index",
                                                    double(i), nullptr, "data_len", double(n), nullptr);
        LoadSave_QueueAsyncEventWithBuffer(map, buffer, kEventRecording);
    }
}

bool Audio_Interface_GroupLoad(int32_t id) { return !Audio_IsDisabled() && Audio_GroupLoadFile(id); }

double Audio_Interface_LinToDb(double x) {
    // Silence, a linear gain of 0, is minus infinity in decibels; the call the other way likewise
    // answers silence, 0, when audio is disabled.
    if (Audio_IsDisabled()) return -std::numeric_limits<double>::infinity();
    return Audio_LinToDb(x);
}

double Audio_Interface_DbToLin(double x) {
    if (Audio_IsDisabled()) return 0.0;
    return Audio_DbToLin(x);
}

double Audio_Interface_BusGetParam(int32_t busId, int32_t param) {
    if (Audio_IsDisabled()) return 0.0;
    double value = 0.0;
    // A failed lookup gives 0.0, which the caller cannot tell from a parameter whose value is 0.
    return Audio_BusGetParam(busId, param, &value) == 0 ? value : 0.0;
}

void Audio_Interface_BusSetParam(int32_t busId, int32_t param, double value) {
    if (!Audio_IsDisabled()) Audio_BusSetParam(busId, param, value);
}

void Audio_Interface_BusFree(int32_t busId) {
    if (!Audio_IsDisabled()) Audio_BusDestroy(busId);
}

void Audio_Interface_PostSystemStatus() {
    const char* status = Audio_Interface_IsAvailable() ? "available" : "unavailable";
    const int32_t map =
        DsMap_CreateWithEntries(2, "event_type", 0.0, "audio_system_status", "status", 0.0, status);
    LoadSave_QueueAsyncEvent(map, kEventSystem);
}

void Audio_Interface_EndGame() {
    if (Running()) Audio_StopAll(true);
}

// Goes by the switch alone, so it is true even before the engine starts, and the status event says
// "available" then too.
bool Audio_Interface_IsAvailable() { return !Audio_IsDisabled(); }

AudioPlayRequest Audio_Interface_DefaultPlayParams() {
    AudioPlayRequest r;
    // A maximum of 0 is set whatever the request starts with, and a struct without "falloff_max"
    // keeps it.
    r.falloffMax = 0;
    return r;
}

AudioPlayRequest Audio_Interface_PlayParamsFromStruct(ScriptObject* obj) {
    AudioPlayRequest r = Audio_Interface_DefaultPlayParams();
    if (!obj) return r;
    r.sound = MemberInt(obj, "sound", r.sound);
    r.priority = static_cast<float>(MemberReal(obj, "priority", r.priority));
    RValue loop;
    if (Member(obj, "loop", &loop)) r.loop = RValue_ToBool(&loop);
    r.gain = static_cast<float>(MemberReal(obj, "gain", r.gain));
    r.offset = static_cast<float>(MemberReal(obj, "offset", r.offset));
    r.pitch = static_cast<float>(MemberReal(obj, "pitch", r.pitch));
    RValue mask;
    // A number goes through 64 bits because a full mask does not fit in int32: 4294967295 is cut
    // to 0xFFFFFFFF, and -1 gives the same bits.
    if (Member(obj, "listener_mask", &mask))
        r.listenerMask = static_cast<uint32_t>(mask.kind == RVK_NUMBER ? static_cast<int64_t>(mask.real)
                                                                       : RValue_ToInt32(&mask));
    RValue position;
    if (Member(obj, "position", &position)) {
        // Having a "position" makes this kind 1, and an "emitter" beside it is not looked at. If
        // the position is not a struct the kind is still 1, with the default coordinates and
        // falloff.
        r.kind = 1;
        ScriptObject* p = position.kind == RVK_STRUCT ? position.obj : nullptr;
        if (p) {
            r.x = static_cast<float>(MemberReal(p, "x", r.x));
            r.y = static_cast<float>(MemberReal(p, "y", r.y));
            r.z = static_cast<float>(MemberReal(p, "z", r.z));
            r.falloffRef = static_cast<float>(MemberReal(p, "falloff_ref", r.falloffRef));
            r.falloffMax = static_cast<float>(MemberReal(p, "falloff_max", r.falloffMax));
            r.falloffFactor = static_cast<float>(MemberReal(p, "falloff_fac", r.falloffFactor));
        }
    } else if (RValue emitter; Member(obj, "emitter", &emitter)) {
        r.kind = 2;
        r.emitter = emitter.kind == RVK_NUMBER ? static_cast<int32_t>(emitter.real) : RValue_ToInt32(&emitter);
    }
    return r;
}

int32_t Audio_Interface_PlaySound(const AudioPlayRequest& params) {
    if (!Running()) return -1;
    const char* path = Audio_GetStreamPath(params.sound);
    // A script's stream was found when it was made.
    const bool scriptStream = params.sound >= 300000 && params.sound < kVoiceIdBase;
    if (path && !scriptStream && !VerifiedStreams().count(params.sound)) {
        if (!LoadSave_BundleFileExists(path)) {
            VM_Error("Failed to find streamed sound with path '%s'\n", path);
            return -1;
        }
        // Failures are not remembered, so a missing file is looked for again at the next play.
        VerifiedStreams().insert(params.sound);
    }
    return Audio_Play(params);
}

bool Audio_Interface_SoundExists(int32_t id) { return !Audio_IsDisabled() && Audio_SoundExists(id); }

const char* Audio_Interface_GetSoundName(int32_t id) {
    const char* name = Audio_IsDisabled() ? nullptr : Audio_GetName(id);
    return name ? name : "<undefined>";
}

int32_t Audio_Interface_FindSound(const char* name) {
    return Audio_IsDisabled() ? -1 : Audio_FindSoundByName(name);
}

void Audio_Interface_GetSoundIds(std::vector<int32_t>* ids) {
    const int32_t count = Audio_GetSoundCount();
    // The vector grows but never shrinks: with 10 entries and 4 sounds, entries 4 to 9 stay as the
    // caller left them. Its size is therefore no count of the sounds.
    if (static_cast<int32_t>(ids->size()) < count) ids->resize(count, 0);
    if (count > 0) Audio_GetSoundIds(ids->data());
}

int32_t Audio_Interface_EmitterCreate() { return Running() ? Audio_EmitterCreate() : -1; }

// Takes the result code of an emitter call, where 0 is success, so a caller can wrap the call
// itself: it runs first, and the script error follows if it failed.
bool Audio_Interface_EmitterCheck(int32_t emitter, int32_t failed) {
    if (failed == 0) return true;
    VM_Error("Audio emitter with index %d does not exist!\n", emitter);
    return false;
}

ScriptObject* Audio_Interface_EmitterGetBus(int32_t emitter) {
    if (!Running()) return nullptr;
    int32_t busId = -1;
    if (!Audio_Interface_EmitterCheck(emitter, Audio_EmitterGetBus(emitter, &busId))) return nullptr;
    return AudioBusStruct::FindById(busId);
}

ScriptObject* Audio_Interface_BusCreate() { return Running() ? AudioBusStruct::Create() : nullptr; }

std::vector<int32_t> Audio_Interface_BusGetEmitters(AudioBusStruct* bus) {
    return Running() ? Audio_BusGetEmitterIds(bus->GetBusId()) : std::vector<int32_t>{};
}

void Audio_Interface_BusClearEmitters(AudioBusStruct* bus) {
    // Bus 0 is the main bus, where cleared emitters go, so there is nothing to move.
    if (!Running() || bus->GetBusId() == 0) return;
    for (int32_t id : Audio_BusGetEmitterIds(bus->GetBusId())) Audio_RouteEmitterToMain(Audio_GetActiveEmitter(id));
}

ScriptObject* Audio_Interface_EffectCreate(int32_t type, ScriptObject* initialiser) {
    return Audio_IsDisabled() ? nullptr : AudioEffectStruct::CreateAndTrack(type, initialiser);
}

std::vector<int32_t> Audio_Interface_GroupGetAssets(int32_t group) {
    std::vector<int32_t> ids;
    const int32_t count = Audio_IsDisabled() ? 0 : Audio_GroupGetSoundCount(group);
    if (count <= 0) return ids;
    ids.resize(count);
    Audio_GroupGetSoundIds(group, ids.data());
    return ids;
}

int32_t Audio_Interface_GetListenerInfo(int32_t listener) {
    if (!Running()) return -1;
    std::string name;
    int32_t mask = 0, index = 0;
    if (Audio_GetListenerInfo(listener, &name, &mask, &index)) return -1;
    return DsMap_CreateWithEntries(3, "name", 0.0, name.c_str(), "mask", double(mask), nullptr, "index",
                                   double(index), nullptr);
}

int32_t Audio_Interface_ListenerGetData(int32_t listener) {
    if (!Running()) return -1;
    float v[12];
    if (Audio_ListenerGetData(listener, v)) return -1;
    return DsMap_CreateWithEntries(12, "x", double(v[0]), nullptr, "y", double(v[1]), nullptr, "z", double(v[2]),
                                   nullptr, "vx", double(v[3]), nullptr, "vy", double(v[4]), nullptr, "vz",
                                   double(v[5]), nullptr, "lookat_x", double(v[6]), nullptr, "lookat_y",
                                   double(v[7]), nullptr, "lookat_z", double(v[8]), nullptr, "up_x", double(v[9]),
                                   nullptr, "up_y", double(v[10]), nullptr, "up_z", double(v[11]), nullptr);
}

void Audio_Interface_SetDebug(bool on) {
    // The debug overlay's open word: the audio window, or nothing.
    if (!Audio_IsDisabled()) g_RunnerSwitches.debugOverlayFlags = on ? kDebugAudioWindow : 0;
}

void Audio_Interface_SyncGroupDebug(int32_t group) {
    if (Audio_IsDisabled()) return;
    // The whole flags word is replaced, so this window and the one from Audio_Interface_SetDebug
    // shut each other, and -1 closes both.
    g_RunnerSwitches.debugOverlayFlags = group == -1 ? 0 : kDebugSyncWindow;
    Audio_SyncGroupDebug(group);
}

uint32_t Audio_Interface_DebugFlags() { return g_RunnerSwitches.debugOverlayFlags; }

void Runner_AudioInterruptBegin(bool suspend) {
    if (!Running()) return;
    // Voices are paused before the output is suspended, and Runner_AudioInterruptEnd undoes the
    // two in the opposite order. It is not told whether the output was suspended, so it resumes it
    // in either case.
    Audio_PauseAll();
    if (suspend) Audio_SuspendOutput();
}

void Runner_AudioInterruptEnd() {
    if (!Running()) return;
    Audio_ResumeOutput();
    Audio_ResumeAll();
}

// ---- buffer sounds and play queues ----
namespace {

// A script buffer's use count goes down; below zero is reported, not prevented.
void ReleaseBufferUse(int32_t bufferId) {
    IBuffer* b = Buffer_Get(bufferId);
    // The buffer may have been deleted since its use was counted; then there is no count to lower.
    if (!b) return;
    if (b->m_Users <= 0) g_DebugConsole->Output("Decrementing buffer ref count to less than zero\n");
    --b->m_Users;
}

// The checks shared by buffer sounds and queued buffers, in their order; the
// buffer, or null after the script error.
IBuffer* CheckedBuffer(const char* name, const char* verb, int32_t bufferId, int32_t offset, int32_t length,
                       const std::function<bool()>& middle) {
    IBuffer* b = Buffer_Get(bufferId);
    if (!b) {
        VM_Error("%s: invalid buffer id: %d\n", name, bufferId);
        return nullptr;
    }
    if (b->m_Kind == BUFFER_GROW) {
        VM_Error("%s: unsupported buffer type (buffer_grow)\n", name);
        return nullptr;
    }
    if (b->m_UsedSize == 0) {
        VM_Error("%s: buffer with index %d is empty\n", name, bufferId);
        return nullptr;
    }
    // The caller's own checks run after those of the buffer and before those of the range, which
    // settles the error a script sees first: a bad format with a negative offset is reported as a
    // bad format.
    if (!middle()) return nullptr;
    if (offset < 0) {
        VM_Error("%s: offset cannot be a negative value\n", name);
        return nullptr;
    }
    // Added in 64 bits, since offset 2147483647 with length 1 would overflow int32. The data must
    // end within the bytes in use, not the space allotted. A length of 0 or less can get through
    // here and is refused by both callers afterwards.
    if (int64_t(offset) + int64_t(length) > b->m_UsedSize) {
        // The verb's first letter picks the wording: "queue" gives "offset 0 and length 100",
        // "create" gives "offset 0 length 100".
        VM_Error("%s: not enough data in buffer to %s sound with offset %d%s length %d", name, verb, offset,
                 verb[0] == 'q' ? " and" : "", length);
        return nullptr;
    }
    return b;
}

bool RateOk(int32_t rate) { return rate >= 8000 && rate <= 48000; }
bool LayoutOk(int32_t layout) { return layout >= 0 && layout <= 2; }
bool FormatOk(int32_t format) { return format == BUFFER_U8 || format == BUFFER_S16; }

}  // namespace

void Audio_Interface_PostQueueEvents() {
    const int32_t n = Audio_GetQueueEventCount();
    if (n == 0) return;
    std::vector<QueueEvent> events(static_cast<size_t>(n));
    Audio_TakeQueueEvents(events.data(), n);
    for (const QueueEvent& e : events) {
        // The use is given back even for an event that is not posted, so this has to come before
        // the skip. When the event carries no buffer id, the buffer to release is in heldBuffer:
        // bufferId -1 with heldBuffer 7 lowers the count of buffer 7, and a posted map still says
        // -1.
        ReleaseBufferUse(e.bufferId >= 0 ? e.bufferId : e.heldBuffer);
        if (!e.post) continue;
        const int32_t map = DsMap_CreateWithEntries(3, "queue_id", double(e.queueId), nullptr, "buffer_id",
                                                    double(e.bufferId), nullptr, "queue_shutdown",
                                                    e.shutdown ? 1.0 : 0.0, nullptr);
        LoadSave_QueueAsyncEvent(map, kEventPlayback);
    }
}

int32_t Audio_Interface_CreateBufferSound(int32_t bufferId, int32_t format, int32_t rate, int32_t offset,
                                          int32_t length, int32_t layout) {
    if (Audio_IsDisabled()) return -1;
    constexpr const char* kName = "audio_create_buffer_sound";
    IBuffer* b = CheckedBuffer(kName, "create", bufferId, offset, length, [&] {
        if (!FormatOk(format)) {
            VM_Error("%s: unsupported format (use buffer_u8 or buffer_s16)\n", kName);
            return false;
        }
        if (!RateOk(rate)) {
            VM_Error("%s: unsupported sample rate (use a value between 8kHz and 48kHz)\n", kName);
            return false;
        }
        return true;
    });
    if (!b) return -1;
    // Layout and a length of 0 or less are tested after the range, so a length that runs past the
    // data is reported before a bad layout.
    if (!LayoutOk(layout)) {
        VM_Error("%s: channels should be audio_mono, audio_stereo, or audio_3d", kName);
        return -1;
    }
    if (length <= 0) {
        VM_Error("%s: length must be greater than zero", kName);
        return -1;
    }
    const int32_t id = Audio_CreateBufferSound(b->m_pData, bufferId, format == BUFFER_U8 ? 1 : 2, rate, offset,
                                               length, layout);
    // One use is taken per sound made, and none on failure. It pairs with the release in
    // Audio_Interface_FreeBufferSound or, while a queue still plays the bytes, with the one in
    // Audio_Interface_PostQueueEvents.
    if (id != -1) ++b->m_Users;
    return id;
}

bool Audio_Interface_FreeBufferSound(int32_t id) {
    if (Audio_IsDisabled()) return false;
    bool stillQueued = false;
    const int32_t bufferId = Audio_FreeBufferSound(id, &stillQueued);
    if (bufferId < 0) return false;
    // A queue still plays its bytes: the script buffer stays held until the
    // queue hands them back (Audio_Interface_PostQueueEvents).
    if (!stillQueued) ReleaseBufferUse(bufferId);
    return true;
}

int32_t Audio_Interface_CreatePlayQueue(int32_t format, int32_t rate, int32_t layout, bool events) {
    if (Audio_IsDisabled()) return -1;
    // Layout comes first here, then rate, then format, so with several bad arguments the layout is
    // the one reported.
    if (!LayoutOk(layout)) {
        VM_Error("audio_create_play_queue: channels should be audio_mono, audio_stereo, or audio_3d");
        return -1;
    }
    if (!RateOk(rate)) {
        VM_Error("audio_create_play_queue: unsupported sample rate (use a value between 8kHz and 48kHz)\n");
        return -1;
    }
    if (!FormatOk(format)) {
        VM_Error("audio_create_play_queue: unsupported format (use buffer_u8 or buffer_s16)");
        return -1;
    }
    return Audio_CreatePlayQueue(format == BUFFER_U8 ? 1 : 2, rate, layout, events);
}

int32_t Audio_Interface_FreePlayQueue(int32_t queueId) {
    if (Audio_IsDisabled()) return 0;
    const int32_t result = Audio_FreePlayQueue(queueId);
    // Events that the freeing leaves behind are handled now, so their buffers are released without
    // waiting for the next update.
    Audio_Interface_PostQueueEvents();
    return result;
}

int32_t Audio_Interface_QueueSound(int32_t queueId, int32_t bufferId, int32_t offset, int32_t length) {
    if (Audio_IsDisabled()) return -1;
    // Format and rate were checked when the queue was made, so the shared checks need nothing
    // added in the middle.
    IBuffer* b = CheckedBuffer("audio_queue_sound", "queue", bufferId, offset, length, [] { return true; });
    if (!b) return -1;
    if (length <= 0) {
        VM_Error("audio_queue_sound: length must be greater than zero");
        return -1;
    }
    const int32_t voice = Audio_QueueSound(queueId, b->m_pData, bufferId, offset, length);
    // The count goes up once per successful call, so a buffer queued three times holds three uses;
    // Audio_Interface_PostQueueEvents gives back one per event.
    if (voice != -1) ++b->m_Users;
    return voice;
}

// ---- streams ----
int32_t Audio_Interface_CreateStream(const char* path) {
    if (Audio_IsDisabled()) return -1;
    char full[kLoadSavePathMax];
    // A file in the save area wins over one of the same name in the bundle, and the bundle is also
    // tried if the save path cannot be built. Whichever test succeeds leaves its path in full.
    const bool found = (LoadSave_SaveFileExists(path) && LoadSave_MakeSavePath(full, path) == 0) ||
                       (LoadSave_BundleFileExists(path) && LoadSave_MakeBundlePath(full, path) == 0);
    if (!found) {
        VM_Error("audio_create_stream: could not find file '%s'\n", path);
        return -1;
    }
    return Audio_CreateStream(full);
}

int32_t Audio_Interface_DestroyStream(int32_t id) { return Audio_IsDisabled() ? -1 : Audio_DestroyStream(id); }

// ---- recording ----
int32_t Audio_Interface_StartRecording(int32_t device) { return Running() ? Audio_StartRecording(device) : -1; }
int32_t Audio_Interface_StopRecording(int32_t recorder) { return Running() ? Audio_StopRecording(recorder) : -1; }
int32_t Audio_Interface_GetRecorderCount() { return Running() ? Audio_GetRecorderCount() : 0; }

int32_t Audio_Interface_GetRecorderInfo(int32_t device) {
    std::string name;
    if (!Running() || Audio_GetRecorderInfo(device, &name) != 0) return -1;
    // The name and index depend on the device; format, rate and channels are the same fixed values
    // for all of them.
    return DsMap_CreateWithEntries(5, "name", 0.0, name.c_str(), "index", double(device), nullptr, "data_format", 4.0,
                                   nullptr, "sample_rate", 16000.0, nullptr, "channels", 0.0, nullptr);
}
