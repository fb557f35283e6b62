// Fuzzes the cutting of received bytes into packets (UnpackWFS) and the client
// side of the connection handshake with any bytes in any splits.
//
// Input: one mode byte (bit 0 datagram kind, bit 1 raw, bit 2 a server's
// client waiting for the reply, bit 3 the handshake instead of the framing),
// then reads, each a length byte and that many bytes.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/console.h"
#include "fuzz_reads.h"
#include "net/packet_framing.h"
#include "net/platform_socket.h"
#include "net/server.h"
#include "net/socket.h"

namespace {

void FuzzUnpack(uint8_t mode, const std::vector<std::vector<uint8_t>>& reads) {
    qbSocket s((mode & 1) ? eSocketType_udp : eSocketType_tcp);
    s.m_Raw = (mode & 2) != 0;
    qbServer server(false);
    if (mode & 4) {
        s.m_OwningServer = &server;
        s.m_ServerState = 1;
    }
    size_t fed = 0;
    for (const std::vector<uint8_t>& read : reads) {
        fed += read.size();
        const uint8_t* cursor = read.data();
        const uint8_t* end = cursor + read.size();
        const uint8_t* packet = nullptr;
        int32_t length = 0;
        size_t produced = 0;
        for (int guard = 0; UnpackWFS(&s, &cursor, &end, &packet, &length); ++guard) {
            // Every packet lies within what was fed, and the loop ends.
            if (length < 0 || static_cast<size_t>(length) > fed || guard > 100000) abort();
            produced += static_cast<size_t>(length);
            if (produced > fed) abort();
            volatile uint8_t touch = 0;
            for (int32_t i = 0; i < length; ++i) touch = touch ^ packet[i];
            (void)touch;
        }
        // The partial packet never holds more than the bytes fed.
        if (static_cast<size_t>(s.m_PartialHeld) > fed) abort();
    }
}

void FuzzHandshake(const std::vector<std::vector<uint8_t>>& reads) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return;
    qbSocket s(fds[0], eSocketType_tcp, false);
    s.m_HandshakeWanted = true;
    int32_t state = ProcessWFSHandshake(&s);
    for (const std::vector<uint8_t>& read : reads) {
        if (state != 1) break;
        if (!read.empty() && write(fds[1], read.data(), read.size()) != static_cast<ssize_t>(read.size())) break;
        state = ProcessWFSHandshake(&s);
        if (state != 0 && state != 1 && state != 2) abort();
    }
    close(fds[1]);
    if (state == 1) {
        // A closed stream ends the handshake at once.
        state = ProcessWFSHandshake(&s);
        if (state == 1) state = ProcessWFSHandshake(&s);
        if (state == 1) abort();
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = [] {
        g_DebugConsole = g_NullConsole;
        g_ReleaseConsole = g_NullConsole;
        // A small cap so that announced lengths reach it.
        g_network_max_packet_length = 4096;
        g_network_connect_timeout_ms = 600000;
        return true;
    }();
    (void)ready;
    if (size < 1) return 0;
    const uint8_t mode = data[0];
    std::vector<std::vector<uint8_t>> reads = Reads(data + 1, size - 1);
    if (mode & 8) FuzzHandshake(reads);
    else FuzzUnpack(mode, reads);
    return 0;
}
