/*
 * Implements the WebSocket protocol pieces shared by both ends: URL parsing, frame reading and
 * writing, and the server's HTTP upgrade. For an accepted client, ParseWebSocketFrames first
 * collects the request in the reader's buffer; qbServer::WebSocketUpgrade answers it and moves the
 * client out of state 4. From then on the same buffer feeds WebSocketReader::Next, which checks
 * frames, joins fragments and queues control replies for its caller to send. Pointers handed out
 * refer to reader storage and hold until the next call.
 */
#include "net/websocket.h"

#include <openssl/rand.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "core/console.h"
#include "core/hashes.h"
#include "net/network.h"
#include "net/packet_framing.h"
#include "net/server.h"
#include "net/socket.h"

// The first limit applies to a single frame, the second to a message joined from fragments, the
// third to an upgrade request whose end has not arrived. 16u << 20 is 16,777,216 bytes.
uint64_t g_network_ws_max_frame = 16u << 20;
uint64_t g_network_ws_max_message = 16u << 20;
uint32_t g_network_ws_max_request_header = 16384;

namespace {
// Fixed by RFC 6455. Both ends append it to the client's key, so a changed character would make
// clients reject the upgrade.
const char kAcceptGuid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

std::string Trim(const std::string& text) {
    size_t a = 0, b = text.size();
    while (a < b && (text[a] == ' ' || text[a] == '\t')) ++a;
    while (b > a && (text[b - 1] == ' ' || text[b - 1] == '\t')) --b;
    return text.substr(a, b - a);
}
}  // namespace

// ---- URL ------------------------------------------------------------------------------------

bool WebSocketURL_Parse(const char* text, bool defaultSecure, WebSocketURL* out) {
    const std::string s = text ? text : "";
    size_t host = 0;
    out->secure = defaultSecure ? 1 : 0;
    size_t scheme = std::string::npos;
    // Writing the bound as i + 2 < size avoids the unsigned wrap that size - 2 would give for text
    // shorter than two characters.
    for (size_t i = 0; i + 2 < s.size(); ++i) {
        if (s[i] == ':' && s[i + 1] == '/' && s[i + 2] == '/') {
            scheme = i;
            break;
        }
    }
    if (scheme != std::string::npos) {
        // A scheme in the text overrides the default passed in. The comparison is case-sensitive,
        // and other schemes fail the parse.
        const std::string name = s.substr(0, scheme);
        if (name == "ws") out->secure = 0;
        else if (name == "wss") out->secure = 1;
        else return false;
        host = scheme + 3;
        while (host < s.size() && s[host] == '/') ++host;
    }
    size_t hostEnd = host;
    while (hostEnd < s.size() && s[hostEnd] != '/' && s[hostEnd] != ':') ++hostEnd;
    if (hostEnd == host) return false;
    out->host = s.substr(host, hostEnd - host);
    size_t at = hostEnd;
    if (at < s.size() && s[at] == ':') {
        ++at;
        uint32_t port = 0;
        const size_t digits = at;
        while (at < s.size() && isdigit(static_cast<unsigned char>(s[at]))) {
            port = port * 10 + static_cast<uint32_t>(s[at] - '0');
            // Checked after each digit, so the value stays below 655,360 and a long run of digits
            // cannot wrap round to a valid port.
            if (port > 65535) return false;
            ++at;
        }
        if (at == digits) return false;
        out->port = static_cast<uint16_t>(port);
    } else {
        out->port = out->secure ? 443 : 80;
    }
    if (at == s.size()) {
        out->path = "/";
        return true;
    }
    // After the host and port, only a path may follow: "localhost:80x" stops at the x and is
    // rejected.
    if (s[at] != '/') return false;
    out->path = s.substr(at);
    return true;
}

// ---- frames ---------------------------------------------------------------------------------

int32_t WebSocket_ReadHeader(const uint8_t* p, size_t n, WebSocketFrameHeader* h) {
    // 0 means the header is incomplete and the caller should retry with more bytes; some fields
    // may be set by then, but length and headerSize are not. The payload need not be present for a
    // result of 1.
    if (n < 2) return 0;
    h->fin = (p[0] & 0x80) != 0;
    h->reserved = (p[0] >> 4) & 7;
    h->opcode = p[0] & 15;
    h->masked = (p[1] & 0x80) != 0;
    uint64_t length = p[1] & 0x7F;
    size_t at = 2;
    // Lengths up to 125 sit in the second byte; 126 and 127 announce a 2-byte or 8-byte big-endian
    // length. The bytes 81 7E 01 2C describe a final text frame of 300 bytes with a 4-byte header,
    // or 8 bytes with a mask.
    if (length == 126) {
        if (n < 4) return 0;
        length = uint64_t{p[2]} << 8 | p[3];
        at = 4;
    } else if (length == 127) {
        if (n < 10) return 0;
        length = 0;
        for (int i = 0; i < 8; ++i) length = length << 8 | p[2 + i];
        at = 10;
    }
    if (h->masked) {
        if (n < at + 4) return 0;
        memcpy(h->mask, p + at, 4);
        at += 4;
    }
    h->length = length;
    h->headerSize = at;
    return 1;
}

