// Zip extraction against archives made by Python's zipfile
// (tools/make_zip_fixtures.py): the entry-name guard, the caps, equal bytes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "builtin_call.h"
#include "data/async_request.h"
#include "data/zip_archive.h"
#include "data_test_env.h"
#include "support/capture_console.h"
#include "support/wait_until.h"

namespace fs = std::filesystem;

namespace {

// A file that can't be opened gives an empty string rather than an error, so a comparison with
// expected text also proves that the file exists.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Gives each test its own set of archives, kept outside the save area, and a destination inside
// it. Limits and queued requests are global state, so TearDown resets both before the base class
// cleans up.
class ZipExtract : public FileRootsTest {
protected:
    void SetUp() override {
        FileRootsTest::SetUp();
        m_archives = m_outside + "/archives";
        std::string command = "python3 '" WF_SOURCE_DIR "/tools/make_zip_fixtures.py' '" + m_archives + "'";
        ASSERT_EQ(system(command.c_str()), 0);
        // Neither level of this path is created here, so a test that doesn't make the folders
        // itself also checks that extraction makes them.
        m_dest = m_save + "/deep/dest";
    }
    void TearDown() override {
        // Default limits again, or a cap set by one test would reach the next.
        Zip_SetLimits(ZipLimits{});
        LoadSave_ClearRequests();
        FileRootsTest::TearDown();
    }
    // Every regular file and link under the folder, relative to it.
    static std::set<std::string> Tree(const std::string& root) {
        // The iterator doesn't descend into linked folders, and symlink_status looks at the link
        // itself. A link is therefore listed as one entry, and its target's files are not. A
        // missing root throws.
        std::set<std::string> found;
        for (auto& e : fs::recursive_directory_iterator(root))
            if (!fs::is_directory(e.symlink_status())) found.insert(e.path().lexically_relative(root).string());
        return found;
    }
    std::string m_archives, m_dest;
};

// The guard gets the destination and the already joined path, and treats a backslash as a
// separator like a slash. "/s/d/a/.." is refused because it resolves to the destination itself,
// and "/s/dx/a" because it shares only the text "/s/d" with the folder and is really in a sibling.
TEST_F(ZipExtract, EntryPathGuard) {
    struct Case {
        const char* full;
        bool safe;
    } cases[] = {
        {"/s/d/a.txt", true},       {"/s/d/sub\\b.txt", true}, {"/s/d/../x", false},  {"/s/d/..\\x", false},
        {"/s/d/..\\../x", false},   {"/s/d/a/..", false},      {"/s/d//abs", false},  {"/s/d/C:\\x", false},
        {"/s/d/a/../../x", false},  {"/s/d", false},           {"/s/d/", false},      {"/s/dx/a", false},
        {"/s/d/\\abs", false},      {"/s/d/x\\..\\..\\y", false},
    };
    for (const Case& c : cases) EXPECT_EQ(Zip_IsSafeEntryPath("/s/d", c.full), c.safe) << c.full;
}

TEST_F(ZipExtract, NormalArchiveGivesItsCountAndEqualBytes) {
    // The result is 4 although two files land on disk, so it is not the number of files written.
    EXPECT_EQ(Zip_Unzip((m_archives + "/normal.zip").c_str(), m_dest.c_str()), 4);
    EXPECT_EQ(Tree(m_dest), (std::set<std::string>{"docs/readme.txt", "top.bin"}));
    std::ifstream sums(m_archives + "/normal.txt");
    std::string name, digest;
    int files = 0;
    while (sums >> name >> digest) {
        // grep -q makes the pipeline succeed only when the expected digest appears in the output
        // of sha256sum.
        std::string command = "sha256sum '" + m_dest + "/" + name + "' | grep -q " + digest;
        EXPECT_EQ(system(command.c_str()), 0) << name;
        ++files;
    }
    // Without this count, a missing or empty list of digests would skip the loop and pass.
    EXPECT_EQ(files, 2);
}

TEST_F(ZipExtract, HostileNamesAndLinksWriteNothingOutside) {
    fs::create_directories(m_dest);
    // A link already on disk that leads out of the destination.
    fs::create_symlink(m_outside, m_dest + "/out");
    std::string archive = m_archives + "/evil.zip";
    {
        CaptureConsole console;
        // Ignored entries are part of the 11, since only two new files appear in the destination.
        EXPECT_EQ(Zip_Unzip(archive.c_str(), m_dest.c_str()), 11);
        EXPECT_NE(console.Text().find("UNZIP: Suspicious zip entry file will be ignored: " + m_dest + "/../a"),
                  std::string::npos);
    }
    // The link entry holds its target as text; nothing went through it.
    EXPECT_EQ(Tree(m_dest), (std::set<std::string>{"link", "ok.txt", "out"}));
    // is_regular_file on the path alone would follow a link. Asking symlink_status proves that the
    // entry became a plain file.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(m_dest + "/link")));
    EXPECT_EQ(ReadAll(m_dest + "/link"), "..");
    // Looks at the whole save area, which also catches files that climbed only one or two levels
    // above the destination.
    EXPECT_EQ(Tree(m_save), (std::set<std::string>{"deep/dest/link", "deep/dest/ok.txt", "deep/dest/out"}));
    // Equal counts mean that m_outside holds no file beside those in the archives folder.
    EXPECT_EQ(Tree(m_outside + "/archives").size(), Tree(m_outside).size());
}

TEST_F(ZipExtract, CapsSkipAndTheForgedSizeIsNeverPassed) {
    ZipLimits limits;
    // One MiB per entry. The oversized entry is skipped and extraction goes on, so ok.txt is there
    // and the result is 2.
    limits.maxEntryBytes = 1 << 20;
    Zip_SetLimits(limits);
    EXPECT_EQ(Zip_Unzip((m_archives + "/bomb.zip").c_str(), m_dest.c_str()), 2);
    EXPECT_EQ(Tree(m_dest), std::set<std::string>{"ok.txt"});

    // Starting from fresh defaults keeps the previous cap out of the next case. Each case also has
    // its own destination, so that files from an earlier one can't be mistaken for its output.
    limits = ZipLimits{};
    limits.maxTotalBytes = 1 << 20;
    Zip_SetLimits(limits);
    EXPECT_EQ(Zip_Unzip((m_archives + "/forged.zip").c_str(), (m_dest + "2").c_str()), 1);
    // The file must be absent altogether, so a part written before the cap was reached may not
    // stay behind.
    EXPECT_FALSE(fs::exists(m_dest + "2/forged.bin"));

    limits = ZipLimits{};
    // Only docs/readme.txt appears under this cap, yet the result is still 4: entries beyond the
    // cap are counted but not written.
    limits.maxEntries = 2;
    Zip_SetLimits(limits);
    EXPECT_EQ(Zip_Unzip((m_archives + "/normal.zip").c_str(), (m_dest + "3").c_str()), 4);
    EXPECT_EQ(Tree(m_dest + "3"), std::set<std::string>{"docs/readme.txt"});
}

TEST_F(ZipExtract, MissingArchiveAndDestinationOutsideTheSaveArea) {
    CaptureConsole console;
    EXPECT_EQ(Zip_Unzip((m_archives + "/none.zip").c_str(), m_dest.c_str()), 0);
    EXPECT_NE(console.Text().find("Unable to open " + m_archives + "/none.zip for decompression"), std::string::npos);
    // The archive is good, so the 0 comes from the destination alone. Not even the folder may be
    // created.
    EXPECT_EQ(Zip_Unzip((m_archives + "/normal.zip").c_str(), (m_outside + "/x").c_str()), 0);
    EXPECT_FALSE(fs::exists(m_outside + "/x"));
}

TEST_F(ZipExtract, BackgroundExtractionPostsOneEventAfterEveryFile) {
    struct Outcome {
        std::string archive;
        double status;
        // A missing archive and an entry over its cap both end in status -1. The direct call on
        // bomb.zip still returns 2, so only the background event reports the skipped entry as a
        // failure.
        int32_t limitEntryBytes;
    } outcomes[] = {{"normal.zip", 0, 0}, {"none.zip", -1, 0}, {"bomb.zip", -1, 1 << 20}};
    for (const Outcome& o : outcomes) {
        ZipLimits limits;
        if (o.limitEntryBytes) limits.maxEntryBytes = o.limitEntryBytes;
        Zip_SetLimits(limits);
        std::string dest = m_dest + "_" + o.archive;
        int32_t id = Zip_UnzipAsync((m_archives + "/" + o.archive).c_str(), dest.c_str());
        EXPECT_GE(id, 0);
        // The lambdas below capture nothing and can reach only static storage. Statics outlive an
        // iteration, so the events are cleared and the destination is set anew each time.
        static std::vector<std::map<std::string, double>> s_events;
        static std::map<int32_t, std::map<std::string, double>> s_maps;
        static std::string s_dest;
        s_events.clear();
        s_dest = dest;
        AsyncMapService maps;
        maps.create = [] {
            // Maps are never erased, so the size is always an unused index: 0, 1, 2 over the three
            // archives.
            int32_t index = int32_t(s_maps.size());
            // The subscript alone creates the empty map.
            s_maps[index];
            return index;
        };
        maps.addNumber = [](int32_t index, const char* key, double value) { s_maps[index].emplace(key, value); };
        AsyncRequest_SetMapService(maps);
        EXPECT_TRUE(WaitUntil([] {
            LoadSave_ProcessRequests([](int32_t event, int32_t map) {
                EXPECT_EQ(event, 72);
                s_events.push_back(s_maps[map]);
                // Every file exists by the time the event arrives.
                if (s_maps[map]["status"] == 0) {
                    EXPECT_TRUE(fs::exists(s_dest + "/docs/readme.txt"));
                }
            });
            // Waiting for the list to empty, rather than for the first event, lets a second event
            // for the same request show up in the count below.
            return !g_HttpRequestList;
        }));
        // Has to come before the ASSERT, which leaves the test at once on failure and would keep
        // the service installed.
        AsyncRequest_ResetMapService();
        ASSERT_EQ(s_events.size(), 1u) << o.archive;
        EXPECT_EQ(s_events[0]["id"], id);
        EXPECT_EQ(s_events[0]["status"], o.status) << o.archive;
    }
}

class ZipBuiltins : public BuiltinTest {};

TEST_F(ZipBuiltins, MisuseRaisesItsErrors) {
    // Level 12 gives only a console message. The returned object is usable, and the rest of the
    // test works with it.
    RValue zip = Call("zip_create", {Num(12)});
    EXPECT_EQ(Console(), std::vector<std::string>{"zip_create() - compression level must be between 0 and 9 but "
                                                  "specified value was 12 - reverting to default"});
    struct Case {
        const char* name;
        std::vector<RValue> args;
        const char* error;
    } cases[] = {
        {"zip_add_file", {zip, Str("a")}, "zip_add_file() - wrong number of arguments passed to function"},
        {"zip_add_file", {Num(1), Str("a"), Str("b")}, "zip_add_file() - first argument should be zip file object"},
        {"zip_add_file", {zip, Num(1), Str("b")},
         "zip_add_file() - second argument should be path to destination location in zip file"},
        {"zip_add_file", {zip, Str("a"), Num(2)}, "zip_add_file() - third argument should be path to source file"},
        {"zip_save", {zip}, "zip_save() - wrong number of arguments passed to function"},
        {"zip_save", {Num(3), Str("o.zip")}, "zip_save() - first argument should be zip file object"},
        {"zip_save", {zip, Num(3)}, "zip_save() - second argument should be output path"},
    };
    for (Case& c : cases) {
        EXPECT_EQ(Call(c.name, c.args).real, -1) << c.error;
        // Exactly one error per row also shows that Errors hands over its list and empties it, so
        // rows don't affect each other.
        EXPECT_EQ(Errors(), std::vector<std::string>{c.error});
    }
    // Nothing to save: no request, no event.
    EXPECT_EQ(Call("zip_save", {zip, Str("o.zip")}).real, -1);
    EXPECT_EQ(g_HttpRequestList, nullptr);
    // A save in progress takes no new entries and no second save.
    PutSave("a.txt", "x");
    EXPECT_EQ(Call("zip_add_file", {zip, Str("a.txt"), Str("a.txt")}).real, 0);
    // Nothing in this test processes requests, so the save still counts as in progress for the two
    // calls that follow.
    EXPECT_GE(Call("zip_save", {zip, Str("o.zip")}).real, 0);
    EXPECT_EQ(Call("zip_add_file", {zip, Str("b"), Str("b")}).real, -1);
    EXPECT_EQ(Call("zip_save", {zip, Str("o.zip")}).real, -1);
    EXPECT_EQ(Errors(), (std::vector<std::string>{
                            "zip_add_file() - can't add new file as specified zip file is currently being saved",
                            "zip_save() - can't trigger save as a save of the specified zip file is currently in progress"}));
    Call("buffer_async_group_begin", {Str("g")});
    EXPECT_EQ(Call("zip_unzip_async", {Str("x.zip"), Str("d")}).real, -1);
    EXPECT_EQ(Errors(), std::vector<std::string>{"zip_unzip_async() not supported within "
                                                 "buffer_async_group_begin()/buffer_async_group_end() block"});
    EXPECT_EQ(Call("zip_save", {zip, Str("o.zip")}).real, -1);
    // Drops whatever the refused save raised; only its -1 matters here.
    Errors();
    Call("buffer_async_group_end");
    // The accepted save is still queued and has to go before the test ends.
    LoadSave_ClearRequests();
}

}  // namespace
