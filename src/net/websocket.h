// WebSocket (RFC 6455) pieces shared by both sides, and the server side:
// the ws/wss URL parser, the frame builder, the frame-header reader, the
// server's opening handshake (qbServer::WebSocketUpgrade) and the server's
// parser of client frames (qbSocket::ParseWebSocketFrames).
//
// Peer bytes are hostile. A frame longer than g_network_ws_max_frame, or a
// message longer than g_network_ws_max_message, ends the connection with close
// code 1009; an upgrade request longer than g_network_ws_max_request_header
// fails the upgrade. Unknown opcodes, reserved bits, control frames that are
// long (over 125 bytes) or fragmented, stray continuations and a data frame
// inside a fragmented message end it with close code 1002. A ping is answered
// with a pong echoing its payload; a close is answered with a close, then the
// connection ends. Unmasked client frames are accepted; text is not checked
// as UTF-8. Header names and tokens of the upgrade request ignore case and
// values skip blanks; the request may arrive over several reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Settings (bytes).
extern uint64_t g_network_ws_max_frame;
extern uint64_t g_network_ws_max_message;
extern uint32_t g_network_ws_max_request_header;

struct WebSocketURL {
    int32_t secure = 0;
    std::string host;
    uint16_t port = 0;
    std::string path = "/";
};

// False on a malformed URL (the out record is then unspecified).
bool WebSocketURL_Parse(const char* text, bool defaultSecure, WebSocketURL* out);

enum WebSocketOpcode : uint8_t {
    kWsContinuation = 0,
    kWsText = 1,
    kWsBinary = 2,
    kWsClose = 8,
    kWsPing = 9,
    kWsPong = 10,
};
constexpr uint16_t kWsCloseNormal = 1000;
constexpr uint16_t kWsCloseProtocolError = 1002;
constexpr uint16_t kWsCloseTooBig = 1009;

struct WebSocketFrameHeader {
    bool fin = false;
    uint8_t reserved = 0;  // the three reserved bits, shifted down
    uint8_t opcode = 0;
    bool masked = false;
    uint8_t mask[4] = {};
    uint64_t length = 0;
    size_t headerSize = 0;
};
// 1 when the header is complete in the n bytes, 0 when more bytes are needed.
int32_t WebSocket_ReadHeader(const uint8_t* bytes, size_t n, WebSocketFrameHeader* header);
// The reason the frame breaks the protocol (close code 1002), or null.
const char* WebSocket_ProtocolFault(const WebSocketFrameHeader& header, bool inFragmentedMessage);
void WebSocket_Unmask(uint8_t* payload, uint64_t length, const uint8_t mask[4]);

// Writes one frame with FIN set (opcode 1 text or 2 binary); true when
// written. *size is set to the frame's total size either way. Masking keys
// come from the system's random source.
bool WebSocket_BuildFrame(uint8_t* out, size_t* size, const void* payload, size_t length, bool mask, bool text);
// Any opcode, FIN set: the frame's bytes.
std::string WebSocket_Frame(uint8_t opcode, const void* payload, size_t length, bool mask);
// A close frame's bytes with the status code.
std::string WebSocket_CloseFrame(uint16_t code, bool mask);

// Reads of the frame stream shared by both sides: bytes are appended as they
// arrive; Next hands out one message at a time (valid until the next call).
struct WebSocketReader {
    std::vector<uint8_t> buffer;
    size_t consumed = 0;
    std::vector<uint8_t> message;
    bool delivered = false;
    bool inMessage = false;
    bool text = false;

    void Append(const uint8_t* bytes, size_t n);
    // 1 with a message; 0 when none is complete; -1 when the connection must
    // end (a close came, a fault or a limit). Frames to send back (pong,
    // close) are appended to *reply, masked when maskReplies (the client
    // side, whose log lines differ). The server's log lines name the socket id.
    int32_t Next(int32_t socketId, bool maskReplies, const uint8_t** data, int32_t* length, bool* isText,
                 std::string* reply);
};

// The Sec-WebSocket-Accept value of a key.
std::string WebSocket_AcceptValue(const std::string& key);
// Fills out with random bytes; false when the system's source fails.
bool WebSocket_RandomBytes(uint8_t* out, size_t n);

// Finds the header named (ignoring case) in an HTTP header block; true and
// the value with blanks stripped when found.
bool Http_FindHeader(const std::string& block, const char* name, std::string* value);
// Whether a comma-separated header value lists the token (ignoring case).
bool Http_HasToken(const std::string& value, const char* token);