// Null means the frame may be processed. Control frames pass whether or not a fragmented message
// is open, since they may arrive between its parts, but they must be unfragmented and short.
const char* WebSocket_ProtocolFault(const WebSocketFrameHeader& h, bool inFragmentedMessage) {
    if (h.reserved) return "reserved bits set";
    switch (h.opcode) {
        case kWsContinuation: return inFragmentedMessage ? nullptr : "continuation without a message";
        case kWsText:
        case kWsBinary: return inFragmentedMessage ? "new message inside a fragmented one" : nullptr;
        case kWsClose:
        case kWsPing:
        case kWsPong:
            if (!h.fin) return "fragmented control frame";
            if (h.length > 125) return "control frame over 125 bytes";
            return nullptr;
        default: return "unknown opcode";
    }
}

// XOR undoes itself, so this both masks and unmasks. The key index starts at 0, which means the
// payload must be passed from its first byte and not in arbitrary pieces.
void WebSocket_Unmask(uint8_t* payload, uint64_t length, const uint8_t mask[4]) {
    for (uint64_t i = 0; i < length; ++i) payload[i] ^= mask[i & 3];
}

bool WebSocket_RandomBytes(uint8_t* out, size_t n) { return RAND_bytes(out, static_cast<int>(n)) == 1; }

namespace {
// Writes header, optional key and payload, and returns the bytes written. The output needs room
// for FrameSize(length, mask) bytes, which both callers establish beforehand.
size_t WriteFrame(uint8_t* out, uint8_t first, const void* payload, size_t length, bool mask) {
    size_t at = 0;
    out[at++] = first;
    const uint8_t maskBit = mask ? 0x80 : 0;
    if (length < 126) {
        out[at++] = static_cast<uint8_t>(maskBit | length);
    } else if (length < 65536) {
        out[at++] = maskBit | 126;
        out[at++] = static_cast<uint8_t>(length >> 8);
        out[at++] = static_cast<uint8_t>(length);
    } else {
        out[at++] = maskBit | 127;
        for (int i = 7; i >= 0; --i) out[at++] = static_cast<uint8_t>(static_cast<uint64_t>(length) >> (8 * i));
    }
    uint8_t key[4] = {};
    if (mask) {
        if (!WebSocket_RandomBytes(key, 4)) g_DebugConsole->Output("WebSocket: no random bytes for a masking key\n");
        memcpy(out + at, key, 4);
        at += 4;
    }
    // The payload is masked in the output copy, leaving the caller's data unchanged.
    if (length) memcpy(out + at, payload, length);
    if (mask) WebSocket_Unmask(out + at, length, key);
    return at + length;
}

// Must agree with the length forms chosen in WriteFrame. A masked 300-byte payload takes 4 + 4 +
// 300 = 308 bytes.
size_t FrameSize(size_t length, bool mask) {
    return (length < 126 ? 2 : length < 65536 ? 4 : 10) + (mask ? 4 : 0) + length;
}
}  // namespace

// When the space is too small, nothing is written and *size receives the needed amount, so a
// caller can resize and repeat. On success *size is the frame's real length. The first byte marks
// a final frame, 0x81 for text and 0x82 for binary.
bool WebSocket_BuildFrame(uint8_t* out, size_t* size, const void* payload, size_t length, bool mask, bool text) {
    const size_t total = FrameSize(length, mask);
    if (*size < total) {
        *size = total;
        return false;
    }
    *size = WriteFrame(out, text ? 0x81 : 0x82, payload, length, mask);
    return true;
}

// Setting 0x80 makes the frame final, as control frames have to be. The opcode is cut to its four
// bits so that it cannot disturb the flags.
std::string WebSocket_Frame(uint8_t opcode, const void* payload, size_t length, bool mask) {
    std::string frame(FrameSize(length, mask), '\0');
    WriteFrame(reinterpret_cast<uint8_t*>(frame.data()), static_cast<uint8_t>(0x80 | (opcode & 15)), payload, length,
               mask);
    return frame;
}

