// Fuzzes what WebSocket and reliable-UDP peers send: client and server frame
// streams (any splits), the upgrade request a server reads, the upgrade reply
// a client reads, and reliable datagrams.
//
// Input: one mode byte (low 3 bits: 0 frames read by a server, 1 frames read
// by a client, 2 an upgrade request, 3 an upgrade reply, 4 reliable
// datagrams), then reads, each a length byte and that many bytes.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/console.h"
#include "fuzz_reads.h"
#include "net/reliable_udp.h"
#include "net/server.h"
#include "net/socket.h"
#include "net/websocket.h"
#include "net/websocket_client.h"

namespace {

void FuzzFrames(bool clientSide, const std::vector<std::vector<uint8_t>>& reads) {
    WebSocketReader reader;
    size_t fed = 0;
    for (const std::vector<uint8_t>& read : reads) {
        fed += read.size();
        reader.Append(read.data(), read.size());
        for (int guard = 0;; ++guard) {
            const uint8_t* message = nullptr;
            int32_t length = 0;
            bool text = false;
            std::string reply;
            const int32_t got = reader.Next(1, clientSide, &message, &length, &text, &reply);
            // Each ping met in the call is answered: a pong is at most its
            // ping's size plus a mask (three times an empty unmasked ping),
            // then at most one close frame.
            if (guard > 100000 || reply.size() > 3 * fed + 8) abort();
            if (got < 0) return;
            if (got == 0) break;
            if (length < 0 || static_cast<size_t>(length) > fed) abort();
            volatile uint8_t touch = 0;
            for (int32_t i = 0; i < length; ++i) touch = touch ^ message[i];
            (void)touch;
        }
        // Unparsed bytes never exceed what was fed.
        if (reader.buffer.size() > fed || reader.message.size() > fed) abort();
    }
}

void FuzzRequest(const std::vector<std::vector<uint8_t>>& reads) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return;
    qbServer server(true);
    server.m_Kind = eSocketType_ws;
    auto* client = new qbSocket(fds[0], eSocketType_ws, true);
    client->m_OwningServer = &server;
    client->m_ServerState = 4;
    for (const std::vector<uint8_t>& read : reads) {
        const uint8_t* cursor = read.data();
        const uint8_t* end = cursor + read.size();
        const uint8_t* message = nullptr;
        int32_t length = 0;
        bool text = false;
        const int32_t got = client->ParseWebSocketFrames(&cursor, &end, &message, &length, &text);
        if (got < 0) break;
        if (got == 1 && client->m_ServerState == 4) {
            // A refused request deletes the client.
            if (!server.WebSocketUpgrade(client, message, length)) {
                client = nullptr;
                break;
            }
        }
    }
    delete client;
    close(fds[1]);
}

void FuzzReply(const std::vector<std::vector<uint8_t>>& reads) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return;
    qbSocket socket(fds[0], eSocketType_ws, false);
    WebSocketURL url;
    WebSocketURL_Parse("ws://example.org/x", false, &url);
    RawWebSocketClient client(1, url, WebSocketStream_Create(&socket, url), "proto");
    int32_t state = client.Process();  // sends the request
    for (const std::vector<uint8_t>& read : reads) {
        if (state != 0) break;
        if (!read.empty() && write(fds[1], read.data(), read.size()) != static_cast<ssize_t>(read.size())) break;
        state = client.Process();
        if (state < 0 || state > 2) abort();
    }
    if (state == 1) {
        const uint8_t* message = nullptr;
        int32_t length = 0;
        bool text = false;
        for (int guard = 0; client.ReceiveMessage(&message, &length, &text) == 1; ++guard)
            if (guard > 100000) abort();
    }
    close(fds[1]);
}

void FuzzDatagrams(const std::vector<std::vector<uint8_t>>& reads) {
    RELY_Reset();
    for (const std::vector<uint8_t>& read : reads) {
        const int32_t start = RELY_Receive(3, read.data(), static_cast<int32_t>(read.size()), "127.0.0.1",
                                           read.empty() ? 1 : read[0] % 4);
        if (start > static_cast<int32_t>(read.size())) abort();
    }
    if (RELY_PeerCount() > 4) abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = [] {
        g_DebugConsole = g_NullConsole;
        g_ReleaseConsole = g_NullConsole;
        // Small caps so that announced lengths reach them.
        g_network_ws_max_frame = 4096;
        g_network_ws_max_message = 8192;
        g_network_ws_max_request_header = 2048;
        g_network_ws_max_reply_header = 2048;
        g_network_ws_max_error_body = 1024;
        return true;
    }();
    (void)ready;
    if (size < 1) return 0;
    const uint8_t mode = data[0] & 7;
    const std::vector<std::vector<uint8_t>> reads = Reads(data + 1, size - 1);
    switch (mode) {
        case 0:
        case 1: FuzzFrames(mode == 1, reads); break;
        case 2: FuzzRequest(reads); break;
        case 3: FuzzReply(reads); break;
        default: FuzzDatagrams(reads); break;
    }
    return 0;
}
