// The remote debugger link in process: requests handed to the link as the
// socket server hands them over, and the replies it leaves in its reply
// buffer; the token gate, the ping, the server's ports and the event list.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/console.h"
#include "core/debug_events.h"
#include "core/memory_manager.h"
#include "core/profiler.h"
#include "data/buffer.h"
#include "data/buffer_table.h"
#include "debug/debug_link.h"
#include "debug/debug_packets.h"
#include "net/platform_socket.h"
#include "net/socket.h"
#include "runner/frame_loop.h"
#include "runner/game_file.h"
#include "runner/game_header.h"
#include "support/assembler.h"
#include "support/capture_console.h"
#include "vm/breakpoints.h"
#include "vm/interpreter.h"

namespace {

// Little-endian field bytes of a request.
struct Fields {
    std::vector<uint8_t> bytes;
    Fields& U32(uint32_t v) {
        bytes.insert(bytes.end(), reinterpret_cast<uint8_t*>(&v), reinterpret_cast<uint8_t*>(&v) + 4);
        return *this;
    }
    Fields& U64(uint64_t v) {
        bytes.insert(bytes.end(), reinterpret_cast<uint8_t*>(&v), reinterpret_cast<uint8_t*>(&v) + 8);
        return *this;
    }
    Fields& Str(const std::string& text) {
        U32(static_cast<uint32_t>(text.size() + 1));
        bytes.insert(bytes.end(), text.begin(), text.end());
        bytes.push_back(0);
        return *this;
    }
};

// A request: the 44-byte header (fields start in its argument area at 16).
std::vector<uint8_t> Request(uint32_t command, const Fields& fields = {}) {
    Fields p;
    p.U32(0xBE11C0DE).U32(44).U32(0).U32(command);
    p.bytes.insert(p.bytes.end(), fields.bytes.begin(), fields.bytes.end());
    if (p.bytes.size() < 44) p.bytes.resize(44, 0);
    const uint32_t total = static_cast<uint32_t>(p.bytes.size());
    memcpy(p.bytes.data() + 8, &total, 4);
    return p.bytes;
}

// The reply the link left, as u32 words (the size word says how long it is).
std::vector<uint32_t> Words(const uint8_t* data) {
    uint32_t size;
    memcpy(&size, data + 4, 4);
    std::vector<uint32_t> words(size / 4);
    memcpy(words.data(), data, words.size() * 4);
    return words;
}
std::vector<uint32_t> ReplyWords() { return Words(DebugLink_ReplyBuffer()->m_pData); }
const uint8_t* ReplyBytes() { return DebugLink_ReplyBuffer()->m_pData; }

bool Execute(const std::vector<uint8_t>& request) {
    return DebugLink_Execute(request.data(), static_cast<int32_t>(request.size()));
}

class DebugLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        DebugLink_Reset();
        Debug_FreeEvents();
        Debug_SetEventMessagesDisabled(false);
        VM_ResetBreakpoints();
        Debug_TakeOutputText(m_drain, sizeof m_drain);
    }
    void TearDown() override {
        Debug_ClearBreakpoints();
        DebugLink_Reset();
        DebugLink_Configure({});
        Debug_FreeEvents();
        g_Profiler.Shutdown();
    }
    char m_drain[32768];
};

using W = std::vector<uint32_t>;

TEST_F(DebugLinkTest, AliveCheckAndBatchesAnswerByteForByte) {
    ASSERT_TRUE(Execute(Request(15)));
    EXPECT_EQ(ReplyWords(), (W{0xBE11C0DE, 16, 15, 0xFFFFFFFF}));
    ASSERT_TRUE(Execute(Request(19, Fields().U32(2).U32(15).U32(15))));
    EXPECT_EQ(ReplyWords(), (W{0xBE11C0DE, 32, 19, 2, 15, 0xFFFFFFFF, 15, 0xFFFFFFFF}));
    // A sub-command not known here: its number and no answer bytes.
    CaptureConsole console;
    ASSERT_TRUE(Execute(Request(19, Fields().U32(1).U32(3))));
    EXPECT_EQ(ReplyWords(), (W{0xBE11C0DE, 20, 19, 1, 3}));
    EXPECT_TRUE(console.Contains("Debug_ReadCommand: unknown command 3\n"));
}

