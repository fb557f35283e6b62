// Sound tables, the SOND / AGRP / AUDO readers, audio groups and group files.
#include "audio/sound_tables.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <system_error>
#include <thread>

#include "audio/audio_interface.h"
#include "audio/mixer.h"
#include "audio/ogg_stream.h"
#include "audio/sound_manager.h"
#include "audio/wav_image.h"
#include "core/console.h"
#include "core/memory_manager.h"
#include "data/file_access.h"
#include "runner/game_file.h"

namespace {

// A sound's id is its index here. A null entry is a free slot, which CreateSound fills before it
// appends.
std::vector<SoundAsset*> g_sounds;
std::vector<std::string> g_names;
std::vector<SoundAsset*> g_bufferSounds, g_playQueues, g_streams;

// A set of sounds that load and unload together. The state moves from 0 to 1 in
// Audio_GroupBeginLoad, from 1 to 2 and from 3 to 0 in AudioGroups_Tick, and from 2 to 3 in
// Audio_GroupUnload. The loader thread leaves state alone and reports through done, which is
// atomic because the tick reads it while the loader may be writing it.
struct AudioGroup {
    int32_t state = 0;  // 0 unloaded, 1 loading, 2 loaded, 3 unloading
    int32_t id = 0;
    std::atomic<int32_t> progress{0};
    bool threadStarted = false;
    std::atomic<bool> done{false};
    // The file block that the images of the group's sounds point into. The group holds it from a
    // successful Audio_GroupBeginLoad until ReleaseGroupData queues it.
    uint8_t* data = nullptr;
    std::string name;
    std::thread thread;
    // Not owned: the sounds are deleted through the sound tables.
    std::vector<SoundAsset*> sounds;
    TimedGain gain{1.0f};
};

// Held by pointer so that a group's address stays put while its loader thread uses it.
std::map<int32_t, std::unique_ptr<AudioGroup>> g_groups;
int32_t g_groupCounter = 0;
// Ids of groups whose load the tick has seen finish, oldest first, until Audio_PopLoadedGroup
// takes them.
std::deque<int32_t> g_loadedGroups;
std::deque<uint8_t*> g_releasedData;

AudioGroup* FindGroup(int32_t id) {
    auto it = g_groups.find(id);
    return it == g_groups.end() ? nullptr : it->second.get();
}

// Copied with memcpy because an offset in the file may have any alignment. The value takes the
// host's byte order.
uint32_t U32(const uint8_t* p) {
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

// The NUL-terminated text at a file offset, bounded by the file; "" for 0,
// null when it leaves the file.
const char* Text(const uint8_t* base, uint64_t fileSize, uint32_t offset) {
    if (offset == 0) return "";
    if (offset >= fileSize) return nullptr;
    // The terminator must lie inside the file, so a caller can pass the result to std::string
    // without giving a length.
    const void* nul = memchr(base + offset, 0, static_cast<size_t>(fileSize - offset));
    return nul ? reinterpret_cast<const char*>(base + offset) : nullptr;
}

// The entry-offset list of a chunk body: false when the count does not fit.
bool OffsetList(const uint8_t* body, uint32_t bodySize, uint32_t* count) {
    if (bodySize < 4) return false;
    *count = U32(body);
    // Done in 64 bits: in 32 bits a count of 0x40000000 would give 4 * count = 0 and fit a chunk
    // of 4 bytes. An exact fit passes, so a count of 3 needs 16 bytes.
    return 4 + uint64_t(*count) * 4 <= bodySize;
}

// The name of a sound: its file name cut before the last ".".
std::string NameOf(const std::string& fileName) {
    // Only the last dot counts: "step.left.ogg" gives "step.left", and a name without a dot is
    // kept whole.
    const size_t dot = fileName.rfind('.');
    return dot == std::string::npos ? fileName : fileName.substr(0, dot);
}

// In state 0 or 3 the sound is only recorded, and its buffer is left to Audio_PrepareGroupSounds.
// In state 1 or 2 the buffer is made here. The group does not take ownership.
void AddSoundToGroup(AudioGroup* g, SoundAsset* s) {
    if (!s) return;
    if (g->state == 1 || g->state == 2) Audio_CreateSoundBuffer(s);
    g->sounds.push_back(s);
}

// The fields of one SOND entry, kept aside until the whole list has passed its checks, so that a
// bad entry leaves the sound table untouched.
struct SoundEntryRecord {
    std::string fileName, path;
    uint32_t kind;
    float volume;
    int32_t group, image;
};

// Puts a new sound into the first free slot, or one past the end, and returns that index as its
// id. With slots {A, null, B} the new sound gets id 1.
int32_t CreateSound(const SoundEntryRecord& e) {
    // Held until the table has its slot: a refused block on the way takes it.
    auto made = std::make_unique<SoundAsset>();
    SoundAsset* s = made.get();
    s->name = e.fileName;
    s->path = e.path;
    s->gain.Set(0, e.volume);
    s->imageIndex = e.image;
    s->groupId = e.group;
    // Kind 1 to 100 streams from a file of its own. Kind 102 stays compressed in memory, kind 103
    // is decoded when its buffer is made, and the remaining kinds go through the wav path of
    // Audio_CreateSoundBuffer.
    s->streamedExternal = e.kind >= 1 && e.kind <= 100;
    s->compressed = s->streamedExternal || e.kind == 102;
    s->decodeAtLoad = e.kind == 103;
    size_t slot = 0;
    while (slot < g_sounds.size() && g_sounds[slot]) ++slot;
    if (slot == g_sounds.size()) {
        // Both tables grow in step, so that one index serves the sound and its name.
        g_sounds.push_back(nullptr);
        g_names.emplace_back();
    }
    g_sounds[slot] = made.release();
    g_names[slot] = NameOf(e.fileName);
    // The group need not exist yet. Audio_LoadGroups then picks the sound up by its groupId.
    if (AudioGroup* g = FindGroup(e.group)) AddSoundToGroup(g, s);
    return static_cast<int32_t>(slot);
}

// Runs on the group's own thread, or on the caller's when no thread could be started. Storing done
// must stay the last step, because the tick takes it to mean that the buffers are complete.
void LoadThread(AudioGroup* g) {
    Audio_PrepareGroupSounds(g->id);
    g->done.store(true);
}

// The block is queued, not freed, and whoever pops it becomes its owner. Clearing data keeps a
// second call from queueing the same block again.
void ReleaseGroupData(AudioGroup* g) {
    if (g->data) g_releasedData.push_back(g->data);
    g->data = nullptr;
}
}  // namespace

// These hand out the tables themselves, not copies. CreateSound can reallocate the sound and name
// tables, so don't keep pointers to their elements across it.
std::vector<SoundAsset*>& Audio_SoundTable() { return g_sounds; }
std::vector<std::string>& Audio_SoundNames() { return g_names; }
std::vector<SoundAsset*>& Audio_BufferSounds() { return g_bufferSounds; }
std::vector<SoundAsset*>& Audio_PlayQueues() { return g_playQueues; }
std::vector<SoundAsset*>& Audio_Streams() { return g_streams; }

// ---- the readers ----

bool Audio_LoadSounds(const uint8_t* body, uint32_t bodySize, const uint8_t* base, uint64_t fileSize) {
    if (Audio_IsDisabled()) return false;
    uint32_t count = 0;
    if (!OffsetList(body, bodySize, &count)) {
        printf("Error: SOND count %u does not fit its chunk\n", bodySize >= 4 ? U32(body) : 0);
        return false;
    }
    // Every entry is checked before any sound is made.
    std::vector<SoundEntryRecord> entries;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t at = U32(body + 4 + 4 * uint64_t(i));
        // An entry with offset 0 is skipped and takes no slot. Offsets {0x100, 0, 0x200} read into
        // an empty table give the ids 0 and 1.
        if (at == 0) continue;
        // The last field read below starts at 0x20 and is 4 bytes long, so this one check covers
        // the whole entry. The entry's offsets count from the start of the file.
        if (uint64_t(at) + 0x24 > fileSize) {
            printf("Error: SOND entry %u at offset %u runs past the end of the file\n", i, at);
            return false;
        }
        const uint8_t* p = base + at;
        const char* name = Text(base, fileSize, U32(p + 0x0C));
        if (!name) {
            printf("Error: SOND entry %u names a file at offset %u outside the file\n", i, U32(p + 0x0C));
            return false;
        }
        SoundEntryRecord e{name, {}, U32(p + 0x04), 0, static_cast<int32_t>(U32(p + 0x1C)),
                           static_cast<int32_t>(U32(p + 0x20))};
        // The volume is stored as the bits of a float, so it is copied; going through U32 would
        // convert the number instead.
        memcpy(&e.volume, p + 0x14, 4);
        if (e.kind == 100) {
            // The streamed file's place in the bundle; the streaming code
            // confines it again whenever it opens it.
            char full[kLoadSavePathMax];
            // What is kept is the name, not the full path, and only when a bundle path can be
            // made. Otherwise the path stays empty, which Audio_PlayInSyncGroup refuses for a
            // streamed sound.
            if (LoadSave_MakeBundlePath(full, name) == 0) e.path = name;
        }
        entries.push_back(std::move(e));
    }
    for (const SoundEntryRecord& e : entries) CreateSound(e);
    return true;
}

