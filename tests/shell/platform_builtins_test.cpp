// The platform built-ins as scripts call them: their registration in the
// platform group, the stubs, base64 and the digests against Python, url_open
// through a recording spawner, cloud saving, analytics, the pause event and
// the device and OS built-ins with the machine and version put in place.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/hashes.h"
#include "core/memory_manager.h"
#include "data/async_request.h"
#include "data/ds_map.h"
#include "data/ds_tables.h"
#include "net/platform_socket.h"
#include "platform/device_id.h"
#include "platform/device_info.h"
#include "platform/platform_paths.h"
#include "platform/platform_settings.h"
#include "runner/builtin_registration.h"
#include "runner/game_header.h"
#include "runner/runner_startup.h"
#include "shell/device_builtins.h"
#include "shell/platform_builtins.h"
#include "shell/platform_stubs.h"
#include "shell/url_open.h"
#include "support/capture_console.h"
#include "support/error_capture.h"
#include "support/runner_process.h"
#include "support/test_env.h"
#include "value/builtin_registry.h"
#include "value/shared_string.h"
#include "value/variable_names.h"
#include "vm/builtin_variables.h"

namespace {

// The argument lists passed to RecordSpawn, in call order. SetUp clears it, and the url_open test
// clears it again before each case so that a count covers one case.
std::vector<std::vector<std::string>> s_spawned;
// Stands in for the process launcher: it notes the arguments and reports success, so no program
// starts while a test runs.
bool RecordSpawn(const std::vector<std::string>& argv) {
    s_spawned.push_back(argv);
    return true;
}

// Every built-in registered as start-up registers them, the file roots in
// fresh folders, the consoles and the errors captured.
class PlatformBuiltins : public ::testing::Test {
protected:
    // Puts process-wide state into a known shape, so the order matters: the tables are made anew
    // first, then the file roots, then the capturing of output and errors. TearDown undoes what is
    // set here and what single tests change.
    void SetUp() override {
        // Errors are reported directly (and captured here) only while no
        // game's variable tables exist; an earlier test in this process may
        // have made them.
        Variable_FreeTables();
        // An earlier test may have left a function table as well; it goes first, so that the
        // registration that follows starts from an empty one.
        Function_FreeTable();
        InitWFLFunctions();
        m_bundle = Test_MakeTempDir("platform_bundle");
        m_save = Test_MakeTempDir("platform_save");
        Platform_SetBundle(m_bundle);
        Platform_SetSaveArea(m_save);
        // The capture starts after the registration, so whatever that prints does not turn up in a
        // test's Lines().
        m_console = std::make_unique<CaptureConsole>();
        g_ShowErrorWindow = false;
        g_NoDialogs = true;
        // An error still pending from an earlier test is taken and then thrown away with the
        // clear, or the first Errors() here would show it.
        TakeErrors();
        m_errors.clear();
        s_spawned.clear();
        UrlOpen_SetSpawner(RecordSpawn);
    }
    void TearDown() override {
        // Takes an error the test left pending, so that it does not reach the next test in this
        // process.
        TakeErrors();
        // Releases each string and result that Str and Call made during the test; references
        // returned by Call end here.
        for (RValue* v : m_held) {
            RValue_Free(v);
            delete v;
        }
        m_console.reset();
        UrlOpen_SetSpawner(nullptr);
        Device_SetMachine("");
        Device_SetOsDevice(0);
        OS_SetVersionText("");
        Platform_ResetSettings();
        PauseEvent_Reset();
        Clipboard_Reset();
        Function_FreeTable();
        // With an error code, remove_all reports a failure through ec and does not throw out of
        // the teardown.
        std::error_code ec;
        std::filesystem::remove_all(m_bundle, ec);
        std::filesystem::remove_all(m_save, ec);
    }

    // Moves at most one pending error into m_errors. Call does this after each built-in, which is
    // why Errors() lists the messages in the order of the calls.
    void TakeErrors() {
        std::string text;
        if (Test_TakeLastError(&text)) m_errors.push_back(text);
    }
    // Hands over the list and leaves it empty, so each look shows just the errors since the one
    // before.
    std::vector<std::string> Errors() { return std::exchange(m_errors, {}); }

    // Makes a string argument. The heap value in m_held is the one freed in TearDown; tests use
    // the returned copy and must not free it.
    RValue Str(const std::string& text) {
        auto* v = new RValue;
        RValue_CreateString(v, text.c_str());
        m_held.push_back(v);
        return *v;
    }
    static RValue Num(double d) { return RValue_MakeReal(d); }

