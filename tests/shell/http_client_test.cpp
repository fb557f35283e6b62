// The HTTP client against peers on 127.0.0.1, through the request records
// and the once-a-frame hand-over, as the frame's asynchronous phase uses them.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "data/async_request.h"
#include "http_peer.h"
#include "shell/curl_library.h"
#include "shell/http_client.h"
#include "support/capture_console.h"
#include "support/mapped_libraries.h"
#include "support/test_env.h"
#include "support/wait_until.h"

namespace {

using Entries = std::map<std::string, std::string>;

// Holds copies of a request's fields, so a test can inspect them after the callback has returned
// and the records are gone.
struct Completion {
    int32_t id;
    int32_t status;
    std::string body, url;
    Entries headers;
};

// Plays the engine's maps, keyed by the index the client gets from the create function in SetUp.
// SetUp empties the maps but leaves g_nextMap running, so an index is not handed out twice within
// one process.
std::map<int32_t, Entries> g_maps;
int32_t g_nextMap = 0;
std::vector<Completion> g_completions;
std::vector<Entries> g_progress;

// Completion callback passed with the requests. The body is copied by its received length, not up
// to the first NUL, which lets the failure test see the terminator that is counted in it. Setting
// the map index to -1 marks the event as having no map, and that is how Frame tells a completion
// from progress. The returned 62 is the event number Frame expects.
int32_t Complete(HTTP_REQ_CONTEXT* r, void*, int32_t* mapIndex) {
    g_completions.push_back({r->m_Id, r->m_HttpStatus,
                             std::string(reinterpret_cast<const char*>(r->m_pData), size_t(r->m_Received)),
                             r->m_pURL ? r->m_pURL : "", g_maps[r->m_ResponseHeaders]});
    *mapIndex = -1;
    return 62;
}

class HttpClient : public ::testing::Test {
protected:
    // One peer serves the whole suite, so its state carries over from test to test, while the
    // client is installed and shut down around each one.
    static void SetUpTestSuite() {
        s_peer = new TestPeer;
        ASSERT_TRUE(s_peer->StartHttp());
    }
    static void TearDownTestSuite() {
        delete s_peer;
        s_peer = nullptr;
    }
    void SetUp() override {
        g_maps.clear();
        g_completions.clear();
        g_progress.clear();
        AsyncMapService maps;
        maps.create = [] {
            // Indexing inserts an empty entry, so the map exists before anything is added to it.
            // The index returned is the one just inserted; the counter moves on afterwards.
            g_maps[g_nextMap];
            return g_nextMap++;
        };
        maps.destroy = [](int32_t index) { g_maps.erase(index); };
        // emplace keeps the first value when a key is added twice.
        maps.addText = [](int32_t index, const char* key, const char* value) { g_maps[index].emplace(key, value); };
        // Numbers are stored as whole-number text, so 4000.0 reads back as "4000" and tests can
        // compare strings.
        maps.addNumber = [](int32_t index, const char* key, double value) {
            g_maps[index].emplace(key, std::to_string(int64_t(value)));
        };
        AsyncRequest_SetMapService(maps);
        HttpClient_Install();
        m_saved = HttpClient_Settings();
    }
    // Transfers are stopped before the request records are cleared, and the map functions stay
    // installed until both steps are done. The saved settings go back as well, so a short stall
    // limit or a CA file does not leak into the next test.
    void TearDown() override {
        HttpClient_Shutdown();
        LoadSave_ClearRequests();
        HttpClient_SetSettings(m_saved);
        AsyncRequest_ResetMapService();
        g_HttpPlatform = HttpPlatform{};
    }
    // One frame's asynchronous phase.
    static void Frame() {
        // Polling comes first, so what the client has received is handed over within the same
        // frame. The map is copied at once, giving each progress event its own snapshot.
        HttpClient_Poll();
        LoadSave_ProcessRequests([](int32_t event, int32_t map) {
            EXPECT_EQ(event, 62);
            if (map >= 0) g_progress.push_back(g_maps[map]);
        });
    }
    // Frames until that many requests completed and none is left, and a few
    // more to show that nothing completes twice.
    static void RunUntilComplete(size_t count) {
        // Waits for at least the count rather than exactly it: a surplus completion then ends the
        // wait and fails the equality check below instead of running into the time-out.
        EXPECT_TRUE(WaitUntil([&] {
            Frame();
            return g_completions.size() >= count && !g_HttpRequestList;
        }));
        for (int frame = 0; frame < 5; ++frame) Frame();
        ASSERT_EQ(g_completions.size(), count);
    }
    static std::string Url(const std::string& path) { return s_peer->Url(path); }

