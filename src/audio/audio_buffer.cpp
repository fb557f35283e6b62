/*
 * Backs the audio layer's sample storage and device format. Buffers grow on demand and are cleared
 * at each resize, the format passes between threads as one atomic word, and aligned blocks carry
 * their raw pointer just in front so that the matching free can recover it.
 */
#include "audio/audio_buffer.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "core/memory_manager.h"

AudioBuffer::~AudioBuffer() { MemoryManager::Free(m_samples); }

void AudioBuffer::Resize(int32_t channels, int32_t frames) {
    const int32_t c = std::max(1, channels);
    const int32_t f = std::max(1, frames);
    const size_t count = static_cast<size_t>(c) * static_cast<size_t>(f);
    // Capacities are compared separately, not as a product: going from 2 x 512 to 1 x 1024
    // reallocates although the float count is equal.
    if (c > m_channelCapacity || f > m_frameCapacity) {
        MemoryManager::Free(m_samples);
        m_samples = static_cast<float*>(MEM_ALLOC(count * sizeof(float)));
        m_channelCapacity = c;
        m_frameCapacity = f;
    }
    m_channels = c;
    m_frames = f;
    memset(m_samples, 0, count * sizeof(float));
}

namespace {
// Read and written as one word so that a reader never sees half a format.
std::atomic<uint64_t> g_deviceFormat{0};
}  // namespace

AudioDeviceFormat Audio_GetDeviceFormat() {
    const uint64_t packed = g_deviceFormat.load(std::memory_order_acquire);
    return {static_cast<uint32_t>(packed), static_cast<uint32_t>(packed >> 32)};
}

void Audio_SetDeviceFormat(const AudioDeviceFormat& format) {
    // Rate fills the low half, channels the high half; widening before the shift matters, as
    // shifting a 32-bit value by 32 is undefined.
    g_deviceFormat.store(format.sampleRate | (static_cast<uint64_t>(format.channels) << 32), std::memory_order_release);
}

double Audio_LinToDb(double x) { return 20.0 * std::log10(x); }

double Audio_DbToLin(double x) { return std::pow(10.0, x / 20.0); }

namespace {
constexpr size_t kRawSlot = sizeof(void*);
}

void* Audio_AlignedAlloc(size_t size, size_t alignment) {
    if (size == 0) return nullptr;
    // Room for the raw pointer and for moving up to the next aligned address.
    if (size > SIZE_MAX - kRawSlot - alignment) return nullptr;
    char* raw = static_cast<char*>(MEM_ALLOC(size + kRawSlot + alignment));
    if (!raw) return nullptr;
    uintptr_t at = reinterpret_cast<uintptr_t>(raw) + kRawSlot;
    // Division also handles alignments that are not powers of two: raw 1000 with alignment 64
    // gives 1008, rounded up to 1024, with the pointer stored at 1016.
    if (alignment != 0) at = (at + alignment - 1) / alignment * alignment;
    char* block = reinterpret_cast<char*>(at);
    memcpy(block - kRawSlot, &raw, sizeof raw);
    return block;
}

void Audio_AlignedFree(void* block) {
    if (!block) return;
    void* raw = nullptr;
    memcpy(&raw, static_cast<char*>(block) - kRawSlot, sizeof raw);
    MemoryManager::Free(raw);
}