TEST_F(DebugLinkTest, DebugInformationIsSentWholeOrAsZero) {
    ASSERT_TRUE(Execute(Request(21)));
    EXPECT_EQ(ReplyWords(), (W{0xBE11C0DE, 12, 0}));
    // A debug-information file as the game's loading keeps it.
    const uint32_t words[] = {0x4D524F46, 8, 0x49474244, 0};  // "FORM" 8, an empty "DBGI"
    auto* block = static_cast<uint8_t*>(MemoryManager::Alloc(sizeof words, __FILE__, __LINE__, false));
    memcpy(block, words, sizeof words);
    DebugInfo_Load(block, sizeof words);
    ASSERT_TRUE(Execute(Request(21)));
    EXPECT_EQ(ReplyWords(), (W{0xBE11C0DE, 24, 0x4D524F46, 8, 0x49474244, 0}));
    DebugInfo_Free();
}

TEST_F(DebugLinkTest, BufferPagesAreTheLastWholePageBeyondTheEnd) {
    const int32_t big = Buffer_Create(2500, BUFFER_FIXED, 1);
    const int32_t empty = Buffer_Create(0, BUFFER_GROW, 1);
    IBuffer* b = Buffer_Get(big);
    for (int32_t i = 0; i < 2500; ++i) b->m_pData[i] = static_cast<uint8_t>(i * 7);
    b->m_Position = 9;
    struct Case {
        int32_t buffer;
        uint32_t page;
        uint32_t offset, length;
    } cases[] = {{big, 5, 2048, 452}, {big, 0, 0, 1024}, {big, 2, 2048, 452}, {big, 1, 1024, 1024}, {empty, 3, 0, 0}};
    for (const Case& c : cases) {
        ASSERT_TRUE(Execute(Request(16, Fields().U32(1).U32(static_cast<uint32_t>(c.buffer)).U32(c.page))));
        const uint8_t* r = ReplyBytes();
        const W head(reinterpret_cast<const uint32_t*>(r), reinterpret_cast<const uint32_t*>(r) + 11);
        const uint32_t size = c.buffer == big ? 2500 : 0;
        const uint32_t kind = c.buffer == big ? BUFFER_FIXED : BUFFER_GROW;
        const uint32_t position = c.buffer == big ? 9 : 0;
        EXPECT_EQ(head, (W{0xBE11C0DE, 44 + c.length, 16, 1, uint32_t(c.buffer), size, kind, 1, position, c.offset,
                           c.length}))
            << c.page;
        if (c.length) {
            EXPECT_EQ(memcmp(r + 44, b->m_pData + c.offset, c.length), 0);
        }
    }
    // A buffer that does not exist.
    ASSERT_TRUE(Execute(Request(16, Fields().U32(1).U32(77))));
    EXPECT_EQ(ReplyWords(), (W{0xBE11C0DE, 24, 16, 1, 77, 0xFFFFFFFF}));
    Buffer_Free(big);
    Buffer_Free(empty);
}

TEST_F(DebugLinkTest, ShortRequestsAndUnknownCommandsAnswerNothing) {
    CaptureConsole console;
    // Fields inside the 44-byte header's zero-filled argument area are there;
    // these requests end before their fields do.
    std::vector<uint8_t> shortStep = Request(6);
    shortStep.resize(18);
    const std::vector<uint8_t> requests[] = {
        Request(16, Fields().U32(4).U32(0).U32(0).U32(0).U32(0).U32(0).U32(0)),  // the fourth buffer missing
        Request(19, Fields().U32(8).U32(15).U32(15).U32(15).U32(15).U32(15).U32(15)),  // two entries missing
        shortStep,
        Request(9, Fields().U32(2).U64(0x1000).U32(0).U32(0).U64(0x2000)),  // the second's flag and length missing
    };
    for (size_t i = 0; i < std::size(requests); ++i) {
        console.Clear();
        EXPECT_FALSE(Execute(requests[i])) << i;
        EXPECT_TRUE(console.Contains("is shorter than its fields\n")) << i << console.Text();
    }
    EXPECT_EQ(g_VMStep.mode, -1);  // the short step request changed nothing
    // A status poll of the bare header reads zeros for its fields.
    EXPECT_TRUE(Execute(Request(1)));
    EXPECT_FALSE(Execute(std::vector<uint8_t>(10, 0)));
    for (uint32_t command : {0u, 5u, 22u, 1000u}) {
        console.Clear();
        EXPECT_FALSE(Execute(Request(command))) << command;
        EXPECT_TRUE(console.Contains("ProcessDebugPacket called with unknown command " + std::to_string(command) + "\n"))
            << command;
    }
}