std::string WebSocket_CloseFrame(uint16_t code, bool mask) {
    // The status code travels in network byte order: 1000 becomes 03 E8.
    const uint8_t status[2] = {static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code)};
    return WebSocket_Frame(kWsClose, status, 2, mask);
}

// ---- HTTP headers ---------------------------------------------------------------------------

bool Http_FindHeader(const std::string& block, const char* name, std::string* value) {
    // Goes line by line and returns the first header whose name matches without regard to case.
    // The value is left untouched when none is found.
    const size_t nameLength = strlen(name);
    size_t line = 0;
    while (line < block.size()) {
        size_t end = block.find('\n', line);
        if (end == std::string::npos) end = block.size();
        size_t textEnd = end;
        if (textEnd > line && block[textEnd - 1] == '\r') --textEnd;
        const size_t colon = block.find(':', line);
        // The search for a colon can run past the end of the line. A colon found there belongs to
        // a later header, so this line is skipped.
        if (colon != std::string::npos && colon < textEnd) {
            const std::string key = Trim(block.substr(line, colon - line));
            // Comparing the lengths first keeps a mere prefix from matching, as strncasecmp looks
            // at nameLength characters and no further.
            if (key.size() == nameLength && strncasecmp(key.c_str(), name, nameLength) == 0) {
                *value = Trim(block.substr(colon + 1, textEnd - colon - 1));
                return true;
            }
        }
        line = end + 1;
    }
    return false;
}

// Matches whole comma-separated items, so "keep-alive, Upgrade" contains "upgrade" but "Upgraded"
// does not. After the last item, start becomes size + 1 and ends the loop.
bool Http_HasToken(const std::string& value, const char* token) {
    size_t start = 0;
    while (start <= value.size()) {
        size_t comma = value.find(',', start);
        if (comma == std::string::npos) comma = value.size();
        if (strcasecmp(Trim(value.substr(start, comma - start)).c_str(), token) == 0) return true;
        start = comma + 1;
    }
    return false;
}

// The reply value is the SHA-1 of key and GUID in base64. The GUID's terminating zero is left out
// of the hash. The five digest words are written high byte first, and the 20 bytes encode to 28
// characters, which fit with their terminator.
std::string WebSocket_AcceptValue(const std::string& key) {
    SHA1Context sha;
    SHA1_Reset(&sha);
    SHA1_Input(&sha, key.data(), key.size());
    SHA1_Input(&sha, kAcceptGuid, sizeof kAcceptGuid - 1);
    SHA1_Result(&sha);
    uint8_t digest[20];
    for (int i = 0; i < 5; ++i)
        for (int b = 0; b < 4; ++b) digest[4 * i + b] = static_cast<uint8_t>(sha.digest[i] >> (24 - 8 * b));
    char text[32];
    base64_encode(digest, sizeof digest, text, sizeof text);
    return text;
}

// ---- the server side ------------------------------------------------------------------------

namespace {
// Returns the reason for refusing the request, or null with the key filled in. Headers with a
// wrong value are reported ahead of missing ones.
const char* UpgradeFault(const std::string& request, std::string* key) {
    if (request.size() < 4 || request.compare(0, 3, "GET") != 0) return "first packet isn't a HTTP request";
    std::string connection, upgrade;
    const bool hasKey = Http_FindHeader(request, "Sec-WebSocket-Key", key) && !key->empty();
    const bool hasConnection = Http_FindHeader(request, "Connection", &connection);
    const bool hasUpgrade = Http_FindHeader(request, "Upgrade", &upgrade);
    if (hasConnection && !Http_HasToken(connection, "Upgrade")) return "'Connection' does not contain 'Upgrade'";
    if (hasUpgrade && !Http_HasToken(upgrade, "websocket")) return "'Upgrade' is not 'websocket'";
    if (!hasKey) return "'Sec-WebSocket-Key' was not sent";
    if (!hasConnection) return "'Connection' was not sent";
    if (!hasUpgrade) return "'Upgrade' was not sent";
    return nullptr;
}
}  // namespace

