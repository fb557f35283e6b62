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

uint64_t g_network_ws_max_frame = 16u << 20;
uint64_t g_network_ws_max_message = 16u << 20;
uint32_t g_network_ws_max_request_header = 16384;

namespace {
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
    for (size_t i = 0; i + 2 < s.size(); ++i) {
        if (s[i] == ':' && s[i + 1] == '/' && s[i + 2] == '/') {
            scheme = i;
            break;
        }
    }
    if (scheme != std::string::npos) {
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
    if (s[at] != '/') return false;
    out->path = s.substr(at);
    return true;
}

// ---- frames ---------------------------------------------------------------------------------

int32_t WebSocket_ReadHeader(const uint8_t* p, size_t n, WebSocketFrameHeader* h) {
    if (n < 2) return 0;
    h->fin = (p[0] & 0x80) != 0;
    h->reserved = (p[0] >> 4) & 7;
    h->opcode = p[0] & 15;
    h->masked = (p[1] & 0x80) != 0;
    uint64_t length = p[1] & 0x7F;
    size_t at = 2;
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

void WebSocket_Unmask(uint8_t* payload, uint64_t length, const uint8_t mask[4]) {
    for (uint64_t i = 0; i < length; ++i) payload[i] ^= mask[i & 3];
}

bool WebSocket_RandomBytes(uint8_t* out, size_t n) { return RAND_bytes(out, static_cast<int>(n)) == 1; }

namespace {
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
    if (length) memcpy(out + at, payload, length);
    if (mask) WebSocket_Unmask(out + at, length, key);
    return at + length;
}

size_t FrameSize(size_t length, bool mask) {
    return (length < 126 ? 2 : length < 65536 ? 4 : 10) + (mask ? 4 : 0) + length;
}
}  // namespace

bool WebSocket_BuildFrame(uint8_t* out, size_t* size, const void* payload, size_t length, bool mask, bool text) {
    const size_t total = FrameSize(length, mask);
    if (*size < total) {
        *size = total;
        return false;
    }
    *size = WriteFrame(out, text ? 0x81 : 0x82, payload, length, mask);
    return true;
}

std::string WebSocket_Frame(uint8_t opcode, const void* payload, size_t length, bool mask) {
    std::string frame(FrameSize(length, mask), '\0');
    WriteFrame(reinterpret_cast<uint8_t*>(frame.data()), static_cast<uint8_t>(0x80 | (opcode & 15)), payload, length,
               mask);
    return frame;
}

std::string WebSocket_CloseFrame(uint16_t code, bool mask) {
    const uint8_t status[2] = {static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code)};
    return WebSocket_Frame(kWsClose, status, 2, mask);
}

// ---- HTTP headers ---------------------------------------------------------------------------

bool Http_FindHeader(const std::string& block, const char* name, std::string* value) {
    const size_t nameLength = strlen(name);
    size_t line = 0;
    while (line < block.size()) {
        size_t end = block.find('\n', line);
        if (end == std::string::npos) end = block.size();
        size_t textEnd = end;
        if (textEnd > line && block[textEnd - 1] == '\r') --textEnd;
        const size_t colon = block.find(':', line);
        if (colon != std::string::npos && colon < textEnd) {
            const std::string key = Trim(block.substr(line, colon - line));
            if (key.size() == nameLength && strncasecmp(key.c_str(), name, nameLength) == 0) {
                *value = Trim(block.substr(colon + 1, textEnd - colon - 1));
                return true;
            }
        }
        line = end + 1;
    }
    return false;
}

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

