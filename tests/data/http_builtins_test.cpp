// What the http_* built-ins hand to the platform's HTTP client: which URLs
// start, the header text built from a ds_map, the body and its length.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "builtin_call.h"
#include "data/async_request.h"
#include "data/buffer.h"
#include "data/buffer_table.h"

namespace {

// One captured call into the platform client. id is the number the built-in gave the request;
// length is -1 for calls through the get hook and for bodies sent as text, otherwise the count of
// body bytes.
struct Started {
    std::string url, method, headers, body;
    int32_t id;
    int32_t length;
};
std::vector<Started> g_started;

// Swaps both hooks of g_HttpPlatform for recorders, so no test reaches the network. The recorders
// capture nothing and append to the global g_started, in call order.
class HttpBuiltins : public BuiltinTest {
protected:
    void SetUp() override {
        BuiltinTest::SetUp();
        // The log is a global and outlives a test, so it has to start empty here.
        g_started.clear();
        g_HttpPlatform.get = [](const char* url, int32_t id) { g_started.push_back({url, "GET", "", "", id, -1}); };
        g_HttpPlatform.request = [](const char* url, const char* method, const char* headers, const void* body,
                                    int32_t id, int32_t length) {
            std::string bytes;
            // A negative length means null-terminated text, measured with strlen. Otherwise length
            // is a byte count and the body may hold zero bytes. A null body leaves the string
            // empty.
            if (body) bytes.assign(static_cast<const char*>(body), length < 0 ? strlen(static_cast<const char*>(body))
                                                                               : size_t(length));
            g_started.push_back({url, method, headers ? headers : "", bytes, id, length});
        };
    }
    void TearDown() override {
        // The recorders never complete a request, so what a test started is still pending and must
        // be dropped before the next test.
        g_HttpPlatform = HttpPlatform{};
        LoadSave_ClearRequests();
        BuiltinTest::TearDown();
    }
    // A map of the pairs, as http_request reads it.
    RValue Map(std::vector<std::pair<const char*, RValue>> pairs) {
        RValue map = Call("ds_map_create");
        for (auto& [key, value] : pairs) Call("ds_map_add", {map, Str(key), value});
        return map;
    }
    // Starts at size 0 and relies on BUFFER_GROW to make room while the bytes are written. Gives
    // the reference that scripts hold, with the table index in its payload.
    RValue Buffer(const std::string& bytes) {
        RValue ref = Call("buffer_create", {Num(0), Num(BUFFER_GROW), Num(1)});
        IBuffer* b = Buffer_Get(Ref_PayloadIndex(ref.i64));
        b->WriteArray(BUFFER_U8, reinterpret_cast<const uint8_t*>(bytes.data()), int32_t(bytes.size()));
        return ref;
    }
};

TEST_F(HttpBuiltins, OnlyHttpAndHttpsUrlsStartWithConsecutiveIds) {
    for (const char* url : {"ftp://h/x", "HTTP://h/x", "file:///etc/passwd", "", "http:/h"})
        EXPECT_EQ(Call("http_get", {Str(url)}).real, -1) << url;
    EXPECT_TRUE(g_started.empty());
    // The first id is taken as found, since only the step of one to the next request is being
    // tested.
    int32_t first = int32_t(Call("http_get", {Str("http://h/a")}).real);
    EXPECT_EQ(Call("http_get", {Str("https://h/b")}).real, first + 1);
    ASSERT_EQ(g_started.size(), 2u);
    EXPECT_EQ(g_started[0].id, first);
    EXPECT_EQ(g_started[1].id, first + 1);
    EXPECT_EQ(Text(Call("http_get_request_crossorigin")), "");
}

TEST_F(HttpBuiltins, RequestHeadersAndTheContentLengthRule) {
    // The buffer holds 10 bytes. A declared 20 is cut to the 10 there are; a declared 4 sends just
    // "0123". The key is recognised in either case and written with the spelling the map gave it.
    struct Case {
        const char* key;
        double value;
        int32_t sent;
        const char* line;
    } cases[] = {
        {"Content-Length", 20, 10, "Content-Length: 10\r\n"},
        {"Content-Length", 4, 4, "Content-Length: 4\r\n"},
        {"content-length", 4, 4, "content-length: 4\r\n"},
    };
    for (const Case& c : cases) {
        g_started.clear();
        RValue map = Map({{c.key, Num(c.value)}, {"X-A", Str("1")}});
        Call("http_request", {Str("http://h/x"), Str("PUT"), map, Buffer("0123456789")});
        ASSERT_EQ(g_started.size(), 1u);
        EXPECT_EQ(g_started[0].method, "PUT");
        EXPECT_EQ(g_started[0].body, std::string("0123456789").substr(0, size_t(c.sent))) << c.key << c.value;
        // Searched for instead of compared whole, so the order in which the map yields its entries
        // does not matter.
        EXPECT_NE(g_started[0].headers.find(c.line), std::string::npos) << g_started[0].headers;
        EXPECT_NE(g_started[0].headers.find("X-A: 1\r\n"), std::string::npos) << g_started[0].headers;
    }
}

// An entry whose name is not an HTTP token (empty, spaced, with a colon or a
// line break) or whose value holds a line break is left out, with a line each.
TEST_F(HttpBuiltins, AHeaderThatWouldMakeOtherLinesIsLeftOut) {
    RValue map = Map({{"X-Good", Str("fine")},
                      {"X-Bad", Str("x\r\nInjected: yes")},
                      {"X-Evil\nName", Str("v")},
                      {"", Str("empty name")},
                      {"Bad Name", Str("v")},
                      {"X-Smuggled:X-Real", Str("v")}});
    Call("http_request", {Str("http://h/x"), Str("GET"), map, Str("body text")});
    ASSERT_EQ(g_started.size(), 1u);
    // Equality, not a search: one line in total proves that no part of the five bad entries got
    // through.
    EXPECT_EQ(g_started[0].headers, "X-Good: fine\r\n");
    EXPECT_EQ(g_started[0].body, "body text");
    // A string body travels as null-terminated text, which the hook sees as length -1.
    EXPECT_EQ(g_started[0].length, -1);
    int said = 0;
    for (const std::string& line : Console()) said += line.find("left out") != std::string::npos;
    EXPECT_EQ(said, 5);
}

// A method that is not an HTTP token starts nothing: the request fails at once
// (status 0, the reason as its text). Token methods, custom ones too, go as given.
TEST_F(HttpBuiltins, OnlyTokenMethodsStart) {
    for (const char* method : {"GET /x HTTP/1.1\r\nX-Injected: yes\r\nX-Pad:", "PUR GE", "GET\n", "(GET)", "G\xc3\xa9T"}) {
        g_started.clear();
        // The script still gets a usable id, not the -1 that http_get gives for a refused URL.
        const double id = Call("http_request", {Str("http://h/x"), Str(method), Num(-1), Num(-1)}).real;
        EXPECT_GE(id, 0) << method;
        EXPECT_TRUE(g_started.empty()) << method;
        // The refused request is entered in the list already complete, although no hook was
        // called.
        ASSERT_TRUE(g_HttpRequestList) << method;
        EXPECT_EQ(g_HttpRequestList->m_State, eRequest_Complete) << method;
        EXPECT_EQ(g_HttpRequestList->m_HttpStatus, 0) << method;
        // Empties the list so that the next round looks at its own request.
        LoadSave_ClearRequests();
    }
    for (const char* method : {"PURGE", "M-SEARCH", "x!#$%&'*+.^_`|~9"}) {
        g_started.clear();
        Call("http_request", {Str("http://h/x"), Str(method), Num(-1), Num(-1)});
        ASSERT_EQ(g_started.size(), 1u) << method;
        EXPECT_EQ(g_started[0].method, method);
    }
}

TEST_F(HttpBuiltins, FileTargetsStayInTheSaveArea) {
    Call("http_get_file", {Str("http://h/x"), Str("../outside.txt")});
    // The backslash counts as a folder separator: the file is looked for below as sub/in.txt.
    Call("http_get_file", {Str("http://h/y"), Str("sub\\in.txt")});
    // Both downloads start, the one aimed outside included; the target makes a difference only
    // when the result is stored.
    ASSERT_EQ(g_started.size(), 2u);
    // Both complete; only the one inside the save area is written.
    LoadSave_HttpCompleted("abc", 200, nullptr, g_started[0].id, 3, nullptr);
    // The ids recorded by the hook tie each answer to its request; 3 is the byte count of "abc".
    LoadSave_HttpCompleted("abc", 200, nullptr, g_started[1].id, 3, nullptr);
    LoadSave_ProcessRequests(nullptr);
    EXPECT_EQ(SaveFile("sub/in.txt"), "abc");
    EXPECT_TRUE(std::filesystem::is_empty(m_outside));
}

}  // namespace
