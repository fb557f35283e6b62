#include "audio/buffer_sounds.h"

#include <cstdio>
#include <vector>

#include "audio/mixer.h"
#include "audio/sound_manager.h"
#include "audio/sound_tables.h"

namespace {

constexpr int32_t kBufferSoundBase = 100000;
constexpr int32_t kQueueBase = 200000;

// The first empty slot of a table, else a new one at its end.
size_t TakeSlot(std::vector<SoundAsset*>& table, SoundAsset* record) {
    for (size_t i = 0; i < table.size(); ++i) {
        if (!table[i]) {
            table[i] = record;
            return i;
        }
    }
    table.push_back(record);
    return table.size() - 1;
}

SoundAsset* QueueAt(int32_t queueId) {
    const std::vector<SoundAsset*>& table = Audio_PlayQueues();
    if (queueId < kQueueBase) return nullptr;
    const size_t slot = static_cast<size_t>(queueId - kQueueBase);
    return slot < table.size() ? table[slot] : nullptr;
}

// The voice that plays the queue and is not being stopped; null when none.
Voice* QueueVoice(int32_t queueId) {
    for (int32_t i = 0; i < Audio_GetVoiceCount(); ++i) {
        Voice* v = Audio_VoiceAt(i);
        if (v->soundId == queueId && v->playing && v->stopping == 0 && v->sourceSlot >= 0) return v;
    }
    return nullptr;
}

}  // namespace

int32_t Audio_CreateBufferSound(const uint8_t* data, int32_t scriptBuffer, int32_t bytesPerSample, int32_t rate,
                                int32_t offset, int32_t length, int32_t layout) {
    std::vector<SoundAsset*>& table = Audio_BufferSounds();
    auto* s = new SoundAsset();
    const size_t slot = TakeSlot(table, s);
    uint32_t buffer = 0;
    alGetError();
    alGenBuffers(1, &buffer);
    if (Audio_CheckALError("Audio_CreateBufferSound(1)") != AL_NO_ERROR) {
        SoundAsset_Destroy(s);
        table[slot] = nullptr;
        return -1;
    }
    s->mixerBuffer = static_cast<int32_t>(buffer);
    const int32_t format = AL_FORMAT_MONO8 + (bytesPerSample == 2 ? 1 : 0) + (layout == 1 ? 2 : 0);
    alBufferData(buffer, format, data + offset, length, rate);
    if (Audio_CheckALError("Audio_CreateBufferSound(2)") != AL_NO_ERROR) {
        SoundAsset_Destroy(s);
        table[slot] = nullptr;
        printf("audio_create_buffer_sound: can't create buffer from this data - please check the parameters\n");
        return -1;
    }
    s->channels = layout == 1 ? 2 : 1;
    s->bytesPerSample = bytesPerSample;
    s->sampleRate = rate;
    s->length = static_cast<float>(length / (bytesPerSample * s->channels)) / static_cast<float>(rate);
    s->scriptBuffer = scriptBuffer;
    return kBufferSoundBase + static_cast<int32_t>(slot);
}

int32_t Audio_CreatePlayQueue(int32_t bytesPerSample, int32_t rate, int32_t layout, bool queueEvents) {
    auto* s = new SoundAsset();
    s->sampleRate = rate;
    s->channels = 1;
    s->length = 0;
    s->bytesPerSample = bytesPerSample;
    s->channelLayout = layout;
    s->playQueue = true;
    s->queueEvents = queueEvents;
    const int32_t id = kQueueBase + static_cast<int32_t>(TakeSlot(Audio_PlayQueues(), s));
    printf("create queue %d\n", id);
    return id;
}

int32_t Audio_QueueSound(int32_t queueId, const uint8_t* data, int32_t scriptBuffer, int32_t offset, int32_t length) {
    SoundAsset* q = QueueAt(queueId);
    if (!q) {
        printf("audio_queue_buffer_sound: Invalid queue id: %d\n", queueId);
        return -1;
    }
    const int32_t sound = Audio_CreateBufferSound(data, scriptBuffer, q->bytesPerSample, q->sampleRate, offset, length,
                                                  q->channelLayout);
    SoundAsset* b = Audio_LookupSound(sound);
    if (!b) {
        printf("audio_queue_buffer_sound: Invalid buffer sound id: %d\n", sound);
        return -1;
    }
    Voice* v = QueueVoice(queueId);
    if (!v) {
        const int32_t voiceId = Audio_Play(AudioPlayRequest::ForSound(queueId, false, 10.0f));
        v = voiceId < 0 ? nullptr : Audio_FindVoice(voiceId);
        if (!v) {
            printf("audio_queue_buffer_sound: Failed to find free voice\n");
            return -1;
        }
        // A source with nothing queued does not play: the script starts the
        // queue with the play built-ins once data is there.
        alSourceStop(Audio_SourceId(v->sourceSlot));
    }
    q->queueVoice = v;
    const uint32_t source = Audio_SourceId(v->sourceSlot);
    const uint32_t buffer = static_cast<uint32_t>(b->mixerBuffer);
    alSourceQueueBuffers(source, 1, &buffer);
    Audio_CheckALError("audio_queue_buffer_sound (queueing buffer)");
    alSourcei(source, AL_LOOPING, 0);
    return v->voiceId;
}

int32_t Audio_FreePlayQueue(int32_t queueId) {
    SoundAsset* q = QueueAt(queueId);
    if (!q) return 0;
    // Every voice of the queue, the one being stopped as well (stopped by
    // the script in this step, it would let its buffers go only after the
    // queue is gone), hands back all it holds while the queue still exists.
    for (int32_t i = 0; i < Audio_GetVoiceCount(); ++i) {
        Voice* v = Audio_VoiceAt(i);
        if (v->soundId != queueId || v->sourceSlot < 0) continue;
        const uint32_t source = Audio_SourceId(v->sourceSlot);
        alSourcePlay(source);
        alSourceStop(source);
        Voice_Stop(v, true);  // collects every processed buffer as a shutdown event
    }
    SoundAsset_Destroy(q);
    Audio_PlayQueues()[static_cast<size_t>(queueId - kQueueBase)] = nullptr;
    return 1;
}
