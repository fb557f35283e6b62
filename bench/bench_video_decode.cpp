// The video player's decoder: opening a 1280 x 720 H.264 clip of 300 frames,
// decoding every picture to RGBA on its worker thread and copying each into a
// frame buffer as video_draw does, beside the ffmpeg program decoding and
// converting the same clip to raw RGBA (`ffmpeg -f rawvideo -pix_fmt rgba`,
// written to /dev/null). Both use the same libraries; the figure is how much
// the player's own work (the queue, the hand-over, the copy) adds.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "shell/video_decoder.h"

namespace {

constexpr int kFrames = 300;

const std::string& Clip() {
    static const std::string path = [] {
        const char* dir = getenv("TMPDIR");
        std::string p = std::string(dir && *dir ? dir : "/tmp") + "/bench_video_720p_300.mp4";
        const std::string make = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i "
                                 "testsrc=size=1280x720:rate=30:duration=10 -c:v libx264 -preset fast "
                                 "-pix_fmt yuv420p '" + p + "'";
        if (system(make.c_str()) != 0) p.clear();
        return p;
    }();
    return path;
}

void BM_VideoDecodeAndCopy(benchmark::State& state) {
    if (Clip().empty()) return state.SkipWithError("ffmpeg could not make the clip");
    std::vector<uint8_t> frame(1280 * 720 * 4);
    for (auto _ : state) {
        std::string error;
        auto decoder = VideoDecoder::Open(Clip(), &error);
        if (!decoder) return state.SkipWithError(error.c_str());
        int taken = 0;
        VideoPicture picture;
        while (taken < kFrames && !decoder->Finished()) {
            if (decoder->TakeDue(1e300, &picture)) {
                memcpy(frame.data(), picture.rgba.data(), frame.size());
                ++taken;
            } else {
                std::this_thread::yield();
            }
        }
        benchmark::DoNotOptimize(frame.data());
        if (taken != kFrames) return state.SkipWithError("short clip");
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}

void BM_FfmpegRawvideo(benchmark::State& state) {
    if (Clip().empty()) return state.SkipWithError("ffmpeg could not make the clip");
    const std::string run =
        "ffmpeg -hide_banner -loglevel error -y -i '" + Clip() + "' -f rawvideo -pix_fmt rgba /dev/null";
    for (auto _ : state)
        if (system(run.c_str()) != 0) return state.SkipWithError("ffmpeg failed");
    state.SetItemsProcessed(state.iterations() * kFrames);
}

BENCHMARK(BM_VideoDecodeAndCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_FfmpegRawvideo)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
