/*
 * Walks the chunks of a RIFF/WAVE image to find its PCM format and samples, then hands them to a
 * newly generated mixer buffer. Wav_ReadImage checks bounds and fills a WavImageInfo, which
 * Audio_CreateBufferFromWav passes on without copying the samples itself. The "fmt " chunk has to
 * come before "data", since the sample layout decides both the buffer format and where a cut may
 * fall.
 */
#include "audio/wav_image.h"

#include <cstring>

#include "audio/mixer.h"

namespace {
uint32_t Le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

int32_t FormatOf(int bits, int channels) {
    if (bits == 8 && channels == 1) return AL_FORMAT_MONO8;
    if (bits == 16 && channels == 1) return AL_FORMAT_MONO16;
    if (bits == 8 && channels == 2) return AL_FORMAT_STEREO8;
    if (bits == 16 && channels == 2) return AL_FORMAT_STEREO16;
    return 0;
}
}  // namespace

bool Wav_ReadImage(const uint8_t* image, int64_t size, WavImageInfo* info) {
    if (!image || size < 12 || memcmp(image, "RIFF", 4) != 0 || memcmp(image + 8, "WAVE", 4) != 0) return false;
    bool haveFormat = false;
    int channels = 0, bits = 0;
    int64_t at = 12;
    while (at + 8 <= size) {
        const uint8_t* header = image + at;
        // Held in 64 bits, so a length near 4 GB stays positive and the sums below cannot wrap.
        const int64_t length = Le32(header + 4);
        const int64_t body = at + 8;
        const int64_t present = size - body;
        if (!memcmp(header, "fmt ", 4)) {
            if (length < 16 || length > present) return false;
            const uint8_t* f = image + body;
            if (Le16(f) != 1) return false;
            channels = Le16(f + 2);
            // Written before the image is accepted, so info may be partly filled when the result
            // is false.
            info->sampleRate = static_cast<int32_t>(Le32(f + 4));
            bits = Le16(f + 14);
            haveFormat = true;
        } else if (!memcmp(header, "data", 4)) {
            if (!haveFormat) return false;
            info->format = FormatOf(bits, channels);
            if (!info->format) return false;
            int64_t bytes = length;
            if (bytes > present) {
                // FormatOf has passed, so a frame is 1 to 4 bytes and never zero. For 16-bit
                // stereo it is 4, and 1003 bytes present are cut to 1000.
                const int64_t frame = (bits / 8) * channels;
                bytes = present / frame * frame;
            }
            if (bytes <= 0 || bytes > INT32_MAX) return false;
            info->data = image + body;
            info->bytes = static_cast<int32_t>(bytes);
            return true;
        } else if (length > present) {
            return false;
        }
        // Chunks start on even offsets: a 5-byte body is followed by one pad byte.
        at = body + length + (length & 1);
    }
    return false;
}

uint32_t Audio_CreateBufferFromWav(const uint8_t* image, int64_t size) {
    WavImageInfo info;
    if (!Wav_ReadImage(image, size, &info)) return 0;
    // Clears an error left by earlier calls, which the check after alGenBuffers would otherwise
    // take for its own.
    alGetError();
    uint32_t buffer = 0;
    alGenBuffers(1, &buffer);
    if (alGetError() != AL_NO_ERROR || !buffer) return 0;
    alBufferData(buffer, info.format, info.data, info.bytes, info.sampleRate);
    if (alGetError() != AL_NO_ERROR) {
        alDeleteBuffers(1, &buffer);
        return 0;
    }
    return buffer;
}
