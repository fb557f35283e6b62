/*
 * Gives scripts their platform functions: opening URLs, cloud-save calls, the pause flag, base64,
 * MD5 and SHA-1 digests, analytics calls and a number of fixed answers. The plug-in hands
 * RegisterAt to the runner; called with the name of a registration point, it runs the matching
 * registrar, which enters that point's functions in row order. Builtins take their input from args
 * and leave their answer in result. The state kept here between frames is the pause state: a
 * signal leaves a request, and the next frame step turns it into the flag that scripts read.
 */
#include "shell/platform_builtins.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/console.h"
#include "core/hashes.h"
#include "core/memory_manager.h"
#include "core/text_encoding.h"
#include "core/timing.h"
#include "data/async_request.h"
#include "data/builtin_support.h"
#include "data/ds_tables.h"
#include "data/file_access.h"
#include "platform/device_info.h"
#include "runner/runner_plugins.h"
#include "runner/runner_startup.h"
#include "shell/device_builtins.h"
#include "shell/platform_stubs.h"
#include "shell/url_open.h"
#include "value/builtin_registry.h"
#include "value/runtime_error.h"

namespace {

// The two halves of a pause: a signal may come at any point of a frame, but scripts see a value
// that changes only at the frame step or the reset.
struct PauseState {
    // Set by the signal and consumed by the next PauseEvent_Update; several signals before that
    // step count as one.
    bool request = false;
    // What os_is_paused reports until the next frame step.
    bool paused = false;
};
PauseState s_pause;

bool IsString(const RValue* v) { return RValue_Kind(v) == RVK_STRING; }

// ---- URLs ----

// A full path as the path of a file URL: bytes outside the unreserved set
// and "/" are percent-encoded.
std::string FileUrl(const char* path) {
    // Upper-case digits, indexed by the high and then the low half of a byte: a space (0x20)
    // becomes "%20".
    static const char hex[] = "0123456789ABCDEF";
    std::string url = "file://";
    // Read as unsigned char because isalnum needs a non-negative value and c >> 4 must stay within
    // 0 to 15 as an index into hex.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(path); *p; ++p) {
        const unsigned char c = *p;
        // The loop ends at the zero byte, so strchr never gets 0 here, which it would find at the
        // end of its list. "/" stays as it is to keep the path's separators.
        if (isalnum(c) || strchr("-._~/", c)) {
            url += char(c);
        } else {
            url += '%';
            url += hex[c >> 4];
            url += hex[c & 15];
        }
    }
    return url;
}

// Compares just the prefix's length, so "JavaScript:x" matches "javascript:"; a text shorter than
// the prefix differs at its terminating zero and gives false.
bool StartsWithNoCase(const char* text, const char* prefix) { return strncasecmp(text, prefix, strlen(prefix)) == 0; }

// url_open and its forms: the first argument, which must be a string.
void OpenUrlArgument(RValue* result, RValue* args) {
    // The result is set before the check so that the error return leaves 0 behind; a successful
    // open gives 0 as well.
    Result_SetReal(result, 0);
    if (!IsString(&args[0])) {
        VM_Error("Illegal argument type");
        return;
    }
    UrlOpen_Text(Arg_ReadString(args, 0));
}

WF_BUILTIN(F_UrlOpen) {
    if (argc != 1) {
        Result_SetReal(result, 0);
        VM_Error("Illegal argument count");
        return;
    }
    OpenUrlArgument(result, args);
}
// Serves both url_open_ext (2 arguments) and url_open_full (3): the arguments after the first are
// not read.
WF_BUILTIN(F_UrlOpenExt) {
    (void)argc;
    OpenUrlArgument(result, args);
}
WF_BUILTIN(F_UrlGetDomain) {
    (void)argc, (void)args;
    Result_SetText(result, "localhost");
}

// ---- cloud saving: this platform has no cloud service ----

