// Packet framing and the connection handshake of sockets that are not raw.
//
// Every framed message is a 12-byte header (magic 0xDEADC0DE, header size 12,
// payload length n; 32-bit little-endian) and n payload bytes. Debugger
// packets (magic 0xBE11C0DE, header size 44, total size) travel the same
// connections. UnpackWFS cuts received bytes back into packets: a packet may
// span reads (the socket keeps one partial packet) and a read may hold many.
// A stream whose header is not one of the two, or whose length exceeds
// g_network_max_packet_length, is malformed: the read is dropped with a
// warning and nothing is kept. A datagram always gives exactly one packet.
//
// The client side of the handshake: the server greets with
// "WF:Studio-Connect\0" (18 bytes), the client replies with 16 bytes
// (0xCAFEBABE, 0xDEADB00B, 16, 0), the server confirms with 12 bytes
// (0xDEAFBEAD, 0xF00DBEEB, 12) or refuses with "WF:BYE". A refusal or a
// closed stream fails the handshake at once; silence fails it after the
// connect time-out.
#pragma once

#include <cstdint>

class qbSocket;

constexpr uint32_t kPacketMagic = 0xDEADC0DE;
constexpr uint32_t kPacketHeaderSize = 12;
constexpr uint32_t kDebugPacketMagic = 0xBE11C0DE;
constexpr uint32_t kDebugPacketHeaderSize = 44;
constexpr uint8_t kHandshakeGreeting[18] = {'W', 'F', ':', 'S', 't', 'u', 'd', 'i', 'o',
                                           '-', 'C', 'o', 'n', 'n', 'e', 'c', 't', 0};
constexpr uint32_t kHandshakeReply[4] = {0xCAFEBABE, 0xDEADB00B, 16, 0};
constexpr uint32_t kHandshakeConfirmation[3] = {0xDEAFBEAD, 0xF00DBEEB, 12};
constexpr char kHandshakeRefusal[] = "WF:BYE";

// The largest framed payload or debugger packet a peer may announce (16 MiB).
constexpr uint32_t kDefaultMaxPacketLength = 16u << 20;
extern uint32_t g_network_max_packet_length;

// 32-bit little-endian.
uint32_t Packet_ReadU32(const uint8_t* bytes);
void Packet_WriteU32(uint8_t* out, uint32_t value);
void Packet_WriteHeader(uint8_t* out, uint32_t payloadLength);

// 1 when a packet was produced (start and length set); the cursor and end may
// then point into the socket's partial-packet buffer for the next call.
int32_t UnpackWFS(qbSocket* socket, const uint8_t** cursor, const uint8_t** end, const uint8_t** packetStart,
                  int32_t* packetLength);

// 2 complete, 1 still running, 0 failed.
int32_t ProcessWFSHandshake(qbSocket* socket);
// 2 greeting received and reply sent, 1 not yet, 0 wrong greeting or refused.
int32_t ProcessWFSHandshakeData1(qbSocket* socket);
// 2 confirmation received, 1 not yet, 0 wrong confirmation or refused.
int32_t ProcessWFSHandshakeData2(qbSocket* socket);