TEST_F(DebugLinkTest, BreakpointsMustNameInstructionWordsOfLoadedCode) {
    auto code = Asm_MakeCode("push.d 1.5\n popnull.d\n exit");
    const auto base = reinterpret_cast<uint64_t>(code->buffer->m_pBuffer);
    CaptureConsole console;
    Fields set;
    set.U32(5);
    for (uint64_t address : {base + 4, base + 2, base + 1024, uint64_t{0}}) set.U64(address).U32(1).U32(0);
    set.U64(base + 12).U32(1).U32(4).U32(0x12345678);  // popnull.d's word, with a condition
    EXPECT_FALSE(Execute(Request(9, set)));
    int refused = 0;
    for (size_t at = 0; (at = console.Text().find("not an instruction", at)) != std::string::npos; ++at) ++refused;
    EXPECT_EQ(refused, 4);
    int held = 0;
    for (int32_t i = 0; i < VM_BREAKPOINT_SLOTS; ++i) {
        const VMBreakpoint* b = VM_GetBreakpoint(i);
        if (!b->address) continue;
        ++held;
        EXPECT_EQ(reinterpret_cast<uint64_t>(b->address), base + 12);
        EXPECT_EQ(b->conditionLength, 4u);
        ASSERT_NE(b->condition, nullptr);
        EXPECT_EQ(b->condition[0], 0x12345678u);
    }
    EXPECT_EQ(held, 1);
    // Removed again.
    EXPECT_FALSE(Execute(Request(9, Fields().U32(1).U64(base + 12).U32(0).U32(0))));
    for (int32_t i = 0; i < VM_BREAKPOINT_SLOTS; ++i) EXPECT_EQ(VM_GetBreakpoint(i)->address, nullptr);
}

TEST_F(DebugLinkTest, StopResumeStepAndRestartState) {
    g_Profiler.Init(nullptr, 0);
    g_Profiler.SetEnabled(true);
    EXPECT_FALSE(Execute(Request(3)));
    EXPECT_TRUE(g_DebuggerPaused);
    EXPECT_TRUE(g_Profiler.Paused());
    EXPECT_FALSE(Execute(Request(4)));
    EXPECT_FALSE(g_DebuggerPaused);
    EXPECT_FALSE(g_Profiler.Paused());
    // A step while no script runs: no line, no source, depth 0.
    g_DebuggerPaused = true;
    EXPECT_FALSE(Execute(Request(6, Fields().U32(1))));
    EXPECT_FALSE(g_DebuggerPaused);
    EXPECT_EQ(g_VMStep.mode, 1);
    EXPECT_EQ(g_VMStep.line, -1);
    EXPECT_EQ(g_VMStep.source, nullptr);
    EXPECT_EQ(g_VMStep.depth, 0);
    g_VMStep = VMStepRequest{};
    // Restart: breakpoints held until the room switch services the link.
    EXPECT_FALSE(Execute(Request(14)));
    EXPECT_TRUE(g_VMBreakpointsHeld);
    g_VMBreakpointsHeld = false;
}

// A status poll's answer read field by field.
struct Status {
    uint32_t stopped = 0, echo = 0;
    std::vector<float> rates;
    std::vector<std::pair<uint16_t, std::string>> events;
    std::string output;
    int32_t profile = -1;  // the block's first word
    bool complete = false;
};
Status ReadStatus() {
    uint32_t size;
    memcpy(&size, ReplyBytes() + 4, 4);
    DebugReader in(ReplyBytes(), size, 8);
    Status s;
    EXPECT_EQ(in.U32(), 1u);  // the command
    s.stopped = in.U32();
    s.echo = in.U32();
    for (uint32_t n = in.U32(), i = 0; i < n && !in.Failed(); ++i) {
        const uint32_t w = in.U32();
        float f;
        memcpy(&f, &w, 4);
        s.rates.push_back(f);
    }
    in.S32();  // frames last second
    in.U32();  // memory in use
    in.U64();  // pooled
    for (uint16_t n = in.U16(), i = 0; i < n && !in.Failed(); ++i) {
        const uint16_t category = in.U16();
        s.events.emplace_back(category, in.String());
    }
    s.output = in.String();
    s.profile = in.S32();
    s.complete = !in.Failed() && (s.profile != 0 || in.Remaining() == 0);
    return s;
}

