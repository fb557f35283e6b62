/*
 * Chooses, starts and closes the device the mixer plays through, and implements the ring buffer
 * for recorded bytes. alcOpenDevice makes a device of the chosen kind, and BringUp opens, resets
 * and starts it. From then on blocks are mixed by the null device's own thread, by the caller of
 * Pull, or by the platform layer calling Render. Each of these runs a mix pass and then moves the
 * sources on by the same number of frames. The device kind and the platform's functions are
 * globals that alcOpenDevice reads, so they have to be set before it is called.
 */
#include "audio/output_device.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#include "audio/audio_buffer.h"
#include "audio/audio_clock.h"
#include "audio/mixer.h"

namespace {
// Starts with null function pointers, so until services are installed openPlayback fails and
// alcOpenDevice falls back to the null device.
AudioOutputServices g_output{};
AudioDeviceKind g_kind = AudioDeviceKind::Platform;
constexpr uint32_t kSessionRate = 44100;  // the rate the audio session asks for

uint32_t BytesPerFrame(const ALCdevice_struct& device) {
    const int32_t format = static_cast<int32_t>(device.format);
    return static_cast<uint32_t>(Mixer_ChannelsFromFormat(format) * Mixer_BytesFromFormat(format));
}

// A new device's start; a block refused on the way (which unwinds) closes
// and frees the device, which nothing else holds yet.
int BringUp(ALCdevice_struct* device) {
    try {
        if (device->openPlayback("null") != 0) return 1;
        Mixer_InitPanning(device);
        if (device->resetPlayback() != 0) return 1;
        return device->startPlayback();
    } catch (...) {
        // Works after a refusal at any stage, because stopping and closing do nothing on a device
        // that has no thread or no open output.
        alcCloseDevice(device);
        throw;
    }
}
}  // namespace

void Audio_SetOutputServices(const AudioOutputServices& services) { g_output = services; }
const AudioOutputServices& Audio_GetOutputServices() { return g_output; }
void Audio_OutputLost(void* user) {
    if (user) static_cast<ALCdevice_struct*>(user)->resetRequested.store(true);
}
void Audio_SetDeviceKind(AudioDeviceKind kind) { g_kind = kind; }
AudioDeviceKind Audio_GetDeviceKind() { return g_kind; }

// ---- null device ----

ALCdevice_null::~ALCdevice_null() {
    // Run mixes into m_block, so the thread has to end before the block is freed.
    stopPlayback();
    Audio_AlignedFree(m_block);
}

int ALCdevice_null::startPlayback() {
    // A second start needs a stopPlayback first: assigning to a std::thread that is still joinable
    // terminates the program.
    m_thread = std::thread([this] { Run(); });
    return 0;
}

void ALCdevice_null::stopPlayback() {
    if (!m_thread.joinable()) return;
    m_stop.store(true);
    m_thread.join();
    // Lowered only after the join, so the old thread cannot miss the request and a later
    // startPlayback finds the flag clear.
    m_stop.store(false);
}

int32_t ALCdevice_null::MixDue(int64_t now, int64_t* start) {
    if (!m_block) m_block = Audio_AlignedAlloc(static_cast<size_t>(BytesPerFrame(*this)) * updateSize, 16);
    const uint32_t u = updateSize, f = frequency;
    // With 48000 Hz and blocks of 1600 frames, 110 ms since *start make 5280 frames due. Three
    // blocks are mixed, and the other 480 frames stay due because *start moves on by the time of
    // three blocks, not to now.
    int64_t due = static_cast<int64_t>(static_cast<double>(now - *start) / 1e9 * f);
    int32_t blocks = 0;
    while (due >= static_cast<int64_t>(u)) {
        Mixer_MixPass(this, m_block, u);
        Mixer_UpdateSourcePositions(this, u);
        *start += static_cast<int64_t>(static_cast<double>(u) / f * 1e6) * 1000;
        due -= u;
        ++blocks;
    }
    return blocks;
}