    // Runs a built-in by its script name, through the same function table the registration filled.
    // The result starts as undefined and stays so if the built-in sets nothing. It lives on the
    // heap until TearDown, so a test may keep the reference while it makes more calls.
    RValue& Call(const char* name, std::vector<RValue> args = {}) {
        auto* result = new RValue(g_undefinedRV);
        m_held.push_back(result);
        int32_t id = -1;
        EXPECT_TRUE(Function_Lookup(name, &id)) << name;
        const BuiltinFunction* fn = Function_Get(id);
        // A name without a function has already failed the check above; returning the undefined
        // result lets the test go on without calling through null.
        if (!fn) return *result;
        // The global names the running built-in just for the length of the call and is null again
        // before the errors are collected.
        g_CurrentBuiltin = fn;
        // One undefined value is added behind the arguments and left out of the count: two
        // arguments make a vector of three and pass 2. A call without arguments thus passes 0 with
        // a pointer to a real element, where an empty vector's data() might be null.
        args.push_back(g_undefinedRV);
        fn->function(result, nullptr, nullptr, int32_t(args.size() - 1), args.data());
        g_CurrentBuiltin = nullptr;
        TakeErrors();
        return *result;
    }
    // Another kind gives a marker text, so a result that is no string cannot pass a comparison
    // with "". A string whose text pointer is null counts as empty.
    static std::string Text(const RValue& v) {
        if (RValue_Kind(&v) != RVK_STRING) return "<not a string>";
        const char* text = SharedString_Text(v.str);
        return text ? text : "";
    }
    // Undefined reads as -999, so a built-in that gives no result cannot pass for one that gives
    // 0. Other kinds are read from the real field unchecked; tests that care about the kind look
    // at RValue_Kind too.
    static double Real(const RValue& v) { return RValue_Kind(&v) == RVK_UNDEFINED ? -999 : v.real; }

    // Writes the bytes as they are, making the parent folders first and replacing a file that
    // exists.
    static void Put(const std::string& path, const std::string& bytes) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
    }

    // The names the platform group registered, in order.
    static std::vector<std::string> QuibNames() {
        std::vector<std::string> names;
        // A span is half open: it covers the ids from first up to, but not including, end. Names
        // are read back by id, so a name registered twice appears twice.
        for (const RegistrationSpan& span : Registration_LastSpans())
            if (std::string(span.label) == "Quib..")
                for (int32_t id = span.first; id < span.end; ++id) names.push_back(Function_Get(id)->name);
        return names;
    }

    std::string m_bundle, m_save;
    std::vector<std::string> m_errors;
    // Owned values. They are held by pointer because a growing vector would move values stored in
    // it and break the references Call has returned.
    std::vector<RValue*> m_held;
    // Held by pointer so that the capture can begin partway through SetUp and end in TearDown.
    std::unique_ptr<CaptureConsole> m_console;

    // The console's lines since the last look (then cleared).
    std::vector<std::string> Lines() {
        // An empty console gives an empty vector, and a last line without a line break still
        // counts as a line.
        std::vector<std::string> lines;
        std::istringstream text(m_console->Text());
        for (std::string line; std::getline(text, line);) lines.push_back(line);
        m_console->Clear();
        return lines;
    }
};

// The group's listed names (tests/fixtures/builtin_groups.txt), in order.
std::vector<std::string> ListedQuibNames() {
    // If the list cannot be opened the result is empty, and the size check of the test that uses
    // it fails.
    std::ifstream in(Test_DataPath("builtin_groups.txt"));
    std::vector<std::string> names;
    std::string line, group;
    while (std::getline(in, line)) {
        // "group " is six characters, so "group Quib.." gives "Quib..", and the lines below belong
        // to that group until the next such line. Blank lines and those starting with # are passed
        // over, and a trailing " *" is cut, so "name *" counts as "name".
        if (line.rfind("group ", 0) == 0) group = line.substr(6);
        else if (group == "Quib.." && !line.empty() && line[0] != '#')
            names.push_back(line.size() > 2 && line.compare(line.size() - 2, 2, " *") == 0 ? line.substr(0, line.size() - 2)
                                                                                          : line);
    }
    return names;
}