// Collects the names first and builds groups only when all of them are in range, so a bad entry
// leaves the existing groups as they were.
bool Audio_LoadGroups(const uint8_t* body, uint32_t bodySize, const uint8_t* base, uint64_t fileSize) {
    if (Audio_IsDisabled()) return false;
    uint32_t count = 0;
    if (!OffsetList(body, bodySize, &count)) {
        printf("Error: AGRP count %u does not fit its chunk\n", bodySize >= 4 ? U32(body) : 0);
        return false;
    }
    std::vector<std::string> names;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t at = U32(body + 4 + 4 * uint64_t(i));
        const char* name = at != 0 && uint64_t(at) + 4 <= fileSize ? Text(base, fileSize, U32(base + at)) : nullptr;
        if (!name) {
            printf("Error: AGRP entry %u at offset %u is outside the file\n", i, at);
            return false;
        }
        names.emplace_back(name);
    }
    g_groupCounter = 0;
    for (const std::string& name : names) {
        auto g = std::make_unique<AudioGroup>();
        g->id = g_groupCounter;
        g->name = name;
        AudioGroup* raw = g.get();
        const bool fresh = !g_groups.count(g->id);
        if (!fresh) ReleaseGroupData(g_groups[g->id].get());
        g_groups[g->id] = std::move(g);
        if (fresh) ++g_groupCounter;
        // Gathers the sounds made before their group existed. CreateSound covers the opposite
        // order.
        for (SoundAsset* s : g_sounds)
            if (s && s->groupId == raw->id) AddSoundToGroup(raw, s);
    }
    return true;
}

