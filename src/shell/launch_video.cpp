/*
 * Plays a clip one refresh at a time by moving a VideoPlayback forward and passing its current
 * picture to Splash_DrawFrame. LaunchVideo_Start opens the player and keeps it in s_video; the
 * caller then repeats LaunchVideo_Playing until it returns false, by which point the player and
 * its texture are freed. The player's time comes from LaunchClock, which LaunchVideo_Playing
 * itself moves forward when the fixed clock is on.
 */
#include "shell/launch_video.h"

#include <sys/stat.h>

#include <memory>
#include <string>

#include "core/console.h"
#include "core/timing.h"
#include "input/input_state.h"
#include "shell/launch_image.h"
#include "shell/touch_trace.h"
#include "shell/video_playback.h"

namespace {
// A sixtieth of a second, rounded up: the first three refreshes see clock values 0, 16667 and
// 33334.
constexpr int64_t kRefreshMicroseconds = 16667;

std::unique_ptr<VideoPlayback> s_video;
int64_t s_refreshClock = 0;

int64_t LaunchClock() { return FixedClock_Active() ? s_refreshClock : Timing_Time(); }

// A touch or a press of any button holds pointer device 0.
bool PointerZeroPressed() { return (g_InputPlatform.buttons[0] & 0x1F) != 0; }
}  // namespace

bool LaunchVideo_Start(const char* path) {
    struct stat st {};
    if (!path || stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    g_DebugConsole->Output("Found video splash directory - enabling flow\n");
    // The player stays local until it has opened, so a failure frees it and leaves s_video as it
    // was.
    auto video = std::make_unique<VideoPlayback>();
    video->SetClock(LaunchClock);
    std::string error;
    if (!video->Open(path, false, &error)) {
        g_DebugConsole->Output("Error attempting to play media\n");
        g_DebugConsole->Output("%s: %s\n", path, error.c_str());
        return false;
    }
    s_refreshClock = 0;
    s_video = std::move(video);
    return true;
}

bool LaunchVideo_Playing() {
    if (!s_video) return false;
    if (PointerZeroPressed()) {
        LaunchVideo_Stop();
        return false;
    }
    if (FixedClock_Active()) {
        // The first picture is awaited (bounded) so that every run shows the
        // same refreshes.
        for (int i = 0; i < 3000 && !s_video->Ready(); ++i) Timing_Sleep(1000);
    }
    if (s_video->Ready()) s_video->Play();
    s_video->Update();
    if (s_video->Ended()) {
        LaunchVideo_Stop();
        return false;
    }
    // Before the first picture there is none to show; the null pointer makes Splash_DrawFrame
    // leave a black screen.
    const VideoPicture* picture = s_video->Current();
    Splash_DrawFrame(picture ? picture->rgba.data() : nullptr, s_video->Width(), s_video->Height());
    // Moves only after the draw, so the first refresh runs at time 0.
    s_refreshClock += kRefreshMicroseconds;
    return true;
}

void LaunchVideo_Stop() {
    s_video.reset();
    Splash_FreeFrame();
}