// The 29 rows come first, in the listed order, the video player's row
// included; then the hidden language built-ins; then the 54 other platforms'
// names; then the layer built-ins.
TEST_F(PlatformBuiltins, TheGroupRegistersItsRowsInOrder) {
    const std::vector<std::string> listed = ListedQuibNames(), registered = QuibNames();
    ASSERT_EQ(listed.size(), 785u);
    std::vector<std::string> rows;
    for (const std::string& name : listed) {
        // The rows end where the language built-ins begin; the rest of the listed group is not
        // compared name by name.
        if (name == "@@NewWFLObject@@") break;
        rows.push_back(name);
    }
    ASSERT_EQ(rows.size(), 520u);
    ASSERT_GE(registered.size(), rows.size() + 27);
    EXPECT_EQ(std::vector<std::string>(registered.begin(), registered.begin() + rows.size()), rows);
    // With 520 rows, this name sits at index 520 and the last language built-in at 546, which
    // makes 27. The other platforms' names run from 547 to 600, which makes 54, and the first
    // layer built-in is at 601. Adding a row moves them together; adding a name inside a block
    // changes the offsets below.
    EXPECT_EQ(registered[rows.size()], "@@NewWFLObject@@");
    EXPECT_EQ(registered[rows.size() + 26], "@@CopyStatic@@");
    EXPECT_EQ(registered[rows.size() + 27], "win8_livetile_tile_notification");
    EXPECT_EQ(registered[rows.size() + 80], "uwp_device_touchscreen_available");
    EXPECT_EQ(registered[rows.size() + 81].rfind("layer_", 0), 0u);
    // This name is registered under two ids, and the table keeps both.
    EXPECT_EQ(std::count(registered.begin(), registered.end(), "psn_account_id_for_pad"), 2);
}

// Each stub gives its number and does nothing else: no error, no line.
TEST_F(PlatformBuiltins, EveryStubGivesItsNumberAndNothingElse) {
    // Each table function returns its rows and writes their number to the out parameter. The
    // expected counts are exact, so adding a stub, or moving one from the 0 table to the -1 table,
    // means changing them here.
    const struct {
        const PlatformStub* (*table)(int32_t*);
        double value;
        int32_t count;
    } kinds[] = {{PlatformStubs_Zero, 0, 53}, {PlatformStubs_MinusOne, -1, 387}};
    for (const auto& kind : kinds) {
        int32_t count = 0;
        const PlatformStub* stubs = kind.table(&count);
        EXPECT_EQ(count, kind.count);
        for (int32_t i = 0; i < count; ++i) {
            // The same two arguments go to each stub, whatever its name suggests it takes: the
            // number must not depend on them.
            RValue& r = Call(stubs[i].name, {Num(1), Str("x")});
            EXPECT_EQ(RValue_Kind(&r), RVK_NUMBER) << stubs[i].name;
            EXPECT_EQ(r.real, kind.value) << stubs[i].name;
        }
    }
    // Checked once after both tables, since Call has gathered the errors on the way. A failure
    // here shows the message but not which stub caused it.
    EXPECT_TRUE(Errors().empty());
    EXPECT_TRUE(Lines().empty());
}

// The texts as hexadecimal UTF-8 for the tool ("-" for the empty text).
std::string Hex(const std::string& text) {
    // An empty argument would vanish between the blanks of the command line and shift the texts
    // after it, hence the placeholder.
    if (text.empty()) return "-";
    std::string hex;
    char two[3];
    // The bytes are taken as unsigned: where char is signed, 0xC3 would widen to ffffffc3 and be
    // cut to "ff" by the three-byte buffer.
    for (unsigned char c : text) {
        snprintf(two, sizeof two, "%02x", c);
        hex += two;
    }
    return hex;
}

TEST_F(PlatformBuiltins, DigestsAndBase64AgreeWithPython) {
    // The texts cover one to four byte UTF-8 characters, two of them beyond 16 bits (U+1F600 and
    // U+10348), and one text longer than a digest block: 200 bytes are three blocks of 64 and 8
    // more.
    const std::vector<std::string> texts = {
        "", "abc", "The quick brown fox", "h\xC3\xA9llo", "\xE2\x82\xAC 5", "\xF0\x9F\x98\x80 smile",
        "a\xF0\x90\x8D\x88z\xC3\xBF", std::string(200, 'q'),
    };
    std::string arguments;
    for (const std::string& t : texts) arguments += " " + Hex(t);
    // One run of the tool serves all the texts. Its answer is read as blank-separated words, five
    // for each text in the order of the arguments.
    std::istringstream python(RunnerProcess_RunTool("platform_reference.py", "texts" + arguments));
    for (const std::string& t : texts) {
        std::string md5, sha1, md5u, sha1u, b64;
        // Stops the test when a word is missing, as the words after it would be matched with the
        // wrong text.
        ASSERT_TRUE(python >> md5 >> sha1 >> md5u >> sha1u >> b64) << Hex(t);
        // Reading with >> cannot yield an empty word, so the tool too writes "-" for an empty
        // result.
        if (b64 == "-") b64.clear();
        EXPECT_EQ(Text(Call("md5_string_utf8", {Str(t)})), md5) << Hex(t);
        EXPECT_EQ(Text(Call("sha1_string_utf8", {Str(t)})), sha1) << Hex(t);
        EXPECT_EQ(Text(Call("md5_string_unicode", {Str(t)})), md5u) << Hex(t);
        EXPECT_EQ(Text(Call("sha1_string_unicode", {Str(t)})), sha1u) << Hex(t);
        const std::string encoded = Text(Call("base64_encode", {Str(t)}));
        EXPECT_EQ(encoded, b64) << Hex(t);
        EXPECT_EQ(Text(Call("base64_decode", {Str(encoded)})), t) << Hex(t);
    }
    // "abc" as 16-bit units is the six bytes 61 00 62 00 63 00.
    MD5Context ctx;
    // Hashing the bytes directly, apart from the tool, pins down that the low byte of a unit comes
    // first and that no closing zero is hashed.
    MD5_Init(&ctx);
    const uint8_t units[6] = {0x61, 0, 0x62, 0, 0x63, 0};
    MD5_Update(&ctx, units, 6);
    MD5_Final(&ctx);
    char* digest = MD5_DigestText(&ctx);
    EXPECT_EQ(Text(Call("md5_string_unicode", {Str("abc")})), digest);
    // The digest text belongs to the caller and goes back through MEM_FREE.
    MEM_FREE(digest);
    // Decoding stops at a zero byte and at the first character outside the alphabet.
    EXPECT_EQ(Text(Call("base64_decode", {Str("AGE=")})), "");
    // YWJj is "abc" and ZGVm is "def"; the "!" between them ends the decoding, so just the first
    // three letters come out. AGE= above is the bytes 00 61, and its leading zero leaves an empty
    // text.
    EXPECT_EQ(Text(Call("base64_decode", {Str("YWJj!ZGVm")})), "abc");
    EXPECT_TRUE(Errors().empty());
}

