// Fuzzes the remote debugger link's requests after the token: any command
// with any fields, short or long, through the link as the socket server
// hands them over, over a buffer, a loaded-code-free breakpoint table and
// the event list. No request may crash, read past its packet or leave a
// reply whose size word disagrees with its bytes.
//
// Input: reads (fuzz_reads.h), each one request: a command byte (taken
// modulo 24, so that 22 and 23 stand for unknown commands), a flags byte
// (bit 0: pad the header to 44 bytes), then the field bytes from offset 16.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/console.h"
#include "core/debug_events.h"
#include "data/buffer.h"
#include "data/buffer_table.h"
#include "debug/debug_link.h"
#include "fuzz_reads.h"
#include "net/socket.h"
#include "value/variable_names.h"
#include "vm/breakpoints.h"

namespace {

constexpr char kToken[] = "fuzz-token";

std::vector<uint8_t> Packet(uint32_t command, bool pad, const uint8_t* fields, size_t n) {
    std::vector<uint8_t> p(16, 0);
    const uint32_t head[4] = {0xBE11C0DE, 44, 0, command};
    memcpy(p.data(), head, sizeof head);
    p.insert(p.end(), fields, fields + n);
    if (pad && p.size() < 44) p.resize(44, 0);
    const auto total = static_cast<uint32_t>(p.size());
    memcpy(p.data() + 8, &total, 4);
    return p;
}

// The first packet of a client: the token request.
std::vector<uint8_t> TokenPacket() {
    std::vector<uint8_t> fields(4);
    const auto n = static_cast<uint32_t>(sizeof kToken);
    memcpy(fields.data(), &n, 4);
    fields.insert(fields.end(), kToken, kToken + sizeof kToken);
    return Packet(kDebugCommandToken, true, fields.data(), fields.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static int32_t buffer = [] {
        g_DebugConsole = g_NullConsole;
        g_ReleaseConsole = g_NullConsole;
        DebugLink_Configure({true, kToken});
        // The runner reads packets only once the game is loaded, its variable
        // tables made: an error in a watch's code is then an exception the
        // evaluation catches (without them it is reported and fatal).
        Variable_InitTables(0, 0, 0);
        const int32_t index = Buffer_Create(2500, BUFFER_FIXED, 1);
        memset(Buffer_Get(index)->m_pData, 0x5A, 2500);
        return index;
    }();
    (void)buffer;
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
    {
        qbSocket client(fds[0], eSocketType_tcp, false);
        const std::vector<uint8_t> token = TokenPacket();
        if (!ProcessDebugPacket(&client, token.data(), static_cast<int32_t>(token.size()))) abort();
        for (const std::vector<uint8_t>& read : Reads(data, size)) {
            if (read.size() < 2) continue;
            const std::vector<uint8_t> packet = Packet(read[0] % 24, (read[1] & 1) != 0, read.data() + 2, read.size() - 2);
            if (DebugLink_Execute(packet.data(), static_cast<int32_t>(packet.size()))) {
                // A reply's size word is the bytes written.
                const IBuffer* reply = DebugLink_ReplyBuffer();
                uint32_t words[2];
                memcpy(words, reply->m_pData, 8);
                if (words[0] != 0xBE11C0DE || words[1] != static_cast<uint32_t>(reply->m_Position)) abort();
            }
        }
        Debug_ClearBreakpoints();
        DebugLink_Reset();
        Debug_ClearEvents();
        client.Close();
    }
    close(fds[1]);
    return 0;
}
