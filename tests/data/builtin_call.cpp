#include "builtin_call.h"
#include "data/ds_builtins.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "core/console.h"
#include "data/async_request.h"
#include "data/buffer_async.h"
#include "data/buffer_builtins.h"
#include "data/buffer_table.h"
#include "data/file_builtins.h"
#include "data/http_builtins.h"
#include "data/ini_builtins.h"
#include "data/zip_archive.h"
#include "data/zip_create.h"
#include "support/error_capture.h"
#include "value/builtin_registry.h"
#include "value/runtime_error.h"
#include "value/shared_string.h"

namespace {
std::vector<std::string> g_errors, g_lines;
// Async save and load workers report refusals on the console from their own
// threads, while the test reads the lines on its own.
std::mutex g_linesLock;

class BuiltinCallConsole : public Console {
public:
    void OutputV(const char* format, va_list args) override {
        char text[1024];
        vsnprintf(text, sizeof text, format, args);
        std::string line(text);
        while (!line.empty() && line.back() == '\n') line.pop_back();
        const std::lock_guard<std::mutex> hold(g_linesLock);
        g_lines.push_back(line);
    }
};
BuiltinCallConsole g_console;
Console *g_savedRelease, *g_savedDebug;

// Keeps the last runtime error and lets the next one be reported too.
void TakeError() {
    std::string text;
    if (Test_TakeLastError(&text)) g_errors.push_back(text);
}
}  // namespace

void BuiltinTest::SetUp() {
    FileRootsTest::SetUp();
    // Other tests of the process register families of their own or empty
    // the table: the set is registered while its own zip_create is missing.
    int32_t known = -1;
    if (!Function_Lookup("zip_create", &known)) {
        Buffer_InitFunctions();
        File_InitFunctions();
        Ini_InitFunctions();
        Http_InitFunctions();
        Function_Register("zip_create", F_ZipCreate, -1);
        Function_Register("zip_add_file", F_ZipAddFile, 3);
        Function_Register("zip_save", F_ZipSave, 2);
        Function_Register("zip_unzip_async", F_ZipUnzipAsync, 2);
        File_RegisterCsvFunctions();
        if (!Function_Lookup("ds_map_create", &known)) Ds_InitFunctions();
    }
    g_ShowErrorWindow = false;
    g_NoDialogs = true;
    g_savedRelease = g_ReleaseConsole;
    g_savedDebug = g_DebugConsole;
    g_ReleaseConsole = g_DebugConsole = &g_console;
    TakeError();  // an earlier test's last error is not this test's
    g_errors.clear();
    {
        const std::lock_guard<std::mutex> hold(g_linesLock);
        g_lines.clear();
    }
}

void BuiltinTest::TearDown() {
    Ini_CloseCurrent();
    File_CloseAllBinaryFiles();
    File_CloseAllTextFiles();
    Buffer_ResetAsyncGroups();
    Buffer_FreeAll();
    TakeError();
    for (RValue* v : m_held) {
        RValue_Free(v);
        delete v;
    }
    m_held.clear();
    g_ReleaseConsole = g_savedRelease;
    g_DebugConsole = g_savedDebug;
    FileRootsTest::TearDown();
}

RValue& BuiltinTest::Call(const char* name, std::vector<RValue> args) {
    int32_t id = -1;
    EXPECT_TRUE(Function_Lookup(name, &id)) << name;
    const BuiltinFunction* fn = Function_Get(id);
    auto* result = new RValue(g_undefinedRV);
    m_held.push_back(result);
    if (!fn) return *result;
    g_CurrentBuiltin = fn;
    args.push_back(g_undefinedRV);  // room for a missing last argument
    fn->function(result, nullptr, nullptr, int32_t(args.size() - 1), args.data());
    g_CurrentBuiltin = nullptr;
    TakeError();
    return *result;
}

std::vector<std::string> BuiltinTest::Errors() { return std::exchange(g_errors, {}); }
std::vector<std::string> BuiltinTest::Console() {
    const std::lock_guard<std::mutex> hold(g_linesLock);
    return std::exchange(g_lines, {});
}

RValue BuiltinTest::Str(const char* text) {
    auto* v = new RValue;
    RValue_CreateString(v, text);
    v->flags = 0;
    m_held.push_back(v);
    return *v;
}

std::string BuiltinTest::Text(const RValue& v) {
    if (RValue_Kind(&v) != RVK_STRING) return "<not a string>";
    const char* text = SharedString_Text(v.str);
    return text ? text : "";
}