// Checks the request, sends the 101 reply and chooses the client's next state. On a fault the
// client is dropped and false returned, and the caller must not use the client again.
bool qbServer::WebSocketUpgrade(qbSocket* client, const uint8_t* bytes, int32_t length) {
    const std::string request(reinterpret_cast<const char*>(bytes), length > 0 ? length : 0);
    std::string key;
    const char* fault = UpgradeFault(request, &key);
    if (fault) {
        // The data is dumped when it does not look like HTTP at all. A request that merely lacks a
        // header is described well enough by the fault text.
        if (request.size() < 4 || request.compare(0, 3, "GET") != 0) {
            std::string dump = "Request data:";
            char one[8];
            for (unsigned char c : request) {
                snprintf(one, sizeof one, c >= 32 && c <= 127 ? " %c" : " %02x", c);
                dump += one;
            }
            g_DebugConsole->Output("%s\n", dump.c_str());
        }
        g_DebugConsole->Output("Socket(%d): WS handshake failed (%s).\n", client->m_Id, fault);
        Drop(client);
        return false;
    }
    const std::string reply =
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
        WebSocket_AcceptValue(key) + "\r\n\r\n";
    // The HTTP reply has to go out before the first frame, because the peer reads frames only
    // after it.
    client->Send(reply.data(), static_cast<int32_t>(reply.size()));
    g_DebugConsole->Output("Socket(%d): WebSocket handshake completed, switching to WS protocol.\n", client->m_Id);
    // Leaving state 4 makes ParseWebSocketFrames treat further input as frames. A raw server has
    // no game handshake, so the connect event is posted now; otherwise the greeting goes out in a
    // binary frame and state 1 waits for the answer.
    if (m_Raw) {
        client->m_ServerState = 2;
        Network_PostConnectEvent(m_Id, client->m_Id, client->m_Port, client->m_OtherPort, client->m_AddressText, true);
    } else {
        client->m_ServerState = 1;
        client->SendFramed(kHandshakeGreeting, sizeof kHandshakeGreeting, false, false);
    }
    return true;
}

void WebSocketReader::Append(const uint8_t* bytes, size_t n) {
    if (n) buffer.insert(buffer.end(), bytes, bytes + n);
}

// Returns 1 with a message, 0 when more bytes are needed and -1 when the connection must end.
// Replies are appended to the string, not sent, so the caller has to send them even when the
// result is -1.
int32_t WebSocketReader::Next(int32_t id, bool maskReplies, const uint8_t** data, int32_t* length, bool* isText,
                              std::string* reply) {
    // What the last call handed out stays valid until now.
    if (consumed) {
        buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(consumed));
        consumed = 0;
    }
    // Clears a message that was handed out, but leaves one whose fragments are still arriving.
    if (delivered) {
        message.clear();
        delivered = false;
    }
    for (;;) {
        // Frames handled earlier in this call remain at the front of the buffer until the next
        // call, so they are subtracted here.
        const size_t held = buffer.size() - consumed;
        uint8_t* p = buffer.data() + consumed;
        WebSocketFrameHeader h;
        if (!WebSocket_ReadHeader(p, held, &h)) return 0;
        if (const char* fault = WebSocket_ProtocolFault(h, inMessage)) {
            if (((h.opcode >= 3 && h.opcode <= 7) || h.opcode > kWsPong) && maskReplies)
                g_DebugConsole->Output("Unknown WebSocket opcode %d (header is 0x%x, length is %d)\n", h.opcode, p[0],
                                       static_cast<int32_t>(h.length));
            else if ((h.opcode >= 3 && h.opcode <= 7) || h.opcode > kWsPong)
                g_DebugConsole->Output("Socket(%d): Unknown WebSocket opcode %d (header is 0x%x, length is %d)\n",
                                       id, h.opcode, p[0], static_cast<int32_t>(held));
            else
                g_DebugConsole->Output("Socket(%d): WebSocket protocol error (%s).\n", id, fault);
            *reply += WebSocket_CloseFrame(kWsCloseProtocolError, maskReplies);
            return -1;
        }
        // The limits are tested on the header alone, before the payload is waited for, so an
        // oversized frame is refused without being collected. The frame test comes first and keeps
        // the sum after it from overflowing under ordinary limits.
        if (h.length > g_network_ws_max_frame ||
            (h.opcode <= kWsBinary && message.size() + h.length > g_network_ws_max_message)) {
            g_DebugConsole->Output("Socket(%d): WebSocket frame of %llu bytes is over the limit\n", id,
                                   static_cast<unsigned long long>(h.length));
            *reply += WebSocket_CloseFrame(kWsCloseTooBig, maskReplies);
            return -1;
        }
        // The header has been read in full, so held is at least headerSize and the subtraction
        // cannot wrap.
        if (held - h.headerSize < h.length) return 0;
        uint8_t* payload = p + h.headerSize;
        // Unmasking changes the buffer in place, so it must wait for the whole frame. Done
        // earlier, a later call would apply the key twice and restore the masked bytes.
        if (h.masked) WebSocket_Unmask(payload, h.length, h.mask);
        consumed += h.headerSize + h.length;
        const int32_t n = static_cast<int32_t>(h.length);
        switch (h.opcode) {
            case kWsText:
            case kWsBinary:
                // The type is remembered because continuation frames do not repeat it; the
                // finished message reports the type of its first frame.
                text = h.opcode == kWsText;
                if (h.fin) {
                    *data = payload;
                    *length = n;
                    *isText = text;
                    return 1;
                }
                // Fragments are copied out since their bytes leave the buffer on the next call,
                // possibly before the message is complete.
                message.assign(payload, payload + n);
                inMessage = true;
                break;
            case kWsContinuation:
                message.insert(message.end(), payload, payload + n);
                if (h.fin) {
                    inMessage = false;
                    // Delays the clearing to the next call, because the caller is about to read
                    // from this vector.
                    delivered = true;
                    *data = message.data();
                    *length = static_cast<int32_t>(message.size());
                    *isText = text;
                    return 1;
                }
                break;
            // The pong carries the ping's payload back. The loop then continues, so a ping does
            // not end the call or disturb an open message.
            case kWsPing: *reply += WebSocket_Frame(kWsPong, payload, h.length, maskReplies); break;
            case kWsPong: break;
            case kWsClose: {
                // The first two bytes are the status code, which is echoed in the reply: 03 E8 is
                // read as 1000. With a shorter payload there is no code, and an empty close frame
                // is returned.
                if (n >= 2) {
                    const uint16_t code = static_cast<uint16_t>(payload[0] << 8 | payload[1]);
                    if (maskReplies) g_DebugConsole->Output("WebSocket connection closed, error code %d.\n", code);
                    else g_DebugConsole->Output("Socket(%d): Connection closed, error code %d.\n", id, code);
                    *reply += WebSocket_CloseFrame(code, maskReplies);
                } else {
                    if (maskReplies) g_DebugConsole->Output("WebSocket connection closed, no error.\n");
                    else g_DebugConsole->Output("Socket(%d): Connection closed, no error.\n", id);
                    *reply += WebSocket_Frame(kWsClose, nullptr, 0, maskReplies);
                }
                return -1;
            }
        }
    }
}