TEST_F(PlatformBuiltins, FileDigestsReadTheSaveAreaThenTheBundle) {
    // The length is given because the text holds a zero byte: 5 + 1 + 5 = 11. A digest that
    // stopped at the zero would cover "saved" alone and differ from the tool's.
    Put(m_save + "/saved.bin", std::string("saved\0bytes", 11));
    Put(m_bundle + "/shipped.txt", "shipped with the game\n");
    Put(m_bundle + "/both.txt", "the bundle's");
    // The same name with other bytes in each root: the reference below is taken from the save
    // area's copy, so looking in the bundle first would fail.
    Put(m_save + "/both.txt", "the save area's");
    const std::string python = RunnerProcess_RunTool(
        "platform_reference.py", "files '" + m_save + "/saved.bin' '" + m_bundle + "/shipped.txt' '" + m_save +
                                     "/both.txt'");
    std::istringstream lines(python);
    for (const char* name : {"saved.bin", "shipped.txt", "both.txt"}) {
        std::string md5, sha1;
        ASSERT_TRUE(lines >> md5 >> sha1) << python;
        EXPECT_EQ(Text(Call("md5_file", {Str(name)})), md5) << name;
        EXPECT_EQ(Text(Call("sha1_file", {Str(name)})), sha1) << name;
    }
    // Names that lead out of the save area and the bundle are refused like missing ones.
    const std::string outside = Test_MakeTempDir("platform_outside");
    Put(outside + "/secret.txt", "not the game's");
    // The relative form reaches the file when Test_MakeTempDir puts its folders side by side; the
    // absolute path in the list below does not depend on that.
    const std::string escape = "../" + std::filesystem::path(outside).filename().string() + "/secret.txt";
    for (const std::string& name : {std::string("missing.txt"), escape, outside + "/secret.txt"}) {
        // A refused or missing file gives an empty text, not the digest of empty input, and the
        // check at the end expects no error either.
        EXPECT_EQ(Text(Call("md5_file", {Str(name)})), "") << name;
        EXPECT_EQ(Text(Call("sha1_file", {Str(name)})), "") << name;
    }
    std::error_code ec;
    std::filesystem::remove_all(outside, ec);
    EXPECT_TRUE(Errors().empty());
}