// The status poll: every field in order, and what it empties.
TEST_F(DebugLinkTest, StatusPollCarriesEventsOutputAndSwitchesTheProfilerAndPacing) {
    g_Profiler.Init(nullptr, 0);
    Debug_AddEventMessage(kDebugEventGameFlow, "Room switch from %s to %s", "rm_a", "rm_b");
    Debug_AddEventMessage(kDebugEventGraphics, "Free surface (id %i)", 3);
    Debug_AppendOutputText("hello\n");
    ASSERT_TRUE(Execute(Request(1, Fields().U32(0xABCD).U32(3))));  // profiler on, no pacing
    Status status = ReadStatus();
    EXPECT_TRUE(status.complete);
    EXPECT_EQ(status.stopped, 0u);
    EXPECT_EQ(status.echo, 0xABCDu);
    EXPECT_EQ(status.events, (std::vector<std::pair<uint16_t, std::string>>{
                                 {kDebugEventGameFlow, "Room switch from rm_a to rm_b"},
                                 {kDebugEventGraphics, "Free surface (id 3)"}}));
    EXPECT_EQ(status.output, "hello\n");
    EXPECT_EQ(status.profile, 0);  // no frame measured yet
    EXPECT_TRUE(g_Profiler.Enabled());
    EXPECT_FALSE(Run_PacingSettings().debuggerPacing);
    EXPECT_EQ(Debug_EventCount(), 0);

    ASSERT_TRUE(Execute(Request(1, Fields().U32(1).U32(0))));
    status = ReadStatus();
    EXPECT_TRUE(status.complete);
    EXPECT_TRUE(status.events.empty());  // taken by the first poll
    EXPECT_EQ(status.output, "");
    EXPECT_FALSE(g_Profiler.Enabled());
    EXPECT_TRUE(Run_PacingSettings().debuggerPacing);
}

TEST(DebugEvents, TheArrayDoublesAndTheListStopsAt4096) {
    Debug_FreeEvents();
    Debug_SetEventMessagesDisabled(false);
    for (int32_t i = 0; i < 63; ++i) Debug_AddEventMessage(kDebugEventErrors, "e%d", i);
    EXPECT_EQ(Debug_EventCapacity(), 64);
    Debug_AddEventMessage(kDebugEventErrors, "64th");
    EXPECT_EQ(Debug_EventCapacity(), 128);  // count + 1 reached the capacity
    for (int32_t i = 64; i < 4096; ++i) Debug_AddEventMessage(kDebugEventErrors, "e%d", i);
    EXPECT_EQ(Debug_EventCount(), 4096);
    EXPECT_FALSE(Debug_EventsOverflowed());
    Debug_AddEventMessage(kDebugEventErrors, "4097th");
    EXPECT_EQ(Debug_EventCount(), 4096);
    EXPECT_TRUE(Debug_EventsOverflowed());
    EXPECT_STREQ(Debug_Events()[4095].text, "e4095");
    // A text is cut at 511 characters.
    Debug_ClearEvents();
    Debug_AddEventMessage(kDebugEventErrors, "%s", std::string(600, 'x').c_str());
    EXPECT_EQ(strlen(Debug_Events()[0].text), 511u);
    // Nothing is queued while the game data file disables the debugger.
    Debug_SetEventMessagesDisabled(true);
    Debug_AddEventMessage(kDebugEventErrors, "off");
    EXPECT_EQ(Debug_EventCount(), 1);
    Debug_SetEventMessagesDisabled(false);
    Debug_FreeEvents();
}

bool Process(qbSocket* client, const std::vector<uint8_t>& request) {
    return ProcessDebugPacket(client, request.data(), static_cast<int32_t>(request.size()));
}

// The token gate: the first packet after the handshake carries the token.
TEST_F(DebugLinkTest, OnlyAClientWithTheTokenIsServed) {
    CaptureConsole console;
    DebugLink_Configure({true, "s3cret-token"});
    qbSocket first(eSocketType_tcp), second(eSocketType_tcp);  // no descriptors: sends fail quietly
    EXPECT_FALSE(Process(&first, Request(15)));  // no token first
    for (const char* wrong : {"s3cret-tokem", "s3cret-token!", "s3cret-toke", ""})
        EXPECT_FALSE(Process(&first, Request(kDebugCommandToken, Fields().Str(wrong)))) << wrong;
    // A string length beyond the packet.
    EXPECT_FALSE(Process(&first, Request(kDebugCommandToken, Fields().U32(1000))));
    EXPECT_FALSE(Debug_IsConnected());
    EXPECT_EQ(console.Text().find("s3cret"), std::string::npos);  // never logged
    const std::vector<uint8_t> token = Request(kDebugCommandToken, Fields().Str("s3cret-token"));
    EXPECT_TRUE(Process(&first, token));
    EXPECT_TRUE(Debug_IsConnected());
    EXPECT_TRUE(g_DebuggerForward);
    EXPECT_EQ(ReplyWords(), (W{0xBE11C0DE, 16, kDebugCommandToken, 1}));
    EXPECT_TRUE(Process(&first, Request(15)));
    EXPECT_EQ(ReplyWords(), (W{0xBE11C0DE, 16, 15, 0xFFFFFFFF}));
    // A second debugger is refused, with the token or without.
    EXPECT_FALSE(Process(&second, token));
    EXPECT_TRUE(Debug_IsConnected());
    EXPECT_EQ(console.Text().find("s3cret"), std::string::npos);
}

