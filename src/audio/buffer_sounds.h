// Buffer sounds and play queues: sounds made from PCM bytes that live in a
// script buffer. A buffer sound (id 100000 + slot) plays its bytes in place
// through a mixer buffer that points at them; a play queue (id 200000 + slot)
// has no data of its own and plays buffer sounds queued one after another on
// its single voice, each finished one freed by the sound manager and handed
// back to the script as a queue event.
//
// Contract: the caller (the audio facade) has checked the script buffer,
// offset and length, and keeps the script buffer's bytes from moving or going
// while a buffer sound made from it exists (its use count). Main thread only.
#pragma once

#include <cstdint>

// Bytes per sample 1 (unsigned 8-bit) or 2 (signed 16-bit); layout 0 mono,
// 1 stereo, 2 3-D (mono data). The audio id, or -1 with a message.
int32_t Audio_CreateBufferSound(const uint8_t* data, int32_t scriptBuffer, int32_t bytesPerSample, int32_t rate,
                                int32_t offset, int32_t length, int32_t layout);
int32_t Audio_CreatePlayQueue(int32_t bytesPerSample, int32_t rate, int32_t layout, bool queueEvents);
// Queues bytes on the queue's voice (taking one when it has none); does not
// start playback. The voice id, or -1 with a message.
int32_t Audio_QueueSound(int32_t queueId, const uint8_t* data, int32_t scriptBuffer, int32_t offset, int32_t length);
// 1 when freed (every queued buffer becomes a shutdown queue event), 0 when
// the id names no queue.
int32_t Audio_FreePlayQueue(int32_t queueId);
