/*
 * Advances the launch and the running game by one step per refresh, and works out how refreshes
 * are spaced. FrameDriver's Step moves through video, image and runner states, with PrepareScreen
 * setting the start time that the fade counts from. FramePacer turns a timing method and rate into
 * a swap interval or a sleep, and SwapCheck judges from measured swap times whether such an
 * interval really holds the game back. Both need Arm before their other calls mean anything, and
 * the three classes share no state.
 */
#include "shell/frame_driver.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/console.h"
#include "runner/frame_loop.h"

void FrameDriver::PrepareScreen(bool afterVideo) {
    if (m_services.clearScreen) m_services.clearScreen();
    if (m_services.freeImage && m_hasImage) m_services.freeImage();
    m_hasImage = m_services.showImage && m_services.showImage(afterVideo);
    // Read after the image is loaded, so loading time does not eat into the fade.
    m_imageStart = m_services.now();
}

void FrameDriver::Step() {
    m_framePresented = true;
    switch (m_state) {
    case kStateCheckVideo: {
        const std::string path = m_services.videoPath ? m_services.videoPath() : std::string();
        if (m_services.startVideo && !path.empty() && m_services.startVideo(path.c_str())) {
            m_state = kStateVideo;
        } else {
            m_state = kStateImageOnce;
            PrepareScreen(false);
        }
        break;
    }
    case kStateImageOnce: m_state = kStateStartRunner; break;
    case kStateStartRunner: {
        // Visible only to code that asks for the state from inside startRunner, as the same step
        // goes on to the running state.
        m_state = kStateStarting;
        if (m_services.freeImage) m_services.freeImage();
        m_hasImage = false;
        const bool started = m_services.startRunner && m_services.startRunner();
        (void)started;  // a failed start still enters the running state
        m_state = kStateRunning;
        break;
    }
    case kStateVideo:
        m_videoShown = true;
        if (m_services.videoPlaying && m_services.videoPlaying()) break;
        m_state = kStateFade;
        PrepareScreen(true);
        break;
    case kStateFade: {
        const int64_t elapsed = m_services.now() - m_imageStart;
        if (m_hasImage) {
            // Halfway, at 1165000 microseconds, alpha is 0.5. The image is drawn before the end
            // test, so the last fade step draws it at full alpha.
            m_fadeAlpha = std::min(float(double(elapsed) / double(kFadeMicroseconds)), 1.0f);
            if (m_services.drawImage) m_services.drawImage(m_fadeAlpha);
            if (elapsed >= kFadeEndMicroseconds) m_state = kStateStartRunner;
        } else {
            m_state = kStateStartRunner;
        }
        break;
    }
    case kStateRunning: {
        const bool goesOn = m_services.runnerFrame && m_services.runnerFrame();
        // The runner's end-of-frame presentation says whether it drew a frame
        // (not while the debugger holds the game).
        m_framePresented = !m_services.framePresented || m_services.framePresented();
        if (!goesOn) {
            // The next step starts the runner again. Leaving the running state here also keeps the
            // message below silent for the ending frame.
            m_state = kStateStartRunner;
            if (m_services.stopRunner) m_services.stopRunner();
        }
        break;
    }
    default: m_framePresented = false; break;
    }
    if (!m_framePresented && m_state == kStateRunning)
        Platform_Log("Process state called with no flip so not presenting");
}