TEST_F(PlatformBuiltins, UrlOpenHandsOnPagesAndTheGamesFilesOnly) {
    // This name looks like a URL with the scheme "c", yet it is a saved file and must be found as
    // one.
    Put(m_save + "/c:my notes.txt", "a drive-letter name");
    // Bundle names are looked up in lower case with blanks as "_".
    Put(m_bundle + "/manual_page.html", "<p>");
    const std::string protocolMissing =
        "Protocol missing from URL. Should start with http, https, mailto etc or reference a saved or included file.";
    const std::string unsupported = "Requested URI protocol is not supported.";
    const struct {
        const char* text;
        std::string opened;  // "" when nothing is opened
        std::string error;
    } cases[] = {
        {"https://example.com/a?b=c", "https://example.com/a?b=c", ""},
        {"HTTP://example.com", "HTTP://example.com", ""},
        {"mailto:someone@example.com", "mailto:someone@example.com", ""},
        {"c:my notes.txt", "file://" + m_save + "/c%3Amy%20notes.txt", ""},
        {"Manual Page.html", "file://" + m_bundle + "/manual_page.html", ""},
        {"javascript:alert(1)", "", unsupported},
        {"JavaScript:alert(1)", "", unsupported},
        {"file:///etc/passwd", "", unsupported},
        {"FILE:/etc/passwd", "", unsupported},
        {"ftp://example.com", "", unsupported},
        {"nothing.txt", "", protocolMissing},
        {"c:missing.txt", "", protocolMissing},
    };
    for (const auto& c : cases) {
        s_spawned.clear();
        RValue& r = Call("url_open", {Str(c.text)});
        // The result is 0 whether or not something was opened, so a script learns of a refusal
        // through the error alone.
        EXPECT_EQ(Real(r), 0) << c.text;
        const std::vector<std::string> errors = Errors();
        if (c.opened.empty()) {
            EXPECT_TRUE(s_spawned.empty()) << c.text;
        } else {
            ASSERT_EQ(s_spawned.size(), 1u) << c.text;
            // The URL is an argument of its own and not part of a command line, so its characters
            // need no quoting.
            EXPECT_EQ(s_spawned[0], (std::vector<std::string>{"xdg-open", c.opened}));
        }
        if (c.error.empty()) {
            EXPECT_TRUE(errors.empty()) << c.text << ": " << (errors.empty() ? "" : errors[0]);
        } else {
            ASSERT_EQ(errors.size(), 1u) << c.text;
            EXPECT_NE(errors[0].find(c.error), std::string::npos) << errors[0];
        }
    }
    // The other forms use their first argument; the checks of url_open.
    s_spawned.clear();
    Call("url_open_ext", {Str("https://a.example"), Str("_blank")});
    Call("url_open_full", {Str("https://b.example"), Str("_blank"), Str("")});
    EXPECT_EQ(s_spawned.size(), 2u);
    // The answer is "localhost" whatever URL is passed or was opened before.
    EXPECT_EQ(Text(Call("url_get_domain", {Str("https://x.example")})), "localhost");
    Call("url_open", {Str("https://a.example"), Num(1)});
    Call("url_open", {Num(5)});
    const std::vector<std::string> errors = Errors();
    // One error for each bad call, in call order: the surplus argument first, then the number
    // given as a URL.
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_NE(errors[0].find("Illegal argument count"), std::string::npos) << errors[0];
    EXPECT_NE(errors[1].find("Illegal argument type"), std::string::npos) << errors[1];
    // Without a display nothing is opened: the URL is logged.
    UrlOpen_SetSpawner(nullptr);
    s_spawned.clear();
    // Drops what was printed so far, so that the single line counted below comes from the next
    // call.
    Lines();
    Call("url_open", {Str("https://example.com")});
    EXPECT_TRUE(s_spawned.empty());
    const std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("https://example.com"), std::string::npos);
}

TEST_F(PlatformBuiltins, CloudSavesTakeTheNextRequestIdAndMakeNoRequest) {
    Put(m_bundle + "/level.dat", "level");
    // Read before the first call. If the counter stands at 7, all three calls give 7 and it is
    // still 7 afterwards, because no request is made to use the id up.
    const int32_t next = g_HttpRequestNextId;
    EXPECT_EQ(Real(Call("cloud_string_save", {Str("data"), Str("slot 1")})), next);
    EXPECT_EQ(Real(Call("cloud_file_save", {Str("level.dat"), Str("slot 2")})), next);
    EXPECT_EQ(Real(Call("cloud_synchronise")), next);
    EXPECT_EQ(g_HttpRequestNextId, next);
    EXPECT_TRUE(Errors().empty());
    Lines();
    // A file that cannot be read gives 0 in place of an id, and a console line in place of a
    // script error.
    EXPECT_EQ(Real(Call("cloud_file_save", {Str("absent.dat"), Str("slot 3")})), 0);
    EXPECT_EQ(Lines(), (std::vector<std::string>{"ERROR!!! :: Failed to open file: absent.dat"}));
    Call("cloud_string_save", {Num(1), Num(2)});
    Call("cloud_string_save", {Str("only one")});
    EXPECT_EQ(Errors(), (std::vector<std::string>{"Illegal argument type", "Illegal argument count"}));
}

