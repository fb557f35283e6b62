// The headless Linux host: builds the command line from the process
// arguments, starts the runner, runs one runner frame per tick at the game
// speed and ends the process when the game ends.
//
// Host switches (taken out before the runner sees the command line; "-help"
// prints them, and an unknown switch or a missing or malformed value is bad
// usage: the usage text on stderr and exit status 2; without "-game" the game
// is games/game.ios beside the executable):
//   -frames N    stop after N frames (a normal end)
//   -nopacing    run the frames as fast as possible
//   -netloopback sockets made with a port bind the loopback address
//   -nowindow    no window even when a display is there
//   -windowsize WxH  the window's (or the headless screen's) size until the
//                game's "Create Window" sets its own (default 1024x768)
//   -screenshot file.png [n]  writes the picture of refresh n (0 is the
//                launch image; without n the refresh of the game's first
//                frame; the last one when the game ends first) as an RGBA
//                PNG, rows top first
//   -debuggerlink  opens the remote debugger's server (debug/debug_link.h) on
//                the loopback addresses; when WF_DEBUGGER_TOKEN or
//                -debuggertokenfile FILE (its first line) sets a token, the
//                debugger must send it first
//   -focuslossat N  before runner frame N the window loses the focus, as
//                when the user switches to another program (for tests of
//                the pause event without a window manager)
//   -padtrace FILE  attaches an SDL virtual gamepad before the first frame
//                and sets its buttons and axes at the frames the file gives
//                (shell/pad_trace.h); a file that does not read is bad usage
//   -touchtrace FILE  touches begin, move and end at the frames the file
//                gives (shell/touch_trace.h); a file that does not read is
//                bad usage
//   -resizeat N WxH  at refresh N the host asks SDL to size the window
//                WxH, as a person dragging its border would (for tests of
//                resizing; may be given several times; nothing headless)
//   -fixedclock  the engine clock of the frame loop and the input state
//                moves on one frame period before every runner frame, so
//                that a touch trace plays the same every run; the debug
//                overlay's timing reads it too (a -debug screenshot repeats)
//   -maxtexturesize N  the device's largest texture side is taken as N when
//                it allows more, as on a smaller device (for tests of what is
//                held to that size)
// With a display (SDL's video opens) and neither -nowindow nor the runner's
// "-headless" (which it still sees) the game plays in a
// window until it ends or the window is closed; otherwise on the headless
// OpenGL ES device. Every refresh is one step of the frame driver
// (frame_driver.h): the launch image ("launchscreen.png", or
// "launchscreen-landscape.png" for a screen wider than tall, in the bundle),
// then one runner frame per refresh, paced by the timing method.
// A game that ends (its main loop stops, or game_end) ends the process after
// the teardown: status 0, or the game's end code, for a normal end; 1 after a
// fatal error or when the game could not be started. A game started with
// "-exit <path>" is followed by that game. Game paths are made absolute, and
// the folder of the running game's data file is its bundle.
//
// Settings from the environment: WF_SAVE_AREA (see platform_paths.h); the
// HTTP client's WF_HTTP_CA_FILE, WF_HTTP_CONNECT_TIMEOUT_MS,
// WF_HTTP_STALL_TIMEOUT_MS and WF_HTTP_MAX_REDIRECTS (see http_client.h); the
// zip caps WF_ZIP_MAX_ENTRY_BYTES, WF_ZIP_MAX_TOTAL_BYTES, WF_ZIP_MAX_ENTRIES.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct HostOptions {
    int64_t frameLimit = -1;  // -1: no limit
    bool pacing = true;
    bool window = true;
    int32_t width = 1024, height = 768;
    std::string screenshot;  // absolute path, or empty
    int64_t screenshotFrame = -1;  // -1: the refresh that shows the game's first frame
    int64_t focusLossFrame = -1;  // -1: only the window's own focus changes
    bool fixedClock = false;  // -fixedclock
    struct Resize {
        int64_t refresh;
        int32_t width, height;
    };
    std::vector<Resize> resizes;  // -resizeat
    // The bundle of each game: the folder that holds its data file.
    std::string gameFolder;
    std::string exitGameFolder;  // for the game of "-exit"
};

// Runs the game of the command line already set (Runner_SetCommandLine) and
// gives the process's exit status.
int Host_Run(const HostOptions& options);

int Host_Main(int argc, char** argv);

// The software rasteriser's thread count (LP_NUM_THREADS) for the game file
// at the path, unless the user set one: "0" (drawing on the game thread) for
// a window of at most 640 x 480 pixels, else "2".
const char* RasteriserThreads(const std::string& gamePath);
