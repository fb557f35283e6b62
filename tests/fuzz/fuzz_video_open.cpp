// Fuzzes the video player's opening and first-picture path: the input is a
// video file (seeds: tiny clips of the containers and codecs the tests use).
// It is written to a file, opened, and its first picture awaited (bounded)
// while the worker decodes; the decoder is then destroyed mid-decode. A
// picture that arrives must have the opened size.
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "shell/video_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = [] {
        const char* dir = getenv("TMPDIR");
        return std::string(dir && *dir ? dir : "/tmp") + "/fuzz_video_open_" + std::to_string(getpid());
    }();
    FILE* file = fopen(path.c_str(), "wb");
    if (!file) return 0;
    fwrite(data, 1, size, file);
    fclose(file);
    std::string error;
    std::unique_ptr<VideoDecoder> decoder = VideoDecoder::Open(path, &error);
    if (!decoder) return 0;
    if (decoder->Width() < 1 || decoder->Height() < 1 || decoder->Width() > kVideoMaxSide ||
        decoder->Height() > kVideoMaxSide)
        abort();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    VideoPicture picture;
    while (std::chrono::steady_clock::now() < end && !decoder->Finished()) {
        if (decoder->TakeDue(1e300, &picture)) {
            if (picture.rgba.size() != size_t(decoder->Width()) * size_t(decoder->Height()) * 4) abort();
            break;
        }
        (void)decoder->TakeSound();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return 0;
}