// Gives the group's sounds their images, each a 4-byte length followed by that many bytes. Nothing
// is copied: the sounds point into the block at base, which must outlive their use of it.
bool Audio_LoadWaves(const uint8_t* body, uint32_t bodySize, const uint8_t* base, uint64_t fileSize, int32_t group) {
    if (Audio_IsDisabled()) return false;
    uint32_t count = 0;
    if (!OffsetList(body, bodySize, &count)) {
        printf("Error: AUDO count %u does not fit its chunk\n", bodySize >= 4 ? U32(body) : 0);
        return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t at = U32(body + 4 + 4 * uint64_t(i));
        // The length word is checked to be inside the file before it is read, and the 64-bit sums
        // cannot wrap. An image at 100 with length 50 needs a file of at least 154 bytes.
        if (at != 0 && (uint64_t(at) + 4 > fileSize || uint64_t(at) + 4 + U32(base + at) > fileSize)) {
            printf("Error: audio image %u at offset %u runs past the end of the file\n", i, at);
            return false;
        }
    }
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t at = U32(body + 4 + 4 * uint64_t(i));
        for (SoundAsset* s : g_sounds) {
            if (!s || s->groupId != group || s->imageIndex != static_cast<int32_t>(i)) continue;
            // The old buffer was made from the previous image, so it goes before the pointer
            // changes.
            SoundAsset_FreeBuffer(s);
            s->image = at ? base + at : nullptr;
            // The first sound in table order with this group and image index takes the image.
            break;
        }
    }
    return true;
}

namespace {
// With audio disabled the chunk counts as handled, although Audio_LoadSounds itself returns false
// then. The two handlers below do the same.
bool OnSOND(uint8_t* body, uint32_t size, uint8_t* base) {
    return Audio_IsDisabled() || Audio_LoadSounds(body, size, base, g_GameFileSize);
}
bool OnAGRP(uint8_t* body, uint32_t size, uint8_t* base) {
    return Audio_IsDisabled() || Audio_LoadGroups(body, size, base, g_GameFileSize);
}
bool OnAUDO(uint8_t* body, uint32_t size, uint8_t* base) {
    // The game file carries the images of group 0. Other groups get theirs from their own files in
    // Audio_GroupLoadFile.
    return Audio_IsDisabled() || Audio_LoadWaves(body, size, base, g_GameFileSize, 0);
}
}  // namespace