// A finished request of a platform that has a cloud: the description in
// the first bytes, the answer after it.
TEST_F(PlatformBuiltins, TheCloudCompletionMapsTheRequest) {
    // The three flags are 0 or 1 and say which map entries must hold a string for that status.
    struct Case {
        int32_t status;
        double errorIsText, resultIsText, descriptionIsText;
    };
    // Status 0 brings the answer and the description, -1 the error text alone, and 2 the
    // description alone. The map has five entries in each case.
    for (const Case& c : {Case{0, 0, 1, 1}, Case{-1, 1, 0, 0}, Case{2, 0, 0, 1}}) {
        // Records join the request list as they are made; clearing the list deletes them.
        auto* record = new HTTP_REQ_CONTEXT("cloud", 0, CloudFuncAsync, nullptr, reinterpret_cast<void*>(intptr_t{6}),
                                            false);
        // The user context 6 above is the length of "slot 1": the first 6 bytes are the
        // description and the remaining 10, "saved text", the answer.
        const char bytes[] = "slot 1saved text";
        record->m_pData = static_cast<uint8_t*>(MEM_ALLOC(sizeof bytes));
        memcpy(record->m_pData, bytes, sizeof bytes);
        // The closing zero is stored but not counted: 17 bytes in the buffer, 16 received.
        record->m_Received = int32_t(sizeof bytes - 1);
        record->m_HttpStatus = c.status;
        record->m_Id = 42;
        int32_t map = -1;
        EXPECT_EQ(CloudFuncAsync(record, record->m_pUserContext, &map), 67);
        // The record is gone before a value is read, so the map may not lean on it.
        LoadSave_ClearRequests();
        CDS_Map* m = DsMap_GetByIndex(map);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->Size(), 5);
        // Looks an entry up with a temporary key and gives undefined when there is none. The value
        // is the map's own, so it is read before the map is destroyed and is not freed here.
        auto value = [&](const char* key) {
            RValue k;
            RValue_CreateString(&k, key);
            DsMapEntry* e = m->Find(&k);
            RValue_Free(&k);
            return e ? e->value : g_undefinedRV;
        };
        auto isText = [&](const char* key) {
            RValue v = value(key);
            return RValue_Kind(&v) == RVK_STRING;
        };
        EXPECT_EQ(value("id").real, 42);
        EXPECT_EQ(value("status").real, c.status);
        EXPECT_EQ(isText("errorString"), c.errorIsText != 0) << c.status;
        EXPECT_EQ(isText("resultString"), c.resultIsText != 0) << c.status;
        EXPECT_EQ(isText("description"), c.descriptionIsText != 0) << c.status;
        if (c.status == 0) {
            EXPECT_EQ(Text(value("resultString")), "saved text");
            EXPECT_EQ(Text(value("description")), "slot 1");
        }
        DsMap_DestroyByIndex(map);
    }
}

TEST_F(PlatformBuiltins, AnalyticsPairsAreCheckedAfterAllOfThem) {
    const std::string malformed = "malformed analytics parameter must be string, number pair";
    Call("analytics_event", {Str("level_start")});
    // Ten is paired with "points", and the last text has no partner. A leftover argument is passed
    // over without an error, as is the lone number in the next call.
    Call("analytics_event_ext", {Str("score"), Str("points"), Num(10), Str("unpaired")});
    Call("analytics_event_ext", {Str("score"), Num(1)});
    EXPECT_TRUE(Errors().empty());
    Call("analytics_event_ext", {Str("score"), Num(1), Num(2)});
    // The first pair is bad and the second good: the good one does not hide the fault, and the
    // call reports it once.
    Call("analytics_event_ext", {Str("score"), Str("k"), Str("v"), Str("k2"), Num(2)});
    EXPECT_EQ(Errors(), (std::vector<std::string>{malformed, malformed}));
}

TEST_F(PlatformBuiltins, APauseIsSeenForExactlyOneFrame) {
    EXPECT_EQ(Real(Call("os_is_paused")), 0);
    Lines();
    // The signal merely leaves a request; PauseEvent_Update, run once a frame, turns it into a
    // pause and on its next run ends it.
    Platform_SignalPauseEvent();
    EXPECT_EQ(Real(Call("os_is_paused")), 0) << "not before the frame's step";
    PauseEvent_Update();
    EXPECT_EQ(Real(Call("os_is_paused")), 1);
    PauseEvent_Update();
    EXPECT_EQ(Real(Call("os_is_paused")), 0);
    // A further step with nothing pending prints nothing, so the two lines below are the whole
    // output.
    PauseEvent_Update();
    EXPECT_EQ(Lines(), (std::vector<std::string>{"Pause event has been registered for this frame",
                                                 "Pause event has been unregistered"}));
}

TEST_F(PlatformBuiltins, SmallWorkingBuiltins) {
    const double first = Real(Call("get_timer"));
    // Two readings may fall on the same tick, so equal values pass.
    EXPECT_GE(Real(Call("get_timer")), first);
    EXPECT_EQ(Real(Call("code_is_compiled")), 0);
    EXPECT_EQ(Text(Call("extension_stubfunc_string")), "");
    // The switch works the other way round from its argument: 0 turns g_ReleaseChecks on and 1
    // turns it off.
    Call("wfl_release_mode", {Num(0)});
    EXPECT_TRUE(g_ReleaseChecks);
    Call("wfl_release_mode", {Num(1)});
    EXPECT_FALSE(g_ReleaseChecks);
    EXPECT_EQ(RValue_Kind(&Call("shop_leave_rating", {Str("Rate#us"), Str("Yes"), Str("No"), Str("https://x")})),
              RVK_UNDEFINED);
    EXPECT_TRUE(Errors().empty());
}

