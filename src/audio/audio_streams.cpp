/*
 * Keeps the records of run-time streams in the table Audio_Streams gives, where the id is 300000
 * plus the slot. A new record takes the first empty slot before the table grows. Destroying one
 * stops its voices and flags the record but leaves it in its slot, so the id stays taken until the
 * slot is emptied.
 */
#include "audio/audio_streams.h"

#include <cstdio>
#include <vector>

#include "audio/sound_manager.h"

int32_t Audio_CreateStream(const char* fullPath) {
    auto* s = new SoundAsset();
    s->name = fullPath;
    s->path = fullPath;
    s->resolvedPath = true;
    s->mixerBuffer = 0;
    s->channels = 1;
    s->length = 0;
    s->streamedExternal = true;
    s->compressed = true;
    std::vector<SoundAsset*>& table = Audio_Streams();
    for (size_t i = 0; i < table.size(); ++i) {
        if (!table[i]) {
            table[i] = s;
            return 300000 + static_cast<int32_t>(i);
        }
    }
    table.push_back(s);
    return 300000 + static_cast<int32_t>(table.size() - 1);
}

int32_t Audio_DestroyStream(int32_t id) {
    if (id < 300000 || id >= kVoiceIdBase) {
        printf("audio_destroy_stream : Invalid stream id: %d\n", id);
        return -1;
    }
    std::vector<SoundAsset*>& table = Audio_Streams();
    const size_t slot = static_cast<size_t>(id - 300000);
    if (slot >= table.size()) {
        printf("audio_destroy_stream : stream slot %zu out of range\n", slot);
        return -1;
    }
    SoundAsset* s = table[slot];
    // A record that is already flagged gives -1 without a message, so its voices are not stopped
    // twice.
    if (!s || s->removed) return -1;
    for (int32_t i = 0; i < Audio_GetVoiceCount(); ++i) {
        Voice* v = Audio_VoiceAt(i);
        if (v->soundId == id) Voice_Stop(v, true);
    }
    s->removed = true;
    return 1;
}