void Audio_InstallChunkHandlers() {
    GameFile_SetChunkHandler(ChunkTag("SOND"), OnSOND);
    GameFile_SetChunkHandler(ChunkTag("AGRP"), OnAGRP);
    GameFile_SetChunkHandler(ChunkTag("AUDO"), OnAUDO);
}

// ---- sounds ----

void Audio_CreateSoundBuffer(SoundAsset* s) {
    // A sound without an image has nothing to build from, and one streamed from its own file is
    // read while it plays. Both are left as they are, without an error.
    if (!s || !s->image || s->streamedExternal) return;
    const uint32_t length = U32(s->image);
    if (s->decodeAtLoad || s->compressed) {
        // Points past the length word into the file block instead of copying, so the block must
        // stay for as long as the sound may be read.
        s->data = s->image + 4;
        s->size = length;
        if (s->decodeAtLoad) {
            const uint32_t buffer = DecompressOgg(s);
            // A result of 0 is stored as -1, the same value that SoundAsset_FreeBuffer leaves
            // behind.
            s->mixerBuffer = buffer ? static_cast<int32_t>(buffer) : -1;
        }
        return;
    }
    // Clears an error left by earlier calls, so that the test below sees only this buffer's.
    alGetError();
    const uint32_t buffer = Audio_CreateBufferFromWav(s->image + 4, length);
    if (alGetError() != AL_NO_ERROR || buffer == 0) {
        printf("Error: Failed to create AL buffer from file image\n");
        return;
    }
    s->mixerBuffer = static_cast<int32_t>(buffer);
}

// Goes through the whole sound table without a lock, possibly on a loader thread, so the table
// must not grow meanwhile.
void Audio_PrepareGroupSounds(int32_t groupId) {
    if (!FindGroup(groupId)) return;
    for (SoundAsset* s : g_sounds)
        if (s && s->groupId == groupId) Audio_CreateSoundBuffer(s);
}

// Can be called twice for one sound: after the first call mixerBuffer is -1 and the second does
// nothing.
void SoundAsset_FreeBuffer(SoundAsset* s) {
    if (s->mixerBuffer > 0 && alIsBuffer(static_cast<uint32_t>(s->mixerBuffer))) {
        const uint32_t id = static_cast<uint32_t>(s->mixerBuffer);
        alDeleteBuffers(1, &id);
        s->mixerBuffer = -1;
    }
}

void SoundAsset_Destroy(SoundAsset* s) {
    if (!s) return;
    SoundAsset_FreeBuffer(s);
    s->queueVoice = nullptr;
    delete s;
}

// The last match wins: with the same name in slots 2 and 5 the result is 5. Empty slots are
// skipped, and -1 means no match.
int32_t Audio_FindSoundByName(const char* name) {
    int32_t found = -1;
    for (size_t i = 0; i < g_names.size(); ++i)
        if (g_sounds[i] && g_names[i] == name) found = static_cast<int32_t>(i);
    return found;
}

// ---- groups ----

int32_t Audio_GroupCount() { return static_cast<int32_t>(g_groups.size()); }

// Group 0 counts as loaded at all times. An id without a group is neither loaded nor unloaded, so
// this query and the next both return false for it.
bool Audio_GroupIsLoaded(int32_t id) {
    if (id == 0) return true;
    AudioGroup* g = FindGroup(id);
    return g && g->state == 2;
}

bool Audio_GroupIsUnloaded(int32_t id) {
    if (id == 0) return false;
    AudioGroup* g = FindGroup(id);
    return g && g->state == 0;
}

double Audio_GroupLoadProgress(int32_t id) {
    if (id == 0) return 100;
    AudioGroup* g = FindGroup(id);
    if (!g) return 0;
    // A group being unloaded reads 0, just like an unloaded one.
    return g->state == 2 ? 100 : g->state == 1 ? g->progress.load() : 0;
}

const char* Audio_GroupGetName(int32_t id) {
    AudioGroup* g = FindGroup(id);
    return g ? g->name.c_str() : "<undefined>";
}