// Reads a built-in variable through its getter.
double Variable(const char* name) {
    const BuiltinVariable* v = Variable_BuiltIn_Get(Variable_BuiltIn_Find(name));
    EXPECT_NE(v, nullptr) << name;
    // An unknown name has failed the check above and gives -999, a value none of the callers
    // expect.
    if (!v) return -999;
    RValue out = g_undefinedRV;
    v->getter(nullptr, int32_t(0x80000000), &out);
    EXPECT_EQ(v->setter, nullptr) << name << " is read-only";
    return out.real;
}

TEST_F(PlatformBuiltins, TheDeviceAsTheMachineAndVersionMakeIt) {
    // Variable() reads through the table built here, which the last line of the test frees again.
    Variable_BuiltIn_Init();
    Device_SetMachine("iPhone10,3");
    OS_SetVersionText("16.1");
    // Each change of machine below is followed by this call before anything is read; keep that
    // order when adding a device.
    Device_ViewCreated();
    EXPECT_EQ(Variable("os_type"), 3);
    EXPECT_EQ(Variable("os_device"), 14);
    // The major version is shifted up by 24 bits and the minor by 12: 16 * 16777216 + 1 * 4096 =
    // 268439552 for "16.1".
    EXPECT_EQ(Variable("os_version"), 268439552);
    EXPECT_EQ(Variable("os_browser"), -1);
    EXPECT_EQ(Real(Call("display_get_dpi_x")), 458);
    EXPECT_EQ(Real(Call("display_get_dpi_y")), 458);
    Device_SetMachine("iPad2,4");
    Device_ViewCreated();
    EXPECT_EQ(Variable("os_device"), 2);
    EXPECT_EQ(Real(Call("display_get_dpi_x")), 132);
    // A model number far beyond the real ones, to show what an unlisted phone gets: device 1 and
    // 326 dots per inch.
    Device_SetMachine("iPhone42,1");
    Device_ViewCreated();
    EXPECT_EQ(Variable("os_device"), 1);
    EXPECT_EQ(Real(Call("display_get_dpi_x")), 326);
    EXPECT_EQ(Real(Call("display_get_dpi_y")), 326);
    for (const char* name : {"device_get_tilt_x", "device_get_tilt_y", "device_get_tilt_z", "device_is_keypad_open",
                             "Quib_IsKeypadOpen", "os_request_permission", "os_check_permission"})
        EXPECT_EQ(Real(Call(name, {Str("p")})), 0) << name;
    Variable_BuiltIn_Free();
}

// The tilt is the accelerometer's last answer, kept while it is silent; 0
// before the first and without one.
float s_standInAcceleration[3];
bool s_standInAnswers = false;
bool StandInAccelerometer(float xyz[3]) {
    if (s_standInAnswers) std::copy(s_standInAcceleration, s_standInAcceleration + 3, xyz);
    return s_standInAnswers;
}

TEST_F(PlatformBuiltins, TheTiltIsTheAccelerometersLastReading) {
    const auto tilt = [this] {
        return std::vector<double>{Real(Call("device_get_tilt_x")), Real(Call("device_get_tilt_y")),
                                   Real(Call("device_get_tilt_z"))};
    };
    Device_SetTiltReader(StandInAccelerometer);
    s_standInAnswers = false;
    EXPECT_EQ(tilt(), (std::vector<double>{0, 0, 0}));
    s_standInAnswers = true;
    // These fractions are exact in binary, so the float readings compare equal to the doubles
    // below.
    s_standInAcceleration[0] = 0.5f, s_standInAcceleration[1] = -0.25f, s_standInAcceleration[2] = -1;
    EXPECT_EQ(tilt(), (std::vector<double>{0.5, -0.25, -1}));
    s_standInAnswers = false;
    s_standInAcceleration[0] = 9;
    EXPECT_EQ(tilt(), (std::vector<double>{0.5, -0.25, -1}));
    Device_SetTiltReader(nullptr);
    EXPECT_EQ(tilt(), (std::vector<double>{0, 0, 0}));
}

