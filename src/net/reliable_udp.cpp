/*
 * Adds acknowledgement and resending to datagrams sent through the socket table. A send frames the
 * payload, sends it and keeps a copy in the resend queue; a receive checks the frame, notes its
 * sequence number in the sender's peer record and returns where the payload starts. RELY_Process
 * turns noted numbers into acknowledgement lists and resends the front record once it is due,
 * while an incoming list removes the records it names. The counter, peer list and queue are shared
 * by all sockets and nothing here locks them, so callers must hold the socket mutex.
 */
#include "net/reliable_udp.h"

#include <algorithm>
#include <cstring>
#include <list>
#include <string>

#include "core/console.h"
#include "core/hashes.h"
#include "core/timing.h"
#include "net/network.h"
#include "net/packet_framing.h"
#include "net/server.h"
#include "net/socket.h"

int32_t g_network_rely_max_peers = 4096;
int32_t g_network_rely_max_resends = 20;

namespace {
// Ring indices run from 0 to 254 and fit a uint8_t. One slot stays free so that start == write can
// mean nothing is pending.
constexpr int32_t kRing = 255;
constexpr float kAckInterval = 1.0f;
constexpr float kResendTimeout = 3.0f;
constexpr uint32_t kTypePlain = 0, kTypeData = 1, kTypeAck = 2;

struct Peer {
    std::string host;
    int32_t port = 0;
    int32_t socketId = -1;
    // Numbers from start up to, not including, write await acknowledgement. Older ones stay in
    // place afterwards, so late duplicates are still recognized until overwritten.
    uint32_t ring[kRing] = {};
    uint8_t start = 0, write = 0;
    int64_t lastAck = 0;
    int64_t lastHeard = 0;
};

struct Resend {
    uint32_t sequence = 0;
    std::vector<uint8_t> datagram;
    std::string host;
    int32_t port = 0, socketId = -1;
    int64_t lastSend = 0;
    int32_t resends = 0;
};

// One counter numbers data and acknowledgement lists for all peers, so a single peer sees gaps.
uint32_t s_sequence = 1;
std::list<Peer> s_peers;
std::list<Resend> s_queue;

float Seconds(int64_t since, int64_t now) { return static_cast<float>(now - since) / 1000000.0f; }

// Through the slot's socket, or its server's listening socket.
int32_t SendRaw(int32_t socketId, const std::string& host, int32_t port, const std::vector<uint8_t>& datagram) {
    if (socketId < 0 || socketId >= kMaxSockets || !g_NetworkSlots[socketId].inUse) return -1;
    const NetworkSlot& slot = g_NetworkSlots[socketId];
    qbSocket* socket = slot.socket ? slot.socket : slot.server ? slot.server->m_Listener : nullptr;
    if (!socket) return -1;
    return socket->SendUDP(host.c_str(), port, datagram.data(), static_cast<int32_t>(datagram.size()), false);
}

int32_t SendQueued(int32_t socketId, const char* host, int32_t port, uint32_t type, const uint8_t* body,
                   int32_t length) {
    const uint32_t sequence = s_sequence++;
    Resend record;
    record.sequence = sequence;
    record.datagram = RELY_Build(type, sequence, body, length);
    record.host = host;
    record.port = port;
    record.socketId = socketId;
    record.lastSend = Timing_Time();
    const int32_t sent = SendRaw(socketId, record.host, port, record.datagram);
    // Queued whatever SendRaw returned, so a failed first send gets another try from RELY_Process.
    s_queue.push_back(std::move(record));
    return sent;
}

std::vector<uint8_t> AckList(const Peer& peer) {
    std::vector<uint8_t> list;
    // The walk wraps: start 250 and write 3 give slots 250 to 254, then 0 to 2, eight numbers in
    // all.
    for (uint8_t i = peer.start; i != peer.write; i = static_cast<uint8_t>((i + 1) % kRing)) {
        list.resize(list.size() + 4);
        Packet_WriteU32(list.data() + list.size() - 4, peer.ring[i]);
    }
    return list;
}

void Acknowledge(Peer& peer, int64_t now) {
    const std::vector<uint8_t> list = AckList(peer);
    SendQueued(peer.socketId, peer.host.c_str(), peer.port, kTypeAck, list.data(), static_cast<int32_t>(list.size()));
    // Empties the pending range but leaves the numbers in the ring for the duplicate check.
    peer.start = peer.write;
    peer.lastAck = now;
}

Peer& FindPeer(int32_t socketId, const char* host, int32_t port, int64_t now) {
    for (Peer& p : s_peers)
        if (p.port == port && p.socketId == socketId && p.host == host) return p;
    // The floor of 1 guarantees a non-empty list here, so min_element has something to erase even
    // when the setting is 0 or negative.
    if (static_cast<int32_t>(s_peers.size()) >= std::max(1, g_network_rely_max_peers)) {
        auto silent = std::min_element(s_peers.begin(), s_peers.end(),
                                       [](const Peer& a, const Peer& b) { return a.lastHeard < b.lastHeard; });
        s_peers.erase(silent);
    }
    Peer& p = s_peers.emplace_back();
    p.host = host;
    p.port = port;
    p.socketId = socketId;
    p.lastAck = now;
    p.lastHeard = now;
    return p;
}

// True when the number is new.
bool RecordReceived(int32_t socketId, const char* host, int32_t port, uint32_t number) {
    const int64_t now = Timing_Time();
    Peer& peer = FindPeer(socketId, host, port, now);
    peer.lastHeard = now;
    // A fresh record's ring is all zeros, and sequence numbers start at 1.
    if (std::find(std::begin(peer.ring), std::end(peer.ring), number) != std::end(peer.ring)) {
        g_DebugConsole->Output("Already received packet %d from %s:%d\n", static_cast<int>(number), host, port);
        // The number isn't made pending again: the list that names it is itself resent until
        // acknowledged.
        return false;
    }
    peer.ring[peer.write] = number;
    peer.write = static_cast<uint8_t>((peer.write + 1) % kRing);
    // Start 10 and write 9 give (9 + 255 - 10) % 255 = 254, a full ring. One more number would
    // make write equal start and the pending range would look empty, so the list goes out now.
    if ((peer.write + kRing - peer.start) % kRing == kRing - 1) Acknowledge(peer, now);
    return true;
}
}  // namespace