using CloudCompletion = int32_t (*)(HTTP_REQ_CONTEXT*, void*, int32_t*);
// Starts no request and drops the completion uncalled. It keeps no pointer either, which lets
// F_CloudFileSave free its buffer right after the call.
void Platform_CloudSave(const char* data, const char* description, CloudCompletion completion) {
    (void)data, (void)description, (void)completion;
}
void Platform_CloudSynchronise(CloudCompletion completion) { (void)completion; }

// Both arguments counted, at least one a string; false after the error.
bool CloudArgumentsValid(int32_t argc, const RValue* args) {
    if (argc != 2) {
        VM_Error("Illegal argument count");
        return false;
    }
    // One string is enough, so callers must read both arguments through TextOf, which turns the
    // other one into "".
    if (!IsString(&args[0]) && !IsString(&args[1])) {
        VM_Error("Illegal argument type");
        return false;
    }
    return true;
}
// For cloud_string_save("abc", 5) this gives "abc" for position 0 and "" for position 1.
const char* TextOf(RValue* args, int32_t position) { return IsString(&args[position]) ? Arg_ReadString(args, position) : ""; }

WF_BUILTIN(F_CloudFileSave) {
    Result_SetReal(result, 0);
    if (!CloudArgumentsValid(argc, args)) return;
    const char* name = TextOf(args, 0);
    int32_t size = 0;
    uint8_t* contents = nullptr;
    // The save area is asked first, so a saved file hides a bundled one of the same name.
    if (LoadSave_SaveFileExists(name)) contents = LoadSave_ReadSaveFile(name, &size);
    else if (LoadSave_BundleFileExists(name)) contents = LoadSave_ReadBundleFile(name, &size);
    // Null covers both a name found in neither place and a read that failed; the result stays at
    // the 0 set on entry.
    if (!contents) {
        g_DebugConsole->Output("ERROR!!! :: Failed to open file: %s\n", name);
        return;
    }
    // The counter is read before the save call, so the script gets the number as it stood then,
    // whatever the call does to it.
    const int32_t id = g_HttpRequestNextId;
    Platform_CloudSave(reinterpret_cast<const char*>(contents), TextOf(args, 1), CloudFuncAsync);
    Result_SetReal(result, id);
    // The buffer from the file layer belongs to this function and must outlive the save call that
    // is given its address.
    MEM_FREE(contents);
}
WF_BUILTIN(F_CloudStringSave) {
    Result_SetReal(result, 0);
    if (!CloudArgumentsValid(argc, args)) return;
    const int32_t id = g_HttpRequestNextId;
    Platform_CloudSave(TextOf(args, 0), TextOf(args, 1), CloudFuncAsync);
    Result_SetReal(result, id);
}
WF_BUILTIN(F_CloudSynchronise) {
    (void)argc, (void)args;
    const int32_t id = g_HttpRequestNextId;
    Platform_CloudSynchronise(CloudFuncAsync);
    Result_SetReal(result, id);
}

// ---- the rating prompt, timers, release mode, extension stubs ----

// No store to rate in: the prompt shows nothing.
void Platform_ShowRatingPrompt(const std::string& message, const char* accept, const char* decline, const char* url) {
    (void)message, (void)accept, (void)decline, (void)url;
}
WF_BUILTIN(F_ShopLeaveRating) {
    (void)result, (void)argc;
    // From version 10.3 on, the function ends before it reads an argument and leaves result
    // untouched.
    if (OS_GetVersion() >= OS_PackVersion("10.3")) return;
    std::string message = Arg_ReadString(args, 0);
    // "#" stands for a line break in the message: "Rate#now" is shown on two lines. The button
    // texts are passed on unchanged.
    for (char& c : message)
        if (c == '#') c = '\n';
    const char* accept = Arg_ReadString(args, 1);
    const char* decline = Arg_ReadString(args, 2);
    Platform_ShowRatingPrompt(message, accept, decline, Arg_ReadString(args, 3));
}
WF_BUILTIN(F_GetTimer) {
    (void)argc, (void)args;
    Result_SetReal(result, double(Timing_Time()));
}
WF_BUILTIN(F_CodeIsCompiled) {
    (void)argc, (void)args;
    Result_SetReal(result, 0);
}
WF_BUILTIN(F_WflReleaseMode) {
    (void)result, (void)argc;
    // The argument is inverted: 0 passes true and 1 passes false, with the boundary at 0.5.
    Runner_SetReleaseMode(Arg_ReadReal(args, 0) < 0.5);
}
WF_BUILTIN(F_ExtensionStubfuncString) {
    (void)argc, (void)args;
    Result_SetText(result, "");
}
WF_BUILTIN(F_OsIsPaused) {
    (void)argc, (void)args;
    Result_SetReal(result, s_pause.paused ? 1 : 0);
}