std::string FrameDriver_VideoPath(const std::string& folder, int32_t width, int32_t height) {
    const int32_t longSide = std::max(width, height), shortSide = std::min(width, height);
    const char* orientation = height > width ? "portrait" : "landscape";
    // Long side over short side, so both orientations share one ratio. A zero side gives 0, which
    // matches no case and keeps the "19.5x9" default.
    const double ratio = shortSide > 0 ? double(longSide) / double(shortSide) : 0.0;
    // The tolerance lets 1366x768 (1.7786) count as 16:9 (1.7778), while the four ranges stay
    // apart.
    auto near = [ratio](double value) { return std::fabs(ratio - value) < 0.01; };
    const char* aspect = "19.5x9";
    const char* resolution = nullptr;
    const char* name = nullptr;
    if (near(4.0 / 3.0)) {
        aspect = "4x3";
    } else if (near(1.4316546762589928)) {
        aspect = "4.3x3";
    } else if (near(16.0 / 9.0)) {
        aspect = "16x9";
        if (longSide >= 5120) resolution = "5120_and_higher", name = "5120";
        else if (longSide >= 3840) resolution = "4096_3840", name = "4096";
        else if (longSide >= 2208) resolution = "2560_2208", name = "2560";
        else resolution = "1920_1366_1334_1136", name = "1920";
    } else if (near(1.6)) {
        aspect = "16x10";
        if (longSide >= 2304) resolution = "2880_2560_2304", name = "2880";
        else resolution = "1440_1280", name = "1440";
    }
    // 1920x1080 gives "16x9/1920_1366_1334_1136/16x9_landscape_1920.mp4" below the h265 folder.
    std::string path = folder + "/games/h265/" + aspect + "/";
    if (resolution) return path + resolution + "/" + aspect + "_" + orientation + "_" + name + ".mp4";
    return path + aspect + "_" + orientation + ".mp4";
}

bool FramePacer::Arm(int32_t method, double rate, double refreshRate) {
    // Written as a negation so that a NaN rate also falls back to the refresh rate.
    if (!(rate > 0)) rate = refreshRate;
    if (method == m_method && rate == m_rate) return false;
    m_method = method;
    m_rate = rate;
    m_next = -1;
    m_swapInterval = 0;
    m_intervalPaces = false;
    if (method == 1) {
        const int32_t speed = rate >= 1 && rate < 1e6 ? int32_t(rate) : 0;
        m_intervalPaces = Run_DisplayLinkPaces(float(refreshRate), speed);
        // Rounds to the nearest whole number: 59.94 over 30 is 1.998, less 0.5 is 1.498, and the
        // ceiling is 2.
        m_swapInterval = m_intervalPaces ? std::max(1, int32_t(std::ceil(refreshRate / speed - 0.5))) : 1;
    }
    return true;
}

int64_t FramePacer::WaitBeforeNext(int64_t now) {
    if (m_method != 0 || !(m_rate > 0)) return 0;
    const int64_t interval = int64_t(1000000.0 / m_rate);
    if (m_next < 0) m_next = now;
    // Deadlines advance by a fixed step, so a frame's own time shortens its wait: at 60 a second,
    // starting at 0, a call at 20000 aims for 33332 and waits 13332.
    m_next += interval;
    if (m_next > now) return m_next - now;
    m_next = now;  // late: start counting again from now
    return 0;
}

void SwapCheck::Arm(bool waits, double rate) {
    m_waits = waits && rate > 0;
    m_period = m_waits ? 1000000.0 / rate : 0;
    m_paces = false;
    m_lastEnd = -1;
    m_blocked = 0;
    m_needed = kFirstRun;
    m_windowTime = 0;
    m_windowCount = 0;
}

void SwapCheck::Lose() {
    m_paces = false;
    m_blocked = 0;
    // The run grows 8, 16, 32 and so on up to 65536, and only Arm brings it back to 8.
    m_needed = std::min(m_needed * 2, 1 << 16);
}

void SwapCheck::Presented(int64_t swapStart, int64_t swapEnd) {
    if (!m_waits) return;
    const int64_t interval = m_lastEnd >= 0 ? swapEnd - m_lastEnd : -1;
    m_lastEnd = swapEnd;
    if (m_paces) {
        // The first frame after a skip has no interval to judge, so it neither counts nor costs
        // trust.
        if (interval < 0) return;
        if (double(interval) < m_period * 0.85) {
            Lose();
            return;
        }
        m_windowTime += interval;
        if (++m_windowCount < kWindow) return;
        // Catches a small steady drift that the single-interval test lets through: at 60 a second,
        // ten intervals must reach 165000 microseconds.
        if (double(m_windowTime) < m_period * kWindow * 0.99) Lose();
        m_windowTime = 0;
        m_windowCount = 0;
        return;
    }
    if (double(swapEnd - swapStart) < m_period * 0.25) {
        // One quick swap restarts the run, as the blocking swaps must be consecutive.
        m_blocked = 0;
        return;
    }
    if (++m_blocked < m_needed) return;
    m_paces = true;
    m_windowTime = 0;
    m_windowCount = 0;
}
