// Reliable delivery over UDP sockets that asked for it (network_set_config
// option 2). Every datagram sent with network_send_udp carries a 12-byte
// header {CRC, type, sequence number} (32-bit little-endian; the CRC is
// CRC32_Compute of every byte from offset 4), is kept and sent again every
// 3 seconds (at most one a frame) until the receiver names its sequence
// number in an acknowledgement list (type 2). The receiver checks the CRC,
// drops duplicates (the last 255 numbers of each peer), delivers each new
// datagram once and acknowledges what it received every second, or at once
// when 254 are pending. Acknowledgement lists are themselves datagrams that
// are resent until acknowledged. Log lines begin with "RELY".
//
// Bounded: at most g_network_rely_max_peers peer records (the longest silent
// one goes for a new one), a datagram is resent at most
// g_network_rely_max_resends times, and a freed socket's records go with it.
// State is global, guarded by "SocketMutex".
#pragma once

#include <cstdint>
#include <vector>

extern int32_t g_network_rely_max_peers;
extern int32_t g_network_rely_max_resends;

// Payload bytes sent, or -4.
int32_t RELY_Send(int32_t socketId, const char* host, int32_t port, const uint8_t* payload, int32_t length);
// Where the payload to deliver begins in the datagram, or -1 for nothing.
int32_t RELY_Receive(int32_t socketId, const uint8_t* datagram, int32_t length, const char* host, int32_t port);
// The per-frame work: due acknowledgements and one due resend.
void RELY_Process();
void RELY_ForgetSocket(int32_t socketId);
void RELY_Reset();

// For tests: the records held.
int32_t RELY_PeerCount();
int32_t RELY_PendingResends();
// A datagram with its header (type 1 data, 2 acknowledgement list).
std::vector<uint8_t> RELY_Build(uint32_t type, uint32_t sequence, const uint8_t* body, int32_t length);