// ---- base64 and digests ----

WF_BUILTIN(F_Base64Encode) {
    (void)argc;
    const char* text = Arg_ReadString(args, 0);
    // Four characters for every three bytes begun, plus the terminating zero. Ten bytes encode to
    // 16 characters and need 17; 4 * 10 / 3 + 4 is 13 + 4 = 17, an exact fit, so the 4 cannot be
    // made smaller.
    const size_t length = strlen(text), size = 4 * length / 3 + 4;
    // The encoder takes its lengths as int32_t; checking size also covers length, which is never
    // the larger of the two.
    if (size > size_t(INT32_MAX)) {
        VM_Error("base64_encode :: the text is too long");
        return;
    }
    std::vector<char> out(size, 0);
    base64_encode(text, int32_t(length), out.data(), int32_t(size));
    Result_SetText(result, out.data());
}
WF_BUILTIN(F_Base64Decode) {
    (void)argc;
    const char* text = Arg_ReadString(args, 0);
    // Three bytes for every four characters, plus room for the terminating zero: 16 characters
    // give at most 12 bytes, and size is 16.
    const size_t size = 3 * strlen(text) / 4 + 4;
    if (size > size_t(INT32_MAX)) {
        VM_Error("base64_decode :: the text is too long");
        return;
    }
    // The decoder keeps the last byte for the terminating zero; the result
    // is the decoded bytes up to the first zero.
    std::vector<char> out(size, 0);
    base64_decode(text, int32_t(size), out.data(), true);
    Result_SetText(result, out.data());
}

// A template argument rather than a runtime one: a registered builtin is a bare function with no
// place for extra data, so each algorithm needs its own instance.
enum class Digest { kMd5, kSha1 };

// Hashes length bytes and sets the result to the digest's text, or to "" when no text comes back.
// The bytes stay the caller's.
void SetDigest(RValue* result, Digest kind, const void* bytes, size_t length) {
    char* text = nullptr;
    if (kind == Digest::kMd5) {
        MD5Context ctx;
        MD5_Init(&ctx);
        // MD5_Update takes a 32-bit count, so longer input goes in pieces of at most UINT32_MAX
        // bytes. With length 0 the loop does not run and the digest is that of empty input.
        for (size_t done = 0; done < length;) {
            const uint32_t n = uint32_t(std::min<size_t>(length - done, UINT32_MAX));
            MD5_Update(&ctx, static_cast<const uint8_t*>(bytes) + done, n);
            done += n;
        }
        MD5_Final(&ctx);
        text = MD5_DigestText(&ctx);
    } else {
        SHA1Context ctx;
        SHA1_Reset(&ctx);
        SHA1_Input(&ctx, bytes, length);
        SHA1_Result(&ctx);
        text = SHA1_DigestText(&ctx);
    }
    Result_SetText(result, text ? text : "");
    // The digest text is allocated for this function, so it is released once the result has been
    // set from it.
    MEM_FREE(text);
}

// The text as 16-bit little-endian units: a code point up to 0xFFFF as one
// unit, one above it as two (its low 16 bits, then the rest) in place of a
// surrogate pair.
std::vector<uint8_t> UnicodeUnits(const char* text) {
    std::vector<uint8_t> units;
    // Low byte first, whatever the machine's own byte order, so the digests agree between
    // machines: "A" adds 41 00.
    auto unit = [&](uint32_t u) {
        units.push_back(uint8_t(u));
        units.push_back(uint8_t(u >> 8));
    };
    for (const char* p = text; *p;) {
        // UTF8_DecodeChar moves p past the character it reads, which is what advances this loop.
        const uint32_t c = UTF8_DecodeChar(&p);
        unit(c & 0xFFFF);
        // U+1F600 gives the units F600 and 0001, that is the bytes 00 F6 01 00. A standard
        // surrogate pair would hash differently.
        if (c > 0xFFFF) unit(c >> 16);
    }
    return units;
}