    static TestPeer* s_peer;
    HttpClientSettings m_saved;
};
TestPeer* HttpClient::s_peer = nullptr;

TEST_F(HttpClient, TheLibraryIsLoadedWithTheFirstRequest) {
    // The client is installed and no request made yet.
    ExpectLoadedOnFirstUse({"/libcurl.so"}, [] {
        LoadSave_HttpGet(Url("/text").c_str(), Complete, nullptr, nullptr);
        RunUntilComplete(1);
        // The peer holds the fresh run's end of the pipe its outcome is read
        // from: left running, it would keep the waiting test open.
        s_peer->Stop();
        return g_completions.size() == 1 && g_completions[0].body == "hello text";
    });
}

TEST(CurlLibrary, AFailedLoadNamesWhatIsMissingAndLeavesNoFunction) {
    const struct {
        const char* name;
        std::string want;
    } cases[] = {
        {"libwf-no-such-library.so.4",
         "cannot load the HTTP library: libwf-no-such-library.so.4: cannot open shared object file"},
        // A library that is there but is not the one expected.
        {"libc.so.6", "cannot load the HTTP library: libc.so.6 has no function curl_global_init"},
    };
    for (const auto& c : cases) {
        CurlLibrary table;
        // A dummy entry is planted beforehand, so finding it null afterwards proves that the
        // failed load cleared the table and did not merely leave it untouched.
        table.slist_free_all = [](curl_slist*) {};
        std::string error;
        EXPECT_FALSE(CurlLibrary_Load(c.name, &table, &error));
        // rfind from position 0 is a prefix test: the loader may add its own words after the
        // expected text.
        EXPECT_EQ(error.rfind(c.want, 0), 0u) << error;
        EXPECT_EQ(table.slist_free_all, nullptr);
        EXPECT_EQ(table.easy_init, nullptr);
    }
}

TEST_F(HttpClient, GetsBodiesStatusesHeadersAndFinalUrls) {
    LoadSave_HttpGet(Url("/text").c_str(), Complete, nullptr, nullptr);
    LoadSave_HttpGet(Url("/missing").c_str(), Complete, nullptr, nullptr);
    LoadSave_HttpGet(Url("/redirect").c_str(), Complete, nullptr, nullptr);
    RunUntilComplete(3);
    std::map<std::string, Completion> byBody;
    // Requests may complete in any order, so they are looked up by body and status. The direct and
    // the redirected answer share the key "hello text@200" and collapse into one entry, which is
    // why the URLs are gathered from the full list below.
    for (const Completion& c : g_completions) byBody[c.body + "@" + std::to_string(c.status)] = c;
    ASSERT_EQ(byBody.count("hello text@200"), 1u);
    ASSERT_EQ(byBody.count("not here@404"), 1u);
    // The redirect's answer is the final one, with its URL.
    std::vector<std::string> urls;
    for (const Completion& c : g_completions)
        if (c.body == "hello text") urls.push_back(c.url);
    ASSERT_EQ(urls.size(), 2u);
    EXPECT_EQ(urls[0], Url("/text"));
    EXPECT_EQ(urls[1], Url("/text"));
    for (const Completion& c : g_completions)
        if (c.body == "hello text") {
            // at() throws on a missing header, so absence fails the test just as a wrong value
            // does. The length 10 is that of "hello text".
            EXPECT_EQ(c.headers.at("X-Peer"), "yes");
            EXPECT_EQ(c.headers.at("Content-Length"), "10");
        }
}

TEST_F(HttpClient, PostSendsAFormAndRequestsSendTheirHeaderLines) {
    LoadSave_HttpPost(Url("/echo").c_str(), "a=1&b=2", Complete, nullptr, nullptr);
    RunUntilComplete(1);
    // This reference points into g_completions and is dead once the list is cleared below.
    const std::string& post = g_completions[0].body;
    EXPECT_NE(post.find("\"method\": \"POST\""), std::string::npos) << post;
    EXPECT_NE(post.find("[\"Content-Type\", \"application/x-www-form-urlencoded\"]"), std::string::npos) << post;
    EXPECT_NE(post.find("\"body\": \"a=1&b=2\""), std::string::npos) << post;

    g_completions.clear();
    const char body[] = "0123456789";
    // The last argument is the body length: 4 of the 10 digits are sent, giving "0123" and a
    // Content-Length of 4. The line without a colon must be dropped without losing the X-Three
    // line after it.
    LoadSave_HttpRequest(Url("/echo").c_str(), "PUT", "X-One: 1\r\nX-Two: two words\r\nbroken line\r\nX-Three: 3\r\n",
                         body, Complete, nullptr, nullptr, 4);
    RunUntilComplete(1);
    const std::string& put = g_completions[0].body;
    EXPECT_NE(put.find("\"method\": \"PUT\""), std::string::npos) << put;
    for (const char* line : {"[\"X-One\", \"1\"]", "[\"X-Two\", \"two words\"]", "[\"X-Three\", \"3\"]",
                             "[\"Content-Length\", \"4\"]", "\"body\": \"0123\""})
        EXPECT_NE(put.find(line), std::string::npos) << line << "\n" << put;
    EXPECT_EQ(put.find("broken"), std::string::npos);
}

TEST_F(HttpClient, ProgressEveryFrameWhileAGetDripsNoneForAPost) {
    LoadSave_HttpGet(Url("/drip").c_str(), Complete, nullptr, nullptr);
    RunUntilComplete(1);
    EXPECT_EQ(g_completions[0].body, std::string(4000, 'd'));
    ASSERT_GE(g_progress.size(), 5u);
    int64_t last = 0;
    // Sizes may repeat between frames but must not shrink or pass the full 4000; the check after
    // the loop makes sure they did not all stay at zero.
    for (const Entries& p : g_progress) {
        EXPECT_EQ(p.at("status"), "1");
        EXPECT_EQ(p.at("contentLength"), "4000");
        EXPECT_EQ(p.at("url"), Url("/drip"));
        int64_t size = std::stoll(p.at("sizeDownloaded"));
        EXPECT_GE(size, last);
        EXPECT_LE(size, 4000);
        last = size;
    }
    EXPECT_GT(last, 0);

    g_progress.clear();
    g_completions.clear();
    // The same slow answer is used again, so the lack of progress events comes from the method and
    // not from a quick transfer.
    LoadSave_HttpPost(Url("/drip").c_str(), "", Complete, nullptr, nullptr);
    RunUntilComplete(1);
    EXPECT_EQ(g_completions[0].body.size(), 4000u);
    EXPECT_TRUE(g_progress.empty());
}

TEST_F(HttpClient, FailuresCompleteOnceWithTheirReason) {
    HttpClientSettings settings = HttpClient_Settings();
    settings.maxRedirects = 3;
    HttpClient_SetSettings(settings);
    CaptureConsole console;
    const std::string refused = "http://127.0.0.1:" + std::to_string(TestPeer_FreePort()) + "/x";
    std::map<std::string, int32_t> ids;
    for (const std::string& url : {refused, Url("/redirect-ftp"), Url("/loop")}) {
        // The id is read before the call because the new request takes the current counter value.
        // The key is the last path part, such as "/x" or "/loop", and it later ties each
        // completion to its URL whatever the order.
        ids[url.substr(url.rfind('/'))] = g_HttpRequestNextId;
        LoadSave_HttpGet(url.c_str(), Complete, nullptr, nullptr);
    }
    RunUntilComplete(3);
    // The stall alone: a time-out short enough for a test would also end a
    // slow answer of the busy peer to the others.
    settings.stallTimeoutMs = 300;
    HttpClient_SetSettings(settings);
    ids["/stall"] = g_HttpRequestNextId;
    LoadSave_HttpGet(Url("/stall").c_str(), Complete, nullptr, nullptr);
    // The first three completions are still in the list, so the total to wait for is 4.
    RunUntilComplete(4);
    std::map<std::string, Completion> byPath;
    for (const auto& [path, id] : ids)
        for (const Completion& c : g_completions)
            if (c.id == id) byPath[path] = c;
    ASSERT_EQ(byPath.size(), 4u);
    EXPECT_EQ(byPath["/x"].status, 0);
    EXPECT_EQ(byPath["/stall"].status, 0);
    // The reason's terminating NUL is counted in the received size, hence the extra character here
    // and the check on the last byte of every body below.
    EXPECT_EQ(byPath["/stall"].body, std::string("the transfer stalled") + '\0');
    // The redirect to another scheme is not followed: its own answer stays.
    EXPECT_EQ(byPath["/redirect-ftp"].status, 302);
    EXPECT_EQ(byPath["/redirect-ftp"].url, Url("/redirect-ftp"));
    // With at most 3 redirects allowed, the endless chain is given up and the status of the last
    // redirect remains.
    EXPECT_EQ(byPath["/loop"].status, 302);
    for (const Completion& c : g_completions) {
        EXPECT_FALSE(c.body.empty());
        EXPECT_EQ(c.body.back(), '\0');
    }
    EXPECT_TRUE(console.Contains("Download Error : "));
}

TEST_F(HttpClient, TlsIsVerifiedAgainstTrustedCertificatesAndTheHostName) {
    std::string folder = Test_MakeTempDir("tls_peer");
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // server starts.
    std::ofstream(folder + "/hello.txt") << "over tls";
    TestPeer tls;
    ASSERT_TRUE(tls.StartTls(folder));
    const std::string port = std::to_string(tls.Port());
    // Not trusted: the test certificate is no CA of the system's.
    LoadSave_HttpGet(("https://localhost:" + port + "/hello.txt").c_str(), Complete, nullptr, nullptr);
    RunUntilComplete(1);
    EXPECT_EQ(g_completions[0].status, 0);
    // The client is stopped before the CA file changes, so the next request starts it afresh with
    // the new setting.
    HttpClient_Shutdown();

    HttpClientSettings settings = HttpClient_Settings();
    settings.caFile = folder + "/cert.pem";
    HttpClient_SetSettings(settings);
    g_completions.clear();
    LoadSave_HttpGet(("https://localhost:" + port + "/hello.txt").c_str(), Complete, nullptr, nullptr);
    RunUntilComplete(1);
    EXPECT_EQ(g_completions[0].status, 200);
    EXPECT_EQ(g_completions[0].body, "over tls");
    // Trusted, but not for that name.
    g_completions.clear();
    // The certificate names only "localhost", so the same server reached by its address must fail
    // the host check although its certificate is now accepted.
    LoadSave_HttpGet(("https://127.0.0.1:" + port + "/hello.txt").c_str(), Complete, nullptr, nullptr);
    RunUntilComplete(1);
    EXPECT_EQ(g_completions[0].status, 0);
    EXPECT_NE(g_completions[0].body.find("SSL"), std::string::npos) << g_completions[0].body;
}

TEST_F(HttpClient, TeardownWithRequestsInFlightThenAFreshStart) {
    LoadSave_HttpGet(Url("/stall").c_str(), Complete, nullptr, nullptr);
    LoadSave_HttpGet(Url("/half").c_str(), Complete, nullptr, nullptr);
    // One is waiting for an answer, the other half way through its body.
    EXPECT_TRUE(WaitUntil([] {
        Frame();
        return !g_progress.empty();
    }));
    HttpClient_Shutdown();
    LoadSave_ClearRequests();
    // Polling after a shutdown must be harmless and must not deliver the abandoned requests. The
    // request that follows shows that the client comes up again without another install.
    HttpClient_Poll();
    EXPECT_TRUE(g_completions.empty());
    LoadSave_HttpGet(Url("/text").c_str(), Complete, nullptr, nullptr);
    RunUntilComplete(1);
    EXPECT_EQ(g_completions[0].body, "hello text");
}

}  // namespace