// Takes over data only when it returns true; on false the caller still has to free it. A group
// without sounds, or in any state but 0, is refused.
bool Audio_GroupBeginLoad(int32_t id, uint8_t* data) {
    AudioGroup* g = FindGroup(id);
    if (!g || g->sounds.empty() || g->state != 0) return false;
    g->state = 1;
    printf("Audio group %d -> %s\n", id, "Loading...");
    g->data = data;
    g->progress = 0;
    // Assigning to a std::thread that is still joinable ends the process, so the previous loader
    // is joined first.
    if (g->thread.joinable()) g->thread.join();
    // Reset after the old loader has ended and before the new one starts. In any other order the
    // tick could see the old result or lose the new one.
    g->done = false;
    try {
        g->thread = std::thread(LoadThread, g);
        g->threadStarted = true;
    } catch (const std::system_error&) {
        printf("Error: could not start the loader of audio group %d; loading it here\n", id);
        g->threadStarted = false;
        // The caller waits for the decoding here. done is set all the same, so the tick completes
        // the load in the usual way.
        LoadThread(g);
    }
    return true;
}

// Only begins the unload: it stops the group's voices, and the tick frees the buffers once none of
// them is left.
bool Audio_GroupUnload(int32_t id) {
    AudioGroup* g = id == 0 ? nullptr : FindGroup(id);
    if (!g || g->state != 2) return false;
    g->state = 3;
    printf("Audio group %d -> %s\n", id, "Unloading...");
    Audio_GroupStopAll(id);
    return true;
}

void Audio_GroupStopAll(int32_t id) {
    for (int32_t i = 0; i < Audio_GetVoiceCount(); ++i) {
        Voice* v = Audio_VoiceAt(i);
        SoundAsset* s = v->playing ? Audio_LookupSound(v->soundId) : nullptr;
        if (s && s->groupId == id) Voice_Stop(v, false);
    }
}

bool Audio_GroupHasNoVoices(int32_t id) {
    for (int32_t i = 0; i < Audio_GetVoiceCount(); ++i) {
        Voice* v = Audio_VoiceAt(i);
        SoundAsset* s = v->playing ? Audio_LookupSound(v->soundId) : nullptr;
        if (s && s->groupId == id) return false;
    }
    return true;
}

void Audio_GroupSetGain(int32_t id, float gain, int32_t ms) {
    // Negative values are raised to 0, so a gain of -0.5 over -10 ms is passed on as 0 over 0 ms.
    if (AudioGroup* g = FindGroup(id)) g->gain.Set(std::max(ms, 0), std::max(gain, 0.0f));
}

float Audio_GroupGetGain(int32_t id) {
    AudioGroup* g = FindGroup(id);
    return g ? g->gain.Get() : 1.0f;
}

float AudioGroups_Gain(int32_t id) { return Audio_GroupGetGain(id); }

int32_t Audio_GroupGetSoundCount(int32_t id) {
    AudioGroup* g = FindGroup(id);
    return g ? static_cast<int32_t>(g->sounds.size()) : 0;
}

// Writes without a bound: dest needs room for every sound whose groupId is this id.
void Audio_GroupGetSoundIds(int32_t id, int32_t* dest) {
    int32_t n = 0;
    for (size_t i = 0; i < g_sounds.size(); ++i)
        if (g_sounds[i] && g_sounds[i]->groupId == id) dest[n++] = static_cast<int32_t>(i);
}

// Takes a sound id or a voice id. Ids from kVoiceIdBase up are voices and are first turned into
// the sound they play.
int32_t Audio_SoundGetAudioGroup(int32_t id) {
    if (id >= kVoiceIdBase) {
        Voice* v = Audio_FindVoice(id);
        if (!v) return -1;
        id = v->soundId;
    }
    SoundAsset* s = Audio_LookupSound(id);
    return s ? s->groupId : -1;
}

int32_t Audio_PopLoadedGroup() {
    if (g_loadedGroups.empty()) return -1;
    const int32_t id = g_loadedGroups.front();
    g_loadedGroups.pop_front();
    return id;
}

// The caller becomes the block's owner and returns it with MemoryManager::Free, as
// Audio_FreeSoundTables does.
uint8_t* Audio_PopReleasedGroupData() {
    if (g_releasedData.empty()) return nullptr;
    uint8_t* block = g_releasedData.front();
    g_releasedData.pop_front();
    return block;
}

