/*
 * Cuts received bytes back into packets and runs the client side of the connection handshake as a
 * state machine advanced by repeated calls. UnpackWFS is called with a cursor over the received
 * bytes until it returns 0; an unfinished stream packet then waits in the socket's partial buffer
 * and is joined with the next read. ProcessWFSHandshake moves m_ClientHandshakeState from 0 to 1
 * to 3 and leaves the messages themselves to its two Data functions, which report "not yet" until
 * a whole message is there.
 */
#include "net/packet_framing.h"

#include <poll.h>
#include <sys/socket.h>

#include <cstring>

#include "core/console.h"
#include "core/timing.h"
#include "net/socket.h"
#include "net/websocket_client.h"

// UnpackWFS tests the announced length against this before waiting for the data, which bounds how
// far a peer can make the partial buffer grow. Keep it within int32_t, since Produce narrows
// lengths to that type.
uint32_t g_network_max_packet_length = kDefaultMaxPacketLength;

uint32_t Packet_ReadU32(const uint8_t* p) {
    // Each byte is widened first, because shifting a promoted int left by 24 would overflow for
    // bytes from 0x80 up. The bytes DE C0 AD DE give 0xDEADC0DE.
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

namespace {


// The packet is a view into the bytes under the cursor, not a copy, so use it before the next
// UnpackWFS call on the same socket. A framed 5-byte payload has length 5 but consumed 17, as its
// header is skipped too.
int32_t Produce(const uint8_t** cursor, const uint8_t* start, size_t length, size_t consumed,
                const uint8_t** packetStart, int32_t* packetLength) {
    *packetStart = start;
    *packetLength = static_cast<int32_t>(length);
    *cursor += consumed;
    return 1;
}

// Keeps the bytes from the cursor as the one partial packet.
int32_t Keep(qbSocket* s, const uint8_t** cursor, size_t n) {
    // Bytes already at the front of the buffer need no move. Otherwise they may lie further on in
    // the same buffer, hence memmove; the resize cannot pull them away then, because a remainder
    // inside the buffer is never longer than the buffer.
    if (*cursor != s->m_Partial.data()) {
        if (s->m_Partial.size() < n) s->m_Partial.resize(n);
        if (n) memmove(s->m_Partial.data(), *cursor, n);
    }
    s->m_PartialHeld = static_cast<int32_t>(n);
    return 0;
}

// Timing_Time counts in microseconds here: a difference of 2500000 gives 2500 ms.
int64_t ElapsedMs(int64_t since) { return (Timing_Time() - since) / 1000; }

// A server that refused ("WF:BYE") or closed the connection ends the handshake
// at once rather than after the time-out.
bool RefusedOrClosed(qbSocket* s) {
    if (s->m_Descriptor < 0) return true;
    char head[sizeof kHandshakeRefusal - 1];
    // Peeking leaves the bytes queued for the real read, and MSG_DONTWAIT keeps the blocking
    // descriptor from stalling the caller. Fewer than six bytes decide nothing yet.
    ssize_t peeked = recv(s->m_Descriptor, head, sizeof head, MSG_PEEK | MSG_DONTWAIT);
    if (peeked == static_cast<ssize_t>(sizeof head) && !memcmp(head, kHandshakeRefusal, sizeof head)) {
        g_DebugConsole->Output("Socket(%d): Handshake refused by the server.\n", s->m_Id);
        return true;
    }
    // POLLRDHUP has to be requested to be reported, while POLLHUP and POLLERR are reported
    // unasked. The zero time-out makes this a mere look at the current state.
    pollfd p{s->m_Descriptor, POLLIN | POLLRDHUP, 0};
    if (poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR))) {
        g_DebugConsole->Output("Socket(%d): Connection closed during the handshake.\n", s->m_Id);
        return true;
    }
    return false;
}