int32_t qbSocket::ParseWebSocketFrames(const uint8_t** cursor, const uint8_t** end, const uint8_t** message,
                                       int32_t* length, bool* text) {
    WebSocketReader& r = m_WsReader;
    if (m_ServerState == 4) {
        // The upgrade request, which may span reads.
        if (r.consumed) {
            r.buffer.erase(r.buffer.begin(), r.buffer.begin() + static_cast<std::ptrdiff_t>(r.consumed));
            r.consumed = 0;
        }
        r.Append(*cursor, static_cast<size_t>(*end - *cursor));
        *cursor = *end;
        static const char kBlank[] = "\r\n\r\n";
        // The whole buffer is searched each time, so a blank line split between two reads is still
        // found.
        auto found = std::search(r.buffer.begin(), r.buffer.end(), kBlank, kBlank + 4);
        if (found == r.buffer.end()) {
            if (r.buffer.size() > g_network_ws_max_request_header) {
                g_DebugConsole->Output("Socket(%d): WS handshake failed (request headers too large).\n", m_Id);
                return -1;
            }
            return 0;
        }
        // The count includes the blank line. Frames sent right behind the request stay in the
        // buffer: of 210 bytes with a 200-byte request, 10 remain for Next, which removes the
        // request first.
        r.consumed = static_cast<size_t>(found - r.buffer.begin()) + 4;
        *message = r.buffer.data();
        *length = static_cast<int32_t>(r.consumed);
        *text = false;
        return 1;
    }
    r.Append(*cursor, static_cast<size_t>(*end - *cursor));
    *cursor = *end;
    std::string reply;
    const int32_t got = r.Next(m_Id, false, message, length, text, &reply);
    // Sent before the result is returned, so a close reply goes out ahead of the caller ending the
    // connection on -1.
    if (!reply.empty()) Send(reply.data(), static_cast<int32_t>(reply.size()));
    return got;
}

int32_t qbSocket::CloseWebSocket(uint16_t code) {
    // Masking follows the socket's role, as the protocol requires masked frames from clients and
    // unmasked ones from servers.
    const std::string frame = WebSocket_CloseFrame(code, m_WebSocketClientSide);
    Send(frame.data(), static_cast<int32_t>(frame.size()));
    return -1;
}