// Without a token the protocol is the plain one: the first client is the
// debugger and is answered from its first packet; a second is refused.
TEST_F(DebugLinkTest, WithoutATokenTheFirstClientIsServedFromItsFirstPacket) {
    CaptureConsole console;
    DebugLink_Configure({true, ""});
    qbSocket first(eSocketType_tcp), second(eSocketType_tcp);
    EXPECT_TRUE(Process(&first, Request(15)));
    EXPECT_TRUE(Debug_IsConnected());
    EXPECT_EQ(ReplyWords(), (W{0xBE11C0DE, 16, 15, 0xFFFFFFFF}));
    EXPECT_FALSE(Process(&second, Request(15)));
    EXPECT_TRUE(console.Contains("Debugger link: refused a second debugger\n"));
    EXPECT_TRUE(Process(&first, Request(15)));
}

// Two pings within 500 ms send one datagram, to the configured host only.
std::vector<std::string> s_datagrams;
ssize_t RecordSend(int, const void* data, size_t length, int, const sockaddr*, socklen_t) {
    s_datagrams.emplace_back(static_cast<const char*>(data), length);
    return static_cast<ssize_t>(length);
}

TEST_F(DebugLinkTest, PingsAreSentAtMostEveryHalfSecond) {
    CaptureConsole console;
    DebuggerCreateIPSocket();  // no debugIP: nothing
    EXPECT_FALSE(console.Contains("DebuggerCreateIPSocket"));
    char host[] = "127.0.0.1";
    g_OptionsFile.debugAddress = host;
    g_OptionsFile.debugPort = 9;
    s_datagrams.clear();
    PlatformSocket_SetSendTo(RecordSend);
    DebuggerCreateIPSocket();
    EXPECT_TRUE(console.Contains("DebuggerCreateIPSocket\n"));
    PingIP();
    PingIP();
    EXPECT_EQ(s_datagrams, std::vector<std::string>{"WFS:Ping"});
    EXPECT_TRUE(console.Contains("PingIP 127.0.0.1 Port:9\n"));
    DebuggerDestroyIPSocket();
    EXPECT_TRUE(console.Contains("DebuggerDestroyIPSocket "));
    PlatformSocket_SetSendTo(nullptr);
    g_OptionsFile.debugAddress = nullptr;
    g_OptionsFile.debugPort = 6502;
}

TEST_F(DebugLinkTest, TheServerTriesTheNextPortsOnLoopbackOnly) {
    CaptureConsole console;
    DbgServer_Start(6502);  // the host did not turn the link on
    EXPECT_FALSE(DbgServer_Exists());
    EXPECT_TRUE(console.Contains("Start debug server2\n"));
    EXPECT_TRUE(console.Contains("[DbgServer]Failed\n"));

    // A port taken on 127.0.0.1: the server opens on the next one.
    const int taken = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(taken, 1), 0);
    getsockname(taken, reinterpret_cast<sockaddr*>(&a), &length);
    const int port = ntohs(a.sin_port);
    console.Clear();
    DebugLink_Configure({true, "token"});
    DbgServer_Start(static_cast<uint32_t>(port));
    ASSERT_TRUE(DbgServer_Exists()) << console.Text();
    EXPECT_TRUE(console.Contains("Creating Debugger server port:" + std::to_string(port) + "\n"));
    EXPECT_TRUE(console.Contains("Creating Debugger server port:" + std::to_string(port + 1) + "\n"));
    EXPECT_EQ(DbgServer_Port(), port + 1);
    EXPECT_TRUE(console.Contains("[DbgServer]" + std::to_string(port + 1) + "\n"));
    EXPECT_TRUE(g_VMDebuggerAttached);
    close(taken);
    DebugLink_Reset();
    EXPECT_FALSE(g_VMDebuggerAttached);
}

}  // namespace