void ALCdevice_null::Run() {
    int64_t start = AudioClock_Now();
    while (!m_stop.load()) {
        if (MixDue(AudioClock_Now(), &start) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// ---- pull device ----

void ALCdevice_pull::Pull(void* out, uint32_t frames) {
    memset(out, 0, static_cast<size_t>(BytesPerFrame(*this)) * frames);
    Mixer_MixPass(this, out, frames);
    Mixer_UpdateSourcePositions(this, frames);
}

// ---- platform device ----

ALCdevice_platform::~ALCdevice_platform() {
    stopPlayback();
    closePlayback();
}

void ALCdevice_platform::Render(void* user, float* out, uint32_t frames) {
    auto* device = static_cast<ALCdevice_platform*>(user);
    memset(out, 0, sizeof(float) * device->m_channels * frames);
    Mixer_MixPass(device, out, frames);
    Mixer_UpdateSourcePositions(device, frames);
}

int ALCdevice_platform::openPlayback(const char*) {
    if (!g_output.open) return 1;
    uint32_t rate = 0, channels = 0;
    // The grant may differ from the request, and the device follows the grant: 48000 Hz and 6
    // channels set frequency to 48000 and make resetPlayback choose AL_FORMAT_51CHN32.
    if (!g_output.open(kSessionRate, 2, Render, this, &rate, &channels)) return 1;
    m_open = true;
    frequency = rate;
    m_channels = channels;
    return 0;
}

void ALCdevice_platform::closePlayback() {
    // Lets the close be repeated: alcCloseDevice closes the device, and the destructor it then
    // runs closes again.
    if (!m_open) return;
    if (g_output.close) g_output.close();
    m_open = false;
}

int ALCdevice_platform::resetPlayback() {
    if (!m_open) return 1;
    switch (m_channels) {
        case 1: format = AL_FORMAT_MONO_FLOAT32; break;
        case 2: format = AL_FORMAT_STEREO_FLOAT32; break;
        case 4: format = AL_FORMAT_QUAD32; break;
        case 6: format = AL_FORMAT_51CHN32; break;
        case 7: format = AL_FORMAT_61CHN32; break;
        case 8: format = AL_FORMAT_71CHN32; break;
        default:
            printf("Warning: unhandled channel count %d, using Stereo\n", static_cast<int>(m_channels));
            format = AL_FORMAT_STEREO_FLOAT32;
            m_channels = 2;
            break;
    }
    return 0;
}

int ALCdevice_platform::startPlayback() {
    if (!m_open || !g_output.start) return 1;
    g_output.start();
    return 0;
}

void ALCdevice_platform::stopPlayback() {
    if (m_open && g_output.stop) g_output.stop();
}

void ALCdevice_platform::reopenDefaultDevice() {
    // The old output is closed first so that reopening leaves nothing open.
    stopPlayback();
    closePlayback();
    // If this fails, m_open stays false, so resetPlayback and startPlayback below return without
    // touching the output.
    openPlayback("null");
    Mixer_InitPanning(this);
    resetPlayback();
    startPlayback();
}

// ---- opening ----

ALCdevice_struct* alcOpenDevice() {
    if (g_kind == AudioDeviceKind::Pull) {
        auto* device = new ALCdevice_pull;
        // The pull device inherits open, reset and start, which just return 0, so there is no
        // result to check.
        BringUp(device);
        return device;
    }
    if (g_kind == AudioDeviceKind::Platform) {
        auto* device = new ALCdevice_platform;
        if (BringUp(device) == 0) return device;
        // The destructor stops and closes whatever part of the output was opened.
        delete device;
        printf("Could not initialize audio output device.  Falling back to use dummy output.\n");
    }
    auto* device = new ALCdevice_null;
    BringUp(device);
    return device;
}

void alcCloseDevice(ALCdevice_struct* device) {
    if (!device) return;
    device->stopPlayback();
    device->closePlayback();
    delete device;
}

void QBAL_ReopenDevice() {
    if (ALCdevice_struct* device = alcGetContextsDevice(alcGetCurrentContext())) device->reopenDefaultDevice();
}

void alcGetIntegerv(ALCdevice_struct* device, int32_t param, int32_t count, int32_t* out) {
    constexpr int32_t kCaptureSamples = 0x312;
    if (param != kCaptureSamples) {
        printf("QBOpenAl alcGetIntegerv currently does not support parameter %d\n", param);
        return;
    }
    if (count > 0 && out && device) *out = 0;
}

const char* alcGetString(ALCdevice_struct* device, int32_t param) {
    if (param == ALC_DEVICE_SPECIFIER) return device ? "QBOpenAL Device" : nullptr;
    if (param == ALC_CAPTURE_DEVICE_SPECIFIER) {
        if (!device) return "default\0";  // a list: names, then an empty one
        printf("QBOpenAl alcGetString currently does not support getting the name of a device\n");
        return nullptr;
    }
    printf("QBOpenAl alcGetString currently does not support parameter %d\n", param);
    return nullptr;
}

// ---- capture ring buffer ----

CaptureRingBuffer::CaptureRingBuffer(uint64_t size)
    : m_storage(static_cast<uint8_t*>(Audio_AlignedAlloc(size, 16))), m_size(m_storage ? size : 0) {}

CaptureRingBuffer::~CaptureRingBuffer() { Audio_AlignedFree(m_storage); }

uint32_t CaptureRingBuffer::Available() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The size is 0 when the storage could not be allocated; returning here also avoids a modulo
    // by zero.
    if (m_size == 0) return 0;
    // Adding m_size first keeps the unsigned difference from going below zero: with size 8, write
    // 2 and read 6 this gives 4 bytes.
    return static_cast<uint32_t>((m_size + m_write - m_read) % m_size);
}

uint32_t CaptureRingBuffer::Write(const void* data, uint32_t n) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_size == 0) return 0;
    // The byte kept free tells full from empty, since equal positions mean empty. With size 8,
    // read 6 and write 2, 3 bytes are free beside the 4 in use. A longer write is cut to this, and
    // the caller learns the count from the return value.
    const uint64_t free = (m_size + m_read - m_write - 1) % m_size;
    const uint32_t count = static_cast<uint32_t>(n < free ? n : free);
    const auto* src = static_cast<const uint8_t*>(data);
    // Bytes up to the end of the storage go first and the rest wrap to its start: 3 bytes at
    // position 6 of 8 split into 2 and 1.
    const uint64_t first = count < m_size - m_write ? count : m_size - m_write;
    memcpy(m_storage + m_write, src, first);
    memcpy(m_storage, src + first, count - first);
    m_write = static_cast<uint32_t>((m_write + count) % m_size);
    return count;
}

uint32_t CaptureRingBuffer::Read(void* out, uint32_t n) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_size == 0) return 0;
    const uint64_t available = (m_size + m_write - m_read) % m_size;
    const uint32_t count = static_cast<uint32_t>(n < available ? n : available);
    auto* dst = static_cast<uint8_t*>(out);
    const uint64_t first = count < m_size - m_read ? count : m_size - m_read;
    memcpy(dst, m_storage + m_read, first);
    memcpy(dst + first, m_storage, count - first);
    m_read = static_cast<uint32_t>((m_read + count) % m_size);
    return count;
}
