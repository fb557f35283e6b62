/*
 * Turns the host's device string into an opened engine device and, for the file choice, renders
 * audio to disk in step with the game. Selecting only records the choice, so it has to happen
 * before opening. Each frame then pulls samples, appends them to the file and advances the clock
 * the engine reads. The file's header is written twice, because the length is known only at
 * closing.
 */
#include "audio/audio_output_choice.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "audio/audio_clock.h"
#include "audio/mixer.h"
#include "audio/ogg_stream.h"
#include "audio/output_device.h"

namespace {
enum class Choice { Platform, Null, Wav };
Choice g_choice = Choice::Platform;
std::string g_wavPath;

ALCdevice_struct* g_device = nullptr;
FILE* g_wav = nullptr;
uint32_t g_wavFrames = 0;
uint32_t g_wavRate = 0;
double g_frameCarry = 0.0;
std::atomic<int64_t> g_fileClock{0};

int64_t FileClock() { return g_fileClock.load(std::memory_order_relaxed); }

// Stores the low byte first whatever the host's byte order: 44100 (0xAC44) in two bytes becomes 44
// AC.
void PutLE(uint8_t* p, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The 44-byte header of 16-bit PCM with `frames` frames.
void WriteWavHeader(FILE* f, uint32_t rate, uint32_t channels, uint32_t frames) {
    uint8_t h[44];
    const uint32_t data = frames * channels * 2;
    memcpy(h, "RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes, hence 44 - 8 = 36 plus the samples.
    PutLE(h + 4, 36 + data, 4);
    memcpy(h + 8, "WAVEfmt ", 8);
    PutLE(h + 16, 16, 4);
    PutLE(h + 20, 1, 2);
    PutLE(h + 22, channels, 2);
    PutLE(h + 24, rate, 4);
    PutLE(h + 28, rate * channels * 2, 4);
    PutLE(h + 32, channels * 2, 2);
    PutLE(h + 34, 16, 2);
    memcpy(h + 36, "data", 4);
    PutLE(h + 40, data, 4);
    fseek(f, 0, SEEK_SET);
    fwrite(h, 1, sizeof h, f);
    fseek(f, 0, SEEK_END);
}
}  // namespace

bool AudioOutput_SelectDevice(const char* spec) {
    if (!strcmp(spec, "sdl")) g_choice = Choice::Platform;
    else if (!strcmp(spec, "null")) g_choice = Choice::Null;
    else if (!strncmp(spec, "wav:", 4) && spec[4]) {
        g_choice = Choice::Wav;
        g_wavPath = spec + 4;
    } else {
        return false;
    }
    return true;
}

ALCdevice_struct* AudioOutput_Open() {
    Audio_SetDeviceKind(g_choice == Choice::Platform ? AudioDeviceKind::Platform
                        : g_choice == Choice::Null   ? AudioDeviceKind::Null
                                                     : AudioDeviceKind::Pull);
    // The file device's time is the game's: streams are served from the tick.
    Ogg_UseMainThreadPolling(g_choice == Choice::Wav);
    if (g_choice == Choice::Wav) {
        g_fileClock.store(0);
        AudioClock_Set(FileClock);
        g_wav = fopen(g_wavPath.c_str(), "wb");
        if (!g_wav) printf("Error: cannot write the audio file %s\n", g_wavPath.c_str());
        g_wavFrames = 0;
        g_frameCarry = 0.0;
    }
    g_device = alcOpenDevice();
    g_wavRate = g_device->frequency;
    // Zero frames for now: this reserves the 44 bytes so that samples land behind them.
    if (g_wav) WriteWavHeader(g_wav, g_wavRate, 2, 0);
    return g_device;
}

void AudioOutput_AfterFrame(double gameSpeed) {
    // The negated test also turns away NaN, which would pass a plain <= 0.
    if (g_choice != Choice::Wav || !g_device || !(gameSpeed > 0)) return;
    // At 44100 Hz and 64 frames a second, 689.0625 are wanted: 689 are pulled and 0.0625 is
    // carried, so every sixteenth block has 690.
    const double wanted = g_device->frequency / gameSpeed + g_frameCarry;
    const auto frames = static_cast<uint32_t>(wanted);
    g_frameCarry = wanted - frames;
    std::vector<int16_t> block(static_cast<size_t>(frames) * 2);
    if (frames) static_cast<ALCdevice_pull*>(g_device)->Pull(block.data(), frames);
    // Without a file the block is still pulled and the clock still moves, so playback goes on the
    // same.
    if (g_wav) fwrite(block.data(), sizeof(int16_t), block.size(), g_wav);
    g_wavFrames += frames;
    g_fileClock.fetch_add(static_cast<int64_t>(1e9 / gameSpeed), std::memory_order_relaxed);
}

void AudioOutput_Close(ALCdevice_struct* device) {
    if (!device) return;
    alcCloseDevice(device);
    if (device == g_device) g_device = nullptr;
    if (g_wav) {
        WriteWavHeader(g_wav, g_wavRate, 2, g_wavFrames);
        fclose(g_wav);
        g_wav = nullptr;
    }
    if (g_choice == Choice::Wav) AudioClock_Set(nullptr);
}