std::vector<uint8_t> RELY_Build(uint32_t type, uint32_t sequence, const uint8_t* body, int32_t length) {
    std::vector<uint8_t> datagram(12 + static_cast<size_t>(std::max(length, 0)));
    Packet_WriteU32(datagram.data() + 4, type);
    Packet_WriteU32(datagram.data() + 8, sequence);
    if (length > 0) memcpy(datagram.data() + 12, body, length);
    // Written last because it covers the type and sequence fields. A 5-byte body makes 17 bytes,
    // of which the CRC covers 13.
    Packet_WriteU32(datagram.data(), CRC32_Compute(datagram.data() + 4, static_cast<int32_t>(datagram.size() - 4)));
    return datagram;
}

int32_t RELY_Send(int32_t socketId, const char* host, int32_t port, const uint8_t* payload, int32_t length) {
    const int32_t sent = SendQueued(socketId, host, port, kTypeData, payload, length);
    // A 100-byte payload goes out as 112 bytes and returns 100. An empty payload gives -4, though
    // its record is queued all the same.
    return sent > 12 ? sent - 12 : -4;
}

int32_t RELY_Receive(int32_t socketId, const uint8_t* d, int32_t length, const char* host, int32_t port) {
    const uint32_t type = length >= 8 ? (Packet_ReadU32(d + 4) & 0xFF) : 0;
    // The length test comes first so that neither the CRC nor the sequence number is read past the
    // end.
    if (length < 8 || (length < 12 && (type == kTypeData || type == kTypeAck))) {
        g_DebugConsole->Output("RELY: malformed packet from %s:%d (too short).  discarding!\n", host, port);
        return -1;
    }
    if (CRC32_Compute(d + 4, length - 4) != Packet_ReadU32(d)) {
        g_DebugConsole->Output("RELY: crc on incoming packet from %s:%d does not match, discarding!\n", host, port);
        return -1;
    }
    switch (type) {
        case kTypeAck: {
            // A list has its own number, so it is recorded and acknowledged like data. A repeated
            // list is skipped whole.
            if (!RecordReceived(socketId, host, port, Packet_ReadU32(d + 8))) return -1;
            // A 20-byte datagram names two records, at offsets 12 and 16; a trailing partial
            // number is ignored.
            for (int32_t at = 12; at + 4 <= length; at += 4) {
                const uint32_t number = Packet_ReadU32(d + at);
                s_queue.remove_if([&](const Resend& r) { return r.sequence == number; });
            }
            return -1;
        }
        case kTypeData: return RecordReceived(socketId, host, port, Packet_ReadU32(d + 8)) ? 12 : -1;
        // Plain datagrams have no sequence number: the payload follows the type directly, with no
        // duplicate check or acknowledgement.
        case kTypePlain: return 8;
        default:
            g_DebugConsole->Output("RELY: malformed packet from %s:%d (unknown type).  discarding!\n", host, port);
            return -1;
    }
}

void RELY_Process() {
    const int64_t now = Timing_Time();
    for (Peer& peer : s_peers)
        if (Seconds(peer.lastAck, now) > kAckInterval && peer.start != peer.write) Acknowledge(peer, now);
    // Records join the back when sent, so the front one has waited longest and testing it alone is
    // enough.
    while (!s_queue.empty() && Seconds(s_queue.front().lastSend, now) > kResendTimeout) {
        Resend record = std::move(s_queue.front());
        s_queue.pop_front();
        // With a limit of 20 a datagram goes out 21 times at most, counting the first send.
        if (record.resends >= g_network_rely_max_resends) {
            g_DebugConsole->Output("RELY: giving up on packet %d to %s:%d after %d resends\n",
                                   static_cast<int>(record.sequence), record.host.c_str(), record.port,
                                   record.resends);
            continue;
        }
        // A failed resend drops the record, already taken off the queue, and the loop tries the
        // next due one.
        if (SendRaw(record.socketId, record.host, record.port, record.datagram) < 0) continue;
        ++record.resends;
        record.lastSend = now;
        s_queue.push_back(std::move(record));
        break;
    }
}

void RELY_ForgetSocket(int32_t socketId) {
    // Records left behind would otherwise apply to whichever socket gets this slot next.
    s_peers.remove_if([&](const Peer& p) { return p.socketId == socketId; });
    s_queue.remove_if([&](const Resend& r) { return r.socketId == socketId; });
}

void RELY_Reset() {
    s_peers.clear();
    s_queue.clear();
    s_sequence = 1;
}

int32_t RELY_PeerCount() { return static_cast<int32_t>(s_peers.size()); }
int32_t RELY_PendingResends() { return static_cast<int32_t>(s_queue.size()); }