// Hashes the string's bytes as they are stored, without the terminating zero.
template <Digest kind>
WF_BUILTIN(F_DigestUtf8) {
    (void)argc;
    const char* text = Arg_ReadString(args, 0);
    SetDigest(result, kind, text, strlen(text));
}
// The same text gives another digest here than in the UTF-8 form, even for plain ASCII, because
// each character takes at least two bytes.
template <Digest kind>
WF_BUILTIN(F_DigestUnicode) {
    (void)argc;
    const std::vector<uint8_t> units = UnicodeUnits(Arg_ReadString(args, 0));
    SetDigest(result, kind, units.data(), units.size());
}
// A file of the save area, else of the bundle, read through the file layer
// (and its confinement); a file that is in neither, or cannot be read, gives "".
template <Digest kind>
WF_BUILTIN(F_DigestFile) {
    (void)argc;
    const char* name = Arg_ReadString(args, 0);
    int32_t size = 0;
    uint8_t* bytes = nullptr;
    if (LoadSave_SaveFileExists(name)) bytes = LoadSave_ReadSaveFile(name, &size);
    else if (LoadSave_BundleFileExists(name)) bytes = LoadSave_ReadBundleFile(name, &size);
    if (!bytes) {
        Result_SetText(result, "");
        return;
    }
    SetDigest(result, kind, bytes, size_t(size));
    MEM_FREE(bytes);
}

// ---- analytics: nothing is sent anywhere ----

WF_BUILTIN(F_AnalyticsEvent) { (void)result, (void)argc, (void)Arg_ReadString(args, 0); }
WF_BUILTIN(F_AnalyticsEventExt) {
    (void)result;
    bool malformed = false;
    // Argument 0 is the event's name, so pairs start at 1: with argc 5 the loop checks (1, 2) and
    // (3, 4). With fewer than three arguments there is no whole pair and nothing is checked.
    for (int32_t i = 1; argc >= 3 && i + 1 < argc; i += 2)
        if (!IsString(&args[i]) || RValue_Kind(&args[i + 1]) != RVK_NUMBER) malformed = true;
    // Raised after the loop, so several bad pairs still give one error.
    if (malformed) VM_Error("malformed analytics parameter must be string, number pair");
}

// ---- registration ----

template <size_t N>
void Register(const BuiltinFunction (&rows)[N]) {
    // N comes from the array itself, so a row added to a table is entered without a count to keep
    // in step; rows are entered in table order.
    for (const BuiltinFunction& row : rows) Function_Register(row.name, row.function, row.argCount);
}

// Rows 2 to 8 of the platform group.
void RegisterServices() {
    // The calls below interleave stub runs, tables and other modules' registrars because the
    // group's order is fixed; moving one would shift the rows after it.
    PlatformStubs_RegisterZero(kZeroRunNotifications, kZeroRunNotificationsCount);
    static const BuiltinFunction cloudAndUrls[] = {
        {"cloud_file_save", F_CloudFileSave, 2}, {"cloud_string_save", F_CloudStringSave, 2},
        {"cloud_synchronise", F_CloudSynchronise, 0}, {"url_open", F_UrlOpen, 1},
        {"url_open_ext", F_UrlOpenExt, 2}, {"url_open_full", F_UrlOpenExt, 3},
        {"url_get_domain", F_UrlGetDomain, 1},
    };
    Register(cloudAndUrls);
    PlatformStubs_RegisterZero(kZeroRunClickables, kZeroRunClickablesCount);
    static const BuiltinFunction ratingAndTimer[] = {
        {"shop_leave_rating", F_ShopLeaveRating, 4},
        {"get_timer", F_GetTimer, 0},
    };
    Register(ratingAndTimer);
    DeviceBuiltins_RegisterOs();
    Function_Register("code_is_compiled", F_CodeIsCompiled, 0);
}

