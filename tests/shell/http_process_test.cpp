// The http_* built-ins reached by a game run by the runner executable against
// a peer on 127.0.0.1: the HTTP event maps of text, buffer and file results,
// the Content-Length rule of http_request, a POST, a refused scheme, the
// headers that arrive with each kind of request.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "http_peer.h"
#include "print_call.h"
#include "support/runner_process.h"
#include "support/script_asm.h"
#include "support/test_env.h"

namespace {

class HttpProcess : public ::testing::Test {
protected:
    void SetUp() override {
        m_game = Test_MakeTempDir("http_game");
        m_peerLog = m_game + "/peer.log";
        ASSERT_TRUE(m_peer.StartHttp(m_peerLog));
        m_save = Test_MakeTempDir("http_save");
        setenv("WF_SAVE_AREA", m_save.c_str(), 1);
    }
    void TearDown() override { unsetenv("WF_SAVE_AREA"); }
    // The game ends once `requests` requests have completed.
    RunnerProcessResult Run(const std::string& calls, int requests) {
        std::string description = "header name=\"Http\" id=8 speed=60 rooms=0\n" +
                                  RunnerProcess_AsyncPrinter({62}, requests) +
                                  "code wfl_GlobalScript_init\n" + calls +
                                  "asm exit.i\nglobal_init wfl_GlobalScript_init\n";
        std::string path = RunnerProcess_WriteDescribedGame(m_game, "game", description);
        return RunnerProcess_RunUntilEnd(RunnerProcess_GameArg(path) + " -debugoutput x");
    }
    // The completion event of request `id` (its map's keys come in the map's own order).
    static std::string Event(const RunnerProcessResult& run, int id) {
        std::istringstream lines(run.output);
        std::string line;
        while (std::getline(lines, line))
            if (line.rfind("async event 62 {", 0) == 0 && line.find("\"id\":" + std::to_string(id) + ".0,") != std::string::npos &&
                line.find("\"status\":1.0") == std::string::npos)
                return line;
        return std::string();
    }
    // The text "result" of an event, its "\/" read as "/".
    static std::string ResultText(const std::string& event) {
        const std::string key = "\"result\":\"";
        size_t at = event.find(key);
        if (at == std::string::npos) return "";
        std::string text = event.substr(at + key.size(), event.find('"', at + key.size()) - at - key.size());
        for (size_t slash; (slash = text.find("\\/")) != std::string::npos;) text.erase(slash, 1);
        return text;
    }
    // The heads of the requests that reached the peer, as received.
    std::string PeerLog() const {
        std::ifstream in(m_peerLog, std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    }
    TestPeer m_peer;
    std::string m_game, m_save, m_peerLog;
};

Expr Concat(const Expr& a, const Expr& b) { return {a.code + b.code + "add.v.v\n"}; }

TEST_F(HttpProcess, RequestsEndInHttpEventsWithTheirResults) {
    const std::string text = m_peer.Url("/text"), echo = m_peer.Url("/echo");
    RunnerProcessResult run = Run(PrintCall("http_get", {"ftp://127.0.0.1/x"}) +        // -1
                                  PrintCall("http_get", {"HTTP://127.0.0.1/x"}) +       // -1
                                  PrintCall("ds_map_create", {}) +                      // map 0
                                  PrintCall("ds_map_add", {"#0", "Content-Length", "#4"}) +
                                  PrintCall("ds_map_add", {"#0", "X-Extra", "yes"}) +
                                  PrintCall("buffer_create", {"#16", "#1", "#1"}) +     // buffer 0
                                  PrintCall("buffer_write", {"#0", "#13", "abcdefghij"}) +
                                  PrintCall("buffer_create", {"#0", "#1", "#1"}) +      // buffer 1
                                  PrintCall("http_get", {text}) +                       // 0
                                  PrintCall("http_request", {echo, "PUT", "#0", "#0"}) +  // 1
                                  PrintCall("http_request", {text, "GET", "#-1", "#1"}) +  // 2
                                  PrintCall("http_get_file", {text, "dl/t.txt"}) +        // 3
                                  PrintCall("http_post_string", {echo, "k=v"}) +          // 4
                                  PrintCall("http_get", {m_peer.Url("/missing")}),        // 5
                                  6);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(run.Has("\n-1\n-1\nref ds_map 0\n")) << run.output;
    EXPECT_TRUE(run.Has("ref buffer 1\n0\n1\n2\n3\n4\n5\n")) << run.output;
    auto event = [&](int id) { return Event(run, id); };
    // Text result.
    for (const char* part : {"\"result\":\"hello text\"", "\"http_status\":200.0", "\"status\":0.0"})
        EXPECT_NE(event(0).find(part), std::string::npos) << part << "\n" << event(0);
    // The body sent is cut to the Content-Length given, which the header line repeats.
    EXPECT_NE(event(1).find("\\\"body\\\": \\\"abcd\\\""), std::string::npos) << event(1);
    EXPECT_NE(event(1).find("[\\\"Content-Length\\\", \\\"4\\\"]"), std::string::npos) << event(1);
    EXPECT_NE(event(1).find("[\\\"X-Extra\\\", \\\"yes\\\"]"), std::string::npos) << event(1);
    // Buffer result: the position after the copy, and the sizes.
    EXPECT_NE(event(2).find("\"result\":10.0"), std::string::npos) << event(2);
    for (const char* part : {"\"contentLength\":10.0", "\"sizeDownloaded\":10.0", "\"status\":0.0"})
        EXPECT_NE(event(2).find(part), std::string::npos) << part << "\n" << event(2);
    // File result.
    EXPECT_NE(event(3).find("\"result\":\"\\/tmp\\/"), std::string::npos) << event(3);
    std::ifstream file(m_save + "/dl/t.txt");
    std::stringstream bytes;
    bytes << file.rdbuf();
    EXPECT_EQ(bytes.str(), "hello text");
    // POST's form.
    EXPECT_NE(event(4).find("application\\/x-www-form-urlencoded"), std::string::npos) << event(4);
    EXPECT_NE(event(4).find("\\\"body\\\": \\\"k=v\\\""), std::string::npos) << event(4);
    // A 404 keeps its body.
    for (const char* part : {"\"result\":\"not here\"", "\"http_status\":404.0"})
        EXPECT_NE(event(5).find(part), std::string::npos) << part << "\n" << event(5);
}

// What arrives at the peer (tools/http_test_peer.py's /headers: the method, the
// body's length and every header, sorted): a request carries the headers the
// game gave and those that frame it (Host, the body's length), never a form
// Content-Type, an Accept or an "Expect: 100-continue" the game did not set.
TEST_F(HttpProcess, RequestsCarryOnlyTheHeadersTheGameGives) {
    const std::string url = m_peer.Url("/headers");
    const Expr gotFile = {Builtin("temp_directory").code + Str("dl/got.txt").code + "add.v.v\n"};
    const std::string inTemp = Script_Code("", Print(Call("http_get_file", {Str(m_peer.Url("/text")), gotFile})));
    RunnerProcessResult run = Run(PrintCall("ds_map_create", {}) +                   // map 0
                                  PrintCall("ds_map_add", {"#0", "X-Game", "1"}) +
                                  PrintCall("ds_map_create", {}) +                   // map 1
                                  PrintCall("ds_map_add", {"#1", "Content-Type", "application/json"}) +
                                  PrintCall("ds_map_create", {}) +                   // map 2
                                  PrintCall("ds_map_add", {"#2", "Accept", "text/plain"}) +
                                  PrintCall("buffer_create", {"#2097152", "#0", "#1"}) +  // buffer 0
                                  PrintCall("buffer_set_used_size", {"#0", "#2097152"}) +
                                  PrintCall("http_request", {url, "PUT", "#0", "[1,2,3]"}) +  // 0
                                  PrintCall("http_request", {url, "PUT", "#1", "[1,2,3]"}) +  // 1
                                  PrintCall("http_request", {url, "POST", "#-1", "#0"}) +     // 2
                                  PrintCall("http_request", {url, "GET", "#2", "#-1"}) +      // 3
                                  PrintCall("http_post_string", {url, "k=v"}) +               // 4
                                  PrintCall("http_request", {url, "DELETE", "#-1", "#-1"}) +  // 5
                                  Script_Code("", Print(Str("temp:")) + Print(Builtin("temp_directory"))).substr(1) +
                                  inTemp.substr(1),                                            // 6
                                  7);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(run.Has("ref buffer 0\n")) << run.output;
    const char* arrived[] = {
        "PUT | 7 | content-length: 7 | host | x-game: 1",
        "PUT | 7 | content-length: 7 | content-type: application/json | host",
        "POST | 2097152 | content-length: 2097152 | host",
        "GET | 0 | accept: text/plain | host",
        "POST | 3 | content-length: 3 | content-type: application/x-www-form-urlencoded | host",
        "DELETE | 0 | host",
    };
    for (int id = 0; id < 6; ++id) EXPECT_EQ(ResultText(Event(run, id)), arrived[id]) << id << "\n" << Event(run, id);
    // A file fetched into the runner's temporary folder is written there.
    size_t at = run.output.find("\ntemp:\n");
    ASSERT_NE(at, std::string::npos) << run.output;
    const std::string temp = run.output.substr(at + 7, run.output.find('\n', at + 7) - at - 7);
    EXPECT_EQ(ResultText(Event(run, 6)), temp + "dl/got.txt") << Event(run, 6);
    EXPECT_NE(Event(run, 6).find("\"status\":0.0"), std::string::npos) << Event(run, 6);
}

// A method that is not an HTTP token would rewrite the request line (and add
// headers the header map refuses): nothing is sent, the request fails at once
// with a console line. A custom token method goes out as given. Header-map
// entries whose name is not a token are left out the same way.
TEST_F(HttpProcess, OnlyTokenMethodsAndHeaderNamesReachTheWire) {
    const std::string url = m_peer.Url("/headers");
    const Expr crlf = Concat(Call("chr", {Num(13)}), Call("chr", {Num(10)}));
    const Expr injected = Concat(Concat(Concat(Concat(Str("GET /injected HTTP/1.1"), crlf), Str("X-Injected: yes")), crlf),
                                 Str("X-Pad:"));
    auto request = [&](const Expr& method, double map) {
        return Print(Call("http_request", {Str(url), method, Num(map), Num(-1)}));
    };
    const std::string calls =
        Print(Call("ds_map_create")) +  // map 0
        Drop(Call("ds_map_add", {Num(0), Str(""), Str("empty")})) +
        Drop(Call("ds_map_add", {Num(0), Str("Bad Name"), Str("spaced")})) +
        Drop(Call("ds_map_add", {Num(0), Str("X-Smuggled:X-Real"), Str("colon")})) +
        Drop(Call("ds_map_add", {Num(0), Str("X-Ok"), Str("1")})) +
        request(injected, -1) +               // 0
        request(Str("PUR GE"), -1) +          // 1
        request(Str("PURGE"), -1) +           // 2
        request(Str("M-SEARCH"), 0);          // 3
    RunnerProcessResult run = Run(Script_Code("", calls).substr(1), 4);
    EXPECT_EQ(run.status, 0) << run.output;
    RunnerProcess_ExpectLines(run, {"ref ds_map 0", "0", "1", "2", "3"});
    for (int id : {0, 1}) {
        EXPECT_EQ(ResultText(Event(run, id)), "the request method is not an HTTP token") << Event(run, id);
        EXPECT_NE(Event(run, id).find("\"http_status\":0.0"), std::string::npos) << Event(run, id);
    }
    size_t refused = 0;
    for (size_t at = 0; (at = run.output.find("http_request: the request method is not an HTTP token: nothing sent\n", at)) !=
                        std::string::npos;
         ++at)
        ++refused;
    EXPECT_EQ(refused, 2u) << run.output;
    EXPECT_EQ(ResultText(Event(run, 2)), "PURGE | 0 | host") << Event(run, 2);
    EXPECT_EQ(ResultText(Event(run, 3)), "M-SEARCH | 0 | host | x-ok: 1") << Event(run, 3);
    for (const char* name : {"\"\"", "\"Bad Name\"", "\"X-Smuggled:X-Real\""})
        EXPECT_TRUE(run.Has(std::string("http_request: header ") + name + " left out: its name is not an HTTP token"))
            << name << "\n" << run.output;
    // The peer saw the heads of the two token requests and nothing else.
    const std::string log = PeerLog();
    size_t heads = 0;
    for (size_t at = 0; (at = log.find(" HTTP/1.1\r\n", at)) != std::string::npos; ++at) ++heads;
    EXPECT_EQ(heads, 2u) << log;
    for (const char* part : {"\nPURGE /headers HTTP/1.1\r\n", "\nM-SEARCH /headers HTTP/1.1\r\n", "\nX-Ok: 1\r\n"})
        EXPECT_NE(("\n" + log).find(part), std::string::npos) << part << "\n" << log;
    for (const char* part : {"injected", "Injected", "PUR GE", "Bad Name", "X-Smuggled", ": empty"})
        EXPECT_EQ(log.find(part), std::string::npos) << part << "\n" << log;
}

// The game ends while its requests are still in flight: the runner stops the
// client and releases the records cleanly (the sanitizers would say otherwise).
TEST_F(HttpProcess, EndingWithRequestsInFlightIsClean) {
    std::string calls = PrintCall("http_get", {m_peer.Url("/stall")}) + PrintCall("http_get", {m_peer.Url("/half")});
    std::string description = "header name=\"Http\" id=8 speed=60 rooms=0\n" + RunnerProcess_AsyncPrinter({62}) +
                                  "code wfl_GlobalScript_init\n" + calls +
                              "asm exit.i\nglobal_init wfl_GlobalScript_init\n";
    std::string path = RunnerProcess_WriteDescribedGame(m_game, "late", description);
    RunnerProcessResult run = RunnerProcess_Run(RunnerProcess_GameArg(path) + " -frames 3000");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(run.Has("\n0\n1\n")) << run.output;
    EXPECT_FALSE(run.Has("Sanitizer")) << run.output;
}

}  // namespace
