// Call tables, the platform-method call's marshalling, and the external-
// function table with its declared prototypes (against a real library copied
// into a bundle folder).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/console.h"
#include "extension/extension_binding.h"
#include "extension/extension_records.h"
#include "platform/platform_paths.h"
#include "runner/command_line.h"
#include "support/game_builder.h"
#include "support/test_env.h"
#include "value/rvalue.h"
#include "value/shared_string.h"

namespace {

// Checks how calls from a game reach native code by two routes: extension functions, looked up by
// id and passed to a platform method, and functions of a shared library, defined by name and
// signature. For the first route LoadDescription builds a game file from text, loads its EXTN
// chunk and prepares the call tables; a test then calls by id and looks at the result and at
// s_seen, where FakeMethod records what arrived. s_reply, set before the call, decides what
// FakeMethod gives back. For the second route a library is copied into a temporary bundle folder
// and has to be allowed before anything can be defined. The fixture installs the fake and
// afterwards releases the tables and resets every switch.
void LoadDescription(const std::string& description) {
    GameBuilder game;
    std::string error;
    ASSERT_TRUE(GameBuilder_ParseText("header name=Ext\n" + description, &game, &error)) << error;
    const std::vector<uint8_t> file = game.Build();
    const uint32_t header = game.layout.chunkOffsets.at("EXTN");
    uint32_t size = 0;
    // A chunk starts with four bytes of name and four of size, so the size is at offset 4 and the
    // contents at 8. Copying the bytes makes the read independent of alignment.
    memcpy(&size, file.data() + header + 4, 4);
    // The loader receives pointers into this buffer, so it outlives the function. The next call
    // replaces the contents, which is why the tables are released between tests.
    static std::vector<uint8_t> kept;
    kept = file;
    ASSERT_TRUE(Extension_LoadChunk(kept.data() + header + 8, size, kept.data(), kept.size()));
    Extension_Prepare();
}

// What the platform saw of the last call.
struct SeenCall {
    std::string className, methodName;
    // Stays -1 until a call is recorded, which tells "no call" from a call without arguments.
    int32_t argc = -1;
    std::vector<std::string> texts;
    std::vector<double> reals;
    int calls = 0;
};
SeenCall s_seen;
// A third case is the text "(nothing)", for which FakeMethod leaves all its outputs untouched.
std::string s_reply;  // a text result when not empty, else the number 2.5

void FakeMethod(const ExtensionMethodCall& call, double* number, std::string* text, bool* isText) {
    // Replaces the whole record, so no text or number of an earlier call remains; only the call
    // count is carried on, read before the assignment overwrites it.
    s_seen = SeenCall{call.className, call.methodName, call.argc, {}, {}, s_seen.calls + 1};
    // One slot more than the sixteen arguments a call can carry, so a test can see that the last
    // one stays unused.
    for (int i = 0; i < 17; ++i) {
        // A null slot is recorded as "(null)", because a std::string cannot be made from a null
        // pointer.
        s_seen.texts.push_back(call.texts[i] ? call.texts[i] : "(null)");
        s_seen.reals.push_back(call.reals[i]);
    }
    if (s_reply == "(nothing)") return;
    if (s_reply.empty()) {
        *number = 2.5;
    } else {
        *text = s_reply;
        *isText = true;
    }
}

class ExtensionBinding : public ::testing::Test {
protected:
    void SetUp() override {
        g_DebugConsole = g_NullConsole;
        Extension_SetPlatformServices({FakeMethod});
        s_seen = {};
        s_reply.clear();
    }
    // These settings are process-wide, so a switch left on would change the outcome of later
    // tests. The tables go first, while the platform services are still installed.
    void TearDown() override {
        Extension_ReleaseAll();
        Extension_SetPlatformServices({});
        External_SetLibrariesAllowed(false);
        g_RunnerSwitches.noExtensionCalls = false;
        Platform_SetBundle("");
    }
};

TEST_F(ExtensionBinding, WithoutAChunkNothingIsBound) {
    Extension_ReleaseAll();
    RValue result = RValue_MakeUndefined();
    // Covers an id below the range, the first ids and one far beyond it. A refused call returns
    // false and must leave result undefined, as checked next.
    for (int32_t id : {-1, 0, 1, 500})
        EXPECT_FALSE(Extension_CallWithBoundArgs(nullptr, nullptr, id, 0, nullptr, &result));
    EXPECT_EQ(RValue_Kind(&result), RVK_UNDEFINED);
    EXPECT_EQ(Extension_FindFunctionByName("anything"), -1);
    EXPECT_TRUE(Extension_Initialize());
    EXPECT_TRUE(Extension_Finalize());
}

TEST_F(ExtensionBinding, TablesCoverEveryIdAndBindOnlyNativeFiles) {
    LoadDescription(
        "extension pkg Tools 1 ExtTest\n"
        "extension_file tools.ext - -\n"
        "extension_function three 3 three: 2\n"
        "extension_function seven 7 seven: 2\n"
        "extension_function negative -2 neg: 2\n"
        "extension_file lib.wfl - -\n"
        "extension_function scripted 9 - 2\n"
        "extension QuibWorks Hidden 1 Hidden\n"
        "extension_file hidden.ext - -\n"
        "extension_function hidden 40 hidden: 2\n");
    // The "wfl" file counts for the maximum; the QuibWorks package does not.
    EXPECT_EQ(Extension_MaxId(), 9);
    // Each id up to the maximum has an entry, gaps included. Only 3 and 7 give 2; id 9 raises the
    // maximum to 9 but gives -1 like the gaps.
    for (int32_t id = 0; id <= 9; ++id)
        EXPECT_EQ(Extension_CallKind(id), id == 3 || id == 7 ? 2 : -1) << id;
    EXPECT_EQ(Extension_FindFunctionByName("seven"), 7);
    // The function exists in the description with id -2, but the search gives -1, the same as for
    // an unknown name.
    EXPECT_EQ(Extension_FindFunctionByName("negative"), -1);
    EXPECT_EQ(Extension_FindFunctionByName("hidden"), 40);  // found, but never callable
    RValue result = RValue_MakeUndefined();
    // Id 4 is a gap inside the table and 40 lies beyond the maximum of 9; both must be refused
    // without touching result.
    EXPECT_FALSE(Extension_CallWithBoundArgs(nullptr, nullptr, 4, 0, nullptr, &result));
    EXPECT_FALSE(Extension_CallWithBoundArgs(nullptr, nullptr, 40, 0, nullptr, &result));
    EXPECT_EQ(RValue_Kind(&result), RVK_UNDEFINED);
    EXPECT_TRUE(Extension_CallWithBoundArgs(nullptr, nullptr, 7, 0, nullptr, &result));
    EXPECT_EQ(s_seen.className, "ExtTest");
    // The method name is the one given after the id in the description, with its colon, and not
    // the plain function name.
    EXPECT_EQ(s_seen.methodName, "seven:");
    EXPECT_EQ(result.real, 2.5);
}

TEST_F(ExtensionBinding, ArgumentsTravelInTheirSlotsAndResultsComeBackAsStringsOrNumbers) {
    LoadDescription(
        "extension pkg Tools 1 ExtTest\n"
        "extension_file tools.ext - -\n"
        "extension_function f 1 f: 1 1 1 1\n");
    RValue args[5];
    RValue_CreateString(&args[0], "a");
    RValue_CreateString(&args[1], "b");
    RValue_CreateString(&args[2], "c");
    // A raw pointer and a bool follow the three strings, so both kinds of slot are used within one
    // call.
    args[3] = RValue_MakePtr(const_cast<char*>("raw"));
    args[4] = RValue_MakeBool(true);
    s_reply = "text back";
    RValue result = RValue_MakeUndefined();
    ASSERT_TRUE(Extension_CallWithBoundArgs(nullptr, nullptr, 1, 5, args, &result));
    EXPECT_EQ(s_seen.argc, 5);
    EXPECT_EQ(s_seen.texts[0], "a");
    EXPECT_EQ(s_seen.texts[2], "c");
    EXPECT_EQ(s_seen.texts[3], "raw");  // a ptr goes in the text slot
    EXPECT_EQ(s_seen.texts[4], "(null)");
    // Argument i uses index i in both arrays, and the slot of the other kind stays empty: the
    // string at 0 leaves reals[0] at 0, and the bool at 4 arrives as reals[4] = 1 with a null
    // text.
    EXPECT_EQ(s_seen.reals[0], 0);
    EXPECT_EQ(s_seen.reals[4], 1);
    ASSERT_EQ(RValue_Kind(&result), RVK_STRING);
    EXPECT_STREQ(SharedString_Text(result.str), "text back");
    // A method that gives nothing: the number 0.
    s_reply = "(nothing)";
    ASSERT_TRUE(Extension_CallWithBoundArgs(nullptr, nullptr, 1, 0, nullptr, &result));
    // result still held the string of the previous call, so the number shows that it was written
    // anew.
    EXPECT_EQ(RValue_Kind(&result), RVK_NUMBER);
    EXPECT_EQ(result.real, 0);
    // Past sixteen arguments only the first sixteen pass.
    std::vector<RValue> many(20, RValue_MakeReal(1));
    // Twenty values of 1 go in. An argc of 16 and a 0 at index 16 show that the seventeenth was
    // neither counted nor copied.
    ASSERT_TRUE(Extension_CallWithBoundArgs(nullptr, nullptr, 1, 20, many.data(), &result));
    EXPECT_EQ(s_seen.argc, 16);
    EXPECT_EQ(s_seen.reals[16], 0);
    for (RValue& a : args) RValue_Free(&a);
}

// ---- external functions ----

std::string BundleWithLibrary(const char* tag) {
    // Each caller gets a folder of its own, and the copy has the plain name that the tests pass to
    // External_Define.
    const std::string bundle = Test_MakeTempDir(tag);
    std::filesystem::copy_file(WF_EXT_EXTERNAL_SO, bundle + "/libexternal.so");
    chmod((bundle + "/libexternal.so").c_str(), 0755);
    return bundle;
}

TEST_F(ExtensionBinding, ExternalDefinitionsNeedTheHostSwitch) {
    Platform_SetBundle(BundleWithLibrary("ext_define_off"));
    const int32_t none[1] = {0};
    // The library is in place and the name exists, so only the switch, which is off here, can be
    // the reason for -1.
    EXPECT_EQ(External_Define("libexternal.so", "ext_f1", 0, 0, none, false), -1);
    RValue result = RValue_MakeUndefined();
    // Passing on the -1 of a failed definition is harmless for a script: the result becomes the
    // number 0. Index 0, tried next, has no entry either.
    External_Call(nullptr, nullptr, -1, 0, nullptr, &result);
    EXPECT_EQ(RValue_Kind(&result), RVK_NUMBER);
    EXPECT_EQ(result.real, 0);
    External_Call(nullptr, nullptr, 0, 0, nullptr, &result);
    EXPECT_EQ(result.real, 0);
}

TEST_F(ExtensionBinding, ExternalFunctionsAreCalledThroughTheirSignature) {
    Platform_SetBundle(BundleWithLibrary("ext_define_on"));
    External_SetLibrariesAllowed(true);
    RValue text;
    RValue_CreateString(&text, "A");  // 65
    RValue text2;
    RValue_CreateString(&text2, "C");  // 67
    // Each row gives a signature, its arguments and the expected result, which is text when the
    // last field is not null. The numbers agree with 65 + 2 x 3 = 71 for "A", 2, 3 and with 67 -
    // 65 + 0.5 = 2.5 for "C", "A", 0.5, so exchanging the two texts would show.
    const struct {
        const char* name;
        std::vector<int32_t> kinds;  // 1 text
        bool textResult;
        std::vector<RValue> args;
        double number;
        const char* text;
    } cases[] = {
        {"ext_f1121", {1, 0, 0}, false, {text, RValue_MakeReal(2), RValue_MakeReal(3)}, 71, nullptr},
        {"ext_f11", {0}, false, {RValue_MakeReal(1)}, 1.5, nullptr},
        {"ext_f22", {1}, true, {text}, 0, "<A>"},
        {"ext_f2", {}, true, {}, 0, "no arguments"},
        {"ext_f1", {}, false, {}, 42, nullptr},
        {"ext_f2221", {1, 1, 0}, false, {text2, text, RValue_MakeReal(0.5)}, 2.5, nullptr},
        {"ext_wide6", {0, 0, 0, 0, 0, 0}, false,
         {RValue_MakeReal(1), RValue_MakeReal(1), RValue_MakeReal(1), RValue_MakeReal(1), RValue_MakeReal(1),
          RValue_MakeReal(1)}, 21, nullptr},
        {"ext_wide16", std::vector<int32_t>(16, 0), false, std::vector<RValue>(16, RValue_MakeReal(2)), 32, nullptr},
        {"ext_wide5text", std::vector<int32_t>(5, 0), true, std::vector<RValue>(5, RValue_MakeReal(1)), 0, "5"},
    };
    for (const auto& k : cases) {
        const int32_t index = External_Define("libexternal.so", k.name, 1, static_cast<int32_t>(k.kinds.size()),
                                              k.kinds.data(), k.textResult);
        ASSERT_GE(index, 0) << k.name;
        std::vector<RValue> args = k.args;
        RValue result = RValue_MakeUndefined();
        External_Call(nullptr, nullptr, index, static_cast<int32_t>(args.size()), args.data(), &result);
        if (k.text) {
            ASSERT_EQ(RValue_Kind(&result), RVK_STRING) << k.name;
            EXPECT_STREQ(SharedString_Text(result.str), k.text) << k.name;
        } else {
            ASSERT_EQ(RValue_Kind(&result), RVK_NUMBER) << k.name;
            EXPECT_DOUBLE_EQ(result.real, k.number) << k.name;
        }
        // result may hold a string here and is used again for the next call, so it is released
        // first. The argument strings belong to text and text2 and are freed once at the end.
        RValue_Free(&result);
        // A count that differs from the definition's calls nothing.
        External_Call(nullptr, nullptr, index, static_cast<int32_t>(args.size()) + 1, args.data(), &result);
        // args has one value fewer than the count claims, so the mismatch has to be noticed before
        // the arguments are read.
        EXPECT_EQ(RValue_Kind(&result), RVK_NUMBER);
        EXPECT_EQ(result.real, 0);
    }
    // "-ext" stops every call: the result stays the number 0.
    const int32_t f1 = External_Define("libexternal.so", "ext_f1", 0, 0, nullptr, false);
    // Set after the definition, so a valid index is at hand and the 0 comes from the switch;
    // ext_f1 would otherwise give 42.
    g_RunnerSwitches.noExtensionCalls = true;
    RValue result = RValue_MakeUndefined();
    External_Call(nullptr, nullptr, f1, 0, nullptr, &result);
    EXPECT_EQ(result.real, 0);
    // Off again, so that the refusals below come from the unknown name and the signature alone.
    g_RunnerSwitches.noExtensionCalls = false;
    // Unknown functions and texts past the fourth argument define nothing.
    EXPECT_EQ(External_Define("libexternal.so", "no_such_function", 0, 0, nullptr, false), -1);
    // Only the fifth argument is text; five plain numbers were accepted for ext_wide5text above.
    // Such a signature is refused when it is defined, not when it is called.
    const int32_t wideText[5] = {0, 0, 0, 0, 1};
    EXPECT_EQ(External_Define("libexternal.so", "ext_wide6", 0, 5, wideText, false), -1);
    // A freed library's entries are never called again.
    External_FreeLibrary("libexternal.so");
    // f1 was a working index until the library was freed. Its function address is no longer valid,
    // so the entry must not be followed.
    External_Call(nullptr, nullptr, f1, 0, nullptr, &result);
    EXPECT_EQ(result.real, 0);
    RValue_Free(&text);
    RValue_Free(&text2);
}

}  // namespace