// Rows 13 and 14.
void RegisterDeviceState() {
    DeviceBuiltins_RegisterTilt();
    Function_Register("os_is_paused", F_OsIsPaused, 0);
}

// Rows 16 to 20.
void RegisterHashesAndOs() {
    static const BuiltinFunction hashes[] = {
        {"base64_encode", F_Base64Encode, 1},
        {"base64_decode", F_Base64Decode, 1},
        {"md5_string_unicode", F_DigestUnicode<Digest::kMd5>, 1},
        {"md5_string_utf8", F_DigestUtf8<Digest::kMd5>, 1},
        {"md5_file", F_DigestFile<Digest::kMd5>, 1},
        {"sha1_string_unicode", F_DigestUnicode<Digest::kSha1>, 1},
        {"sha1_string_utf8", F_DigestUtf8<Digest::kSha1>, 1},
        {"sha1_file", F_DigestFile<Digest::kSha1>, 1},
    };
    Register(hashes);
    DeviceBuiltins_RegisterSystem();
    // analytics_event_ext has the count -1, for any number of arguments, and therefore checks argc
    // itself.
    static const BuiltinFunction analytics[] = {
        {"analytics_event", F_AnalyticsEvent, 1},
        {"analytics_event_ext", F_AnalyticsEventExt, -1},
    };
    Register(analytics);
    PlatformStubs_RegisterZero(kZeroRunTiles, kZeroRunTilesCount);
    Function_Register("wfl_release_mode", F_WflReleaseMode, 1);
}

// Rows 22 to 25.
void RegisterExtensionStubs() {
    PlatformStubs_RegisterZero(kZeroRunExtension, kZeroRunExtensionCount);
    Function_Register("extension_stubfunc_string", F_ExtensionStubfuncString, 0);
    PlatformStubs_RegisterMinusOne(kMinusOneRunServices, kMinusOneRunServicesCount);
    PlatformStubs_RegisterZero(kZeroRunAdsAndSync, kZeroRunAdsAndSyncCount);
}

void RegisterKeypad() {
    PlatformStubs_RegisterZero(kZeroRunLoginStatus, kZeroRunLoginStatusCount);
    DeviceBuiltins_RegisterKeypad();
}

// Runs the registrar whose name equals the given point; a point that is not in the table does
// nothing, so the runner may announce other modules' points here too.
void RegisterAt(const char* point) {
    static const struct {
        const char* point;
        void (*registrar)();
    } points[] = {
        {"shell.platform_services", RegisterServices},
        {"shell.dpi", DeviceBuiltins_RegisterDpi},
        {"shell.keypad", RegisterKeypad},
        {"shell.device_state", RegisterDeviceState},
        {"shell.hashes_and_os", RegisterHashesAndOs},
        {"shell.extension_stubs", RegisterExtensionStubs},
        {"shell.console_stubs", [] { PlatformStubs_RegisterMinusOne(kMinusOneRunConsoles, kMinusOneRunConsolesCount); }},
        {"shell.switch_stubs", [] { PlatformStubs_RegisterMinusOne(kMinusOneRunHandheld, kMinusOneRunHandheldCount); }},
        {"shell.clipboard", DeviceBuiltins_RegisterClipboard},
    };
    // The order of this table does not matter: the runner's calls decide when each registrar runs.
    for (const auto& p : points)
        if (strcmp(p.point, point) == 0) p.registrar();
}
}  // namespace