bool qbServer::WebSocketUpgrade(qbSocket* client, const uint8_t* bytes, int32_t length) {
    const std::string request(reinterpret_cast<const char*>(bytes), length > 0 ? length : 0);
    std::string key;
    const char* fault = UpgradeFault(request, &key);
    if (fault) {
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
    client->Send(reply.data(), static_cast<int32_t>(reply.size()));
    g_DebugConsole->Output("Socket(%d): WebSocket handshake completed, switching to WS protocol.\n", client->m_Id);
    if (m_Raw) {
        client->m_ServerState = 2;
        Network_PostConnectEvent(m_Id, client->m_Id, client->m_Port, client->m_OtherPort, client->m_AddressText, true);
    } else {
        client->m_ServerState = 1;
        client->SendFramed(kHandshakeGreeting, sizeof kHandshakeGreeting, false, false);
    }
    return true;
}

int32_t qbSocket::ParseWebSocketFrames(const uint8_t** cursor, const uint8_t** end, const uint8_t** message,
                                       int32_t* length, bool* text) {
    // What the last call handed out stays valid until now.
    if (m_WsConsumed) {
        m_WsBuffer.erase(m_WsBuffer.begin(), m_WsBuffer.begin() + static_cast<std::ptrdiff_t>(m_WsConsumed));
        m_WsConsumed = 0;
    }
    if (m_WsDelivered) {
        m_WsMessage.clear();
        m_WsDelivered = false;
    }
    if (*cursor < *end) {
        m_WsBuffer.insert(m_WsBuffer.end(), *cursor, *end);
        *cursor = *end;
    }
    if (m_ServerState == 4) {
        static const char kBlank[] = "\r\n\r\n";
        auto found = std::search(m_WsBuffer.begin(), m_WsBuffer.end(), kBlank, kBlank + 4);
        if (found == m_WsBuffer.end()) {
            if (m_WsBuffer.size() > g_network_ws_max_request_header) {
                g_DebugConsole->Output("Socket(%d): WS handshake failed (request headers too large).\n", m_Id);
                return -1;
            }
            return 0;
        }
        m_WsConsumed = static_cast<size_t>(found - m_WsBuffer.begin()) + 4;
        *message = m_WsBuffer.data();
        *length = static_cast<int32_t>(m_WsConsumed);
        *text = false;
        return 1;
    }
    for (;;) {
        const size_t held = m_WsBuffer.size() - m_WsConsumed;
        uint8_t* p = m_WsBuffer.data() + m_WsConsumed;
        WebSocketFrameHeader h;
        if (!WebSocket_ReadHeader(p, held, &h)) return 0;
        if (const char* fault = WebSocket_ProtocolFault(h, m_WsInMessage)) {
            if ((h.opcode >= 3 && h.opcode <= 7) || h.opcode > kWsPong)
                g_DebugConsole->Output("Socket(%d): Unknown WebSocket opcode %d (header is 0x%x, length is %d)\n",
                                       m_Id, h.opcode, p[0], static_cast<int32_t>(held));
            else
                g_DebugConsole->Output("Socket(%d): WebSocket protocol error (%s).\n", m_Id, fault);
            return CloseWebSocket(kWsCloseProtocolError);
        }
        if (h.length > g_network_ws_max_frame ||
            (h.opcode <= kWsBinary && m_WsMessage.size() + h.length > g_network_ws_max_message)) {
            g_DebugConsole->Output("Socket(%d): WebSocket frame of %llu bytes is over the limit\n", m_Id,
                                   static_cast<unsigned long long>(h.length));
            return CloseWebSocket(kWsCloseTooBig);
        }
        if (held - h.headerSize < h.length) return 0;
        uint8_t* payload = p + h.headerSize;
        if (h.masked) WebSocket_Unmask(payload, h.length, h.mask);
        m_WsConsumed += h.headerSize + h.length;
        const int32_t n = static_cast<int32_t>(h.length);
        switch (h.opcode) {
            case kWsText:
            case kWsBinary:
                m_WsText = h.opcode == kWsText;
                if (h.fin) {
                    *message = payload;
                    *length = n;
                    *text = m_WsText;
                    return 1;
                }
                m_WsMessage.assign(payload, payload + n);
                m_WsInMessage = true;
                break;
            case kWsContinuation:
                m_WsMessage.insert(m_WsMessage.end(), payload, payload + n);
                if (h.fin) {
                    m_WsInMessage = false;
                    m_WsDelivered = true;
                    *message = m_WsMessage.data();
                    *length = static_cast<int32_t>(m_WsMessage.size());
                    *text = m_WsText;
                    return 1;
                }
                break;
            case kWsPing: {
                const std::string pong = WebSocket_Frame(kWsPong, payload, h.length, false);
                Send(pong.data(), static_cast<int32_t>(pong.size()));
                break;
            }
            case kWsPong: break;
            case kWsClose: {
                uint16_t code = 0;
                if (n >= 2) {
                    code = static_cast<uint16_t>(payload[0] << 8 | payload[1]);
                    g_DebugConsole->Output("Socket(%d): Connection closed, error code %d.\n", m_Id, code);
                } else {
                    g_DebugConsole->Output("Socket(%d): Connection closed, no error.\n", m_Id);
                }
                // Answered with a close carrying the same status (none for none).
                const std::string reply =
                    n >= 2 ? WebSocket_CloseFrame(code, false) : WebSocket_Frame(kWsClose, nullptr, 0, false);
                Send(reply.data(), static_cast<int32_t>(reply.size()));
                return -1;
            }
        }
    }
}

int32_t qbSocket::CloseWebSocket(uint16_t code) {
    const std::string frame = WebSocket_CloseFrame(code, m_WebSocketClientSide);
    Send(frame.data(), static_cast<int32_t>(frame.size()));
    return -1;
}