// 1 when `size` bytes were read into out, 0 when they are not there yet, -1
// when the server refused, closed, or the read came up short.
int32_t TakeHandshakeBytes(qbSocket* s, uint8_t* out, int32_t size) {
    if (s->m_WsClient) {
        // On a WebSocket each handshake message is one binary message.
        const uint8_t* message = nullptr;
        int32_t length = 0;
        bool text = false;
        if (s->m_WsClient->ReceiveMessage(&message, &length, &text) != 1) return s->m_WsClient->IsClosed() ? -1 : 0;
        // Message boundaries are kept on a WebSocket, so later data cannot complete a message of
        // the wrong length.
        if (length != size) return -1;
        memcpy(out, message, size);
        return 1;
    }
    // A refusal has 6 bytes, fewer than the 18 or 12 awaited, so it shows up here as too little
    // data.
    if (s->BytesAvailable() < size) return RefusedOrClosed(s) ? -1 : 0;
    return s->Receive(out, size, 0) == size ? 1 : -1;
}
}  // namespace

void Packet_WriteU32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

void Packet_WriteHeader(uint8_t* out, uint32_t payloadLength) {
    Packet_WriteU32(out, kPacketMagic);
    Packet_WriteU32(out + 4, kPacketHeaderSize);
    Packet_WriteU32(out + 8, payloadLength);
}

int32_t UnpackWFS(qbSocket* s, const uint8_t** cursor, const uint8_t** end, const uint8_t** packetStart,
                  int32_t* packetLength) {
    size_t n = static_cast<size_t>(*end - *cursor);
    if (s->m_PartialHeld > 0) {
        const size_t held = static_cast<size_t>(s->m_PartialHeld);
        // The held bytes sit at the front of the buffer, so the new ones go right behind them: 7
        // held and 10 new give n = 17. From here on the cursor and end refer to the joined bytes.
        if (s->m_Partial.size() < held + n) s->m_Partial.resize(held + n);
        if (n) memcpy(s->m_Partial.data() + held, *cursor, n);
        s->m_PartialHeld = 0;
        n += held;
        *cursor = s->m_Partial.data();
        *end = *cursor + n;
    }
    if (s->m_OwningServer) {
        if (s->m_ServerState == 1) {
            // The handshake reply has no packet header and is cut by its fixed size of 16. Bytes
            // behind it stay under the cursor for the next call.
            if (n >= sizeof kHandshakeReply) return Produce(cursor, *cursor, 16, 16, packetStart, packetLength);
            return n ? Keep(s, cursor, n) : 0;
        }
        if (s->m_ServerState == 4) return n ? Produce(cursor, *cursor, n, n, packetStart, packetLength) : 0;
    }
    const bool stream = SocketKind_IsStream(s->m_Kind);
    if (s->m_Raw && stream) return n ? Produce(cursor, *cursor, n, n, packetStart, packetLength) : 0;

    bool malformed = false;
    if (n >= kPacketHeaderSize) {
        const uint8_t* p = *cursor;
        const uint32_t magic = Packet_ReadU32(p), headerSize = Packet_ReadU32(p + 4), length = Packet_ReadU32(p + 8);
        if (magic == kPacketMagic && headerSize == kPacketHeaderSize) {
            // Subtracting the header from n, which is at least 12 here, avoids the overflow that
            // adding it to a huge length could cause. A length of 0 yields an empty packet.
            if (length > g_network_max_packet_length) malformed = true;
            else if (n - kPacketHeaderSize >= length)
                return Produce(cursor, p + kPacketHeaderSize, length, kPacketHeaderSize + length, packetStart,
                               packetLength);
        } else if (magic == kDebugPacketMagic && headerSize == kDebugPacketHeaderSize) {
            // This length counts the header as well, so it cannot be below 44, and the packet is
            // handed out with its header.
            if (length < kDebugPacketHeaderSize || length > g_network_max_packet_length) malformed = true;
            else if (n >= length) return Produce(cursor, p, length, length, packetStart, packetLength);
        } else {
            malformed = true;
        }
    }
    // A datagram cannot be continued by a later read, so whatever did not parse as a packet is
    // delivered whole.
    if (!stream) return n ? Produce(cursor, *cursor, n, n, packetStart, packetLength) : 0;
    // A stream has no marker to find the next packet by, so the rest of the read goes too and
    // parsing starts afresh with the next one.
    if (malformed) {
        g_DebugConsole->Output("WARNING: Discarding malformed data on socket %d - are you mixing raw/non-raw network "
                               "APIs?\n",
                               s->m_Id);
        *cursor = *end;
        return 0;
    }
    return Keep(s, cursor, n);
}

