// The live-wallpaper link: with "-wallpaper" the runner keeps a TCP client to
// a wallpaper host on 127.0.0.1:38183, pings it every 10 seconds (a failed
// ping drops the socket; the next attempt follows a full period later) and
// reads its packets: a 32-bit little-endian length and that many bytes of
// JSON text, an object with a "type" and an optional "value".
//
// Any local process can own the port, so its bytes are untrusted: a length
// below 0 or above the 65,536-byte buffer drops the link; a packet that is
// not JSON, or not an object, prints its message and drops the link (it does
// not raise a script error, so a peer cannot end the game); the bytes of an
// incomplete packet are kept for the next step.
//
// This platform has no configuration or subscription holder, so the host's
// messages change nothing and perform no event, and "connected" sends
// nothing; the wallpaper built-ins and variables print that they are not
// supported. Main thread only; the client never blocks.
#pragma once

#include <cstdint>
#include <vector>

class qbSocket;
struct RunnerPlugin;

class WallpaperClient {
public:
    static constexpr int32_t kBufferSize = 65536;
    static constexpr int64_t kPeriod = 10000000;  // microseconds between connects and pings
    static constexpr int32_t kMaxText = kBufferSize - 3;
    static constexpr char kPing[] = "{\"type\": \"ping\"}";

    // `clock` gives microseconds (the frame loop's clock in the runner, so
    // that "-fixedclock" drives the ping period too).
    WallpaperClient(const char* host, int32_t port, int64_t (*clock)());
    ~WallpaperClient();
    WallpaperClient(const WallpaperClient&) = delete;
    WallpaperClient& operator=(const WallpaperClient&) = delete;

    // Makes and connects the socket when there is none; never waits.
    void Connect();
    // One step: reconnect and ping when due, then read and handle what waits.
    void Process();
    // Sends one packet; the send's result, -1 without a socket or for a text
    // over kMaxText bytes.
    int32_t Send(const char* text, int32_t length);
    bool HasSocket() const { return m_socket != nullptr; }
    // Takes received bytes and handles each whole packet in order; false when
    // the link must be dropped (a bad length or message). Incomplete bytes stay.
    bool Feed(const uint8_t* data, int32_t length);

private:
    void Drop();

    qbSocket* m_socket = nullptr;
    int64_t m_lastAttempt = 0;
    const char* m_host;
    int32_t m_port;
    int64_t (*m_clock)();
    std::vector<uint8_t> m_pending;
};

// Parses and applies one message; false (with the message printed) when the
// text is not JSON or not an object.
bool LiveWallpaper_HandleMessage(const char* text, int32_t length);

// The client of this run, made by LiveWallpaper_Start (null before it, and
// without "-wallpaper").
WallpaperClient* NetworkManager_Get();
void LiveWallpaper_Start();
void LiveWallpaper_Stop();

// The built-ins at "shell.wallpaper"; Install sets the start step, the
// Update step and the variables' registrar.
RunnerPlugin LiveWallpaper_RunnerPlugin();
void LiveWallpaper_Install();