void UrlOpen_Text(const char* text) {
    const char* colon = strchr(text, ':');
    if (!colon || colon == text + 1) {
        // A file name (a drive letter is no scheme): the save area's file, else the bundle's.
        char path[kLoadSavePathMax] = {};
        if (LoadSave_SaveFileExists(text)) {
            LoadSave_MakeSavePath(path, text);
        } else if (LoadSave_BundleFileExists(text)) {
            LoadSave_MakeBundlePath(path, text);
        } else {
            VM_Error("Protocol missing from URL. Should start with http, https, mailto etc or reference a saved or "
                     "included file.");
            return;
        }
        // path starts zeroed, so if no path was built the text falls through to the scheme checks
        // instead of opening an empty file URL.
        if (path[0]) {
            // The file URL is built here from a file that was found, so it goes out without the
            // "file:" refusal below, which is for text the script wrote.
            Platform_OpenURL(FileUrl(path).c_str());
            return;
        }
    }
    // Scripts may not name files or run script through a URL; and only pages
    // and mail are handed to the user's programs.
    if (StartsWithNoCase(text, "file:/") || StartsWithNoCase(text, "javascript:") || !UrlOpen_SchemeAllowed(text)) {
        VM_Error("Requested URI protocol is not supported.");
        return;
    }
    Platform_OpenURL(text);
}

int32_t CloudFuncAsync(HTTP_REQ_CONTEXT* record, void* userContext, int32_t* mapIndex) {
    // Zero unless there is both a positive count and a buffer, so the code below never reads
    // through a null pointer.
    const int32_t received = record->m_Received > 0 && record->m_pData ? record->m_Received : 0;
    // userContext carries a number, the description's length, not an address. It is capped at the
    // bytes received: with 10 received, 4 splits them 4 and 6, while 20 becomes 10 and leaves the
    // answer empty. The substr calls treat a negative value as 0.
    const int32_t offset = std::min<int32_t>(received, int32_t(reinterpret_cast<intptr_t>(userContext)));
    const char* data = reinterpret_cast<const char*>(record->m_pData);
    // Copied by count, since the received bytes need not end in a zero.
    const std::string buffer(data ? data : "", size_t(received));
    g_ReleaseConsole->Output("CloudFuncAsync. nDownloadBufferSize: %d. nDownloadOffset: %d. Buffer: %s.\n", received,
                             offset, buffer.c_str());
    const std::string description = buffer.substr(0, size_t(offset > 0 ? offset : 0));
    const std::string answer = buffer.substr(size_t(offset > 0 ? offset : 0));
    // Chooses which texts enter the map: a negative status passes the answer as errorString, 0
    // passes it as resultString, and a positive one passes it as neither. The description goes
    // along for 0 and above.
    const int32_t status = record->m_HttpStatus;
    const char* none = nullptr;
    *mapIndex = DsMap_CreateWithEntries(5, "id", double(record->m_Id), none, "errorString", 0.0,
                                        status < 0 ? answer.c_str() : none, "resultString", 0.0,
                                        status == 0 ? answer.c_str() : none, "status", double(status), none,
                                        "description", 0.0, status >= 0 ? description.c_str() : none);
    constexpr int32_t kCloudEvent = 67;
    return kCloudEvent;
}

void Platform_SignalPauseEvent() { s_pause.request = true; }

// A signal during frame 5 makes the flag true at frame 6's step and false at frame 7's. If another
// signal comes during frame 6, the first branch wins at frame 7 and the flag stays true.
void PauseEvent_Update() {
    if (s_pause.request) {
        g_DebugConsole->Output("Pause event has been registered for this frame\n");
        s_pause.paused = true;
        s_pause.request = false;
    } else if (s_pause.paused) {
        g_DebugConsole->Output("Pause event has been unregistered\n");
        s_pause.paused = false;
    }
}

bool PauseEvent_IsPaused() { return s_pause.paused; }
// Clears a waiting request as well as the flag, so a signal from the end of one game does not
// pause the next.
void PauseEvent_Reset() { s_pause = PauseState{}; }

RunnerPlugin Platform_RunnerPlugin() {
    // Value-initialised, so the hooks not set below stay empty.
    RunnerPlugin plugin{};
    plugin.name = "platform";
    plugin.registerBuiltins = RegisterAt;
    plugin.frame = PauseEvent_Update;
    plugin.endGame = PauseEvent_Reset;
    return plugin;
}
