/*
 * Prints script values and formatted text on the release console and registers the script
 * functions that do so. Both script functions end in Debug_PrintText: a single value goes there
 * through Debug_PrintValue, while a format goes through PrintFormatted, which reads the arguments
 * as strings and fills the placeholders first. Debug_PrintText hands the text to the debugger's
 * event list before it cuts it into console lines.
 */
#include "debug/debug_output.h"

#include <cstring>
#include <vector>

#include "core/console.h"
#include "core/debug_events.h"
#include "debug/debug_view_builtins.h"
#include "debug/overlay_builtins.h"
#include "runner/runner_plugins.h"
#include "value/arg_readers.h"
#include "value/builtin_registry.h"
#include "value/runtime_error.h"
#include "value/rvalue.h"
#include "value/shared_array.h"
#include "value/shared_string.h"
#include "value/string_builder.h"

namespace {
// The console formats into 1024 bytes: one line holds 1023 characters.
constexpr size_t kConsoleLine = 1023;
constexpr int32_t kValueTextStart = 256;

// The texts of values, each read as an argument reader reads a string.
std::vector<const char*> ReadTexts(const RValue* values, int32_t count) {
    std::vector<const char*> texts(count);
    for (int32_t i = 0; i < count; ++i) texts[i] = Arg_ReadString(values, i);
    return texts;
}

void PrintFormatted(const char* format, const RValue* values, int32_t count) {
    std::vector<const char*> texts = ReadTexts(values, count);
    Debug_PrintText(Debug_FillPlaceholders(format, texts.data(), count).c_str());
}
}  // namespace

void Debug_PrintText(const char* text) {
    // The debugger's event list sees the whole text (as text, not a format).
    Debug_AddEventMessage(kDebugEventErrors, "%s", text);
    size_t remaining = strlen(text);
    // Pieces without a line end while the rest and its line end would not fit.
    while (remaining + 1 > kConsoleLine) {
        // A text of 1023 characters goes out whole here and its line end follows alone; one of
        // 2000 goes out as 1023, then 977 with the line end.
        size_t piece = remaining < kConsoleLine ? remaining : kConsoleLine;
        g_ReleaseConsole->Output("%.*s", static_cast<int>(piece), text);
        text += piece;
        remaining -= piece;
    }
    g_ReleaseConsole->Output("%s\n", text);
}

void Debug_PrintValue(const RValue* value) {
    if (RValue_Kind(value) == RVK_STRING) {
        // A string value without text prints as an empty line.
        const char* text = SharedString_Text(value->str);
        return Debug_PrintText(text ? text : "");
    }
    ValueText form(*value, kValueTextStart);
    Debug_PrintText(form.text());
}

std::string Debug_FillPlaceholders(const char* format, const char* const* texts, int32_t count) {
    std::string out;
    const char* copied = format;
    // With a count of 0 the loop never runs and the format comes back unchanged, braces included.
    for (const char* p = format; count > 0 && (p = strchr(p, '{'));) {
        const char* digits = p + 1;
        const char* q = digits;
        int64_t index = 0;
        while (*q >= '0' && *q <= '9' && q - digits < 10) index = index * 10 + (*q++ - '0');
        // "{0}" and "{10}" pass; "{}" and "{01}" do not. Reading stops after ten digits, so the
        // index cannot overflow its 64 bits.
        bool canonical = q > digits && (*digits != '0' || q == digits + 1);
        if (!canonical || *q != '}' || index >= count) {
            // Moving on by one character lets an inner brace still match: "{{0}" keeps its first
            // brace and fills the rest.
            ++p;
            continue;
        }
        out.append(copied, p - copied);
        out.append(texts[index]);
        // The search goes on in the format, after the closing brace, so a "{1}" inside an inserted
        // text is not filled.
        copied = p = q + 1;
    }
    out.append(copied);
    return out;
}

void F_ShowDebugMessage(RValue*, ScriptObject*, ScriptObject*, int32_t argc, RValue* args) {
    if (argc < 1) return VM_Error("show_debug_message() - wrong number of arguments");
    // When the first argument is not a string there is no format, and the arguments after it are
    // not printed.
    if (argc == 1 || RValue_Kind(&args[0]) != RVK_STRING) return Debug_PrintValue(&args[0]);
    PrintFormatted(Arg_ReadString(args, 0), args + 1, argc - 1);
}

void F_ShowDebugMessageExt(RValue*, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    if (RValue_Kind(&args[0]) != RVK_STRING) return VM_Error("string_build_ext :: argument 0 is not a string");
    if (RValue_Kind(&args[1]) != RVK_ARRAY) return VM_Error("string_build_ext :: argument 1 is not an array");
    const SharedArray* array = args[1].array;
    int32_t count = array ? array->length : 0;
    PrintFormatted(Arg_ReadString(args, 0), count > 0 ? array->elements : nullptr, count);
}

namespace {
void RegisterBuiltins(const char* point) {
    if (strcmp(point, "debug.views") == 0) return DebugViewBuiltins_Register();
    if (strcmp(point, "debug.messages") != 0) return;
    Function_Register("show_debug_message", F_ShowDebugMessage, -1);
    // F_ShowDebugMessageExt reads args[0] and args[1] without looking at argc, so it relies on the
    // count of 2 given here.
    Function_Register("show_debug_message_ext", F_ShowDebugMessageExt, 2);
    OverlayBuiltins_Register();
}
}  // namespace

RunnerPlugin Debug_RunnerPlugin() {
    RunnerPlugin plugin{};
    plugin.name = "debug";
    plugin.registerBuiltins = RegisterBuiltins;
    return plugin;
}