int32_t ProcessWFSHandshakeData1(qbSocket* s) {
    uint8_t greeting[sizeof kHandshakeGreeting];
    int32_t taken = TakeHandshakeBytes(s, greeting, sizeof greeting);
    // Translates the codes: -1 becomes 0 (failed) and 0 becomes 1 (call again).
    if (taken <= 0) return taken < 0 ? 0 : 1;
    if (memcmp(greeting, kHandshakeGreeting, sizeof greeting) != 0) return 0;
    uint8_t reply[sizeof kHandshakeReply];
    // Writing word by word fixes the byte order on any host: 0xCAFEBABE goes out as BE BA FE CA.
    for (size_t i = 0; i < 4; ++i) Packet_WriteU32(reply + 4 * i, kHandshakeReply[i]);
    if (s->m_WsClient) s->SendFramed(reply, sizeof reply, false, false);
    else s->Send(reply, sizeof reply);
    return 2;
}

int32_t ProcessWFSHandshakeData2(qbSocket* s) {
    uint8_t got[sizeof kHandshakeConfirmation];
    int32_t taken = TakeHandshakeBytes(s, got, sizeof got);
    if (taken <= 0) return taken < 0 ? 0 : 1;
    const uint32_t sig1 = Packet_ReadU32(got), sig2 = Packet_ReadU32(got + 4), size = Packet_ReadU32(got + 8);
    if (sig1 == kHandshakeConfirmation[0] && sig2 == kHandshakeConfirmation[1] && size == kHandshakeConfirmation[2]) {
        g_DebugConsole->Output("ProcessWFSHandshakeData2 returning true %d\n", s->m_Id);
        return 2;
    }
    g_DebugConsole->Output("ProcessWFSHandshakeData2 failed SIG1 %d SIG2 %d Size %d\n", static_cast<int>(sig1),
                           static_cast<int>(sig2), static_cast<int>(size));
    return 0;
}

int32_t ProcessWFSHandshake(qbSocket* s) {
    switch (s->m_ClientHandshakeState) {
        case 0: {
            const int64_t now = Timing_Time();
            s->m_HandshakeStartTime = now;
            if (!s->m_HandshakeWanted) {
                g_DebugConsole->Output("ProcessWFSHandshake shouldn't happen %d\n", s->m_Id);
                return 2;
            }
            g_DebugConsole->Output("Starting WFS handshake for socket(%d) at t=%lld\n", s->m_Id,
                                   static_cast<long long>(now));
            s->m_ClientHandshakeState = 1;
            return 1;
        }
        case 1:
        case 3: {
            const int step = s->m_ClientHandshakeState == 1 ? 1 : 2;
            int32_t r = step == 1 ? ProcessWFSHandshakeData1(s) : ProcessWFSHandshakeData2(s);
            if (r == 0) {
                g_DebugConsole->Output("Socket(%d): Handshake step %d failed (format mismatch).\n", s->m_Id, step);
                return 0;
            }
            if (r == 2 && step == 2) {
                g_DebugConsole->Output("Socket(%d): Handshake completed.\n", s->m_Id);
                return 2;
            }
            if (r == 2) {
                g_DebugConsole->Output("Socket(%d): Handshake step 1 completed.\n", s->m_Id);
                // The second step gets a full time-out of its own, and the check below sees almost
                // no elapsed time.
                s->m_HandshakeStartTime = Timing_Time();
                s->m_ClientHandshakeState = 3;
            }
            // Checked after the read attempt, so a message that is already there still counts even
            // when the time has run out.
            if (ElapsedMs(s->m_HandshakeStartTime) > g_network_connect_timeout_ms) {
                g_DebugConsole->Output("Socket(%d): Handshake step %d timed out (start=%lld, now=%lld).\n", s->m_Id,
                                       step, static_cast<long long>(s->m_HandshakeStartTime),
                                       static_cast<long long>(Timing_Time()));
                return 0;
            }
            return 1;
        }
        default:
            return 1;
    }
}