TEST_F(PlatformBuiltins, OrientationLocksAndPowerSaving) {
    // The answer is a bit mask. No lock allows all four orientations, 1 + 2 + 4 + 8 = 15; a lock
    // by the first argument leaves 2, and one by the second leaves 4.
    Call("os_set_orientation_lock", {Num(0), Num(0)});
    EXPECT_EQ(Platform_AllowedOrientations(), 15);
    Call("os_set_orientation_lock", {Num(1), Num(0)});
    EXPECT_EQ(Platform_AllowedOrientations(), 2);
    Call("os_set_orientation_lock", {Num(0), Num(1)});
    EXPECT_EQ(Platform_AllowedOrientations(), 4);
    Call("os_lock_orientation", {Num(1)});  // the window is landscape
    EXPECT_EQ(Platform_AllowedOrientations(), 2);
    // With both portrait options set, releasing the lock gives 4 + 8 = 12, where the call without
    // any lock above gave 15.
    g_OptionsFile.orientPortrait = g_OptionsFile.orientPortraitFlipped = true;
    Call("os_lock_orientation", {Num(0)});  // back to the options file's
    EXPECT_EQ(Platform_AllowedOrientations(), 12);
    // The options are process-wide and TearDown does not touch them, so the test puts the defaults
    // back itself.
    g_OptionsFile = OptionsFileState{};
    Call("os_powersave_enable", {Num(0)});
    EXPECT_FALSE(Platform_IdleTimerEnabled());
    Call("os_powersave_enable", {Num(1)});
    EXPECT_TRUE(Platform_IdleTimerEnabled());
    EXPECT_TRUE(Errors().empty());
}

TEST_F(PlatformBuiltins, NetworkStateForEachAttempt) {
    // The expected answer comes from the machine's own state, so the test passes with a network or
    // without one.
    const bool connected = Network_GetStatus() == 2;
    for (std::vector<RValue> args : {std::vector<RValue>{}, {Num(0)}, {Num(3)}}) {
        RValue& r = Call("os_is_network_connected", args);
        EXPECT_EQ(RValue_Kind(&r), RVK_BOOL);
        EXPECT_EQ(r.real != 0, connected);
    }
    EXPECT_TRUE(Errors().empty());
    // An attempt value of 4 is refused: the result is still a boolean but false, even on a
    // connected machine, and the error names the value.
    RValue& r = Call("os_is_network_connected", {Num(4)});
    EXPECT_EQ(RValue_Kind(&r), RVK_BOOL);
    EXPECT_EQ(r.real, 0);
    EXPECT_EQ(Errors(),
              (std::vector<std::string>{"os_is_network_connected called with unsupported attempt_connection parameter (4)"}));
}

TEST_F(PlatformBuiltins, TheInfoMapLanguageRegionAndConfiguration) {
    // A fixed id makes the "udid" entry predictable; it is cleared again further down.
    Platform_SetDeviceId("00112233445566778899aabbccddeeff");
    const int32_t map = int32_t(Real(Call("os_get_info")));
    CDS_Map* m = DsMap_GetByIndex(map);
    ASSERT_NE(m, nullptr);
    std::vector<std::string> keys;
    // The keys are collected and then searched, so the test does not depend on the map's order.
    m->ForEach([&](const DsMapEntry* e) { keys.push_back(Text(e->key)); });
    for (const char* key : {"name", "systemName", "systemVersion", "model", "localisedModel", "uiIdiom", "platform",
                            "hwModel", "freeDiskSpace", "totalDiskSpace", "cpuFrequency", "busFrequency", "cpuCount",
                            "totalMemory", "userMemory", "maxSocketBufferSize", "udid", "is64bit"})
        EXPECT_NE(std::find(keys.begin(), keys.end(), key), keys.end()) << key;
    EXPECT_EQ(keys.size(), 18u) << "no graphics device here: no GL entries";
    RValue key;
    RValue_CreateString(&key, "udid");
    EXPECT_EQ(Text(m->Find(&key)->value), "00112233445566778899aabbccddeeff");
    RValue_Free(&key);
    // Each call makes a map that the caller has to destroy, as a script would.
    DsMap_DestroyByIndex(map);
    Platform_SetDeviceId("");
    // Language and region depend on the machine, so they are compared with the functions that find
    // them and not with fixed texts.
    EXPECT_EQ(Text(Call("os_get_language")), OS_GetLanguage());
    EXPECT_EQ(Text(Call("os_get_region")), OS_GetRegion());
    EXPECT_EQ(Text(Call("os_get_config")), g_GameHeader.gameName ? g_GameHeader.gameName : "");
}

TEST_F(PlatformBuiltins, TheClipboardWithoutAWindowIsKeptInMemory) {
    // Before anything is copied the text is undefined, not "", which sets an empty clipboard apart
    // from an empty text.
    EXPECT_EQ(RValue_Kind(&Call("clipboard_get_text")), RVK_UNDEFINED);
    EXPECT_EQ(Real(Call("clipboard_has_text")), 0);
    EXPECT_EQ(Real(Call("clipboard_set_text", {Str("copied \xE2\x82\xAC")})), 0);
    EXPECT_EQ(Real(Call("clipboard_has_text")), 1);
    EXPECT_EQ(Text(Call("clipboard_get_text")), "copied \xE2\x82\xAC");
}

}  // namespace