void AudioGroups_Tick() {
    for (auto& [id, g] : g_groups) {
        g->gain.Update();
        // Group 0 has a gain to move but no loading or unloading.
        if (id == 0) continue;
        if (g->state == 1 && g->done.load()) {
            g->state = 2;
            printf("Audio group %d -> %s\n", id, "Loaded");
            if (g->thread.joinable()) g->thread.join();
            g_loadedGroups.push_back(id);
        } else if (g->state == 3 && Audio_GroupHasNoVoices(id)) {
            // This waits for the last voice because compressed sounds are read straight from the
            // file block, and AL does not delete a buffer that a source still holds.
            for (SoundAsset* s : g->sounds) SoundAsset_FreeBuffer(s);
            ReleaseGroupData(g.get());
            g->state = 0;
            printf("Audio group %d -> %s\n", id, "Unloaded");
        }
    }
}

bool Audio_GroupLoadFile(int32_t id) {
    // Group 0 has no file of its own to load.
    if (id == 0 || Audio_IsDisabled() || id < 0 || id >= Audio_GroupCount()) return false;
    if (!Audio_GroupIsUnloaded(id)) {
        g_DebugConsole->Output("audio_group_load() -> Group '%s' is not unloaded\n", Audio_GroupGetName(id));
        return false;
    }
    char path[128];
    snprintf(path, sizeof path, "audiogroup%d.dat", id);
    int32_t size = 0;
    uint8_t* data = LoadSave_ReadBundleFile(path, &size);
    if (!data) {
        printf("Failed to load %s\n", path);
        return false;
    }
    // The file is checked whole before any sound points into it.
    const uint64_t fileSize = size > 0 ? uint64_t(size) : 0;
    // The chunk's tag is at 8, its size at 12 and its body from 16 on. A shorter file gives 0 for
    // both, which the error message below then prints.
    const uint32_t tag = fileSize >= 16 ? U32(data + 8) : 0;
    const uint32_t chunkSize = fileSize >= 16 ? U32(data + 12) : 0;
    // 20 bytes are the 16 before the body and the 4 of its count.
    bool ok = fileSize >= 20 && tag == ChunkTag("AUDO") && chunkSize != 0;
    if (ok) {
        // The images are bounded by the file, not by the size field.
        const uint32_t bodySize = static_cast<uint32_t>(std::min<uint64_t>(fileSize - 16, 0xFFFFFFFFu));
        uint32_t count = 0;
        ok = OffsetList(data + 16, bodySize, &count);
        for (uint32_t i = 0; ok && i < count; ++i) {
            const uint32_t at = U32(data + 20 + 4 * uint64_t(i));
            // Offsets count from the start of the file, not of the body, which is why data is also
            // passed as base below.
            ok = at == 0 || (uint64_t(at) + 4 <= fileSize && uint64_t(at) + 4 + U32(data + at) <= fileSize);
        }
        ok = ok && Audio_LoadWaves(data + 16, bodySize, data, fileSize, id);
    }
    if (!ok) {
        printf("Format error loading %s, id=%08x, size=%08x\n", path, tag, chunkSize);
        MemoryManager::Free(data);
        return false;
    }
    if (!Audio_GroupBeginLoad(id, data)) {
        MemoryManager::Free(data);
        return false;
    }
    return true;
}

void AudioGroups_JoinLoaders() {
    for (auto& [id, g] : g_groups)
        if (g->thread.joinable()) g->thread.join();
}

void Audio_FreeSoundTables() {
    for (auto& [id, g] : g_groups) {
        // A loader still running works on the sounds that are destroyed below, so it has to end
        // first.
        if (g->thread.joinable()) g->thread.join();
        for (SoundAsset* s : g->sounds) SoundAsset_FreeBuffer(s);
        ReleaseGroupData(g.get());
    }
    g_groups.clear();
    g_groupCounter = 0;
    g_loadedGroups.clear();
    while (uint8_t* block = Audio_PopReleasedGroupData()) MemoryManager::Free(block);
    for (auto* table : {&g_sounds, &g_bufferSounds, &g_playQueues, &g_streams}) {
        // Each entry is deleted, so a sound may stand in only one of the four tables. Empty slots
        // are null, which SoundAsset_Destroy accepts.
        for (SoundAsset* s : *table) SoundAsset_Destroy(s);
        table->clear();
    }
    g_names.clear();
}
